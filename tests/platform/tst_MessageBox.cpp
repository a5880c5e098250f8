#include "MessageBox.h"

#include <QtTest>

using namespace platform;

class TestMessageBox : public QObject {
    Q_OBJECT
private slots:
    void handlerReceivesRequestAndAnswers();
    void emptyHandlerFallsBackToDefault();
};

void TestMessageBox::handlerReceivesRequestAndAnswers() {
    QList<MessageBoxRequest> seen;
    auto previous = SetMessageBoxHandler([&](const MessageBoxRequest& r) {
        seen.append(r);
        return MessageResult::Yes;
    });
    const auto answer = ShowMessageBox(
        {QStringLiteral("Reset charge?"), QString(), MessageButtons::YesNo, MessageIcon::Question});
    SetMessageBoxHandler(previous);
    QCOMPARE(answer, MessageResult::Yes);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, QStringLiteral("Reset charge?"));
    QCOMPARE(seen[0].buttons, MessageButtons::YesNo);
}

void TestMessageBox::emptyHandlerFallsBackToDefault() {
    SetMessageBoxHandler({});
    // The standard-error default never blocks; a Yes/No question answers No.
    QCOMPARE(ShowMessageBox({QStringLiteral("q"), QStringLiteral("c"), MessageButtons::YesNo,
                             MessageIcon::None}),
             MessageResult::No);
    QCOMPARE(ShowMessageBox({QStringLiteral("t"), QStringLiteral("c")}), MessageResult::Ok);
}

QTEST_GUILESS_MAIN(TestMessageBox)
#include "tst_MessageBox.moc"
