#pragma once

#include <QWidget>

// The application's main window: empty, never shown. Closing it ends the
// program (the monitor window's "&Exit" closes it).
class TStartupForm : public QWidget {
    Q_OBJECT

public:
    explicit TStartupForm(QWidget* AOwner = nullptr);

protected:
    void closeEvent(QCloseEvent* Event) override;
};
