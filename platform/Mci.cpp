#include "Mci.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/videooverlay.h>
#include <map>
#include <mutex>

// Each open device is one GStreamer playbin on its media file. Commands come
// from one thread; the bus of a device is read (drained) at every command, so
// no main loop is needed. Opening and seeking wait for the pipeline to settle;
// playing without MCI_WAIT only asks the pipeline to play.

namespace platform {
namespace {

// ---- error texts --------------------------------------------------------

struct ErrorText {
    MCIERROR code;
    const char* text;
};

constexpr ErrorText ErrorTexts[] = {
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
    {MCIERR_NO_WINDOW, "The device has no display window."},
    {MCIERR_NO_AUDIO_OUTPUT, "No audio output device is available to play this file."},
    {MCIERR_NO_VIDEO_OUTPUT, "No display is available to show this file."},
};

constexpr bool CodesAreUnique() {
    for (std::size_t i = 0; i < std::size(ErrorTexts); ++i)
        for (std::size_t j = i + 1; j < std::size(ErrorTexts); ++j)
            if (ErrorTexts[i].code == ErrorTexts[j].code)
                return false;
    return true;
}
static_assert(CodesAreUnique(), "two texts for one error code");

// How long a device may take to get ready before the open fails.
constexpr int SettleTimeoutMs = 15000;
// How much longer than the media a waiting play may take.
constexpr uint32_t PlayGraceMs = 30000;

// ---- global state -------------------------------------------------------

struct Device {
    MCIDEVICEID id = 0;
    GstElement* pipeline = nullptr;
    GstBus* bus = nullptr;
    bool hasAudio = false;
    bool hasVideo = false;
    bool atEnd = false;
    bool playing = false;
    gint64 lengthNs = -1;
    uint32_t timeFormat = MCI_FORMAT_MILLISECONDS;

    ~Device() {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        if (bus)
            gst_object_unref(bus);
    }
};

struct State {
    std::map<MCIDEVICEID, std::unique_ptr<Device>> devices;
    MCIDEVICEID lastId = 0;
    MciCommandObserver observer;
    std::shared_ptr<MciAudioCapture> capture;
    QByteArray sinkDescription;
};

State& Global() {
    static State state;
    return state;
}

bool InitGStreamer() {
    static bool ok = [] {
        GError* error = nullptr;
        const bool done = gst_init_check(nullptr, nullptr, &error);
        if (error)
            g_error_free(error);
        return done;
    }();
    return ok;
}

MCIERROR Report(MciCommand command, MCIDEVICEID device, uint32_t flags, MCIERROR result) {
    if (const auto& observer = Global().observer)
        observer({command, device, flags, result});
    return result;
}

Device* Find(MCIDEVICEID id) {
    auto& devices = Global().devices;
    const auto it = devices.find(id);
    return it == devices.end() ? nullptr : it->second.get();
}

MCIDEVICEID NewDeviceId() {
    State& s = Global();
    do {
        s.lastId = MCIDEVICEID(s.lastId + 1);
    } while (s.lastId == 0 || s.devices.count(s.lastId) != 0);
    return s.lastId;
}

uint32_t NsToMs(gint64 ns) {
    if (ns <= 0)
        return 0;
    const gint64 ms = ns / GST_MSECOND;
    return ms > gint64(UINT32_MAX) ? UINT32_MAX : uint32_t(ms);
}

// ---- errors from the pipeline -------------------------------------------

enum class SinkKind { None, Audio, Video };

// Whether an error came from an output (or from inside one), and which.
SinkKind SinkOf(GstMessage* message) {
    for (GstObject* o = GST_MESSAGE_SRC(message); o; o = GST_OBJECT_PARENT(o)) {
        if (!GST_IS_ELEMENT(o))
            continue;
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(o));
        const bool sink =
            GST_IS_BASE_SINK(o) ||
            (factory && gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_SINK));
        if (!sink)
            continue;
        const gchar* klass =
            factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS)
                    : nullptr;
        return klass && g_strrstr(klass, "Video") ? SinkKind::Video : SinkKind::Audio;
    }
    return SinkKind::None;
}

