#include "MessageBox.h"

#include <QtTest>

using namespace platform;

class TestMessageBox : public QObject {
    Q_OBJECT
private slots:
    void handlerReceivesRequestAndAnswers();
    void emptyHandlerFallsBackToDefault();
    void boxesAskedForWhileOneIsOpenWaitTheirTurn_data();
    void boxesAskedForWhileOneIsOpenWaitTheirTurn();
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

// Each row: the errors asked for while the first box ("A") is open, and the
// boxes shown, in order. A text "?X" asks the question X instead; a text
// "A>X" is an error A whose box, once open, asks for the error X in turn.
void TestMessageBox::boxesAskedForWhileOneIsOpenWaitTheirTurn_data() {
    QTest::addColumn<QStringList>("inside");
    QTest::addColumn<QStringList>("shown");
    auto row = [](const char* name, QStringList inside, QStringList shown) {
        QTest::newRow(name) << inside << shown;
    };
    row("none", {}, {"A"});
    row("one error", {"B"}, {"A", "B"});
    row("the same error three times", {"B", "B", "B"}, {"A", "B\n(3 times)"});
    row("two errors, interleaved", {"B", "C", "B"}, {"A", "B\n(2 times)", "C"});
    row("the open box's own error", {"A", "A"}, {"A", "A\n(2 times)"});
    row("an error while a queued box is open", {"B>D", "C"}, {"A", "B>D", "C", "D"});
    // A question needs its answer at once.
    row("a question", {"?Q", "B"}, {"A", "?Q", "B"});
}

void TestMessageBox::boxesAskedForWhileOneIsOpenWaitTheirTurn() {
    QFETCH(QStringList, inside);
    QFETCH(QStringList, shown);

    QStringList seen;
    int open = 0;
    int deepestError = 0;
    QList<MessageResult> answers;
    auto ask = [&](const QString& text) {
        if (text.startsWith(u'?'))
            return ShowMessageBox(
                {text, QStringLiteral("c"), MessageButtons::YesNo, MessageIcon::Question});
        return ShowMessageBox({text, QStringLiteral("c"), MessageButtons::Ok, MessageIcon::Error});
    };
    // The recorder stands for a modal box: while it is open, the event loop
    // runs and more boxes are asked for.
    auto previous = SetMessageBoxHandler([&](const MessageBoxRequest& r) {
        ++open;
        if (r.buttons == MessageButtons::Ok)
            deepestError = std::max(deepestError, open);
        seen.append(r.text);
        if (seen.size() == 1)
            for (const QString& text : inside)
                answers.append(ask(text));
        if (r.text.contains(u'>'))
            ask(r.text.section(u'>', 1));
        --open;
        return r.buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
    });
    const MessageResult first = ask(QStringLiteral("A"));
    SetMessageBoxHandler(previous);

    QCOMPARE(first, MessageResult::Ok);
    QCOMPARE(seen, shown);
    // No error box was ever opened inside another.
    QCOMPARE(deepestError, 1);
    for (qsizetype i = 0; i < inside.size(); ++i)
        QCOMPARE(answers[i], inside[i].startsWith(u'?') ? MessageResult::Yes : MessageResult::Ok);
}

QTEST_GUILESS_MAIN(TestMessageBox)
#include "tst_MessageBox.moc"
