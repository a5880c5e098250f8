#include "MCIPlayer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

using namespace platform;

namespace {

constexpr int Rate = 22050;

// Writes a mono 16-bit PCM WAV file holding a 440 Hz tone.
bool WriteToneWav(const QString& path, int frames) {
    QByteArray data;
    const auto u32 = [&](uint32_t v) { data.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { data.append(reinterpret_cast<const char*>(&v), 2); };
    data.append("RIFF");
    u32(uint32_t(36 + frames * 2));
    data.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(Rate);
    u32(Rate * 2);
    u16(2);
    u16(16);
    data.append("data");
    u32(uint32_t(frames * 2));
    for (int i = 0; i < frames; ++i)
        u16(uint16_t(int16_t(12000 * std::sin(2 * M_PI * 440 * i / Rate))));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

int Peak(const QList<int16_t>& samples) {
    int peak = 0;
    for (int16_t s : samples)
        peak = std::max(peak, std::abs(int(s)));
    return peak;
}

struct CommandLog {
    QList<MciCommandRecord> records;
    MciCommandObserver previous;
    CommandLog() {
        previous = MciSetCommandObserver([this](const MciCommandRecord& r) { records.append(r); });
    }
    ~CommandLog() { MciSetCommandObserver(previous); }
    // The commands as text: "Open", "Open+W" when sent with MCI_WAIT.
    QStringList Sent() const {
        static const char* names[] = {"Open", "Close", "Play", "Seek", "Status", "GetDevCaps", "Set", "Window"};
        QStringList out;
        for (const auto& r : records)
            out << QString::fromLatin1(names[int(r.Command)]) + ((r.Flags & MCI_WAIT) ? "+W" : "");
        return out;
    }
};

QString ErrorText(MCIERROR code) {
    QString text;
    MciGetErrorString(code, text);
    return text;
}

} // namespace

class TestMCIPlayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void defaults();
    void playsTheWholeFileInTheBackground();
    void waitingPlayReturnsAtTheEnd();
    void openErrors_data();
    void openErrors();
    void noDeviceOpen();
    void unknownErrorCode();
    void waitIsUsedByOneCommand();
    void mainWindowSequenceOnClosedPlayer();
    void mainWindowSequenceCutsOffPlayingSound();
    void autoRewindAfterTheEnd();
    void noAutoRewindStaysAtTheEnd();
    void destroyingStopsTheSound();
    void deviceTypesAndShareable();
    void autoOpenAfterLoading();
    void noAudioOutput();

private:
    QTemporaryDir dir_;
    QString tone_;      // 0.4 s
    QString longTone_;  // 3 s
    std::shared_ptr<MciAudioCapture> capture_ = std::make_shared<MciAudioCapture>();
    static constexpr int ToneFrames = Rate * 4 / 10;
    static constexpr int LongFrames = Rate * 3;
};

void TestMCIPlayer::initTestCase() {
    QVERIFY(dir_.isValid());
    tone_ = dir_.filePath(QStringLiteral("ring.wav"));
    longTone_ = dir_.filePath(QStringLiteral("long.wav"));
    QVERIFY(WriteToneWav(tone_, ToneFrames));
    QVERIFY(WriteToneWav(longTone_, LongFrames));
    MciSetAudioCapture(capture_);
}

void TestMCIPlayer::init() {
    capture_->Clear();
}

void TestMCIPlayer::cleanupTestCase() {
    MciSetAudioCapture(nullptr);
}

void TestMCIPlayer::defaults() {
    TMCIPlayer player(nullptr);
    QVERIFY(player.FileName().isEmpty());
    QCOMPARE(player.DeviceType(), dtAutoSelect);
    QVERIFY(!player.Shareable());
    QVERIFY(!player.AutoOpen());
    QVERIFY(player.AutoRewind());
    QVERIFY(!player.Display());
    QVERIFY(!player.IsOpen());
    QCOMPARE(player.DeviceID(), MCIDEVICEID(0));
    QCOMPARE(player.Error(), MCIERROR(0));
}

void TestMCIPlayer::playsTheWholeFileInTheBackground() {
    TMCIPlayer player(nullptr);
    player.SetFileName(tone_);
    player.Open();
    QVERIFY(player.IsOpen());
    QVERIFY(player.DeviceID() != 0);
    QVERIFY(!player.HasVideo());

    QElapsedTimer clock;
    clock.start();
    player.Play();
    QVERIFY2(clock.elapsed() < 300, "Play without Wait must return at once");
    QCOMPARE(player.Error(), MCIERROR(0));
    QVERIFY(capture_->WaitForEndOfStream(1, 10000));
    // Played at the pace of the sound: it lasts as long as the file.
    QVERIFY2(clock.elapsed() >= 350, qPrintable(QString::number(clock.elapsed())));

    QCOMPARE(capture_->SampleRate(), Rate);
    QCOMPARE(capture_->Channels(), 1);
    QCOMPARE(capture_->FrameCount(), qsizetype(ToneFrames));
    QVERIFY(Peak(capture_->Samples()) > 10000);
}

void TestMCIPlayer::waitingPlayReturnsAtTheEnd() {
    TMCIPlayer player(nullptr);
    player.SetFileName(tone_);
    player.Open();
    QElapsedTimer clock;
    clock.start();
    player.SetWait(true);
    player.Play();
    QVERIFY2(clock.elapsed() >= 350, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(capture_->FrameCount(), qsizetype(ToneFrames));
    MciStatusParms position{0, MCI_STATUS_POSITION, 0}, length{0, MCI_STATUS_LENGTH, 0};
    QCOMPARE(MciStatus(player.DeviceID(), MCI_WAIT | MCI_STATUS_ITEM, position), MCIERROR(0));
    QCOMPARE(MciStatus(player.DeviceID(), MCI_WAIT | MCI_STATUS_ITEM, length), MCIERROR(0));
    QCOMPARE(length.Return, 400u);
    QCOMPARE(position.Return, length.Return);
}

void TestMCIPlayer::openErrors_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("contents"); // written first unless empty
    QTest::addColumn<uint>("error");
    QTest::newRow("missing file") << "absent.wav" << QByteArray() << uint(MCIERR_FILE_NOT_FOUND);
    QTest::newRow("text file") << "notes.wav" << QByteArray("This is no sound at all.\n").repeated(40)
                               << uint(MCIERR_INVALID_FILE);
    QTest::newRow("cut wave header") << "cut.wav" << QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16)
                                     << uint(MCIERR_INVALID_FILE);
    QTest::newRow("folder") << "." << QByteArray() << uint(MCIERR_FILE_READ);
}

