#pragma once

// Names for telephone numbers and MSNs, kept as two tables in the settings
// file (key = number, value = name). Every lookup reads the file anew;
// nothing is cached.

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <functional>

// The sections of the two name tables. The lookups below write them as
// "Number-mapping" and "MSN-mapping", the preferences dialog as
// "Number-Mapping" and "MSN-Mapping". Section names are matched without
// regard to letter case, so each pair names one section; a section's header
// line keeps the spelling of whichever wrote it first.
inline constexpr char NumberMappingSection[] = "Number-mapping";
inline constexpr char MSNMappingSection[] = "MSN-mapping";
inline constexpr char DialogNumberMappingSection[] = "Number-Mapping";
inline constexpr char DialogMSNMappingSection[] = "MSN-Mapping";

class TNumberToText : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString IniFileName READ IniFileName WRITE SetIniFileName)
public:
    explicit TNumberToText(QObject* AOwner);

    // The settings file's name relative to the program's folder.
    const QString& IniFileName() const { return FIniFileName; }
    void SetIniFileName(const QString& Value) { FIniFileName = Value; }

    // The folder that holds the settings file. Empty (the default) means the
    // folder of the running executable; tests set a temporary folder here.
    const QString& BaseFolder() const { return FBaseFolder; }
    void SetBaseFolder(const QString& Value) { FBaseFolder = Value; }

    // The settings file's full path, built anew from BaseFolder and IniFileName.
    QString FileName() const;

    // The name of a remote party's number, or the number itself when it has
    // none (no entry, or an entry with an empty name). With AutoAdd, such a
    // number is first written as its own name. An empty number gives empty
    // text without touching the file. A write that fails throws EWriteError.
    QByteArray NumberToText(const QByteArray& Number, bool AutoAdd);
    // The same for an MSN of the monitored line.
    QByteArray MSNToText(const QByteArray& MSN, bool AutoAdd);

    // Whether a number may become a key of a name table. Numbers come from the
    // network and may hold any byte; one that holds a control byte, '=', '['
    // or ']', that begins with ';' or that begins or ends with a blank could
    // forge or break lines of the settings file and is never written.
    static bool IsStorableNumber(QByteArrayView Number);

    // Names from elsewhere (the number in other forms, the address books),
    // asked for a remote party's number that the table does not name: the
    // name, or empty text. A number that the table holds as its own name
    // (stored by AutoAdd) counts as not named. Unset, only the table counts.
    using TOtherNames = std::function<QByteArray(const QByteArray& Number)>;
    void SetOtherNames(TOtherNames Value) { FOtherNames = std::move(Value); }

private:
    QByteArray Lookup(const char* Section, const QByteArray& Number, bool AutoAdd);

    QString FIniFileName;
    QString FBaseFolder;
    TOtherNames FOtherNames;
};
