#include "MCIPlayer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QWaitCondition>
#include <QtTest>
#include <cmath>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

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

// ---- the sound of the devices ---------------------------------------------
// The devices play to the system's default output. The test puts an audio sink
// of its own at the top of the ranking that output chooses from (and every
// other audio sink of the machine below it), so what is played lands here:
// 16-bit signed interleaved samples, at the pace of real playing.
class TAudioCapture {
public:
    int SampleRate() const {
        QMutexLocker lock(&FMutex);
        return FRate;
    }
    int Channels() const {
        QMutexLocker lock(&FMutex);
        return FChannels;
    }
    qsizetype FrameCount() const {
        QMutexLocker lock(&FMutex);
        return FChannels > 0 ? FSamples.size() / FChannels : 0;
    }
    QList<int16_t> Samples() const {
        QMutexLocker lock(&FMutex);
        return FSamples;
    }
    // Number of devices whose media has reached its end.
    int EndOfStreamCount() const {
        QMutexLocker lock(&FMutex);
        return FEndOfStreams;
    }
    // Waits until EndOfStreamCount reaches Count; false on timeout.
    bool WaitForEndOfStream(int Count, int TimeoutMs) const {
        QDeadlineTimer deadline(TimeoutMs);
        QMutexLocker lock(&FMutex);
        while (FEndOfStreams < Count) {
            if (!FChanged.wait(&FMutex, deadline))
                return FEndOfStreams >= Count;
        }
        return true;
    }
    void Clear() {
        QMutexLocker lock(&FMutex);
        FSamples.clear();
        FRate = 0;
        FChannels = 0;
        FEndOfStreams = 0;
    }
    // While set, the sink cannot be opened: the machine has no sound output.
    void SetRefused(bool Value) {
        QMutexLocker lock(&FMutex);
        FRefused = Value;
    }
    bool Refused() const {
        QMutexLocker lock(&FMutex);
        return FRefused;
    }

    void AppendSamples(const int16_t* Data, qsizetype SampleCount, int SampleRate, int Count) {
        QMutexLocker lock(&FMutex);
        FRate = SampleRate;
        FChannels = Count;
        const qsizetype at = FSamples.size();
        FSamples.resize(at + SampleCount);
        std::copy(Data, Data + SampleCount, FSamples.begin() + at);
        FChanged.wakeAll();
    }
    void MarkEndOfStream() {
        QMutexLocker lock(&FMutex);
        ++FEndOfStreams;
        FChanged.wakeAll();
    }

private:
    mutable QMutex FMutex;
    mutable QWaitCondition FChanged;
    QList<int16_t> FSamples;
    int FRate = 0;
    int FChannels = 0;
    int FEndOfStreams = 0;
    bool FRefused = false;
};

TAudioCapture Capture;

GstFlowReturn CaptureSample(GstAppSink* sink, gpointer) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    int rate = 0, channels = 0;
    if (GstCaps* caps = gst_sample_get_caps(sample)) {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "rate", &rate);
        gst_structure_get_int(s, "channels", &channels);
    }
    if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            Capture.AppendSamples(reinterpret_cast<const int16_t*>(map.data),
                                  qsizetype(map.size / sizeof(int16_t)), rate, channels);
            gst_buffer_unmap(buffer, &map);
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void CaptureEos(GstAppSink*, gpointer) {
    Capture.MarkEndOfStream();
}

// The capture sink as a GStreamer element: a bin of audioconvert and an
// appsink that syncs to the clock.
struct TCaptureSink {
    GstBin Parent;
};
struct TCaptureSinkClass {
    GstBinClass ParentClass;
};

G_DEFINE_TYPE(TCaptureSink, capture_sink, GST_TYPE_BIN)

GstStaticPadTemplate CaptureSinkPad =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-raw"));

GstStateChangeReturn CaptureSinkChangeState(GstElement* element, GstStateChange transition) {
    if (transition == GST_STATE_CHANGE_NULL_TO_READY && Capture.Refused())
        return GST_STATE_CHANGE_FAILURE;
    return GST_ELEMENT_CLASS(capture_sink_parent_class)->change_state(element, transition);
}

