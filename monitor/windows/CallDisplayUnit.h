#pragma once

#include <QWidget>
#include <cstdint>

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

    // Starts the auto-close countdown anew: Seconds from now when AutoClose
    // is on; off otherwise. A time of 0 or less leaves the timer without
    // effect.
    void RestartAutoClose(bool AutoClose, int32_t Seconds);

    void AutoCloseTimerTimer();

protected:
    void changeEvent(QEvent* Event) override;

private:
    void RetranslateUi();
};
