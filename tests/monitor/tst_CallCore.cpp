// The call logic without a window: decoder events in, log lines, line texts,
// tray states, pop-up texts, caller list entries, sounds and totals out. Each
// row of a table is a settings file and a script of events on a fake clock;
// what the core reports is written down as one trace and compared whole.
//
// Script commands, one per ';':
//   at HH:MM:SS              the clock
//   in CR CALLED CALLING     incoming call ("-" for an empty number; numbers
//                            are percent-encoded, so %01 is the byte 0x01)
//   out CR CALLED CALLING    outgoing call
//                            (any CR may carry the side that chose it: 1@net, 1@user)
//   connect CR | disconnect CR CAUSE | aocd CR UNITS | aoce CR UNITS
//   date YY MM DD HH MM      the network's date and time
//   tick | reset | lost | back
//   refuse-names             adding a name to its table fails from now on
//   currency TEXT            the preferences change the currency
//   save                     the save timer runs out
//
// Trace lines:
//   log TEXT                 an on-screen log entry
//   line N: STATUS | ONLINE | CHARGE   what a line's labels show, after a command changed it
//   leds A B                 the tray's line states, after a command changed them
//   popup TEXT               pop-up text, its CR written as " / "
//   caller DATE|TIME|NUMBER|MSN
//   sound FILE | total TEXT | timer on | timer off | clock TIME SET | error MESSAGE
//   report MESSAGE           an error reported without stopping the handler
#include "CallCore.h"
#include "ConfigRead.h"
#include "Exception.h"
#include "MonitorText.h"
#include "NumberToText.h"
#include "SystemClock.h"
#include "TestFiles.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QByteArray NameTables = "[Number-mapping]\r\n0301234=Office\r\n0409876=Shop\r\n"
                              "[MSN-mapping]\r\n5550=Home\r\n5551=Fax\r\n";

QByteArray numberOf(const QString& word) {
    return word == QLatin1String("-") ? QByteArray()
                                      : QByteArray::fromPercentEncoding(word.toLatin1());
}

QStringList linesOf(const TLineList& list) {
    QStringList lines;
    for (qsizetype i = 0; i < list.Count(); ++i)
        lines.append(QString::fromLocal8Bit(list.Line(i)));
    return lines;
}

} // namespace

// The core on a settings folder of its own, with every report recorded.
class TCoreRun {
public:
    QTemporaryDir Dir;
    platform::TFakeSystemClock Clock;
    TConfigRead Settings{nullptr};
    TNumberToText Names{nullptr};
    std::unique_ptr<TCallCore> Core;
    QStringList Trace;
    // Every name lookup: "number 0301234", "msn 5550".
    QStringList Lookups;
    bool RefuseNames = false;

    // Ini is the settings file, with $DIR for the folder; Files are further
    // files of the folder (name, bytes) that exist at the start.
    explicit TCoreRun(const QByteArray& ini, const QList<QPair<QString, QByteArray>>& files = {}) {
        Clock.Now = {2026, 12, 3, 16, 10, 0, 0, 0};
        platform::SetSystemClock(&Clock);
        testfiles::WriteBytes(Path(QStringLiteral("Vigilon.ini")),
                              QByteArray(ini).replace("$DIR", Dir.path().toLocal8Bit()));
        for (const auto& [name, bytes] : files)
            testfiles::WriteBytes(Path(name), bytes);
        Settings.SetIniFileName(QStringLiteral("Vigilon.ini"));
        Names.SetIniFileName(QStringLiteral("Vigilon.ini"));
        Settings.SetBaseFolder(Dir.path());
        Names.SetBaseFolder(Dir.path());
        // Every lookup is counted; with RefuseNames, adding a name fails as a
        // settings file that cannot be written makes it fail.
        auto counted = [this](const char* table, TNameLookups::TLookup real) {
            return [this, table, real](const QByteArray& n, bool autoAdd) {
                Lookups.append(QLatin1String(table) + QLatin1Char(' ') +
                               QString::fromLatin1(n.toPercentEncoding()));
                const QByteArray name = real(n, autoAdd && !RefuseNames);
                if (autoAdd && RefuseNames && name == n && !n.isEmpty())
                    throw EWriteError(Settings.FileName());
                return name;
            };
        };
        const TNameLookups real = TNameLookups::Of(&Names);
        Core = std::make_unique<TCallCore>(
            &Settings,
            TNameLookups{counted("number", real.NumberToText), counted("msn", real.MSNToText)});
        Core->ReadConfig();
        Core->LoadAutoSavedLists();
        Listen();
    }
    ~TCoreRun() {
        Core.reset();
        platform::SetSystemClock(nullptr);
    }

    QString Path(const QString& name) const { return Dir.filePath(name); }

    // Runs the script; returns false (with a message) on a command it does
    // not know.
    bool Run(const QString& script, QString& problem) {
        for (const QString& command : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList w = command.simplified().split(QLatin1Char(' '));
            const int lookupsBefore = int(Lookups.size());
            try {
                if (!Do(w)) {
                    problem = QStringLiteral("unknown command: ") + command;
                    return false;
                }
            } catch (const Exception& e) {
                Trace.append(QStringLiteral("error ") + e.Message());
            }
            AfterCommand();
            // One lookup per number per event.
            const QStringList done = Lookups.mid(lookupsBefore);
            for (const QString& lookup : done)
                if (done.count(lookup) > 1) {
                    problem = lookup + QStringLiteral(" looked up twice by ") + command;
                    return false;
                }
        }
        return true;
    }

private:
    struct TShown {
        QString Texts;
        int State = 0;
    };
    TShown FShown[2];
    TShown FRecorded[2];
    bool FTimerOn = false;
    int FClockSets = 0;