MCIERROR MapError(GstMessage* message) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    MCIERROR code = MCIERR_HARDWARE;
    if (error) {
        const SinkKind sink = SinkOf(message);
        const MCIERROR outputError =
            sink == SinkKind::Video ? MCIERR_NO_VIDEO_OUTPUT : MCIERR_NO_AUDIO_OUTPUT;
        if (error->domain == GST_RESOURCE_ERROR) {
            if (sink != SinkKind::None)
                code = outputError;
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
        } else if (sink != SinkKind::None) {
            code = outputError;
        }
        g_error_free(error);
    }
    return code;
}

// Reads what the pipeline has posted so far; returns the first error, if any.
MCIERROR Drain(Device& d) {
    MCIERROR result = 0;
    while (GstMessage* m =
               gst_bus_pop_filtered(d.bus, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
            d.atEnd = true;
            d.playing = false;
        } else if (result == 0) {
            result = MapError(m);
            d.playing = false;
        }
        gst_message_unref(m);
    }
    return result;
}

// Waits until the pipeline has finished its pending state change (ready to
// play, or failed); returns an error code.
MCIERROR Settle(Device& d) {
    QDeadlineTimer deadline(SettleTimeoutMs);
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return MCIERR_DEVICE_NOT_READY;
        GstMessage* m = gst_bus_timed_pop_filtered(
            d.bus, GstClockTime(left) * GST_MSECOND,
            GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
        if (!m)
            return MCIERR_DEVICE_NOT_READY;
        const GstMessageType type = GST_MESSAGE_TYPE(m);
        MCIERROR result = 0;
        if (type == GST_MESSAGE_ERROR)
            result = MapError(m);
        else if (type == GST_MESSAGE_EOS)
            d.atEnd = true;
        gst_message_unref(m);
        if (type == GST_MESSAGE_ERROR)
            return result;
        if (type == GST_MESSAGE_ASYNC_DONE)
            return 0;
        // EOS before ASYNC_DONE: keep waiting for the pipeline to settle.
    }
}