void TestMCIPlayer::openErrors() {
    QFETCH(QString, file);
    QFETCH(QByteArray, contents);
    QFETCH(uint, error);
    const QString path = dir_.filePath(file);
    if (!contents.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    TMCIPlayer player(nullptr);
    // An open device is closed first, and stays closed when the new open fails.
    player.SetFileName(tone_);
    player.Open();
    player.SetFileName(path);
    try {
        player.Open();
        QFAIL("Open did not raise");
    } catch (const EMCIDeviceError& e) {
        QCOMPARE(e.Message(), ErrorText(error));
        QVERIFY(!e.Message().isEmpty());
    }
    QCOMPARE(player.Error(), MCIERROR(error));
    QVERIFY(!player.IsOpen());
    QCOMPARE(player.DeviceID(), MCIDEVICEID(0));
}

void TestMCIPlayer::noDeviceOpen() {
    TMCIPlayer player(nullptr);
    QVERIFY_THROWS_EXCEPTION(EMCIDeviceError, player.Play());
    try {
        player.Play();
    } catch (const EMCIDeviceError& e) {
        QCOMPARE(e.Message(), QStringLiteral("No MCI device open"));
    }
    try {
        player.Rewind();
        QFAIL("Rewind did not raise");
    } catch (const EMCIDeviceError& e) {
        QCOMPARE(e.Message(), QStringLiteral("No MCI device open"));
    }
    player.Close(); // nothing open: nothing sent, nothing raised
    QCOMPARE(player.Error(), MCIERROR(0));
}

void TestMCIPlayer::unknownErrorCode() {
    QString text;
    QVERIFY(!MciGetErrorString(MCIERR_BASE + 999, text));
    QCOMPARE(TMCIPlayer::ErrorMessage(MCIERR_BASE + 999), QStringLiteral("Unknown error code"));
    QCOMPARE(TMCIPlayer::ErrorMessage(MCIERR_FILE_NOT_FOUND), ErrorText(MCIERR_FILE_NOT_FOUND));
}

void TestMCIPlayer::waitIsUsedByOneCommand() {
    TMCIPlayer player(nullptr);
    player.SetFileName(longTone_);
    CommandLog log;
    player.SetWait(false);
    player.Open();  // uses the pending False
    player.Close(); // default: waits
    player.Open();  // default: waits
    player.Play();  // default: does not wait
    player.SetWait(true);
    player.Close(); // uses the pending True
    player.Open();
    player.Play();
    QCOMPARE(log.Sent(), (QStringList{"Open", "GetDevCaps+W", "Close+W", "Open+W", "GetDevCaps+W", "Status+W",
                                      "Status+W", "Play", "Close+W", "Open+W", "GetDevCaps+W", "Status+W",
                                      "Status+W", "Play"}));
}

void TestMCIPlayer::mainWindowSequenceOnClosedPlayer() {
    TMCIPlayer player(nullptr);
    CommandLog log;
    QElapsedTimer clock;
    clock.start();
    player.SetFileName(tone_);
    player.SetWait(false);
    player.Open();
    player.Play();
    QVERIFY(clock.elapsed() < 300);
    QCOMPARE(log.Sent(), (QStringList{"Open", "GetDevCaps+W", "Status+W", "Status+W", "Play"}));
    for (const auto& r : log.records)
        QCOMPARE(r.Result, MCIERROR(0));
    // Right after the open the position is at the start: no rewind.
    QVERIFY(capture_->WaitForEndOfStream(1, 10000));
    QCOMPARE(capture_->FrameCount(), qsizetype(ToneFrames));
}

void TestMCIPlayer::mainWindowSequenceCutsOffPlayingSound() {
    TMCIPlayer player(nullptr);
    player.SetFileName(longTone_);
    player.SetWait(false);
    player.Open();
    player.Play();
    QTRY_VERIFY_WITH_TIMEOUT(capture_->FrameCount() > 0, 5000);

    CommandLog log;
    player.SetFileName(tone_);
    player.SetWait(false);
    player.Open();
    player.Play();
    QCOMPARE(log.Sent(), (QStringList{"Close", "Open+W", "GetDevCaps+W", "Status+W", "Status+W", "Play"}));
    QVERIFY(capture_->WaitForEndOfStream(1, 10000));
    // The long sound was cut off: the capture holds the short one and only a
    // part of the long one.
    const qsizetype frames = capture_->FrameCount();
    QVERIFY2(frames >= ToneFrames && frames < ToneFrames + LongFrames / 2, qPrintable(QString::number(frames)));
    QCOMPARE(capture_->EndOfStreamCount(), 1);
}

void TestMCIPlayer::autoRewindAfterTheEnd() {
    TMCIPlayer player(nullptr);
    player.SetFileName(tone_);
    player.Open();
    player.SetWait(true);
    player.Play();
    QCOMPARE(capture_->FrameCount(), qsizetype(ToneFrames));

    CommandLog log;
    player.Play(); // at the end: back to the start first
    QCOMPARE(log.Sent(), (QStringList{"Status+W", "Status+W", "Seek+W", "Play"}));
    QVERIFY(log.records[2].Flags & MCI_SEEK_TO_START);
    QVERIFY(capture_->WaitForEndOfStream(2, 10000));
    QCOMPARE(capture_->FrameCount(), qsizetype(2 * ToneFrames));
    const QList<int16_t> samples = capture_->Samples();
    QCOMPARE(samples.mid(ToneFrames, 200), samples.mid(0, 200)); // from the beginning again
}

void TestMCIPlayer::noAutoRewindStaysAtTheEnd() {
    TMCIPlayer player(nullptr);
    player.SetAutoRewind(false);
    player.SetFileName(tone_);
    player.Open();
    player.SetWait(true);
    player.Play();
    CommandLog log;
    player.SetWait(true);
    player.Play();
    QCOMPARE(log.Sent(), (QStringList{"Play+W"}));
    QCOMPARE(capture_->FrameCount(), qsizetype(ToneFrames));
    // Rewind by hand, then it plays again.
    player.Rewind();
    player.SetWait(true);
    player.Play();
    QCOMPARE(capture_->FrameCount(), qsizetype(2 * ToneFrames));
}

void TestMCIPlayer::destroyingStopsTheSound() {
    CommandLog log;
    {
        TMCIPlayer player(nullptr);
        player.SetFileName(longTone_);
        player.Open();
        player.Play();
        QTRY_VERIFY_WITH_TIMEOUT(capture_->FrameCount() > 0, 5000);
    }
    QCOMPARE(log.Sent().last(), QStringLiteral("Close+W"));
    const qsizetype frames = capture_->FrameCount();
    QTest::qWait(300);
    QCOMPARE(capture_->FrameCount(), frames);
    QVERIFY(frames < LongFrames / 2);
}

void TestMCIPlayer::deviceTypesAndShareable() {
    QCOMPARE(TMCIPlayer::DeviceTypeName(dtAutoSelect), QString());
    QCOMPARE(TMCIPlayer::DeviceTypeName(dtWaveAudio), QStringLiteral("WaveAudio"));
    QCOMPARE(TMCIPlayer::DeviceTypeName(dtDigitalVideo), QStringLiteral("DigitalVideo"));
    QCOMPARE(TMCIPlayer::DeviceTypeName(dtVideodisc), QStringLiteral("Videodisc"));

    TMCIPlayer player(nullptr);
    CommandLog log;
    player.SetFileName(tone_);
    player.SetDeviceType(dtWaveAudio);
    player.SetShareable(true);
    player.Open();
    QCOMPARE(log.records[0].Flags, MCI_WAIT | MCI_OPEN_ELEMENT | MCI_OPEN_TYPE | MCI_OPEN_SHAREABLE);

    // Disc and other equipment devices have no driver here.
    player.SetDeviceType(dtCDAudio);
    QVERIFY_THROWS_EXCEPTION(EMCIDeviceError, player.Open());
    QCOMPARE(player.Error(), MCIERR_CANNOT_LOAD_DRIVER);
    QVERIFY(!player.IsOpen());

    // No file and no type: nothing to open.
    player.SetDeviceType(dtAutoSelect);
    player.SetFileName(QString());
    QVERIFY_THROWS_EXCEPTION(EMCIDeviceError, player.Open());
    QCOMPARE(player.Error(), MCIERR_DEVICE_TYPE_REQUIRED);
}

void TestMCIPlayer::autoOpenAfterLoading() {
    TMCIPlayer player(nullptr);
    player.SetFileName(tone_);
    player.Loaded();
    QVERIFY(!player.IsOpen());
    player.SetAutoOpen(true);
    player.Loaded();
    QVERIFY(player.IsOpen());
}

void TestMCIPlayer::noAudioOutput() {
    // A sound server that is not there stands for a machine without sound.
    MciSetAudioCapture(nullptr);
    MciSetAudioSink("pulsesink server=127.0.0.1:9");
    TMCIPlayer player(nullptr);
    player.SetFileName(tone_);
    try {
        player.Open();
        QFAIL("Open did not raise");
    } catch (const EMCIDeviceError& e) {
        QCOMPARE(e.Message(), ErrorText(MCIERR_NO_AUDIO_OUTPUT));
    }
    MciSetAudioSink({});
    MciSetAudioCapture(capture_);
    QVERIFY(!player.IsOpen());
}

QTEST_GUILESS_MAIN(TestMCIPlayer)
#include "tst_MCIPlayer.moc"