    void Listen() {
        for (int n = 1; n <= 2; ++n) {
            FShown[n - 1].Texts = FRecorded[n - 1].Texts = Texts(n);
        }
        QObject::connect(Core.get(), &TCallCore::LogLineAdded, [this](const QByteArray& line) {
            Trace.append(QStringLiteral("log ") + QString::fromLocal8Bit(line));
        });
        // Like the window: a line's labels change only when the core says so.
        QObject::connect(Core.get(), &TCallCore::LineChanged,
                         [this](int32_t n) { FShown[n - 1].Texts = Texts(n); });
        QObject::connect(Core.get(), &TCallCore::LineStatesChanged, [this] {
            for (int n = 1; n <= 2; ++n)
                FShown[n - 1].State = Core->Line(n).State;
        });
        QObject::connect(Core.get(), &TCallCore::TotalChargeChanged, [this](const QByteArray& t) {
            Trace.append(QStringLiteral("total ") + QString::fromLocal8Bit(t));
        });
        QObject::connect(Core.get(), &TCallCore::CallPopupRequested, [this](const QByteArray& t) {
            Trace.append(QStringLiteral("popup ") + QString::fromLocal8Bit(t).replace(
                                                        QLatin1Char('\r'), QLatin1String(" / ")));
        });
        QObject::connect(Core.get(), &TCallCore::CallerListEntryAdded,
                         [this](const TCallerListRow& row) {
                             QStringList parts;
                             for (const QByteArray& part : row)
                                 parts.append(QString::fromLocal8Bit(part));
                             Trace.append(QStringLiteral("caller ") + parts.join(QLatin1Char('|')));
                         });
        QObject::connect(Core.get(), &TCallCore::ErrorReported, [this](const QString& message) {
            Trace.append(QStringLiteral("report ") +
                         QString(message).replace(Dir.path(), QStringLiteral("$DIR")));
        });
        QObject::connect(Core.get(), &TCallCore::SoundRequested, [this](const QString& file) {
            Trace.append(QStringLiteral("sound ") +
                         QString(file).replace(Dir.path(), QStringLiteral("$DIR")));
        });
    }

    QString Texts(int n) const {
        const TLineStatus& line = Core->Line(n);
        return QString::fromLocal8Bit(line.StatusText + " | " + line.OnlineTimeText + " | " +
                                      line.ChargeText);
    }

    void AfterCommand() {
        for (int n = 1; n <= 2; ++n) {
            if (FShown[n - 1].Texts != FRecorded[n - 1].Texts)
                Trace.append(QStringLiteral("line %1: %2").arg(n).arg(FShown[n - 1].Texts));
            FRecorded[n - 1].Texts = FShown[n - 1].Texts;
        }
        if (FShown[0].State != FRecorded[0].State || FShown[1].State != FRecorded[1].State)
            Trace.append(QStringLiteral("leds %1 %2").arg(FShown[0].State).arg(FShown[1].State));
        FRecorded[0].State = FShown[0].State;
        FRecorded[1].State = FShown[1].State;
        if (Core->OnlineTimer()->isActive() != FTimerOn) {
            FTimerOn = !FTimerOn;
            Trace.append(FTimerOn ? QStringLiteral("timer on") : QStringLiteral("timer off"));
        }
        if (Clock.SetCount != FClockSets) {
            FClockSets = Clock.SetCount;
            const platform::TSystemTime& t = Clock.Now;
            Trace.append(
                QStringLiteral("clock %1-%2-%3 %4:%5:%6 %7")
                    .arg(t.Year)
                    .arg(t.Month)
                    .arg(t.Day)
                    .arg(t.Hour)
                    .arg(t.Minute)
                    .arg(t.Second)
                    .arg(Clock.Refuse ? QStringLiteral("refused") : QStringLiteral("set")));
        }
    }

    bool Do(const QStringList& w) {
        const QString& c = w.at(0);
        auto arg = [&](int i) { return w.value(i).toInt(); };
        // A call reference with its side: "5", "5@net", "5@user".
        const QStringList call = w.value(1).split(QLatin1Char('@'));
        const int32_t cr = call.at(0).toInt();
        const TCallSide side = call.value(1) == QLatin1String("net")    ? TCallSide::Network
                               : call.value(1) == QLatin1String("user") ? TCallSide::User
                                                                        : TCallSide::Unknown;
        if (c == QLatin1String("at") && w.size() == 2) {
            const QStringList hms = w.at(1).split(QLatin1Char(':'));
            Clock.Now.Hour = uint16_t(hms.value(0).toInt());
            Clock.Now.Minute = uint16_t(hms.value(1).toInt());
            Clock.Now.Second = uint16_t(hms.value(2).toInt());
        } else if (c == QLatin1String("day") && w.size() == 2) {
            Clock.Now.Day = uint16_t(arg(1));
        } else if (c == QLatin1String("in") && w.size() == 4) {
            Core->IncomingCall(cr, numberOf(w.at(2)), numberOf(w.at(3)), side);
        } else if (c == QLatin1String("out") && w.size() == 4) {
            Core->OutgoingCall(cr, numberOf(w.at(2)), numberOf(w.at(3)), side);
        } else if (c == QLatin1String("connect") && w.size() == 2) {
            Core->Connect(cr, side);
        } else if (c == QLatin1String("disconnect") && w.size() == 3) {
            Core->Disconnect(cr, arg(2), side);
        } else if (c == QLatin1String("aocd") && w.size() == 3) {
            Core->AOCDCharge(cr, w.at(2).toUInt(), side);
        } else if (c == QLatin1String("aoce") && w.size() == 3) {
            Core->AOCECharge(cr, w.at(2).toUInt(), side);
        } else if (c == QLatin1String("date") && w.size() == 6) {
            Core->TimeDate(uint8_t(arg(1)), uint8_t(arg(2)), uint8_t(arg(3)), uint8_t(arg(4)),
                           uint8_t(arg(5)));
        } else if (c == QLatin1String("refuse-names") && w.size() == 1) {
            RefuseNames = true;
        } else if (c == QLatin1String("currency") && w.size() == 2) {
            Core->Config().ChargeType = w.at(1); // as the preferences dialog does
        } else if (c == QLatin1String("save") && w.size() == 1) {
            Core->SaveChanges();
        } else if (c == QLatin1String("refuse") && w.size() == 1) {
            Clock.Refuse = true;
        } else if (c == QLatin1String("tick") && w.size() == 1) {
            Core->OnlineTimerTimer();
        } else if (c == QLatin1String("reset") && w.size() == 1) {
            Core->ResetCharge();
        } else if (c == QLatin1String("lost") && w.size() == 1) {
            Core->LinkLost();
        } else if (c == QLatin1String("back") && w.size() == 1) {
            Core->LinkRestored();
        } else if (c == QLatin1String("source") && w.size() == 2) {
            Core->SetSource(w.at(1) == QLatin1String("ncid") ? TCallSource::Ncid
                                                             : TCallSource::Capi);
        } else {
            return false;
        }
        return true;
    }
};

