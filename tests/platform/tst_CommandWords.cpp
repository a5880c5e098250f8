// Command lines split into words as a POSIX shell would, with nothing
// expanded, and the commands that cannot be split.
#include "CommandWords.h"

#include <QtTest>

using namespace platform;

class TestCommandWords : public QObject {
    Q_OBJECT

private slots:
    void words_data();
    void words();
    void refused_data();
    void refused();
};

void TestCommandWords::words_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("expected");
    // Taking the expected words as a QStringList parameter lets a row write them as a braced list,
    // which could not be streamed into the test data directly; {} then stands for no words at all.
    const auto row = [](const char* name, const QString& command, const QStringList& expected) {
        QTest::newRow(name) << command << expected;
    };
    row("single quotes keep ; and blanks", "sh -c 'echo hi; exit 1'",
        {"sh", "-c", "echo hi; exit 1"});
    row("double quotes group", "\"a b\" c", {"a b", "c"});
    row("backslash escapes a blank", "a\\ b", {"a b"});
    row("no expansion in single quotes", "'$HOME'", {"$HOME"});
    row("no expansion in double quotes", "echo \"$HOME `id` $(id)\"", {"echo", "$HOME `id` $(id)"});
    row("no expansion unquoted", "echo $HOME ~ * `id`", {"echo", "$HOME", "~", "*", "`id`"});
    row("shell operators are plain characters", "a;b c|d e&&f", {"a;b", "c|d", "e&&f"});
    // Three pieces with no blank between them, --name=, 'Anna M' and "ü"ller, make one word once
    // their quotes are dropped.
    row("quotes inside a word join", "--name='Anna M'\"ü\"ller x", {"--name=Anna Müller", "x"});
    row("escaped quote in double quotes", "echo \"say \\\"hi\\\"\"", {"echo", "say \"hi\""});
    row("backslash kept in single quotes", "printf '\\n'", {"printf", "\\n"});
    // A pair of quotes makes a word even with nothing inside, while blanks alone make none.
    row("empty quoted word", "a '' b", {"a", "", "b"});
    row("blanks, tabs and newlines separate", "  a\t b\nc  ", {"a", "b", "c"});
    row("a comment ends the words", "a b # c d", {"a", "b"});
    // A # opens a comment only where a word would begin, so here it stays part of the word.
    row("# inside a word", "a#b", {"a#b"});
    row("empty", "", {});
    row("blanks only", " \t ", {});
}

void TestCommandWords::words() {
    QFETCH(QString, command);
    QFETCH(QStringList, expected);
    // Starts non-empty so that the last check proves a successful split clears the text.
    QString error = "untouched";
    QCOMPARE(SplitCommandWords(command, &error), expected);
    QCOMPARE(error, QString());
}

void TestCommandWords::refused_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("unclosed single quote") << "sh -c 'echo hi";
    QTest::newRow("unclosed double quote") << "echo \"a b";
    QTest::newRow("lone backslash at the end") << "echo a\\";
    // The NUL is added as a QChar because a QString made from a plain C string would end at it,
    // and the row would then test an ordinary command.
    QTest::newRow("NUL inside") << QStringLiteral("echo a") + QChar(0) + "b";
}

void TestCommandWords::refused() {
    QFETCH(QString, command);
    QString error;
    QCOMPARE(SplitCommandWords(command, &error), QStringList());
    QVERIFY(!error.isEmpty());
    QCOMPARE(SplitCommandWords(command), QStringList()); // without a place for the reason
}

QTEST_GUILESS_MAIN(TestCommandWords)
#include "tst_CommandWords.moc"
