#include "CallDisplayUnit.h"

#include "FormSupport.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace {
constexpr int CallDisplayWidth = 265;
constexpr int CallDisplayHeight = 46;
constexpr int LabelLeft = 8;
constexpr int LabelTop = 8;
} // namespace

TCallDisplayForm::TCallDisplayForm(QWidget* AOwner)
    : QWidget(AOwner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("CallDisplayForm"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize); // single fixed border
    MSOfficeCaption1 = monitor::CreateCaptionStrip(this, QString(), Qt::cyan, std::nullopt);
    MSOfficeCaption1->setObjectName(QStringLiteral("MSOfficeCaption1"));
    layout->addWidget(MSOfficeCaption1);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(CallDisplayWidth, CallDisplayHeight);
    layout->addWidget(client);
    NumberDisplayLabel = new QLabel(client);
    NumberDisplayLabel->setObjectName(QStringLiteral("NumberDisplayLabel"));
    NumberDisplayLabel->setTextFormat(Qt::PlainText);
    NumberDisplayLabel->move(LabelLeft, LabelTop);

    AutoCloseTimer = new QTimer(this);
    AutoCloseTimer->setObjectName(QStringLiteral("AutoCloseTimer"));
    connect(AutoCloseTimer, &QTimer::timeout, this, &TCallDisplayForm::AutoCloseTimerTimer);

    RetranslateUi();
    adjustSize();
    monitor::CentreOnScreen(this);
}

void TCallDisplayForm::RetranslateUi() {
    //: Title of the incoming-call pop-up.
    setWindowTitle(tr("Vigilon Incoming call"));
    //: The pop-up's caption strip, after "Vigilon".
    MSOfficeCaption1->SetCaptionText(
        {tr("Incoming call"), platform::TCaptionFontKind::fkSystem, true});
}

void TCallDisplayForm::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::LanguageChange)
        RetranslateUi();
    QWidget::changeEvent(Event);
}

void TCallDisplayForm::SetNumberDisplayText(const QString& Text) {
    QString shown = Text;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    NumberDisplayLabel->setText(shown);
    NumberDisplayLabel->adjustSize();
    auto* client = NumberDisplayLabel->parentWidget();
    client->setFixedSize(std::max(CallDisplayWidth, LabelLeft * 2 + NumberDisplayLabel->width()),
                         std::max(CallDisplayHeight, LabelTop * 2 + NumberDisplayLabel->height()));
    adjustSize();
}

void TCallDisplayForm::RestartAutoClose(bool AutoClose, int32_t Seconds) {
    // Stopped first because setting the interval of a running timer would restart it, even with
    // AutoClose off.
    AutoCloseTimer->stop();
    // Multiplied in 64 bits, since 3,000,000 seconds already exceed an int in milliseconds; the
    // clamp then caps the wait at about 24.8 days.
    const int64_t interval = int64_t(Seconds) * 1000;
    AutoCloseTimer->setInterval(
        int(std::clamp<int64_t>(interval, 0, std::numeric_limits<int>::max())));
    // A zero interval would fire as soon as the event loop is free and close the pop-up at once,
    // so the timer is not started then.
    if (AutoClose && interval > 0)
        AutoCloseTimer->start();
}

void TCallDisplayForm::AutoCloseTimerTimer() {
    // The timer is not single-shot and would go on firing after the window has closed.
    AutoCloseTimer->stop();
    close();
}