class TestCallCore : public QObject {
    Q_OBJECT

    void AddRow(const char* name, const QByteArray& ini, const QString& script,
                const QStringList& trace) {
        QTest::newRow(name) << ini << script << trace;
    }

private slots:
    void callEvents_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("trace");
        const QByteArray sound = "[Sound]\r\nPlayFileOnIncomingCall=1\r\n"
                                 "IncomingCallPlayFile=/snd/ring.wav\r\n"
                                 "PlayFileOnConnection=1\r\nConnectionPlayFile=/snd/on.wav\r\n"
                                 "PlayFileOnChargeCost=1\r\nChargeCostPlayFile=/snd/coin.wav\r\n";

        AddRow("answered incoming call from a known caller", NameTables,
               "at 10:00:00; in 5 5550 0301234; at 10:00:10; connect 5; at 10:01:15; "
               "aocd 5 3; aocd 5 5; tick; at 10:01:20; disconnect 5 16; tick",
               {"log 10:00:00 [1] Incoming call for Home", "log 10:00:00 [1]   From Office",
                "caller 16 Dec 2026|10:00:00|Office|Home", "line 1: Incoming call (Office) |  | ",
                "leds 2 0", "log 10:00:10 [1] Connected",
                "line 1: Incoming connection (Office) | 00:00:00 | ", "leds 4 0", "timer on",
                "line 1: Incoming connection (Office) | 00:01:05 | 0,60 DM",
                "log 10:01:20 [1] Disconnected", "log 10:01:20 [1]   Duration: 00:01:10",
                "log 10:01:20 [1]   Charge: 0,60 DM",
                "log 10:01:20 [1]   Cause: Normal call clearing", "line 1: Idle |  | ", "leds 0 0",
                "timer off"});

        AddRow("call released before the answer, caller withheld", NameTables,
               "in 9 5551 -; aocd 9 2; disconnect 9 31",
               {"log 10:00:00 [1] Incoming call for Fax", "caller 16 Dec 2026|10:00:00||Fax",
                "line 1: Incoming call |  | ", "leds 2 0", "log 10:00:00 [1] Disconnected",
                "log 10:00:00 [1]   Charge: 0,24 DM",
                "log 10:00:00 [1]   Cause: Normal, unspecified", "line 1: Idle |  | ", "leds 0 0"});

        AddRow("connected call of a withheld caller", NameTables, "in 10 5550 -; connect 10",
               {"log 10:00:00 [1] Incoming call for Home", "caller 16 Dec 2026|10:00:00||Home",
                "line 1: Incoming call |  | ", "leds 2 0", "log 10:00:00 [1] Connected",
                "line 1: Incoming connection | 00:00:00 | ", "leds 4 0", "timer on"});

        AddRow("an NCID server's numbers keep their text, control bytes escaped", NameTables,
               "source ncid; in 5 Off%01ice OUT-OF-AREA",
               {"log 10:00:00 [1] Incoming call for Off\\x01ice",
                "log 10:00:00 [1]   From OUT-OF-AREA",
                "caller 16 Dec 2026|10:00:00|OUT-OF-AREA|Off\\x01ice",
                "line 1: Incoming call (OUT-OF-AREA) |  | ", "leds 2 0"});

        AddRow("the D channel's numbers show what is no digit as \\xNN", NameTables,
               "in 5 Office 03%2A",
               {"log 10:00:00 [1] Incoming call for \\x4F\\x66\\x66\\x69\\x63\\x65",
                "log 10:00:00 [1]   From 03*",
                "caller 16 Dec 2026|10:00:00|03*|\\x4F\\x66\\x66\\x69\\x63\\x65",
                "line 1: Incoming call (03*) |  | ", "leds 2 0"});

        AddRow("outgoing call", NameTables,
               "out 7 0409876 5551; at 10:00:05; connect 7; at 10:00:06; tick; disconnect 7 16",
               {"log 10:00:00 [1] Calling Shop", "log 10:00:00 [1]   Using Fax",
                "line 1: Connecting to Shop |  | ", "leds 1 0", "log 10:00:05 [1] Connected",
                "line 1: Connected to Shop | 00:00:00 | ", "leds 3 0", "timer on",
                "line 1: Connected to Shop | 00:00:01 | 0,00 DM", "log 10:00:06 [1] Disconnected",
                "log 10:00:06 [1]   Duration: 00:00:01",
                "log 10:00:06 [1]   Cause: Normal call clearing", "line 1: Idle |  | ",
                "leds 0 0"});

        AddRow("line 1 is taken first whenever it is free", NameTables,
               "in 1 5550 0301234; out 2 0409876 5551; connect 2; disconnect 1 16; "
               "in 3 5551 0409876",
               {"log 10:00:00 [1] Incoming call for Home",
                "log 10:00:00 [1]   From Office",
                "caller 16 Dec 2026|10:00:00|Office|Home",
                "line 1: Incoming call (Office) |  | ",
                "leds 2 0",
                "log 10:00:00 [2] Calling Shop",
                "log 10:00:00 [2]   Using Fax",
                "line 2: Connecting to Shop |  | ",
                "leds 2 1",
                "log 10:00:00 [2] Connected",
                "line 2: Connected to Shop | 00:00:00 | ",
                "leds 2 3",
                "timer on",
                "log 10:00:00 [1] Disconnected",
                "log 10:00:00 [1]   Cause: Normal call clearing",
                "line 1: Idle |  | ",
                "leds 0 3",
                "log 10:00:00 [1] Incoming call for Fax",
                "log 10:00:00 [1]   From Shop",
                "caller 16 Dec 2026|10:00:00|Shop|Fax",
                "line 1: Incoming call (Shop) |  | ",
                "leds 2 3"});