// The default output sets the properties of an audio sink's clock offset on
// the sink it picks; the capture takes them and keeps to the clock as it is.
void CaptureSinkSetProperty(GObject*, guint, const GValue*, GParamSpec*) {}
void CaptureSinkGetProperty(GObject*, guint, GValue* Value, GParamSpec* Spec) {
    g_param_value_set_default(Spec, Value);
}

void capture_sink_class_init(TCaptureSinkClass* klass) {
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = CaptureSinkSetProperty;
    object->get_property = CaptureSinkGetProperty;
    g_object_class_install_property(
        object, 1,
        g_param_spec_int64("ts-offset", "ts-offset", "Ignored", G_MININT64, G_MAXINT64, 0,
                           GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Test capture", "Sink/Audio",
                                          "Keeps what is played for the test", "Vigilon");
    gst_element_class_add_static_pad_template(element, &CaptureSinkPad);
    element->change_state = CaptureSinkChangeState;
}

void capture_sink_init(TCaptureSink* self) {
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* appsink = gst_element_factory_make("appsink", nullptr);
    GstCaps* caps = gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved");
    g_object_set(appsink, "sync", TRUE, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = CaptureEos;
    callbacks.new_sample = CaptureSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, nullptr, nullptr);
    gst_bin_add_many(GST_BIN(self), convert, appsink, nullptr);
    gst_element_link(convert, appsink);
    GstPad* target = gst_element_get_static_pad(convert, "sink");
    gst_element_add_pad(GST_ELEMENT(self),
                        gst_ghost_pad_new_from_template(
                            "sink", target, gst_static_pad_template_get(&CaptureSinkPad)));
    gst_object_unref(target);
}

// Makes the capture sink the one the default output picks.
void InstallCaptureSink() {
    gst_init(nullptr, nullptr);
    GList* sinks = gst_element_factory_list_get_elements(
        GstElementFactoryListType(GST_ELEMENT_FACTORY_TYPE_SINK |
                                  GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO),
        GST_RANK_NONE);
    for (GList* l = sinks; l; l = l->next)
        gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(l->data), GST_RANK_NONE);
    gst_plugin_feature_list_free(sinks);
    gst_element_register(nullptr, "vigilontestcapture", GST_RANK_PRIMARY + 100,
                         capture_sink_get_type());
}

// ---- the commands the player sends -------------------------------------------

enum class TCommand { Open, Close, Play, Seek, Status, GetDevCaps, Set };

struct TCommandRecord {
    TCommand Command;
    MCIDEVICEID Device; // for Open: the new device, 0 on failure
    uint32_t Flags;
    MCIERROR Result;
};

// The system's media control interface with a recorder around it.
class TRecordingMci final : public IMci {
public:
    // Runs Read while no command is recorded.
    template <typename F> auto Locked(F Read) {
        QMutexLocker lock(&FMutex);
        return Read();
    }

    // Where the commands are recorded from now on; none: not recorded.
    void SetLog(QList<TCommandRecord>* Log) {
        QMutexLocker lock(&FMutex);
        FLog = Log;
    }

    MCIERROR Open(uint32_t Flags, TMciOpenParms& Parms) override {
        const MCIERROR r = MciOpen(Flags, Parms);
        return Record(TCommand::Open, Parms.DeviceID, Flags, r);
    }
    MCIERROR Close(MCIDEVICEID Device, uint32_t Flags, const TMciGenericParms& Parms) override {
        return Record(TCommand::Close, Device, Flags, MciClose(Device, Flags, Parms));
    }
    MCIERROR Play(MCIDEVICEID Device, uint32_t Flags, const TMciPlayParms& Parms) override {
        return Record(TCommand::Play, Device, Flags, MciPlay(Device, Flags, Parms));
    }
    MCIERROR Seek(MCIDEVICEID Device, uint32_t Flags, const TMciSeekParms& Parms) override {
        return Record(TCommand::Seek, Device, Flags, MciSeek(Device, Flags, Parms));
    }
    MCIERROR Status(MCIDEVICEID Device, uint32_t Flags, TMciStatusParms& Parms) override {
        return Record(TCommand::Status, Device, Flags, MciStatus(Device, Flags, Parms));
    }
    MCIERROR GetDevCaps(MCIDEVICEID Device, uint32_t Flags, TMciGetDevCapsParms& Parms) override {
        return Record(TCommand::GetDevCaps, Device, Flags, MciGetDevCaps(Device, Flags, Parms));
    }
    MCIERROR Set(MCIDEVICEID Device, uint32_t Flags, const TMciSetParms& Parms) override {
        return Record(TCommand::Set, Device, Flags, MciSet(Device, Flags, Parms));
    }

private:
    MCIERROR Record(TCommand Command, MCIDEVICEID Device, uint32_t Flags, MCIERROR Result) {
        QMutexLocker lock(&FMutex);
        if (FLog)
            FLog->append({Command, Device, Flags, Result});
        return Result;
    }

