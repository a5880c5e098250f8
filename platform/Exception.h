#pragma once

#include <QCoreApplication>
#include <QString>
#include <exception>

// The base of every error the system raises on purpose. The application's
// default error handler catches it at the edge of a command, event or timer
// handler and shows Message() in a box; the program then goes on.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toUtf8()) {}
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

// Integer arithmetic or a narrowing assignment left the target's range.
class EIntOverflow : public Exception {
public:
    EIntOverflow() : Exception(QCoreApplication::translate("Exception", "Integer overflow")) {}
};

class ERangeError : public Exception {
public:
    ERangeError() : Exception(QCoreApplication::translate("Exception", "Range check error")) {}
};

class EInvalidCast : public Exception {
public:
    EInvalidCast()
        : Exception(QCoreApplication::translate("Exception", "Invalid class typecast")) {}
};

// A file of ours (settings, log, list) could not be written.
class EWriteError : public Exception {
public:
    explicit EWriteError(const QString& path)
        //: %1 is the full path of the file.
        : Exception(QCoreApplication::translate("Exception", "Unable to write to %1").arg(path)) {}
};