        AddRow("a third call while both lines are busy",
               NameTables + sound + "[Misc]\r\nShowIncomingCalls=1\r\n",
               "in 1 5550 0301234; in 2 5550 0301234; at 10:02:00; in 3 5551 0409876; "
               "out 4 0301234 5550",
               {"log 10:00:00 [1] Incoming call for Home", "log 10:00:00 [1]   From Office",
                "popup 10:00:00 Incoming call from: Office / 10:00:00 To: Home",
                "caller 16 Dec 2026|10:00:00|Office|Home", "sound /snd/ring.wav",
                "line 1: Incoming call (Office) |  | ", "leds 2 0",
                "log 10:00:00 [2] Incoming call for Home", "log 10:00:00 [2]   From Office",
                "popup 10:00:00 Incoming call from: Office / 10:00:00 To: Home",
                "caller 16 Dec 2026|10:00:00|Office|Home", "sound /snd/ring.wav",
                "line 2: Incoming call (Office) |  | ", "leds 2 2",
                // No line, no log lines: the pop-up shows the caller list's names.
                "popup 10:02:00 Incoming call from: Shop / 10:02:00 To: Fax",
                "caller 16 Dec 2026|10:02:00|Shop|Fax", "sound /snd/ring.wav"});

        AddRow("events of a call that holds no line", NameTables + sound,
               "in 1 5550 0301234; connect 1; connect 1; connect 99; disconnect 99 16; "
               "aocd 99 4; aoce 99 3",
               {"log 10:00:00 [1] Incoming call for Home", "log 10:00:00 [1]   From Office",
                "caller 16 Dec 2026|10:00:00|Office|Home", "sound /snd/ring.wav",
                "line 1: Incoming call (Office) |  | ", "leds 2 0", "log 10:00:00 [1] Connected",
                "sound /snd/on.wav", "line 1: Incoming connection (Office) | 00:00:00 | ",
                "leds 4 0", "timer on",
                // A second connect and one for an unknown call: sound again, line alone.
                "sound /snd/on.wav", "sound /snd/on.wav", "sound /snd/coin.wav", "total 0,36 DM"});

        AddRow("the timer runs while a line is set up, showing nothing for it", NameTables,
               "in 1 5550 -; connect 99; tick; disconnect 1 16; tick",
               {"log 10:00:00 [1] Incoming call for Home", "caller 16 Dec 2026|10:00:00||Home",
                "line 1: Incoming call |  | ", "leds 2 0", "timer on",
                "log 10:00:00 [1] Disconnected", "log 10:00:00 [1]   Cause: Normal call clearing",
                "line 1: Idle |  | ", "leds 0 0", "timer off"});

        AddRow("charges during the call show on the line, at the end in the total",
               "[Charge]\r\nChargedUnits=0\r\nChargeFactor=12\r\n",
               "out 1 0891234 5551; connect 1; aocd 1 3; aocd 1 5; tick; aoce 1 10; reset",
               {"log 10:00:00 [1] Calling 0891234", "log 10:00:00 [1]   Using 5551",
                "line 1: Connecting to 0891234 |  | ", "leds 1 0", "log 10:00:00 [1] Connected",
                "line 1: Connected to 0891234 | 00:00:00 | ", "leds 3 0", "timer on",
                "line 1: Connected to 0891234 | 00:00:00 | 0,60 DM", "total 1,20 DM",
                "total 0,00 DM"});

        AddRow("online time of a call longer than a day wraps", NameTables,
               "at 09:00:00; out 1 0891234 5551; connect 1; day 17; at 10:30:15; tick",
               {"log 09:00:00 [1] Calling 0891234", "log 09:00:00 [1]   Using Fax",
                "line 1: Connecting to 0891234 |  | ", "leds 1 0", "log 09:00:00 [1] Connected",
                "line 1: Connected to 0891234 | 00:00:00 | ", "leds 3 0", "timer on",
                "line 1: Connected to 0891234 | 01:30:15 | 0,00 DM"});

        AddRow("overflows reach the caller and leave the state as it was",
               "[Charge]\r\nChargedUnits=2147483600\r\nChargeFactor=1\r\n",
               "aoce 1 100; aoce 2 10; out 1 0891234 5551; connect 1; aocd 1 4294967295; "
               "aocd 1 255",
               {"error Integer overflow", "total 21474836,10 DM",
                "log 10:00:00 [1] Calling 0891234", "log 10:00:00 [1]   Using 5551",
                "line 1: Connecting to 0891234 |  | ", "leds 1 0", "log 10:00:00 [1] Connected",
                "line 1: Connected to 0891234 | 00:00:00 | ", "leds 3 0", "timer on",
                "error Range check error"});

        AddRow("a charge too large for the amount in the tick and the log",
               "[Charge]\r\nChargeFactor=10000000\r\n",
               "out 1 0891234 5551; connect 1; aocd 1 255; at 10:00:01; tick; disconnect 1 16",
               {"log 10:00:00 [1] Calling 0891234", "log 10:00:00 [1]   Using 5551",
                "line 1: Connecting to 0891234 |  | ", "leds 1 0", "log 10:00:00 [1] Connected",
                "line 1: Connected to 0891234 | 00:00:00 | ", "leds 3 0", "timer on",
                // The online time is shown before the charge fails.
                "error Integer overflow", "line 1: Connected to 0891234 | 00:00:01 | ",
                // The call raised its error at the tick: the clearing writes
                // no Charge line, raises nothing more and frees the line.
                "log 10:00:01 [1] Disconnected", "log 10:00:01 [1]   Duration: 00:00:01",
                "log 10:00:01 [1]   Cause: Normal call clearing", "line 1: Idle |  | ",
                "leds 0 0"});