// Moves the pipeline to State and waits for it; returns an error code.
MCIERROR ChangeState(Device& d, GstState state) {
    // Let nothing posted before (a late "done" of an earlier change) count
    // as the answer to this change.
    Drain(d);
    const GstStateChangeReturn r = gst_element_set_state(d.pipeline, state);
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

// ---- audio capture --------------------------------------------------------

struct CaptureLink {
    std::shared_ptr<MciAudioCapture> capture;
};

GstFlowReturn CaptureSample(GstAppSink* sink, gpointer data) {
    auto* link = static_cast<CaptureLink*>(data);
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
            link->capture->AppendSamples(reinterpret_cast<const int16_t*>(map.data),
                                         qsizetype(map.size / sizeof(int16_t)), rate, channels);
            gst_buffer_unmap(buffer, &map);
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void CaptureEos(GstAppSink*, gpointer data) {
    static_cast<CaptureLink*>(data)->capture->MarkEndOfStream();
}

void FreeCaptureLink(gpointer data) {
    delete static_cast<CaptureLink*>(data);
}

GstElement* MakeCaptureSink(const std::shared_ptr<MciAudioCapture>& capture) {
    GError* error = nullptr;
    GstElement* bin =
        gst_parse_bin_from_description("audioconvert ! appsink name=capture sync=true "
                                       "caps=audio/x-raw,format=S16LE,layout=interleaved",
                                       TRUE, &error);
    if (error) {
        g_error_free(error);
        if (bin)
            gst_object_unref(bin);
        return nullptr;
    }
    GstElement* appsink = gst_bin_get_by_name(GST_BIN(bin), "capture");
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = CaptureEos;
    callbacks.new_sample = CaptureSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new CaptureLink{capture},
                               FreeCaptureLink);
    gst_object_unref(appsink);
    return bin;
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

MCIERROR OpenDevice(uint32_t flags, MciOpenParms& parms) {
    parms.DeviceID = 0;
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

    const QFileInfo file(parms.ElementName);
    if (!file.exists())
        return MCIERR_FILE_NOT_FOUND;
    if (!file.isFile() || !file.isReadable())
        return MCIERR_FILE_READ;
    if (!InitGStreamer())
        return MCIERR_CANNOT_LOAD_DRIVER;

    auto device = std::make_unique<Device>();
    device->pipeline = gst_element_factory_make("playbin", nullptr);
    if (!device->pipeline)
        return MCIERR_CANNOT_LOAD_DRIVER;
    gst_object_ref_sink(device->pipeline);
    device->bus = gst_element_get_bus(device->pipeline);

    const QByteArray path = QFile::encodeName(file.absoluteFilePath());
    GError* error = nullptr;
    gchar* uri = gst_filename_to_uri(path.constData(), &error);
    if (!uri) {
        if (error)
            g_error_free(error);
        return MCIERR_FILE_READ;
    }
    g_object_set(device->pipeline, "uri", uri, nullptr);
    g_free(uri);

    const State& s = Global();
    GstElement* audioSink = nullptr;
    const bool defaultOutput = !s.capture && s.sinkDescription.isEmpty();
    if (s.capture) {
        audioSink = MakeCaptureSink(s.capture);
        if (!audioSink)
            return MCIERR_NO_AUDIO_OUTPUT;
        // Captured devices show no picture either.
        g_object_set(device->pipeline, "video-sink", gst_element_factory_make("fakesink", nullptr),
                     nullptr);
    } else if (!s.sinkDescription.isEmpty()) {
        audioSink = gst_parse_bin_from_description(s.sinkDescription.constData(), TRUE, &error);
        if (error) {
            g_error_free(error);
            error = nullptr;
            if (audioSink)
                gst_object_unref(audioSink);
            return MCIERR_NO_AUDIO_OUTPUT;
        }
    }
    // The system's default output: autoaudiosink, which falls back to a sink
    // that throws the sound away when no output works.
    if (defaultOutput)
        audioSink = gst_element_factory_make("autoaudiosink", nullptr);
    if (!audioSink)
        return MCIERR_NO_AUDIO_OUTPUT;
    g_object_set(device->pipeline, "audio-sink", audioSink, nullptr);

    if (const MCIERROR e = ChangeState(*device, GST_STATE_PAUSED))
        return e;
    gint audioStreams = 0, videoStreams = 0;
    g_object_get(device->pipeline, "n-audio", &audioStreams, "n-video", &videoStreams, nullptr);
    device->hasAudio = audioStreams > 0;
    device->hasVideo = videoStreams > 0;
    if (!device->hasAudio && !device->hasVideo)
        return MCIERR_INVALID_FILE;
    // Only media with sound needs an output for it.
    if (device->hasAudio && defaultOutput && OnlyDiscards(audioSink))
        return MCIERR_NO_AUDIO_OUTPUT;
    gint64 length = -1;
    if (gst_element_query_duration(device->pipeline, GST_FORMAT_TIME, &length))
        device->lengthNs = length;
    device->atEnd = false;

    device->id = NewDeviceId();
    parms.DeviceID = device->id;
    Global().devices.emplace(device->id, std::move(device));
    return 0;
}

uint32_t LengthMs(Device& d) {
    if (d.lengthNs < 0) {
        gint64 length = -1;
        if (gst_element_query_duration(d.pipeline, GST_FORMAT_TIME, &length))
            d.lengthNs = length;
    }
    return NsToMs(d.lengthNs);
}

uint32_t PositionMs(Device& d) {
    if (d.atEnd)
        return LengthMs(d);
    gint64 position = 0;
    if (!gst_element_query_position(d.pipeline, GST_FORMAT_TIME, &position))
        return 0;
    return std::min(NsToMs(position), LengthMs(d));
}

// Stops playing and moves to a position (milliseconds), optionally with a stop
// position; waits until done.
MCIERROR SeekTo(Device& d, uint32_t fromMs, bool hasStop, uint32_t stopMs) {
    if (const MCIERROR e = ChangeState(d, GST_STATE_PAUSED))
        return e;
    d.playing = false;
    const bool ok = gst_element_seek(d.pipeline, 1.0, GST_FORMAT_TIME,
                                     GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                     GST_SEEK_TYPE_SET, gint64(fromMs) * GST_MSECOND,
                                     hasStop ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                                     hasStop ? gint64(stopMs) * GST_MSECOND : GST_CLOCK_TIME_NONE);
    if (!ok)
        return MCIERR_HARDWARE;
    // A flushing seek prerolls again.
    GstState current = GST_STATE_NULL;
    const GstStateChangeReturn r = gst_element_get_state(
        d.pipeline, &current, nullptr, GstClockTime(SettleTimeoutMs) * GST_MSECOND);
    if (const MCIERROR e = Drain(d))
        return e;
    if (r == GST_STATE_CHANGE_FAILURE)
        return MCIERR_HARDWARE;
    if (r == GST_STATE_CHANGE_ASYNC)
        return MCIERR_DEVICE_NOT_READY;
    d.atEnd = false;
    return 0;
}

MCIERROR PlayDevice(Device& d, uint32_t flags, const MciPlayParms& parms) {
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
    if (d.atEnd)
        return 0; // nothing left to play
    const GstStateChangeReturn r = gst_element_set_state(d.pipeline, GST_STATE_PLAYING);
    if (r == GST_STATE_CHANGE_FAILURE) {
        const MCIERROR e = Drain(d);
        return e != 0 ? e : MCIERR_HARDWARE;
    }
    d.playing = true;
    if (!(flags & MCI_WAIT))
        return 0;
    // Wait until the media has played to its end or failed; an output that
    // stalls must not hang the caller for ever.
    const uint32_t left = length - std::min(length, PositionMs(d));
    const GstClockTime limit = (GstClockTime(left) + PlayGraceMs) * GST_MSECOND;
    GstMessage* m = gst_bus_timed_pop_filtered(d.bus, limit,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    MCIERROR result = MCIERR_HARDWARE;
    if (m) {
        result = 0;
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR)
            result = MapError(m);
        else
            d.atEnd = true;
        gst_message_unref(m);
    }
    d.playing = false;
    return result;
}

MCIERROR SeekDevice(Device& d, uint32_t flags, const MciSeekParms& parms) {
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
        d.atEnd = true;
        return 0;
    }
    const uint32_t to = (flags & MCI_TO) ? parms.To : 0;
    if (to > length)
        return MCIERR_OUTOFRANGE;
    return SeekTo(d, to, false, 0);
}

MCIERROR StatusDevice(Device& d, uint32_t flags, MciStatusParms& parms) {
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
        parms.Return = d.playing && !d.atEnd ? MCI_MODE_PLAY : MCI_MODE_STOP;
        return 0;
    case MCI_STATUS_TIME_FORMAT:
        parms.Return = d.timeFormat;
        return 0;
    case MCI_STATUS_READY:
        parms.Return = 1;
        return 0;
    default:
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
}

MCIERROR DevCapsDevice(Device& d, uint32_t flags, MciGetDevCapsParms& parms) {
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
        parms.Return = d.hasAudio ? 1 : 0;
        return 0;
    case MCI_GETDEVCAPS_HAS_VIDEO:
        parms.Return = d.hasVideo ? 1 : 0;
        return 0;
    default:
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
}

MCIERROR SetDevice(Device& d, uint32_t flags, const MciSetParms& parms) {
    if (!(flags & MCI_SET_TIME_FORMAT))
        return MCIERR_MISSING_PARAMETER;
    // Media files count in milliseconds; tracks belong to disc devices.
    if (parms.TimeFormat != MCI_FORMAT_MILLISECONDS)
        return MCIERR_BAD_TIME_FORMAT;
    d.timeFormat = parms.TimeFormat;
    return 0;
}

MCIERROR WindowDevice(Device& d, uint32_t flags, const MciWindowParms& parms) {
    if (!d.hasVideo)
        return MCIERR_NO_WINDOW;
    if (!(flags & MCI_DGV_WINDOW_HWND))
        return MCIERR_MISSING_PARAMETER;
    // 0 gives the device back its own window.
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(d.pipeline), guintptr(parms.Window));
    return 0;
}

