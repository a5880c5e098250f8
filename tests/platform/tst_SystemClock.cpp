/*
 * Tests the conversion of a broken-down local time to epoch time, and the reading and setting of
 * the clock through a replaceable clock object. The conversion rows run in UTC and one test in
 * Berlin time, with ZoneGuard switching the process's time zone for the length of a test. The
 * computer's clock is only read; the one test that sets a time does so with TFakeSystemClock
 * installed and then puts the previous clock back.
 */
#include "SystemClock.h"

#include <QDateTime>
#include <QtTest>

#include <cstdlib>

using namespace platform;

Q_DECLARE_METATYPE(platform::TSystemTime)

namespace {

// Takes ints so that the rows can pass plain numbers, out-of-range ones such as month 13 included.
// DayOfWeek is not filled in.
TSystemTime makeTime(int year, int month, int day, int hour, int minute, int second, int ms) {
    TSystemTime t;
    t.Year = static_cast<uint16_t>(year);
    t.Month = static_cast<uint16_t>(month);
    t.Day = static_cast<uint16_t>(day);
    t.Hour = static_cast<uint16_t>(hour);
    t.Minute = static_cast<uint16_t>(minute);
    t.Second = static_cast<uint16_t>(second);
    t.Milliseconds = static_cast<uint16_t>(ms);
    return t;
}

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
public:
    // Both members take the old state before the body overwrites TZ. tzset is needed because the C
    // library may keep using the zone it has already read.
    explicit ZoneGuard(const char* zone)
        : FOld(qgetenv("TZ")), FHad(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneGuard() {
        if (FHad)
            qputenv("TZ", FOld);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray FOld;
    // Tells an unset TZ from an empty one, since qgetenv gives an empty array for both.
    bool FHad;
};

} // namespace

class TestSystemClock : public QObject {
    Q_OBJECT
private slots:
    void conversion_data();
    void conversion();
    void nonexistentLocalTimeIsRefused();
    void realClockReadsNow();
    void replacedClockTakesReadsAndSets();
};

// Only the conversion is tested against the real implementation: it is what
// decides whether clock_settime is called, and tests never set the clock.
void TestSystemClock::conversion_data() {
    QTest::addColumn<TSystemTime>("time");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<qint64>("epochMs");

    QTest::newRow("leap day") << makeTime(2024, 2, 29, 12, 34, 56, 789) << true
                              << qint64(1709210096789);
    QTest::newRow("epoch") << makeTime(1970, 1, 1, 0, 0, 0, 0) << true << qint64(0);
    // One millisecond before 2000-01-01 00:00 UTC, which is 946684800000.
    QTest::newRow("end of year") << makeTime(1999, 12, 31, 23, 59, 59, 999) << true
                                 << qint64(946684799999);
    // From here on the rows are refused, and their epochMs of 0 is a filler that is not compared.
    QTest::newRow("month 0") << makeTime(2024, 0, 1, 0, 0, 0, 0) << false << qint64(0);
    QTest::newRow("month 13") << makeTime(2024, 13, 1, 0, 0, 0, 0) << false << qint64(0);
    QTest::newRow("day 0") << makeTime(2024, 1, 0, 0, 0, 0, 0) << false << qint64(0);
    QTest::newRow("29 Feb, no leap year")
        << makeTime(2023, 2, 29, 0, 0, 0, 0) << false << qint64(0);
    QTest::newRow("29 Feb 1900") << makeTime(1900, 2, 29, 0, 0, 0, 0) << false << qint64(0);
    QTest::newRow("31 April") << makeTime(2024, 4, 31, 0, 0, 0, 0) << false << qint64(0);
    QTest::newRow("hour 24") << makeTime(2024, 1, 1, 24, 0, 0, 0) << false << qint64(0);
    QTest::newRow("minute 60") << makeTime(2024, 1, 1, 0, 60, 0, 0) << false << qint64(0);
    QTest::newRow("second 60") << makeTime(2024, 1, 1, 0, 0, 60, 0) << false << qint64(0);
    QTest::newRow("ms 1000") << makeTime(2024, 1, 1, 0, 0, 0, 1000) << false << qint64(0);
    QTest::newRow("before 1970") << makeTime(1905, 6, 1, 0, 0, 0, 0) << false << qint64(0);
}

void TestSystemClock::conversion() {
    QFETCH(TSystemTime, time);
    QFETCH(bool, accepted);
    QFETCH(qint64, epochMs);
    ZoneGuard zone("UTC");
    // An untouched result would come out as -1 * 1000 + 0 = -1000, which no row expects. Starting
    // at zero would let the "epoch" row pass without a conversion.
    timespec result{-1, -1};
    QCOMPARE(LocalTimeToEpoch(time, result), accepted);
    if (accepted)
        QCOMPARE(qint64(result.tv_sec) * 1000 + result.tv_nsec / 1000000, epochMs);
}

void TestSystemClock::nonexistentLocalTimeIsRefused() {
    // Without the zone file the C library would fall back to UTC, where 02:30 does exist.
    if (!QFile::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin")))
        QSKIP("no time zone data");
    ZoneGuard zone("Europe/Berlin");
    timespec result{};
    // 31 March 2024, 02:30 was skipped by the change to summer time.
    QVERIFY(!LocalTimeToEpoch(makeTime(2024, 3, 31, 2, 30, 0, 0), result));
    // 01:30 the same night exists (CET, UTC+1).
    QVERIFY(LocalTimeToEpoch(makeTime(2024, 3, 31, 1, 30, 0, 0), result));
    // 01:30 at UTC+1 is 00:30 UTC, that is 1711843200 for midnight plus 1800 seconds.
    QCOMPARE(qint64(result.tv_sec), qint64(1711845000));
}

void TestSystemClock::realClockReadsNow() {
    TSystemTime t;
    GetLocalTime(t);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime read(QDate(t.Year, t.Month, t.Day),
                         QTime(t.Hour, t.Minute, t.Second, t.Milliseconds));
    QVERIFY(read.isValid());
    // The two clock reads happen one after the other, so they may differ a little; 5000 ms leaves
    // room for a slow machine.
    QVERIFY2(qAbs(read.msecsTo(now)) < 5000, qPrintable(read.toString(Qt::ISODateWithMs)));
    // Qt counts Monday as 1 to Sunday as 7; the remainder turns Sunday into 0 and leaves the other
    // days as they are.
    QCOMPARE(int(t.DayOfWeek), now.date().dayOfWeek() % 7);
}

void TestSystemClock::replacedClockTakesReadsAndSets() {
    TFakeSystemClock fake;
    fake.Now = makeTime(1999, 5, 6, 7, 8, 9, 10);
    ISystemClock* previous = SetSystemClock(&fake);

    TSystemTime t;
    GetLocalTime(t);
    QCOMPARE(t, fake.Now);
    t.Minute = 42;
    QVERIFY(SetLocalTime(t));
    QCOMPARE(fake.Now, t);

    fake.Refuse = true;
    const TSystemTime kept = fake.Now;
    t.Hour = 3;
    QVERIFY(!SetLocalTime(t));
    QCOMPARE(fake.Now, kept);
    // The refused call counts too: one accepted set and one refused set make 2.
    QCOMPARE(fake.SetCount, 2);

    QCOMPARE(SetSystemClock(previous), static_cast<ISystemClock*>(&fake));
    // Back on the computer's clock: reads the present, not the fake's 1999.
    GetLocalTime(t);
    QVERIFY(t.Year >= 2020);
}

QTEST_GUILESS_MAIN(TestSystemClock)
#include "tst_SystemClock.moc"
