#include "Mci.h"

#include "Worker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <condition_variable>
#include <gst/base/gstbasesink.h>
#include <gst/gst.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Each open device is one GStreamer playbin on its media file, with sound
// only. The bus of a device is read (drained) at every command, so no main
// loop is needed. Opening and seeking wait for the pipeline to settle;
// playing without MCI_WAIT only asks the pipeline to play. A device is
// prepared (file looked at, pipeline built and prerolled) on a thread of its
// own, so that the opener's wait has a bound even when the file never
// answers.

namespace platform {
namespace {

// ---- error texts --------------------------------------------------------

struct TErrorText {
    MCIERROR Code;
    const char* Text;
};

constexpr TErrorText ErrorTexts[] = {
    {MCIERR_INVALID_DEVICE_ID, "The device identifier is not that of an open device."},
    {MCIERR_HARDWARE, "The media device reported a failure. Check that it works and try again."},
    {MCIERR_INVALID_DEVICE_NAME, "The device type name is not known."},
    {MCIERR_CANNOT_LOAD_DRIVER, "No driver for this device type is available on this system."},
    {MCIERR_UNSUPPORTED_FUNCTION, "The device cannot carry out this command."},
    {MCIERR_FILE_NOT_FOUND, "The media file cannot be found. Check the path and the file name."},
    {MCIERR_DEVICE_NOT_READY, "The device is not ready. Wait a moment and try again."},
    {MCIERR_OUTOFRANGE, "The value lies outside the range the device allows."},
    {MCIERR_MISSING_PARAMETER, "The command needs a parameter that was not given."},
    {MCIERR_DEVICE_TYPE_REQUIRED, "A file name or a device type is needed to open a device."},
    {MCIERR_BAD_TIME_FORMAT, "The device does not support this time format."},
    {MCIERR_FLAGS_NOT_COMPATIBLE, "These flags of the command cannot be used together."},
    {MCIERR_FILE_READ, "The media file cannot be read. Check that it is a readable file."},
    {MCIERR_INVALID_FILE, "The file is not a playable media file, or it is damaged."},
    {MCIERR_NO_AUDIO_OUTPUT, "No audio output device is available to play this file."},
};

constexpr bool CodesAreUnique() {
    for (std::size_t i = 0; i < std::size(ErrorTexts); ++i)
        for (std::size_t j = i + 1; j < std::size(ErrorTexts); ++j)
            if (ErrorTexts[i].Code == ErrorTexts[j].Code)
                return false;
    return true;
}
static_assert(CodesAreUnique(), "two texts for one error code");

// How long a device may take to get ready before the open fails.
constexpr int SettleTimeoutMs = 15000;
// How long an opener waits for its device to be prepared.
constexpr int OpenTimeoutMs = 15000;
// How much longer than the media a waiting play may take.
constexpr uint32_t PlayGraceMs = 30000;

// ---- devices ------------------------------------------------------------

struct TDevice {
    MCIDEVICEID Id = 0;
    GstElement* Pipeline = nullptr;
    GstBus* Bus = nullptr;
    bool HasAudio = false;
    bool AtEnd = false;
    bool Playing = false;
    gint64 LengthNs = -1;
    uint32_t TimeFormat = MCI_FORMAT_MILLISECONDS;

