#include "MCIPlayer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <gst/gst.h>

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
        static const char* names[] = {"Open",   "Close",      "Play", "Seek",
                                      "Status", "GetDevCaps", "Set",  "Window"};
        QStringList out;
        for (const auto& r : records)
            out << QString::fromLatin1(names[int(r.Command)]) + ((r.Flags & MCI_WAIT) ? "+W" : "");
        return out;
    }
};

// Writes a one-second motion-JPEG AVI file without sound.
bool WriteVideo(const QString& path) {
    gst_init(nullptr, nullptr);
    const QByteArray description =
        "videotestsrc num-buffers=10 ! video/x-raw,width=64,height=48,framerate=10/1 "
        "! jpegenc ! avimux ! filesink location=\"" +
        QFile::encodeName(path) + "\"";
    GstElement* pipeline = gst_parse_launch(description.constData(), nullptr);
    if (!pipeline)
        return false;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    if (m)
        gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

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
    void displayOfAVideoDevice();
    void standInCommands();

private:
    QTemporaryDir FDir;
    QString FTone;     // 0.4 s
    QString FLongTone; // 3 s
    std::shared_ptr<MciAudioCapture> FCapture = std::make_shared<MciAudioCapture>();
    static constexpr int ToneFrames = Rate * 4 / 10;
    static constexpr int LongFrames = Rate * 3;
};

void TestMCIPlayer::initTestCase() {
    QVERIFY(FDir.isValid());
    FTone = FDir.filePath(QStringLiteral("ring.wav"));
    FLongTone = FDir.filePath(QStringLiteral("long.wav"));
    QVERIFY(WriteToneWav(FTone, ToneFrames));
    QVERIFY(WriteToneWav(FLongTone, LongFrames));
    MciSetAudioCapture(FCapture);
}

void TestMCIPlayer::init() {
    FCapture->Clear();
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
    player.SetFileName(FLongTone);
    player.Open();
    QVERIFY(player.IsOpen());
    QVERIFY(player.DeviceID() != 0);
    QVERIFY(!player.HasVideo());

    QElapsedTimer clock;
    clock.start();
    player.Play();
    // Back before the sound has ended: it goes on in the background.
    QCOMPARE(FCapture->EndOfStreamCount(), 0);
    QCOMPARE(player.Error(), MCIERROR(0));
    QVERIFY(FCapture->WaitForEndOfStream(1, 20000));
    // Played at the pace of the sound: it lasts as long as the file.
    QVERIFY2(clock.elapsed() >= 2900, qPrintable(QString::number(clock.elapsed())));

    QCOMPARE(FCapture->SampleRate(), Rate);
    QCOMPARE(FCapture->Channels(), 1);
    QCOMPARE(FCapture->FrameCount(), qsizetype(LongFrames));
    QVERIFY(Peak(FCapture->Samples()) > 10000);
}

void TestMCIPlayer::waitingPlayReturnsAtTheEnd() {
    TMCIPlayer player(nullptr);
    player.SetFileName(FTone);
    player.Open();
    QElapsedTimer clock;
    clock.start();
    player.SetWait(true);
    player.Play();
    QVERIFY2(clock.elapsed() >= 350, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(FCapture->FrameCount(), qsizetype(ToneFrames));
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
    QTest::newRow("text file") << "notes.wav"
                               << QByteArray("This is no sound at all.\n").repeated(40)
                               << uint(MCIERR_INVALID_FILE);
    QTest::newRow("cut wave header")
        << "cut.wav" << QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16) << uint(MCIERR_INVALID_FILE);
    QTest::newRow("folder") << "." << QByteArray() << uint(MCIERR_FILE_READ);
}