    QMutex FMutex;
    QList<TCommandRecord>* FLog = nullptr;
};

TRecordingMci Mci;

// Records the commands sent while it lives.
struct CommandLog {
    QList<TCommandRecord> records;
    CommandLog() { Mci.SetLog(&records); }
    ~CommandLog() { Mci.SetLog(nullptr); }
    // The commands as text: "Open", "Open+W" when sent with MCI_WAIT.
    QStringList Sent() const {
        static const char* names[] = {"Open",   "Close",      "Play", "Seek",
                                      "Status", "GetDevCaps", "Set"};
        return Mci.Locked([this] {
            QStringList out;
            for (const auto& r : records)
                out << QString::fromLatin1(names[int(r.Command)]) +
                           ((r.Flags & MCI_WAIT) ? "+W" : "");
            return out;
        });
    }
    MCIERROR Result(int Index) const {
        return Mci.Locked([&] { return records.at(Index).Result; });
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
    void displayIsOnlyStored();
    void backgroundPlaysTheOwnersSequence();
    void backgroundNewSoundCutsOffTheOldOne();
    void backgroundKeepsTheOwnerResponsive();
    void standInCommands();

private:
    QTemporaryDir FDir;
    QString FTone;     // 0.4 s
    QString FLongTone; // 3 s
    static constexpr int ToneFrames = Rate * 4 / 10;
    static constexpr int LongFrames = Rate * 3;
};

void TestMCIPlayer::initTestCase() {
    QVERIFY(FDir.isValid());
    FTone = FDir.filePath(QStringLiteral("ring.wav"));
    FLongTone = FDir.filePath(QStringLiteral("long.wav"));
    QVERIFY(WriteToneWav(FTone, ToneFrames));
    QVERIFY(WriteToneWav(FLongTone, LongFrames));
    InstallCaptureSink();
}

void TestMCIPlayer::init() {
    Capture.Clear();
}

void TestMCIPlayer::cleanupTestCase() {
    Capture.SetRefused(false);
}

void TestMCIPlayer::defaults() {
    TMCIPlayer player(nullptr, Mci);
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
    TMCIPlayer player(nullptr, Mci);
    player.SetFileName(FLongTone);
    player.Open();
    QVERIFY(player.IsOpen());
    QVERIFY(player.DeviceID() != 0);
    QVERIFY(!player.HasVideo());

    QElapsedTimer clock;
    clock.start();
    player.Play();
    // Back before the sound has ended: it goes on in the background.
    QCOMPARE(Capture.EndOfStreamCount(), 0);
    QCOMPARE(player.Error(), MCIERROR(0));
    QVERIFY(Capture.WaitForEndOfStream(1, 20000));
    // Played at the pace of the sound: it lasts as long as the file.
    QVERIFY2(clock.elapsed() >= 2900, qPrintable(QString::number(clock.elapsed())));

    QCOMPARE(Capture.SampleRate(), Rate);
    QCOMPARE(Capture.Channels(), 1);
    QCOMPARE(Capture.FrameCount(), qsizetype(LongFrames));
    QVERIFY(Peak(Capture.Samples()) > 10000);
}

void TestMCIPlayer::waitingPlayReturnsAtTheEnd() {
    TMCIPlayer player(nullptr, Mci);
    player.SetFileName(FTone);
    player.Open();
    QElapsedTimer clock;
    clock.start();
    player.SetWait(true);
    player.Play();
    QVERIFY2(clock.elapsed() >= 350, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(Capture.FrameCount(), qsizetype(ToneFrames));
    TMciStatusParms position{0, MCI_STATUS_POSITION, 0}, length{0, MCI_STATUS_LENGTH, 0};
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
    TMCIPlayer player(nullptr, Mci);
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
    TMCIPlayer player(nullptr, Mci);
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
    TMCIPlayer player(nullptr, Mci);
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
    TMciStatusParms position{0, MCI_STATUS_POSITION, 0};
    QCOMPARE(Mci.Status(player.DeviceID(), MCI_WAIT | MCI_STATUS_ITEM, position), MCIERROR(0));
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
    TMCIPlayer player(nullptr, Mci);
    CommandLog log;
    player.SetFileName(FTone);
    player.SetWait(false);
    player.Open();
    player.Play();
    QCOMPARE(log.Sent(), (QStringList{"Open", "GetDevCaps+W", "Status+W", "Status+W", "Play"}));
    for (const auto& r : log.records)
        QCOMPARE(r.Result, MCIERROR(0));
    // Right after the open the position is at the start: no rewind.
    QVERIFY(Capture.WaitForEndOfStream(1, 10000));
    QCOMPARE(Capture.FrameCount(), qsizetype(ToneFrames));
}

void TestMCIPlayer::mainWindowSequenceCutsOffPlayingSound() {
    TMCIPlayer player(nullptr, Mci);
    player.SetFileName(FLongTone);
    player.SetWait(false);
    player.Open();
    player.Play();
    QTRY_VERIFY_WITH_TIMEOUT(Capture.FrameCount() > 0, 5000);

    CommandLog log;
    player.SetFileName(FTone);
    player.SetWait(false);
    player.Open();
    player.Play();
    QCOMPARE(log.Sent(),
             (QStringList{"Close", "Open+W", "GetDevCaps+W", "Status+W", "Status+W", "Play"}));
    QVERIFY(Capture.WaitForEndOfStream(1, 10000));
    // The long sound was cut off: the capture holds the short one and only a
    // part of the long one.
    const qsizetype frames = Capture.FrameCount();
    QVERIFY2(frames >= ToneFrames && frames < ToneFrames + LongFrames / 2,
             qPrintable(QString::number(frames)));
    QCOMPARE(Capture.EndOfStreamCount(), 1);
}

void TestMCIPlayer::autoRewindAfterTheEnd() {
    TMCIPlayer player(nullptr, Mci);
    player.SetFileName(FTone);
    player.Open();
    player.SetWait(true);
    player.Play();
    QCOMPARE(Capture.FrameCount(), qsizetype(ToneFrames));

    CommandLog log;
    player.Play(); // at the end: back to the start first
    QCOMPARE(log.Sent(), (QStringList{"Status+W", "Status+W", "Seek+W", "Play"}));
    QVERIFY(log.records[2].Flags & MCI_SEEK_TO_START);
    QVERIFY(Capture.WaitForEndOfStream(2, 10000));
    QCOMPARE(Capture.FrameCount(), qsizetype(2 * ToneFrames));
    const QList<int16_t> samples = Capture.Samples();
    QCOMPARE(samples.mid(ToneFrames, 200), samples.mid(0, 200)); // from the beginning again
}

void TestMCIPlayer::noAutoRewindStaysAtTheEnd() {
    TMCIPlayer player(nullptr, Mci);
    player.SetAutoRewind(false);
    player.SetFileName(FTone);
    player.Open();
    player.SetWait(true);
    player.Play();
    CommandLog log;
    player.SetWait(true);
    player.Play();
    QCOMPARE(log.Sent(), (QStringList{"Play+W"}));
    QCOMPARE(Capture.FrameCount(), qsizetype(ToneFrames));
    // Rewind by hand, then it plays again.
    player.Rewind();
    player.SetWait(true);
    player.Play();
    QCOMPARE(Capture.FrameCount(), qsizetype(2 * ToneFrames));
}

void TestMCIPlayer::destroyingStopsTheSound() {
    CommandLog log;
    {
        TMCIPlayer player(nullptr, Mci);
        player.SetFileName(FLongTone);
        player.Open();
        player.Play();
        QTRY_VERIFY_WITH_TIMEOUT(Capture.FrameCount() > 0, 5000);
    }
    QCOMPARE(log.Sent().last(), QStringLiteral("Close+W"));
    const qsizetype frames = Capture.FrameCount();
    QTest::qWait(300);
    QCOMPARE(Capture.FrameCount(), frames);
    QVERIFY(frames < LongFrames / 2);
}

void TestMCIPlayer::deviceTypesAndShareable() {
    QCOMPARE(TMCIPlayer::DeviceTypeName(dtAutoSelect), QString());
    QCOMPARE(TMCIPlayer::DeviceTypeName(dtWaveAudio), QStringLiteral("WaveAudio"));
    QCOMPARE(TMCIPlayer::DeviceTypeName(dtDigitalVideo), QStringLiteral("DigitalVideo"));
    QCOMPARE(TMCIPlayer::DeviceTypeName(dtVideodisc), QStringLiteral("Videodisc"));

    TMCIPlayer player(nullptr, Mci);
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
    TMCIPlayer player(nullptr, Mci);
    player.SetFileName(FTone);
    player.Loaded();
    QVERIFY(!player.IsOpen());
    player.SetAutoOpen(true);
    player.Loaded();
    QVERIFY(player.IsOpen());
}

void TestMCIPlayer::noAudioOutput() {
    // An output that cannot be opened, and no other: a machine without sound.
    Capture.SetRefused(true);
    TMCIPlayer player(nullptr, Mci);
    player.SetFileName(FTone);
    try {
        player.Open();
        QFAIL("Open did not raise");
    } catch (const EMCIDeviceError& e) {
        QCOMPARE(e.Message(), ErrorText(MCIERR_NO_AUDIO_OUTPUT));
    }
    Capture.SetRefused(false);
    QVERIFY(!player.IsOpen());
}

void TestMCIPlayer::displayIsOnlyStored() {
    TMCIPlayer player(nullptr, Mci);

    // Set while nothing is open: only stored.
    auto* display = new QWidget;
    CommandLog log;
    player.SetDisplay(display);
    QVERIFY(log.records.isEmpty());

    // The devices play sound only: the open asks whether there is a picture,
    // and there never is; nothing is sent to the control.
    player.SetFileName(FTone);
    player.Open();
    QVERIFY(!player.HasVideo());
    QCOMPARE(log.Sent(), (QStringList{"Open+W", "GetDevCaps+W"}));
    QCOMPARE(player.Display(), display);

    // Set while a device is open: only stored as well.
    QWidget other;
    log.records.clear();
    player.SetDisplay(&other);
    QVERIFY(log.records.isEmpty());
    QCOMPARE(player.Display(), &other);

    // A control that goes is no longer the display.
    player.SetDisplay(display);
    delete display;
    QVERIFY(player.Display() == nullptr);
    QVERIFY(log.records.isEmpty());
}

void TestMCIPlayer::backgroundPlaysTheOwnersSequence() {
    TMCIPlayer player(nullptr, Mci);
    CommandLog log;
    player.PlayInBackground(FTone);
    // The owner's four steps, on the player's own thread: the open and the
    // play do not wait.
    QTRY_COMPARE_WITH_TIMEOUT(
        log.Sent(), (QStringList{"Open", "GetDevCaps+W", "Status+W", "Status+W", "Play"}), 10000);
    QVERIFY(Capture.WaitForEndOfStream(1, 10000));
    QCOMPARE(Capture.FrameCount(), qsizetype(ToneFrames));
    QVERIFY(Peak(Capture.Samples()) > 10000);
    // The owner's own device is not the one that plays.
    QVERIFY(!player.IsOpen());
}

void TestMCIPlayer::backgroundNewSoundCutsOffTheOldOne() {
    TMCIPlayer player(nullptr, Mci);
    player.PlayInBackground(FLongTone);
    QTRY_VERIFY_WITH_TIMEOUT(Capture.FrameCount() > 0, 5000);
    player.PlayInBackground(FTone);
    QVERIFY(Capture.WaitForEndOfStream(1, 10000));
    const qsizetype frames = Capture.FrameCount();
    QVERIFY2(frames >= ToneFrames && frames < ToneFrames + LongFrames / 2,
             qPrintable(QString::number(frames)));
    QCOMPARE(Capture.EndOfStreamCount(), 1);
}

void TestMCIPlayer::backgroundKeepsTheOwnerResponsive() {
    // A named pipe without a writer never answers: opening it waits until a
    // writer comes.
    const QString fifo = FDir.filePath(QStringLiteral("silent.pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    auto player = std::make_unique<TMCIPlayer>(nullptr, Mci);
    CommandLog log;
    // The sound asked for, then events through the owner's loop, one at a time.
    qint64 slowest = 0;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (i == 0)
            player->PlayInBackground(fifo);
        QEventLoop loop;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        loop.exec();
        slowest = std::max(slowest, clock.elapsed());
    }
    // The player is opening the pipe all that time: a writer finds a reader
    // there, and the open has not come back.
    const QByteArray path = QFile::encodeName(fifo);
    int writer = -1;
    for (QDeadlineTimer deadline(5000); writer < 0 && !deadline.hasExpired();) {
        writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK); // fails while no reader
        if (writer < 0)
            QTest::qWait(10);
    }
    QVERIFY(writer >= 0);
    QVERIFY(log.Sent().isEmpty());
    qInfo("Owner's event round trip while a sound opens a pipe that never answers: %lld ms "
          "(slowest of 5)",
          slowest);
    // Goal 100 ms; a player that waited on the pipe would take 15 s or more.
    QVERIFY2(slowest < 250, qPrintable(QString::number(slowest)));

    // The owner's end does not wait for an open that hangs.
    QElapsedTimer clock;
    clock.start();
    player.reset();
    qInfo("Owner's player destroyed while its sound hangs in an open: %lld ms", clock.elapsed());
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    ::close(writer); // lets the open that was left behind end
}

void TestMCIPlayer::standInCommands() {
    TMciGenericParms generic;
    TMciPlayParms play;
    QCOMPARE(MciPlay(4321, 0, play), MCIERR_INVALID_DEVICE_ID);
    QCOMPARE(MciClose(4321, MCI_WAIT, generic), MCIERR_INVALID_DEVICE_ID);

    TMciOpenParms open;
    open.ElementName = FTone;
    QCOMPARE(MciOpen(MCI_WAIT | MCI_OPEN_ELEMENT, open), MCIERROR(0));
    const MCIDEVICEID id = open.DeviceID;
    const auto status = [&](uint32_t item) {
        TMciStatusParms p;
        p.Item = item;
        const MCIERROR e = MciStatus(id, MCI_WAIT | MCI_STATUS_ITEM, p);
        return e == 0 ? qint64(p.Return) : -qint64(e);
    };
    QCOMPARE(status(MCI_STATUS_LENGTH), 400);
    QCOMPARE(status(MCI_STATUS_POSITION), 0);
    QCOMPARE(status(MCI_STATUS_MODE), qint64(MCI_MODE_STOP));
    QCOMPARE(status(MCI_STATUS_TIME_FORMAT), qint64(MCI_FORMAT_MILLISECONDS));

    TMciSeekParms seek;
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
    QVERIFY2(std::abs(Capture.FrameCount() - Rate / 5) < Rate / 100,
             qPrintable(QString::number(Capture.FrameCount())));
    play.To = 500;
    QCOMPARE(MciPlay(id, MCI_WAIT | MCI_TO, play), MCIERR_OUTOFRANGE);

    TMciGetDevCapsParms caps;
    caps.Item = MCI_GETDEVCAPS_HAS_AUDIO;
    QCOMPARE(MciGetDevCaps(id, MCI_WAIT | MCI_GETDEVCAPS_ITEM, caps), MCIERROR(0));
    QCOMPARE(caps.Return, 1u);
    caps.Item = 99;
    QCOMPARE(MciGetDevCaps(id, MCI_WAIT | MCI_GETDEVCAPS_ITEM, caps), MCIERR_UNSUPPORTED_FUNCTION);

    TMciSetParms set;
    set.TimeFormat = MCI_FORMAT_TMSF; // tracks belong to disc devices
    QCOMPARE(MciSet(id, MCI_SET_TIME_FORMAT, set), MCIERR_BAD_TIME_FORMAT);
    set.TimeFormat = MCI_FORMAT_MILLISECONDS;
    QCOMPARE(MciSet(id, MCI_SET_TIME_FORMAT, set), MCIERROR(0));

    QCOMPARE(MciClose(id, MCI_WAIT, generic), MCIERROR(0));
    QCOMPARE(MciClose(id, MCI_WAIT, generic), MCIERR_INVALID_DEVICE_ID);
}

QTEST_MAIN(TestMCIPlayer)
#include "tst_MCIPlayer.moc"