    TDevice() = default;
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;
    ~TDevice() {
        if (Pipeline) {
            gst_element_set_state(Pipeline, GST_STATE_NULL);
            gst_object_unref(Pipeline);
        }
        if (Bus)
            gst_object_unref(Bus);
    }
};

// The open devices by id. Commands may come from several threads (each
// driving its own devices): the table is guarded, a device is not.
struct TDeviceTable {
    std::mutex Mutex;
    std::map<MCIDEVICEID, std::shared_ptr<TDevice>> Devices;
    MCIDEVICEID LastId = 0;
};

TDeviceTable& Table() {
    // Never destroyed: a device left behind by an open that timed out may
    // still finish on its own thread while the program ends.
    static auto* table = new TDeviceTable;
    return *table;
}

std::shared_ptr<TDevice> Find(MCIDEVICEID id) {
    TDeviceTable& t = Table();
    std::lock_guard lock(t.Mutex);
    const auto it = t.Devices.find(id);
    return it == t.Devices.end() ? nullptr : it->second;
}

MCIDEVICEID Register(std::shared_ptr<TDevice> device) {
    TDeviceTable& t = Table();
    std::lock_guard lock(t.Mutex);
    do {
        t.LastId = MCIDEVICEID(t.LastId + 1);
    } while (t.LastId == 0 || t.Devices.count(t.LastId) != 0);
    device->Id = t.LastId;
    t.Devices.emplace(t.LastId, std::move(device));
    return t.LastId;
}

uint32_t NsToMs(gint64 ns) {
    if (ns <= 0)
        return 0;
    const gint64 ms = ns / GST_MSECOND;
    return ms > gint64(UINT32_MAX) ? UINT32_MAX : uint32_t(ms);
}
// ---- errors from the pipeline -------------------------------------------

// Whether an error came from the audio output (or from inside it).
bool FromOutput(GstMessage* message) {
    for (GstObject* o = GST_MESSAGE_SRC(message); o; o = GST_OBJECT_PARENT(o)) {
        if (!GST_IS_ELEMENT(o))
            continue;
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(o));
        if (GST_IS_BASE_SINK(o) ||
            (factory && gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_SINK)))
            return true;
    }
    return false;
}

MCIERROR MapError(GstMessage* message) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    MCIERROR code = MCIERR_HARDWARE;
    if (error) {
        const bool output = FromOutput(message);
        if (error->domain == GST_RESOURCE_ERROR) {
            if (output)
                code = MCIERR_NO_AUDIO_OUTPUT;
            else if (error->code == GST_RESOURCE_ERROR_NOT_FOUND)
                code = MCIERR_FILE_NOT_FOUND;
            else if (error->code == GST_RESOURCE_ERROR_OPEN_READ ||
                     error->code == GST_RESOURCE_ERROR_READ)
                code = MCIERR_FILE_READ;
            else if (error->code == GST_RESOURCE_ERROR_BUSY)
                code = MCIERR_DEVICE_NOT_READY;
        } else if (error->domain == GST_STREAM_ERROR) {
            code = MCIERR_INVALID_FILE;
        } else if (error->domain == GST_CORE_ERROR &&
                   error->code == GST_CORE_ERROR_MISSING_PLUGIN) {
            code = MCIERR_INVALID_FILE;
        } else if (output) {
            code = MCIERR_NO_AUDIO_OUTPUT;
        }
        g_error_free(error);
    }
    return code;
}

// Reads what the pipeline has posted so far; returns the first error, if any.
MCIERROR Drain(TDevice& d) {
    MCIERROR result = 0;
    while (GstMessage* m =
               gst_bus_pop_filtered(d.Bus, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
            d.AtEnd = true;
            d.Playing = false;
        } else if (result == 0) {
            result = MapError(m);
            d.Playing = false;
        }
        gst_message_unref(m);
    }
    return result;
}

// Waits until the pipeline has finished its pending state change (ready to
// play, or failed); returns an error code.
MCIERROR Settle(TDevice& d) {
    QDeadlineTimer deadline(SettleTimeoutMs);
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return MCIERR_DEVICE_NOT_READY;
        GstMessage* m = gst_bus_timed_pop_filtered(
            d.Bus, GstClockTime(left) * GST_MSECOND,
            GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
        if (!m)
            return MCIERR_DEVICE_NOT_READY;
        const GstMessageType type = GST_MESSAGE_TYPE(m);
        MCIERROR result = 0;
        if (type == GST_MESSAGE_ERROR)
            result = MapError(m);
        else if (type == GST_MESSAGE_EOS)
            d.AtEnd = true;
        gst_message_unref(m);
        if (type == GST_MESSAGE_ERROR)
            return result;
        if (type == GST_MESSAGE_ASYNC_DONE)
            return 0;
        // EOS before ASYNC_DONE: keep waiting for the pipeline to settle.
    }
}

// Moves the pipeline to State and waits for it; returns an error code.
MCIERROR ChangeState(TDevice& d, GstState state) {
    // Let nothing posted before (a late "done" of an earlier change) count
    // as the answer to this change.
    Drain(d);
    const GstStateChangeReturn r = gst_element_set_state(d.Pipeline, state);
    switch (r) {
    case GST_STATE_CHANGE_SUCCESS:
    case GST_STATE_CHANGE_NO_PREROLL:
        return Drain(d);
    case GST_STATE_CHANGE_ASYNC:
        return Settle(d);
    case GST_STATE_CHANGE_FAILURE:
    default: {
        const MCIERROR e = Drain(d);
        return e != 0 ? e : MCIERR_HARDWARE;
    }
    }
}