        AddRow("a call raises its error once, and the next call its own",
               "[Charge]\r\nChargedUnits=5\r\n",
               "out 1 0891234 5551; connect 1; aocd 1 2147483647; tick; tick; "
               "aocd 1 4294967295; disconnect 1 16; aoce 1 4294967295; disconnect 1 16; "
               "out 2 0891234 5551; aocd 2 2147483648; aocd 2 2147483648; disconnect 2 31",
               {"log 10:00:00 [1] Calling 0891234", "log 10:00:00 [1]   Using 5551",
                "line 1: Connecting to 0891234 |  | ", "leds 1 0", "log 10:00:00 [1] Connected",
                "line 1: Connected to 0891234 | 00:00:00 | ", "leds 3 0", "timer on",
                "error Integer overflow",
                // Not at the next tick, the next announcement, the clearing or
                // the end-of-call announcement in its last message.
                "log 10:00:00 [1] Disconnected", "log 10:00:00 [1]   Duration: 00:00:00",
                "log 10:00:00 [1]   Cause: Normal call clearing", "line 1: Idle |  | ", "leds 0 0",
                "log 10:00:00 [1] Calling 0891234", "log 10:00:00 [1]   Using 5551",
                "line 1: Connecting to 0891234 |  | ", "leds 1 0", "error Range check error",
                "log 10:00:00 [1] Disconnected", "log 10:00:00 [1]   Cause: Normal, unspecified",
                "line 1: Idle |  | ", "leds 0 0"});

        AddRow("two calls whose charges overflow in one tick raise one error each",
               "[Charge]\r\nChargeFactor=100\r\n",
               "out 1 0891234 5551; out 2 0409876 5550; connect 1; connect 2; aocd 1 30000000; "
               "aocd 2 40000000; at 10:00:01; tick; at 10:00:02; tick; at 10:00:03; tick",
               {"log 10:00:00 [1] Calling 0891234", "log 10:00:00 [1]   Using 5551",
                "line 1: Connecting to 0891234 |  | ", "leds 1 0",
                "log 10:00:00 [2] Calling 0409876", "log 10:00:00 [2]   Using 5550",
                "line 2: Connecting to 0409876 |  | ", "leds 1 1", "log 10:00:00 [1] Connected",
                "line 1: Connected to 0891234 | 00:00:00 | ", "leds 3 1", "timer on",
                "log 10:00:00 [2] Connected", "line 2: Connected to 0409876 | 00:00:00 | ",
                "leds 3 3",
                // Both lines follow the clock at every tick.
                "error Integer overflow", "line 1: Connected to 0891234 | 00:00:01 | ",
                "line 2: Connected to 0409876 | 00:00:01 | ", "error Integer overflow",
                "line 1: Connected to 0891234 | 00:00:02 | ",
                "line 2: Connected to 0409876 | 00:00:02 | ",
                "line 1: Connected to 0891234 | 00:00:03 | ",
                "line 2: Connected to 0409876 | 00:00:03 | "});

        AddRow("the same call reference chosen by either side: two calls", NameTables,
               "in 1@net 5550 0301234; out 1@user 0409876 5551; connect 1@net; "
               "connect 1@user; at 10:00:10; disconnect 1@user 16; disconnect 1@user 16; "
               "at 10:00:20; disconnect 1 31",
               {"log 10:00:00 [1] Incoming call for Home", "log 10:00:00 [1]   From Office",
                "caller 16 Dec 2026|10:00:00|Office|Home", "line 1: Incoming call (Office) |  | ",
                "leds 2 0", "log 10:00:00 [2] Calling Shop", "log 10:00:00 [2]   Using Fax",
                "line 2: Connecting to Shop |  | ", "leds 2 1", "log 10:00:00 [1] Connected",
                "line 1: Incoming connection (Office) | 00:00:00 | ", "leds 4 1", "timer on",
                "log 10:00:00 [2] Connected", "line 2: Connected to Shop | 00:00:00 | ", "leds 4 3",
                "log 10:00:10 [2] Disconnected", "log 10:00:10 [2]   Duration: 00:00:10",
                "log 10:00:10 [2]   Cause: Normal call clearing", "line 2: Idle |  | ", "leds 4 0",
                // An event without a side finds the call by its reference.
                "log 10:00:20 [1] Disconnected", "log 10:00:20 [1]   Duration: 00:00:20",
                "log 10:00:20 [1]   Cause: Normal, unspecified", "line 1: Idle |  | ", "leds 0 0"});

        AddRow(
            "control bytes from the network are escaped once", "[Misc]\r\nShowIncomingCalls=1\r\n",
            "in 1 55%7F 03%01%0A4; connect 1",
            {"log 10:00:00 [1] Incoming call for 55\\x7F", "log 10:00:00 [1]   From 03\\x01\\x0A4",
             "popup 10:00:00 Incoming call from: 03\\x01\\x0A4 / 10:00:00 To: 55\\x7F",
             "caller 16 Dec 2026|10:00:00|03\\x01\\x0A4|55\\x7F",
             "line 1: Incoming call (03\\x01\\x0A4) |  | ", "leds 2 0",
             "log 10:00:00 [1] Connected",
             "line 1: Incoming connection (03\\x01\\x0A4) | 00:00:00 | ", "leds 4 0", "timer on"});

        AddRow("a name that looks escaped is shown as it is",
               "[Number-mapping]\r\n0301234=Bar \\x01 Cafe\r\n", "in 1 5550 0301234",
               {"log 10:00:00 [1] Incoming call for 5550", "log 10:00:00 [1]   From Bar \\x01 Cafe",
                "caller 16 Dec 2026|10:00:00|Bar \\x01 Cafe|5550",
                "line 1: Incoming call (Bar \\x01 Cafe) |  | ", "leds 2 0"});

