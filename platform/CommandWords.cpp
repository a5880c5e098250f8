#include "CommandWords.h"

#include <QCoreApplication>

#include <glib.h>

#include <memory>

namespace platform {

QStringList SplitCommandWords(const QString& Command, QString* Error) {
    if (Error)
        Error->clear();
    if (Command.trimmed().isEmpty())
        return {};
    // GLib reads a C string: a NUL inside would end the command early.
    if (Command.contains(QChar(0))) {
        if (Error)
            *Error = QCoreApplication::translate("platform", "the command holds a NUL character");
        return {};
    }
    const QByteArray text = Command.toUtf8();
    int count = 0;
    gchar** argv = nullptr;
    GError* error = nullptr;
    if (!g_shell_parse_argv(text.constData(), &count, &argv, &error)) {
        const bool empty = error && error->code == G_SHELL_ERROR_EMPTY_STRING;
        g_clear_error(&error);
        // Blanks and a comment only: no words, as for an empty command.
        if (!empty && Error)
            *Error = QCoreApplication::translate(
                "platform", "a quote is not closed, or the command ends in a backslash");
        return {};
    }
    const std::unique_ptr<gchar*, decltype(&g_strfreev)> words(argv, &g_strfreev);
    QStringList result;
    result.reserve(count);
    for (int i = 0; i < count; ++i)
        result.append(QString::fromUtf8(argv[i]));
    return result;
}

} // namespace platform