// ---- opening ----------------------------------------------------------------

// Whether the automatic output chose the sink that discards everything, as it
// does when no audio output can be opened.
bool OnlyDiscards(GstElement* autoSink) {
    if (!GST_IS_BIN(autoSink))
        return false;
    bool discards = false;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(autoSink));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory &&
            g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "fakesink") == 0)
            discards = true;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return discards;
}

// Checks the open request without touching the file.
MCIERROR CheckOpenRequest(uint32_t flags, const TMciOpenParms& parms) {
    if ((flags & (MCI_OPEN_ELEMENT | MCI_OPEN_TYPE)) == 0)
        return MCIERR_DEVICE_TYPE_REQUIRED;
    if (flags & MCI_OPEN_TYPE) {
        const TMciDeviceType* found = nullptr;
        for (const TMciDeviceType& t : MciDeviceTypes)
            if (parms.DeviceType.compare(QLatin1String(t.Name), Qt::CaseInsensitive) == 0)
                found = &t;
        if (!found)
            return MCIERR_INVALID_DEVICE_NAME;
        if (found->Kind == TMciDeviceKind::Hardware)
            return MCIERR_CANNOT_LOAD_DRIVER;
    }
    if (!(flags & MCI_OPEN_ELEMENT) || parms.ElementName.isEmpty())
        return MCIERR_MISSING_PARAMETER;
    return 0;
}

// Looks at the file, builds the pipeline and waits until it is ready to play.
// Runs on the device's own thread: any of it may wait on the file.
MCIERROR PrepareDevice(const QString& elementName, TDevice& d) {
    const QFileInfo file(elementName);
    if (!file.exists())
        return MCIERR_FILE_NOT_FOUND;
    // A named pipe is read like a file; a folder is no media.
    if (file.isDir() || !file.isReadable())
        return MCIERR_FILE_READ;
    if (!MciInitialize())
        return MCIERR_CANNOT_LOAD_DRIVER;

    d.Pipeline = gst_element_factory_make("playbin", nullptr);
    if (!d.Pipeline)
        return MCIERR_CANNOT_LOAD_DRIVER;
    gst_object_ref_sink(d.Pipeline);
    d.Bus = gst_element_get_bus(d.Pipeline);
    // Sound only (playbin's flags "audio" and "soft-volume"): a picture the
    // file may hold is not decoded.
    constexpr guint PlayAudio = 0x02, PlaySoftVolume = 0x10;
    g_object_set(d.Pipeline, "flags", PlayAudio | PlaySoftVolume, nullptr);

    const QByteArray path = QFile::encodeName(file.absoluteFilePath());
    GError* error = nullptr;
    gchar* uri = gst_filename_to_uri(path.constData(), &error);
    if (!uri) {
        if (error)
            g_error_free(error);
        return MCIERR_FILE_READ;
    }
    g_object_set(d.Pipeline, "uri", uri, nullptr);
    g_free(uri);

    // The system's default output: autoaudiosink, which falls back to a sink
    // that throws the sound away when no output works.
    GstElement* audioSink = gst_element_factory_make("autoaudiosink", nullptr);
    if (!audioSink)
        return MCIERR_NO_AUDIO_OUTPUT;
    g_object_set(d.Pipeline, "audio-sink", audioSink, nullptr);

    if (const MCIERROR e = ChangeState(d, GST_STATE_PAUSED))
        return e;
    gint audioStreams = 0;
    g_object_get(d.Pipeline, "n-audio", &audioStreams, nullptr);
    d.HasAudio = audioStreams > 0;
    if (!d.HasAudio)
        return MCIERR_INVALID_FILE;
    if (OnlyDiscards(audioSink))
        return MCIERR_NO_AUDIO_OUTPUT;
    gint64 length = -1;
    if (gst_element_query_duration(d.Pipeline, GST_FORMAT_TIME, &length))
        d.LengthNs = length;
    d.AtEnd = false;
    return 0;
}

