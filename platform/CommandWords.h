#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Splits a command line into its words as a POSIX shell does, without
// running one: words are separated by blanks and newlines; '...' keeps every
// character as written, "..." keeps them except that a backslash before
// $ ` " \ or a newline escapes it, and a backslash outside quotes escapes the
// next character; a word that starts with # begins a comment up to the line's
// end. Nothing is expanded: $HOME, `...`, ~, * and ; stay plain characters of
// their word. A command with an unclosed quote, or one that ends in a lone
// backslash, gives no words and a (translated) reason in *Error; a command
// of blanks only gives no words and no error. Safe on any thread.
QStringList SplitCommandWords(const QString& Command, QString* Error = nullptr);

} // namespace platform
