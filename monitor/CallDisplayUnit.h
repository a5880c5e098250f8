#pragma once

#include <QWidget>

class QLabel;
class QTimer;
namespace platform {
class TMSOfficeCaption;
}

// The incoming-call pop-up: two lines with the caller and the called MSN.
// Created at start, then only shown and hidden; the monitor window fills it
// and starts its auto-close timer.
class TCallDisplayForm : public QWidget {
    Q_OBJECT

public:
    explicit TCallDisplayForm(QWidget* AOwner = nullptr);

    QLabel* NumberDisplayLabel = nullptr;
    QTimer* AutoCloseTimer = nullptr;
    platform::TMSOfficeCaption* MSOfficeCaption1 = nullptr;

    // Sets the label's text; a carriage return starts its second line. The
    // window grows with the text so that nothing is cut off.
    void SetNumberDisplayText(const QString& Text);

    void AutoCloseTimerTimer();

protected:
    void changeEvent(QEvent* Event) override;

private:
    void RetranslateUi();
};