// An open that its opener waits for, on a thread of its own (a TWorker). An
// opener that gives up leaves it to TWorker's keeper of stuck threads: the
// thread then frees the device when (if ever) the preparation returns.
struct TOpenJob {
    std::mutex Mutex;
    std::condition_variable Finished;
    bool Done = false;
    bool Abandoned = false;
    MCIERROR Result = 0;
    std::shared_ptr<TDevice> Device;
};

MCIERROR OpenDevice(uint32_t flags, TMciOpenParms& parms) {
    parms.DeviceID = 0;
    if (const MCIERROR e = CheckOpenRequest(flags, parms))
        return e;

    auto job = std::make_shared<TOpenJob>();
    TWorker preparation;
    preparation.Start([job, elementName = parms.ElementName] {
        auto device = std::make_shared<TDevice>();
        const MCIERROR result = PrepareDevice(elementName, *device);
        std::unique_lock lock(job->Mutex);
        if (!job->Abandoned) {
            job->Result = result;
            if (result == 0)
                job->Device = std::move(device);
        }
        job->Done = true;
        job->Finished.notify_all();
        lock.unlock();
        // A device nobody takes (failed or abandoned) is freed here.
    });

    std::unique_lock lock(job->Mutex);
    if (!job->Finished.wait_for(lock, std::chrono::milliseconds(OpenTimeoutMs),
                                [&] { return job->Done; })) {
        job->Abandoned = true;
        lock.unlock();
        (void)preparation.Stop(0); // still preparing: the keeper's
        return MCIERR_DEVICE_NOT_READY;
    }
    lock.unlock();
    // Done: the thread only frees what nobody took and returns.
    (void)preparation.Stop(OpenTimeoutMs);
    if (job->Result != 0)
        return job->Result;
    parms.DeviceID = Register(std::move(job->Device));
    return 0;
}

uint32_t LengthMs(TDevice& d) {
    if (d.LengthNs < 0) {
        gint64 length = -1;
        if (gst_element_query_duration(d.Pipeline, GST_FORMAT_TIME, &length))
            d.LengthNs = length;
    }
    return NsToMs(d.LengthNs);
}

uint32_t PositionMs(TDevice& d) {
    if (d.AtEnd)
        return LengthMs(d);
    gint64 position = 0;
    if (!gst_element_query_position(d.Pipeline, GST_FORMAT_TIME, &position))
        return 0;
    return std::min(NsToMs(position), LengthMs(d));
}

// Stops playing and moves to a position (milliseconds), optionally with a stop
// position; waits until done.
MCIERROR SeekTo(TDevice& d, uint32_t fromMs, bool hasStop, uint32_t stopMs) {
    if (const MCIERROR e = ChangeState(d, GST_STATE_PAUSED))
        return e;
    d.Playing = false;
    const bool ok = gst_element_seek(d.Pipeline, 1.0, GST_FORMAT_TIME,
                                     GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                     GST_SEEK_TYPE_SET, gint64(fromMs) * GST_MSECOND,
                                     hasStop ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                                     hasStop ? gint64(stopMs) * GST_MSECOND : GST_CLOCK_TIME_NONE);
    if (!ok)
        return MCIERR_HARDWARE;
    // A flushing seek prerolls again.
    GstState current = GST_STATE_NULL;
    const GstStateChangeReturn r = gst_element_get_state(
        d.Pipeline, &current, nullptr, GstClockTime(SettleTimeoutMs) * GST_MSECOND);
    if (const MCIERROR e = Drain(d))
        return e;
    if (r == GST_STATE_CHANGE_FAILURE)
        return MCIERR_HARDWARE;
    if (r == GST_STATE_CHANGE_ASYNC)
        return MCIERR_DEVICE_NOT_READY;
    d.AtEnd = false;
    return 0;
}