// Runs Action on the open device Id and reports the result under Command;
// an Id that names no open device is answered as invalid.
template <typename Parms>
MCIERROR OnDevice(MciCommand Command, MCIDEVICEID Id, uint32_t Flags, Parms& P,
                  MCIERROR (*Action)(Device&, uint32_t, Parms&)) {
    Device* d = Find(Id);
    return Report(Command, Id, Flags, d ? Action(*d, Flags, P) : MCIERR_INVALID_DEVICE_ID);
}

} // namespace

// ---- commands -----------------------------------------------------------------

MCIERROR MciOpen(uint32_t Flags, MciOpenParms& Parms) {
    const MCIERROR result = OpenDevice(Flags, Parms);
    return Report(MciCommand::Open, Parms.DeviceID, Flags, result);
}

MCIERROR MciClose(MCIDEVICEID Device, uint32_t Flags, const MciGenericParms&) {
    auto& devices = Global().devices;
    const auto it = devices.find(Device);
    if (it == devices.end())
        return Report(MciCommand::Close, Device, Flags, MCIERR_INVALID_DEVICE_ID);
    devices.erase(it); // stops the pipeline and frees it
    return Report(MciCommand::Close, Device, Flags, 0);
}

MCIERROR MciPlay(MCIDEVICEID Device, uint32_t Flags, const MciPlayParms& Parms) {
    return OnDevice(MciCommand::Play, Device, Flags, Parms, PlayDevice);
}

