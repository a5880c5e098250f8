#pragma once

// Settings records for tests, built from the settings table so that a field
// added to TMonitorConfig (and so to the table) is in every sample at once.

#include "ConfigRead.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace testfiles {

// Every field by its key, as text ("true"/"false" for Booleans), so that a
// test can name the one it expects and compare all the others.
inline QMap<QByteArray, QString> Fields(const TMonitorConfig& Config) {
    QMap<QByteArray, QString> fields;
    for (const TConfigEntry& row : ConfigTable)
        fields.insert(row.Key, std::visit(configtable::TOverloaded{
                                              [&](const TIntegerField& f) {
                                                  return QString::number(Config.*f.Member);
                                              },
                                              [&](const TBooleanField& f) {
                                                  return Config.*f.Member ? QStringLiteral("true")
                                                                          : QStringLiteral("false");
                                              },
                                              [&](const TTextField& f) { return Config.*f.Member; },
                                          },
                                          row.Field));
    return fields;
}

// The section of a field of the settings table.
inline QByteArray SectionOf(QByteArrayView Key) {
    for (const TConfigEntry& row : ConfigTable)
        if (Key == row.Key)
            return row.Section;
    qFatal("no field %s in the settings table", Key.toByteArray().constData());
}

// A record in which every field differs from its default: each integer field
// takes the next of Integers, each text field the next of Texts (both taken
// round again when the table has more such fields; a value equal to the
// field's default is passed over), and each Boolean the opposite of its
// default.
inline TMonitorConfig NonDefaultConfig(const QList<int32_t>& Integers, const QStringList& Texts) {
    const auto next = [](const auto& Values, qsizetype& At, const auto& Default) {
        for (qsizetype tries = 0; tries < Values.size(); ++tries) {
            const auto& value = Values[At++ % Values.size()];
            if (value != Default)
                return value;
        }
        qFatal("every sample value equals a default");
    };
    TMonitorConfig config;
    qsizetype integer = 0;
    qsizetype text = 0;
    for (const TConfigEntry& row : ConfigTable)
        std::visit(configtable::TOverloaded{
                       [&](const TIntegerField& f) {
                           config.*f.Member = next(Integers, integer, f.Default);
                       },
                       [&](const TBooleanField& f) { config.*f.Member = !f.Default; },
                       [&](const TTextField& f) {
                           config.*f.Member = next(Texts, text, QString::fromLatin1(f.Default));
                       },
                   },
                   row.Field);
    return config;
}

} // namespace testfiles