MCIERROR PlayDevice(TDevice& d, uint32_t flags, const TMciPlayParms& parms) {
    if (const MCIERROR e = Drain(d))
        return e;
    const uint32_t length = LengthMs(d);
    if (((flags & MCI_FROM) && parms.From > length) || ((flags & MCI_TO) && parms.To > length))
        return MCIERR_OUTOFRANGE;
    if ((flags & MCI_FROM) && (flags & MCI_TO) && parms.To < parms.From)
        return MCIERR_OUTOFRANGE;
    if (flags & (MCI_FROM | MCI_TO)) {
        const uint32_t from = (flags & MCI_FROM) ? parms.From : PositionMs(d);
        if (const MCIERROR e = SeekTo(d, from, flags & MCI_TO, parms.To))
            return e;
    }
    if (d.AtEnd)
        return 0; // nothing left to play
    const GstStateChangeReturn r = gst_element_set_state(d.Pipeline, GST_STATE_PLAYING);
    if (r == GST_STATE_CHANGE_FAILURE) {
        const MCIERROR e = Drain(d);
        return e != 0 ? e : MCIERR_HARDWARE;
    }
    d.Playing = true;
    if (!(flags & MCI_WAIT))
        return 0;
    // Wait until the media has played to its end or failed; an output that
    // stalls must not hang the caller for ever.
    const uint32_t left = length - std::min(length, PositionMs(d));
    const GstClockTime limit = (GstClockTime(left) + PlayGraceMs) * GST_MSECOND;
    GstMessage* m = gst_bus_timed_pop_filtered(d.Bus, limit,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    MCIERROR result = MCIERR_HARDWARE;
    if (m) {
        result = 0;
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR)
            result = MapError(m);
        else
            d.AtEnd = true;
        gst_message_unref(m);
    }
    d.Playing = false;
    return result;
}

MCIERROR SeekDevice(TDevice& d, uint32_t flags, const TMciSeekParms& parms) {
    const int targets = int((flags & MCI_SEEK_TO_START) != 0) +
                        int((flags & MCI_SEEK_TO_END) != 0) + int((flags & MCI_TO) != 0);
    if (targets == 0)
        return MCIERR_MISSING_PARAMETER;
    if (targets > 1)
        return MCIERR_FLAGS_NOT_COMPATIBLE;
    Drain(d);
    const uint32_t length = LengthMs(d);
    if (flags & MCI_SEEK_TO_END) {
        if (const MCIERROR e = SeekTo(d, length, false, 0))
            return e;
        d.AtEnd = true;
        return 0;
    }
    const uint32_t to = (flags & MCI_TO) ? parms.To : 0;
    if (to > length)
        return MCIERR_OUTOFRANGE;
    return SeekTo(d, to, false, 0);
}

