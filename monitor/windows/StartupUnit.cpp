#include "StartupUnit.h"

#include <QCloseEvent>
#include <QCoreApplication>

TStartupForm::TStartupForm(QWidget* AOwner) : QWidget(AOwner) {
    setObjectName(QStringLiteral("StartupForm"));
    setWindowTitle(QStringLiteral("StartupForm"));
    resize(167, 71);
}

void TStartupForm::closeEvent(QCloseEvent* Event) {
    Event->accept();
    // The main window is gone: the message loop ends, and the windows are
    // destroyed after it, the last created first.
    QCoreApplication::exit(0);
}
