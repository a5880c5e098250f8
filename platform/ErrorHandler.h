#pragma once

#include "Exception.h"

#include <QCoreApplication>
#include <QString>
#include <exception>

// The application's default error handler, the one way by which an error
// that ended a command, event or timer handler reaches the user.
//
// Every slot, timer handler and event handler that can meet one of the
// system's errors (an overflow, a range error, a refused write) runs its
// work through HandleErrors: the error stops that handler alone, is shown by
// ShowError, and goes no further, so no exception ever crosses Qt's signal,
// timer or event code. The application object's notify stays behind it only
// as a last net.
namespace platform {

// Shows an error in a box: Message, the application's title as caption, an
// error icon and Ok (through ShowMessageBox, which tests replace with a
// recorder). The caller then goes on.
void ShowError(const QString& Message);

// Runs Handler; an error it raises is shown by ShowError. Returns false when
// Handler ended with an error.
template <class THandler> bool HandleErrors(THandler&& Handler) noexcept {
    try {
        Handler();
        return true;
    } catch (const Exception& e) {
        ShowError(e.Message());
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowError(QCoreApplication::translate("platform", "Unknown error"));
    }
    return false;
}

} // namespace platform