MCIERROR StatusDevice(TDevice& d, uint32_t flags, TMciStatusParms& parms) {
    if (!(flags & MCI_STATUS_ITEM))
        return MCIERR_MISSING_PARAMETER;
    Drain(d);
    switch (parms.Item) {
    case MCI_STATUS_LENGTH:
        parms.Return = LengthMs(d);
        return 0;
    case MCI_STATUS_POSITION:
        parms.Return = PositionMs(d);
        return 0;
    case MCI_STATUS_MODE:
        parms.Return = d.Playing && !d.AtEnd ? MCI_MODE_PLAY : MCI_MODE_STOP;
        return 0;
    case MCI_STATUS_TIME_FORMAT:
        parms.Return = d.TimeFormat;
        return 0;
    case MCI_STATUS_READY:
        parms.Return = 1;
        return 0;
    default:
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
}

MCIERROR DevCapsDevice(TDevice& d, uint32_t flags, TMciGetDevCapsParms& parms) {
    if (!(flags & MCI_GETDEVCAPS_ITEM))
        return MCIERR_MISSING_PARAMETER;
    switch (parms.Item) {
    case MCI_GETDEVCAPS_CAN_PLAY:
    case MCI_GETDEVCAPS_USES_FILES:
        parms.Return = 1;
        return 0;
    case MCI_GETDEVCAPS_CAN_RECORD:
        parms.Return = 0;
        return 0;
    case MCI_GETDEVCAPS_HAS_AUDIO:
        parms.Return = d.HasAudio ? 1 : 0;
        return 0;
    case MCI_GETDEVCAPS_HAS_VIDEO:
        parms.Return = 0; // sound only
        return 0;
    default:
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
}

MCIERROR SetDevice(TDevice& d, uint32_t flags, const TMciSetParms& parms) {
    if (!(flags & MCI_SET_TIME_FORMAT))
        return MCIERR_MISSING_PARAMETER;
    // Media files count in milliseconds; tracks belong to disc devices.
    if (parms.TimeFormat != MCI_FORMAT_MILLISECONDS)
        return MCIERR_BAD_TIME_FORMAT;
    d.TimeFormat = parms.TimeFormat;
    return 0;
}

// Runs Action on the open device Id; an Id that names no open device is
// answered as invalid.
template <typename Parms>
MCIERROR OnDevice(MCIDEVICEID Id, uint32_t Flags, Parms& P,
                  MCIERROR (*Action)(TDevice&, uint32_t, Parms&)) {
    const std::shared_ptr<TDevice> d = Find(Id);
    return d ? Action(*d, Flags, P) : MCIERR_INVALID_DEVICE_ID;
}

class TSystemMci final : public IMci {
public:
    MCIERROR Open(uint32_t Flags, TMciOpenParms& Parms) override { return MciOpen(Flags, Parms); }
    MCIERROR Close(MCIDEVICEID Device, uint32_t Flags, const TMciGenericParms& Parms) override {
        return MciClose(Device, Flags, Parms);
    }
    MCIERROR Play(MCIDEVICEID Device, uint32_t Flags, const TMciPlayParms& Parms) override {
        return MciPlay(Device, Flags, Parms);
    }
    MCIERROR Seek(MCIDEVICEID Device, uint32_t Flags, const TMciSeekParms& Parms) override {
        return MciSeek(Device, Flags, Parms);
    }
    MCIERROR Status(MCIDEVICEID Device, uint32_t Flags, TMciStatusParms& Parms) override {
        return MciStatus(Device, Flags, Parms);
    }
    MCIERROR GetDevCaps(MCIDEVICEID Device, uint32_t Flags, TMciGetDevCapsParms& Parms) override {
        return MciGetDevCaps(Device, Flags, Parms);
    }
    MCIERROR Set(MCIDEVICEID Device, uint32_t Flags, const TMciSetParms& Parms) override {
        return MciSet(Device, Flags, Parms);
    }
};

} // namespace

// ---- commands -----------------------------------------------------------------

bool MciInitialize() {
    static const bool ok = [] {
        GError* error = nullptr;
        const bool done = gst_init_check(nullptr, nullptr, &error);
        if (error)
            g_error_free(error);
        return done;
    }();
    return ok;
}

IMci& MciSystem() {
    static TSystemMci mci;
    return mci;
}

MCIERROR MciOpen(uint32_t Flags, TMciOpenParms& Parms) {
    return OpenDevice(Flags, Parms);
}

MCIERROR MciClose(MCIDEVICEID Device, uint32_t, const TMciGenericParms&) {
    std::shared_ptr<TDevice> device;
    {
        TDeviceTable& t = Table();
        std::lock_guard lock(t.Mutex);
        const auto it = t.Devices.find(Device);
        if (it == t.Devices.end())
            return MCIERR_INVALID_DEVICE_ID;
        device = std::move(it->second);
        t.Devices.erase(it);
    }
    device.reset(); // stops the pipeline and frees it
    return 0;
}

MCIERROR MciPlay(MCIDEVICEID Device, uint32_t Flags, const TMciPlayParms& Parms) {
    return OnDevice(Device, Flags, Parms, PlayDevice);
}

MCIERROR MciSeek(MCIDEVICEID Device, uint32_t Flags, const TMciSeekParms& Parms) {
    return OnDevice(Device, Flags, Parms, SeekDevice);
}

MCIERROR MciStatus(MCIDEVICEID Device, uint32_t Flags, TMciStatusParms& Parms) {
    return OnDevice(Device, Flags, Parms, StatusDevice);
}

MCIERROR MciGetDevCaps(MCIDEVICEID Device, uint32_t Flags, TMciGetDevCapsParms& Parms) {
    return OnDevice(Device, Flags, Parms, DevCapsDevice);
}

MCIERROR MciSet(MCIDEVICEID Device, uint32_t Flags, const TMciSetParms& Parms) {
    return OnDevice(Device, Flags, Parms, SetDevice);
}

bool MciGetErrorString(MCIERROR Error, QString& Text) {
    for (const TErrorText& e : ErrorTexts) {
        if (e.Code == Error) {
            Text = QString::fromLatin1(e.Text);
            return true;
        }
    }
    Text.clear();
    return false;
}

} // namespace platform