void TestMCIPlayer::openErrors() {
    QFETCH(QString, file);
    QFETCH(QByteArray, contents);
    QFETCH(uint, error);
    const QString path = FDir.filePath(file);
    if (!contents.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    TMCIPlayer player(nullptr);
    // An open device is closed first, and stays closed when the new open fails.
    player.SetFileName(FTone);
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
    player.SetFileName(FTone);
    CommandLog log;
    player.SetWait(false);
    player.Open();  // uses the pending False
    player.Close(); // default: waits
    player.Open();  // default: waits
    player.Play();  // default: does not wait
    player.SetWait(false);
    player.Close(); // uses the pending False
    player.Open();  // default again
    player.SetWait(true);
    player.Play(); // uses the pending True: back at the end of the sound
    MciStatusParms position{0, MCI_STATUS_POSITION, 0};
    QCOMPARE(MciStatus(player.DeviceID(), MCI_WAIT | MCI_STATUS_ITEM, position), MCIERROR(0));
    QCOMPARE(position.Return, 400u);
    log.records.removeLast();
    player.Play(); // default again (after going back to the start)
    player.Close();
    // Nothing open: Close sends nothing and leaves a pending setting alone.
    player.SetWait(false);
    player.Close();
    player.Open();
    QCOMPARE(log.Sent(),
             (QStringList{"Open",         "GetDevCaps+W", "Close+W",  "Open+W",  "GetDevCaps+W",
                          "Status+W",     "Status+W",     "Play",     "Close",   "Open+W",
                          "GetDevCaps+W", "Status+W",     "Status+W", "Play+W",  "Status+W",
                          "Status+W",     "Seek+W",       "Play",     "Close+W", "Open",
                          "GetDevCaps+W"}));
}

void TestMCIPlayer::mainWindowSequenceOnClosedPlayer() {
    TMCIPlayer player(nullptr);
    CommandLog log;
    player.SetFileName(FTone);
    player.SetWait(false);
    player.Open();
    player.Play();
    QCOMPARE(log.Sent(), (QStringList{"Open", "GetDevCaps+W", "Status+W", "Status+W", "Play"}));
    for (const auto& r : log.records)
        QCOMPARE(r.Result, MCIERROR(0));
    // Right after the open the position is at the start: no rewind.
    QVERIFY(FCapture->WaitForEndOfStream(1, 10000));
    QCOMPARE(FCapture->FrameCount(), qsizetype(ToneFrames));
}

void TestMCIPlayer::mainWindowSequenceCutsOffPlayingSound() {
    TMCIPlayer player(nullptr);
    player.SetFileName(FLongTone);
    player.SetWait(false);
    player.Open();
    player.Play();
    QTRY_VERIFY_WITH_TIMEOUT(FCapture->FrameCount() > 0, 5000);

    CommandLog log;
    player.SetFileName(FTone);
    player.SetWait(false);
    player.Open();
    player.Play();
    QCOMPARE(log.Sent(),
             (QStringList{"Close", "Open+W", "GetDevCaps+W", "Status+W", "Status+W", "Play"}));
    QVERIFY(FCapture->WaitForEndOfStream(1, 10000));
    // The long sound was cut off: the capture holds the short one and only a
    // part of the long one.
    const qsizetype frames = FCapture->FrameCount();
    QVERIFY2(frames >= ToneFrames && frames < ToneFrames + LongFrames / 2,
             qPrintable(QString::number(frames)));
    QCOMPARE(FCapture->EndOfStreamCount(), 1);
}

void TestMCIPlayer::autoRewindAfterTheEnd() {
    TMCIPlayer player(nullptr);
    player.SetFileName(FTone);
    player.Open();
    player.SetWait(true);
    player.Play();
    QCOMPARE(FCapture->FrameCount(), qsizetype(ToneFrames));

    CommandLog log;
    player.Play(); // at the end: back to the start first
    QCOMPARE(log.Sent(), (QStringList{"Status+W", "Status+W", "Seek+W", "Play"}));
    QVERIFY(log.records[2].Flags & MCI_SEEK_TO_START);
    QVERIFY(FCapture->WaitForEndOfStream(2, 10000));
    QCOMPARE(FCapture->FrameCount(), qsizetype(2 * ToneFrames));
    const QList<int16_t> samples = FCapture->Samples();
    QCOMPARE(samples.mid(ToneFrames, 200), samples.mid(0, 200)); // from the beginning again
}

void TestMCIPlayer::noAutoRewindStaysAtTheEnd() {
    TMCIPlayer player(nullptr);
    player.SetAutoRewind(false);
    player.SetFileName(FTone);
    player.Open();
    player.SetWait(true);
    player.Play();
    CommandLog log;
    player.SetWait(true);
    player.Play();
    QCOMPARE(log.Sent(), (QStringList{"Play+W"}));
    QCOMPARE(FCapture->FrameCount(), qsizetype(ToneFrames));
    // Rewind by hand, then it plays again.
    player.Rewind();
    player.SetWait(true);
    player.Play();
    QCOMPARE(FCapture->FrameCount(), qsizetype(2 * ToneFrames));
}

void TestMCIPlayer::destroyingStopsTheSound() {
    CommandLog log;
    {
        TMCIPlayer player(nullptr);
        player.SetFileName(FLongTone);
        player.Open();
        player.Play();
        QTRY_VERIFY_WITH_TIMEOUT(FCapture->FrameCount() > 0, 5000);
    }
    QCOMPARE(log.Sent().last(), QStringLiteral("Close+W"));
    const qsizetype frames = FCapture->FrameCount();
    QTest::qWait(300);
    QCOMPARE(FCapture->FrameCount(), frames);
    QVERIFY(frames < LongFrames / 2);
}

void TestMCIPlayer::deviceTypesAndShareable() {
    QCOMPARE(TMCIPlayer::DeviceTypeName(dtAutoSelect), QString());
    QCOMPARE(TMCIPlayer::DeviceTypeName(dtWaveAudio), QStringLiteral("WaveAudio"));
    QCOMPARE(TMCIPlayer::DeviceTypeName(dtDigitalVideo), QStringLiteral("DigitalVideo"));
    QCOMPARE(TMCIPlayer::DeviceTypeName(dtVideodisc), QStringLiteral("Videodisc"));

    TMCIPlayer player(nullptr);
    CommandLog log;
    player.SetFileName(FTone);
    player.SetDeviceType(dtWaveAudio);
    player.SetShareable(true);
    player.Open();
    QCOMPARE(log.records[0].Flags,
             MCI_WAIT | MCI_OPEN_ELEMENT | MCI_OPEN_TYPE | MCI_OPEN_SHAREABLE);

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
    player.SetFileName(FTone);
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
    player.SetFileName(FTone);
    try {
        player.Open();
        QFAIL("Open did not raise");
    } catch (const EMCIDeviceError& e) {
        QCOMPARE(e.Message(), ErrorText(MCIERR_NO_AUDIO_OUTPUT));
    }
    MciSetAudioSink({});
    MciSetAudioCapture(FCapture);
    QVERIFY(!player.IsOpen());
}

void TestMCIPlayer::displayOfAVideoDevice() {
    const QString video = FDir.filePath(QStringLiteral("clip.avi"));
    if (!WriteVideo(video))
        QSKIP("the GStreamer elements to make a test video are missing");

    TMCIPlayer player(nullptr);

    // Set while nothing is open: only stored.
    auto* display = new QWidget;
    CommandLog log;
    player.SetDisplay(display);
    QVERIFY(log.records.isEmpty());

    // A device with video gets the control's window at the open.
    player.SetFileName(video);
    player.Open();
    QVERIFY(player.HasVideo());
    QCOMPARE(log.Sent(), (QStringList{"Open+W", "GetDevCaps+W", "Window+W"}));
    QCOMPARE(log.records.last().Result, MCIERROR(0));
    QVERIFY(log.records.last().Flags & MCI_DGV_WINDOW_HWND);

    // The control goes: the device gets its own window back, Display is cleared.
    log.records.clear();
    delete display;
    QCOMPARE(log.Sent(), (QStringList{"Window+W"}));
    QVERIFY(player.Display() == nullptr);

    // Set while a video device is open: sent at once.
    QWidget other;
    log.records.clear();
    player.SetDisplay(&other);
    QCOMPARE(log.Sent(), (QStringList{"Window+W"}));
    QCOMPARE(player.Display(), &other);

    // Cleared: the device gets its own window back.
    log.records.clear();
    player.SetDisplay(nullptr);
    QCOMPARE(log.Sent(), (QStringList{"Window+W"}));
    player.SetDisplay(&other);

    // A sound device has no window: setting Display sends nothing.
    player.SetFileName(FTone);
    player.Open();
    QVERIFY(!player.HasVideo());
    log.records.clear();
    QWidget third;
    player.SetDisplay(&third);
    QVERIFY(log.records.isEmpty());
    QCOMPARE(player.Display(), &third);
    // A window command to a device without video fails and is only kept.
    MciWindowParms parms;
    QCOMPARE(MciWindow(player.DeviceID(), MCI_DGV_WINDOW_HWND | MCI_WAIT, parms), MCIERR_NO_WINDOW);
}

void TestMCIPlayer::standInCommands() {
    MciGenericParms generic;
    MciPlayParms play;
    QCOMPARE(MciPlay(4321, 0, play), MCIERR_INVALID_DEVICE_ID);
    QCOMPARE(MciClose(4321, MCI_WAIT, generic), MCIERR_INVALID_DEVICE_ID);

    MciOpenParms open;
    open.ElementName = FTone;
    QCOMPARE(MciOpen(MCI_WAIT | MCI_OPEN_ELEMENT, open), MCIERROR(0));
    const MCIDEVICEID id = open.DeviceID;
    const auto status = [&](uint32_t item) {
        MciStatusParms p;
        p.Item = item;
        const MCIERROR e = MciStatus(id, MCI_WAIT | MCI_STATUS_ITEM, p);
        return e == 0 ? qint64(p.Return) : -qint64(e);
    };
    QCOMPARE(status(MCI_STATUS_LENGTH), 400);
    QCOMPARE(status(MCI_STATUS_POSITION), 0);
    QCOMPARE(status(MCI_STATUS_MODE), qint64(MCI_MODE_STOP));
    QCOMPARE(status(MCI_STATUS_TIME_FORMAT), qint64(MCI_FORMAT_MILLISECONDS));

    MciSeekParms seek;
    QCOMPARE(MciSeek(id, MCI_WAIT, seek), MCIERR_MISSING_PARAMETER);
    QCOMPARE(MciSeek(id, MCI_WAIT | MCI_SEEK_TO_START | MCI_SEEK_TO_END, seek),
             MCIERR_FLAGS_NOT_COMPATIBLE);
    seek.To = 401;
    QCOMPARE(MciSeek(id, MCI_WAIT | MCI_TO, seek), MCIERR_OUTOFRANGE);
    seek.To = 250;
    QCOMPARE(MciSeek(id, MCI_WAIT | MCI_TO, seek), MCIERROR(0));
    QCOMPARE(status(MCI_STATUS_POSITION), 250);
    QCOMPARE(MciSeek(id, MCI_WAIT | MCI_SEEK_TO_END, seek), MCIERROR(0));
    QCOMPARE(status(MCI_STATUS_POSITION), 400);

    // A stretch from 100 ms to 300 ms: a fifth of a second of sound.
    play.From = 100;
    play.To = 300;
    QCOMPARE(MciPlay(id, MCI_WAIT | MCI_FROM | MCI_TO, play), MCIERROR(0));
    QVERIFY2(std::abs(FCapture->FrameCount() - Rate / 5) < Rate / 100,
             qPrintable(QString::number(FCapture->FrameCount())));
    play.To = 500;
    QCOMPARE(MciPlay(id, MCI_WAIT | MCI_TO, play), MCIERR_OUTOFRANGE);

    MciGetDevCapsParms caps;
    caps.Item = MCI_GETDEVCAPS_HAS_AUDIO;
    QCOMPARE(MciGetDevCaps(id, MCI_WAIT | MCI_GETDEVCAPS_ITEM, caps), MCIERROR(0));
    QCOMPARE(caps.Return, 1u);
    caps.Item = 99;
    QCOMPARE(MciGetDevCaps(id, MCI_WAIT | MCI_GETDEVCAPS_ITEM, caps), MCIERR_UNSUPPORTED_FUNCTION);

    MciSetParms set;
    set.TimeFormat = MCI_FORMAT_TMSF; // tracks belong to disc devices
    QCOMPARE(MciSet(id, MCI_SET_TIME_FORMAT, set), MCIERR_BAD_TIME_FORMAT);
    set.TimeFormat = MCI_FORMAT_MILLISECONDS;
    QCOMPARE(MciSet(id, MCI_SET_TIME_FORMAT, set), MCIERROR(0));

    QCOMPARE(MciClose(id, MCI_WAIT, generic), MCIERROR(0));
    QCOMPARE(MciClose(id, MCI_WAIT, generic), MCIERR_INVALID_DEVICE_ID);
}

QTEST_MAIN(TestMCIPlayer)
#include "tst_MCIPlayer.moc"