        AddRow("a name that cannot be added costs the call nothing and is reported once",
               NameTables + "[Misc]\r\nAutoAddUnknownNumbers=1\r\nShowIncomingCalls=1\r\n",
               "refuse-names; in 1 5552 0891234; connect 1; disconnect 1 16; in 2 5553 0891235; "
               "out 3 0409876 5550",
               {"report Unable to write to $DIR/Vigilon.ini",
                "log 10:00:00 [1] Incoming call for 5552", "log 10:00:00 [1]   From 0891234",
                "popup 10:00:00 Incoming call from: 0891234 / 10:00:00 To: 5552",
                "caller 16 Dec 2026|10:00:00|0891234|5552", "line 1: Incoming call (0891234) |  | ",
                "leds 2 0", "log 10:00:00 [1] Connected",
                "line 1: Incoming connection (0891234) | 00:00:00 | ", "leds 4 0", "timer on",
                "log 10:00:00 [1] Disconnected", "log 10:00:00 [1]   Duration: 00:00:00",
                "log 10:00:00 [1]   Cause: Normal call clearing", "line 1: Idle |  | ", "leds 0 0",
                "log 10:00:00 [1] Incoming call for 5553", "log 10:00:00 [1]   From 0891235",
                "popup 10:00:00 Incoming call from: 0891235 / 10:00:00 To: 5553",
                "caller 16 Dec 2026|10:00:00|0891235|5553", "line 1: Incoming call (0891235) |  | ",
                "leds 2 0",
                // Known names are still found.
                "log 10:00:00 [2] Calling Shop", "log 10:00:00 [2]   Using Home",
                "line 2: Connecting to Shop |  | ", "leds 2 1"});

        AddRow("sound files with relative names are found beside the settings",
               "[Sound]\r\nPlayFileOnIncomingCall=1\r\nIncomingCallPlayFile=sounds/ring.wav\r\n",
               "in 1 5550 -",
               {"log 10:00:00 [1] Incoming call for 5550", "caller 16 Dec 2026|10:00:00||5550",
                "sound $DIR/sounds/ring.wav", "line 1: Incoming call |  | ", "leds 2 0"});

        AddRow("network clock: off", "[DateTime]\r\nSetISDNTime=0\r\n", "date 99 11 30 23 59", {});
        AddRow("network clock: the PC keeps its seconds", "[DateTime]\r\nSetISDNTime=1\r\n",
               "at 10:00:33; date 99 11 30 23 59", {"clock 1999-11-30 23:59:33 set"});
        AddRow("network clock: century 2000", "[DateTime]\r\nSetISDNTime=1\r\nCentury=2000\r\n",
               "date 26 1 2 3 4", {"clock 2026-1-2 3:4:0 set"});
        AddRow("network clock: refused quietly", "[DateTime]\r\nSetISDNTime=1\r\n",
               "refuse; date 5 1 2 3 4", {"clock 2026-12-16 10:0:0 refused"});
        AddRow("network clock: year out of range",
               "[DateTime]\r\nSetISDNTime=1\r\nCentury=65500\r\n", "date 36 1 2 3 4",
               {"error Range check error"});

        AddRow("link lost: busy lines go idle without a normal clearing", NameTables,
               "in 1 5550 0301234; connect 1; out 2 0891234 5551; aocd 1 3; at 10:05:00; lost; "
               "disconnect 1 16; connect 2; tick; at 10:06:00; back; in 7 5551 0409876",
               {"log 10:00:00 [1] Incoming call for Home", "log 10:00:00 [1]   From Office",
                "caller 16 Dec 2026|10:00:00|Office|Home", "line 1: Incoming call (Office) |  | ",
                "leds 2 0", "log 10:00:00 [1] Connected",
                "line 1: Incoming connection (Office) | 00:00:00 | ", "leds 4 0", "timer on",
                "log 10:00:00 [2] Calling 0891234", "log 10:00:00 [2]   Using Fax",
                "line 2: Connecting to 0891234 |  | ", "leds 4 1",
                "log 10:05:00 Link to the ISDN controller lost",
                "log 10:05:00 [1] End of call not seen: link lost",
                "log 10:05:00 [2] End of call not seen: link lost", "line 1: Idle |  | ",
                "line 2: Idle |  | ", "leds 0 0",
                // The old calls' events find no line; the timer goes at its tick.
                "timer off", "log 10:06:00 Link to the ISDN controller restored",
                "log 10:06:00 [1] Incoming call for Fax", "log 10:06:00 [1]   From Shop",
                "caller 16 Dec 2026|10:06:00|Shop|Fax", "line 1: Incoming call (Shop) |  | ",
                "leds 2 0"});