MCIERROR MciSeek(MCIDEVICEID Device, uint32_t Flags, const MciSeekParms& Parms) {
    return OnDevice(MciCommand::Seek, Device, Flags, Parms, SeekDevice);
}

MCIERROR MciStatus(MCIDEVICEID Device, uint32_t Flags, MciStatusParms& Parms) {
    return OnDevice(MciCommand::Status, Device, Flags, Parms, StatusDevice);
}

MCIERROR MciGetDevCaps(MCIDEVICEID Device, uint32_t Flags, MciGetDevCapsParms& Parms) {
    return OnDevice(MciCommand::GetDevCaps, Device, Flags, Parms, DevCapsDevice);
}

MCIERROR MciSet(MCIDEVICEID Device, uint32_t Flags, const MciSetParms& Parms) {
    return OnDevice(MciCommand::Set, Device, Flags, Parms, SetDevice);
}

MCIERROR MciWindow(MCIDEVICEID Device, uint32_t Flags, const MciWindowParms& Parms) {
    return OnDevice(MciCommand::Window, Device, Flags, Parms, WindowDevice);
}

bool MciGetErrorString(MCIERROR Error, QString& Text) {
    for (const ErrorText& e : ErrorTexts) {
        if (e.code == Error) {
            Text = QString::fromLatin1(e.text);
            return true;
        }
    }
    Text.clear();
    return false;
}

MciCommandObserver MciSetCommandObserver(MciCommandObserver Observer) {
    return std::exchange(Global().observer, std::move(Observer));
}

void MciSetAudioCapture(std::shared_ptr<MciAudioCapture> Capture) {
    Global().capture = std::move(Capture);
}

void MciSetAudioSink(const QByteArray& SinkDescription) {
    Global().sinkDescription = SinkDescription;
}

// ---- capture ------------------------------------------------------------------

int MciAudioCapture::SampleRate() const {
    QMutexLocker lock(&FMutex);
    return FRate;
}

int MciAudioCapture::Channels() const {
    QMutexLocker lock(&FMutex);
    return FChannels;
}

qsizetype MciAudioCapture::FrameCount() const {
    QMutexLocker lock(&FMutex);
    return FChannels > 0 ? FSamples.size() / FChannels : 0;
}

QList<int16_t> MciAudioCapture::Samples() const {
    QMutexLocker lock(&FMutex);
    return FSamples;
}

int MciAudioCapture::EndOfStreamCount() const {
    QMutexLocker lock(&FMutex);
    return FEndOfStreams;
}

bool MciAudioCapture::WaitForEndOfStream(int Count, int TimeoutMs) const {
    QDeadlineTimer deadline(TimeoutMs);
    QMutexLocker lock(&FMutex);
    while (FEndOfStreams < Count) {
        if (!FChanged.wait(&FMutex, deadline))
            return FEndOfStreams >= Count;
    }
    return true;
}

void MciAudioCapture::Clear() {
    QMutexLocker lock(&FMutex);
    FSamples.clear();
    FRate = 0;
    FChannels = 0;
    FEndOfStreams = 0;
}

void MciAudioCapture::AppendSamples(const int16_t* Data, qsizetype SampleCount, int Rate,
                                    int ChannelCount) {
    QMutexLocker lock(&FMutex);
    FRate = Rate;
    FChannels = ChannelCount;
    const qsizetype at = FSamples.size();
    FSamples.resize(at + SampleCount);
    std::copy(Data, Data + SampleCount, FSamples.begin() + at);
    FChanged.wakeAll();
}

void MciAudioCapture::MarkEndOfStream() {
    QMutexLocker lock(&FMutex);
    ++FEndOfStreams;
    FChanged.wakeAll();
}

} // namespace platform