        AddRow("link lost and back while idle, each reported once", NameTables,
               "lost; at 10:00:05; lost; back; at 10:00:09; back",
               {"log 10:00:00 Link to the ISDN controller lost",
                "log 10:00:05 Link to the ISDN controller restored"});
    }

    void callEvents() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, script);
        QFETCH(QStringList, trace);
        TCoreRun run(ini);
        QVERIFY(run.Dir.isValid());
        QString problem;
        QVERIFY2(run.Run(script, problem), qPrintable(problem));
        QCOMPARE(run.Trace, trace);

        // The main log holds every on-screen entry with its date in front,
        // the caller list file every caller list row.
        QStringList screen;
        for (const QString& line : run.Trace)
            if (line.startsWith(QLatin1String("log ")))
                screen.append(QStringLiteral("16 Dec 2026 ") + line.mid(4));
        QStringList logDays = linesOf(run.Core->LogLines());
        // Lines written after midnight carry the next day.
        logDays.replaceInStrings(QStringLiteral("17 Dec 2026 "), QStringLiteral("16 Dec 2026 "));
        QCOMPARE(logDays, screen);
        QStringList callers;
        for (const QString& line : run.Trace)
            if (line.startsWith(QLatin1String("caller "))) {
                const QStringList parts = line.mid(7).split(QLatin1Char('|'));
                callers.append(parts[0] + QLatin1Char(' ') + parts[1] + QStringLiteral(" From: ") +
                               parts[2] + QStringLiteral(" to: ") + parts[3]);
            }
        QCOMPARE(linesOf(run.Core->CallerLines()), callers);
    }

    // Each number of a call is looked up once, whatever needs its name (the
    // line, the pop-up, the caller list), in the order that decides where a
    // name added automatically goes.
    void oneLookupPerNumber_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("lookups");
        QTest::newRow("incoming on a line")
            << QStringLiteral("in 1 5550 0301234") << QStringList{"msn 5550", "number 0301234"};
        QTest::newRow("incoming without a line")
            << QStringLiteral("in 1 5550 -; out 2 0891234 5551; in 3 5550 0409876")
            << QStringList{"msn 5550", "number ",        "number 0891234",
                           "msn 5551", "number 0409876", "msn 5550"};
        QTest::newRow("outgoing") << QStringLiteral("out 1 0891234 5551")
                                  << QStringList{"number 0891234", "msn 5551"};
        QTest::newRow("no lookups for the rest of the call")
            << QStringLiteral("out 1 0891234 5551; connect 1; aocd 1 2; tick; disconnect 1 16")
            << QStringList{"number 0891234", "msn 5551"};
    }
    void oneLookupPerNumber() {
        QFETCH(QString, script);
        QFETCH(QStringList, lookups);
        TCoreRun run(NameTables + "[Misc]\r\nShowIncomingCalls=1\r\nAutoAddUnknownNumbers=1\r\n");
        QString problem;
        QVERIFY2(run.Run(script, problem), qPrintable(problem));
        QCOMPARE(run.Lookups, lookups);
    }

    // With automatic adding, the unknown numbers reach the name tables once,
    // in the order of their first lookup.
    void automaticNamesReachTheFile() {
        TCoreRun run("[Misc]\r\nAutoAddUnknownNumbers=1\r\nShowIncomingCalls=1\r\n");
        QString problem;
        QVERIFY2(run.Run(QStringLiteral("in 1 5550 0301234; in 2 5551 0409876; "
                                        "in 3 5552 0891234; in 4 5550 0301234"),
                         problem),
                 qPrintable(problem));
        QCOMPARE(testfiles::ReadBytes(run.Path(QStringLiteral("Vigilon.ini"))),
                 QByteArray("[Misc]\r\nAutoAddUnknownNumbers=1\r\nShowIncomingCalls=1\r\n"
                            "[MSN-mapping]\r\n5550=5550\r\n5551=5551\r\n5552=5552\r\n"
                            "[Number-mapping]\r\n0301234=0301234\r\n0409876=0409876\r\n"
                            "0891234=0891234\r\n"));
    }

    // The lists start with the files' lines where automatic saving is on, and
    // the end of the run writes them back, then the settings.
    void listsAndSettingsAcrossARun() {
        TCoreRun run(NameTables + "[Charge]\r\nChargedUnits=5\r\n[Logging]\r\nAutoSaveMainLog=1\r\n"
                                  "MainLogFile=$DIR/main.log\r\nAutoSaveCallerList=1\r\n"
                                  "CallerListFile=$DIR/callers.txt\r\n",
                     {{QStringLiteral("main.log"), "old entry\n"}});
        QString problem;
        QVERIFY(run.Run(QStringLiteral("in 1 5550 0301234; aoce 1 10"), problem));
        run.Core->WriteEndOfRun();
        QCOMPARE(testfiles::ReadBytes(run.Path(QStringLiteral("main.log"))),
                 QByteArray("old entry\r\n16 Dec 2026 10:00:00 [1] Incoming call for "
                            "Home\r\n16 Dec 2026 10:00:00 [1]   From Office\r\n"));
        QCOMPARE(testfiles::ReadBytes(run.Path(QStringLiteral("callers.txt"))),
                 QByteArray("16 Dec 2026 10:00:00 From: Office to: Home\r\n"));
        QVERIFY(testfiles::ReadBytes(run.Path(QStringLiteral("Vigilon.ini")))
                    .contains("ChargedUnits=15\r\n"));
    }

    // Between the calls the files follow the run: a change starts the save
    // timer, and when it runs out the changed files are written. At the end
    // of the run the files hold the very bytes of a run that wrote nothing
    // before its end.
    void filesFollowTheRun_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("script");
        const QByteArray logging = "[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=$DIR/main.log\r\n"
                                   "AutoSaveCallerList=1\r\nCallerListFile=callers.txt\r\n";
        const QString calls = QStringLiteral(
            "in 1 5550 0301234; connect 1; aocd 1 2; at 10:01:00; disconnect 1 16; aoce 1 3; "
            "out 2 0409876 5551; connect 2; at 10:02:00; disconnect 2 16; aoce 2 4");
        QTest::newRow("settings with every section")
            << NameTables + "[Charge]\r\nChargedUnits=5\r\nChargeFactor=12\r\nChargeType=DM\r\n" +
                   logging
            << calls;
        QTest::newRow("settings without a charge section")
            << NameTables + "; comment\n" + logging << calls;
        QTest::newRow("currency changed in the preferences during the run")
            << NameTables + "[Charge]\r\nChargedUnits=5\r\n" + logging
            << calls + QStringLiteral("; currency EUR; in 3 5550 -; aoce 3 1");
        QTest::newRow("total reset during the run")
            << NameTables + "[Charge]\r\nChargedUnits=5\r\n" + logging
            << calls + QStringLiteral("; reset");
        QTest::newRow("automatic saving off") << NameTables + "[Charge]\r\nChargedUnits=5\r\n"
                                              << calls;
    }
    void filesFollowTheRun() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, script);
        const QList<QPair<QString, QByteArray>> files = {
            {QStringLiteral("main.log"), "01/01/24 09:00:00 [1] Earlier run\r\n"},
            {QStringLiteral("callers.txt"), "01/01/24 09:00:00 From: Bob to: Office\n"}};
        auto filesOf = [](TCoreRun& run) {
            QList<QByteArray> bytes;
            for (const char* name : {"Vigilon.ini", "main.log", "callers.txt"})
                bytes.append(testfiles::ReadBytes(run.Path(QString::fromLatin1(name)))
                                 .replace(run.Dir.path().toLocal8Bit(), "$DIR"));
            return bytes;
        };

        // Written only at the end.
        TCoreRun plain(ini, files);
        QString problem;
        QVERIFY2(plain.Run(script, problem), qPrintable(problem));
        QVERIFY(plain.Core->WriteEndOfRun().isEmpty());

        // Written each time the save timer runs out, after every command.
        TCoreRun saved(ini, files);
        const QList<QByteArray> before = filesOf(saved);
        const bool logging = saved.Core->Config().AutoSaveMainLog;
        bool totalChanged = false;
        for (const QString& command : script.split(QLatin1Char(';'))) {
            const qsizetype logLines = saved.Core->LogLines().Count();
            const int32_t total = saved.Core->Config().ChargedUnits;
            const QList<QByteArray> prior = filesOf(saved);
            QVERIFY2(saved.Run(command, problem), qPrintable(problem));
            const bool changed = saved.Core->LogLines().Count() != logLines ||
                                 saved.Core->Config().ChargedUnits != total;
            totalChanged = totalChanged || saved.Core->Config().ChargedUnits != total;
            QCOMPARE(saved.Core->SaveTimer()->isActive(), changed);
            if (!changed)
                continue;
            QVERIFY(saved.Core->SaveTimer()->interval() >= TCallCore::SaveDelay);
            // Nothing is written before the timer runs out.
            QCOMPARE(filesOf(saved), prior);
            QTimerEvent expiry(saved.Core->SaveTimer()->timerId());
            QCoreApplication::sendEvent(saved.Core->SaveTimer(), &expiry);
            QVERIFY(!saved.Core->SaveTimer()->isActive());
            // The files hold what the end would write: the lists whole, the
            // total in the settings (and nothing else of the window's record).
            const QList<QByteArray> now = filesOf(saved);
            if (logging) {
                QByteArray log;
                for (qsizetype i = 0; i < saved.Core->LogLines().Count(); ++i)
                    log += saved.Core->LogLines().Line(i).toByteArray() + "\r\n";
                QCOMPARE(now.at(1), log);
                QByteArray callers;
                for (qsizetype i = 0; i < saved.Core->CallerLines().Count(); ++i)
                    callers += saved.Core->CallerLines().Line(i).toByteArray() + "\r\n";
                QCOMPARE(now.at(2), callers);
            } else {
                QCOMPARE(now.at(1), before.at(1));
                QCOMPARE(now.at(2), before.at(2));
            }
            TConfigRead fileSettings(nullptr);
            fileSettings.SetIniFileName(QStringLiteral("Vigilon.ini"));
            fileSettings.SetBaseFolder(saved.Dir.path());
            const TMonitorConfig inFile = fileSettings.CurrentConfig();
            QCOMPARE(inFile.ChargedUnits, saved.Core->Config().ChargedUnits);
            QCOMPARE(inFile.ChargeType, QStringLiteral("DM"));
        }
        QVERIFY(saved.Trace.filter(QStringLiteral("report ")).isEmpty());
        QCOMPARE(totalChanged, true);
        QVERIFY(saved.Core->WriteEndOfRun().isEmpty());
        QCOMPARE(filesOf(saved), filesOf(plain));
    }

    // A file that cannot be written between the calls is reported once, tried
    // again at the next change, and reported again only after it has once
    // been written.
    void failingSavesAreReportedOnce() {
        TCoreRun run("[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=logs/main.log\r\n");
        const QString message = QStringLiteral("report Unable to write to $DIR/logs/main.log");
        QString problem;
        QVERIFY(run.Run(QStringLiteral("in 1 5550 -; save; in 2 5550 -; save"), problem));
        QCOMPARE(run.Trace.filter(QStringLiteral("report ")), QStringList{message});
        QVERIFY(QDir(run.Dir.path()).mkdir(QStringLiteral("logs")));
        QVERIFY(run.Run(QStringLiteral("disconnect 1 16; save"), problem));
        QCOMPARE(testfiles::ReadBytes(run.Path(QStringLiteral("logs/main.log"))).count("\r\n"), 4);
        QVERIFY(QDir(run.Path(QStringLiteral("logs"))).removeRecursively());
        QVERIFY(run.Run(QStringLiteral("disconnect 2 16; save; in 3 5550 -; save"), problem));
        QCOMPARE(run.Trace.filter(QStringLiteral("report ")), (QStringList{message, message}));
    }

    // Every end-of-run write is tried; the failures come back in order.
    void endOfRunTriesEveryWrite() {
        TCoreRun run("[Charge]\r\nChargedUnits=5\r\n[Logging]\r\nAutoSaveMainLog=1\r\n"
                     "MainLogFile=missing/main.log\r\nAutoSaveCallerList=1\r\n"
                     "CallerListFile=callers\r\n");
        QVERIFY(QDir(run.Dir.path()).mkdir(QStringLiteral("callers")));
        QString problem;
        QVERIFY(run.Run(QStringLiteral("in 1 5550 -; aoce 1 10"), problem));
        QCOMPARE(run.Core->WriteEndOfRun(),
                 (QStringList{QStringLiteral("Unable to write to ") +
                                  run.Path(QStringLiteral("missing/main.log")),
                              QStringLiteral("Unable to write to ") +
                                  run.Path(QStringLiteral("callers"))}));
        QVERIFY(testfiles::ReadBytes(run.Path(QStringLiteral("Vigilon.ini")))
                    .contains("ChargedUnits=15\r\n"));
        QVERIFY(!run.Core->SaveTimer()->isActive());
    }

    // Relative file names are taken from the settings file's folder, whatever
    // the current folder.
    void relativeNamesFollowTheSettingsFolder() {
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString current = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        {
            TCoreRun run("[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=main.log\r\n"
                         "AutoSaveCallerList=1\r\nCallerListFile=./lists/../callers.txt\r\n",
                         {{QStringLiteral("main.log"), "earlier\r\n"}});
            QVERIFY(QDir(run.Dir.path()).mkdir(QStringLiteral("lists")));
            QCOMPARE(run.Core->LogLines().Count(), 1);
            QString problem;
            QVERIFY(run.Run(QStringLiteral("in 1 5550 -; save"), problem));
            QCOMPARE(testfiles::ReadBytes(run.Path(QStringLiteral("main.log"))),
                     QByteArray("earlier\r\n16 Dec 2026 10:00:00 [1] Incoming call for 5550\r\n"));
            QCOMPARE(testfiles::ReadBytes(run.Path(QStringLiteral("callers.txt"))),
                     QByteArray("16 Dec 2026 10:00:00 From:  to: 5550\r\n"));
            QVERIFY(run.Core->WriteEndOfRun().isEmpty());
        }
        QVERIFY(QDir(elsewhere.path()).isEmpty());
        QVERIFY(QDir::setCurrent(current));
    }
};

QTEST_GUILESS_MAIN(TestCallCore)
#include "tst_CallCore.moc"
