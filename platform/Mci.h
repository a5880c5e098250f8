#pragma once

// A small media control interface in the manner of the classic MCI command
// set, built on GStreamer. A device is opened on a media file (its "element"),
// gets a 16-bit device id, and is then played, sought, queried and closed by
// that id. Every command returns a 32-bit error code, 0 for success; the codes
// and their texts are our own (see MciGetErrorString).
//
// Lives on the GUI thread: commands are meant to be sent from one thread.
// GStreamer's own threads only feed the audio capture below.

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

using MCIERROR = uint32_t;
using MCIDEVICEID = uint16_t;

// ---- command flags ------------------------------------------------------
// Flag common to every command. (Completion notices are not offered: the
// Callback fields of the parameter blocks are not used.)
inline constexpr uint32_t MCI_WAIT = 0x00000002;
// MciPlay
inline constexpr uint32_t MCI_FROM = 0x00000004;
inline constexpr uint32_t MCI_TO = 0x00000008;
// MciOpen
inline constexpr uint32_t MCI_OPEN_SHAREABLE = 0x00000100;
inline constexpr uint32_t MCI_OPEN_ELEMENT = 0x00000200;
inline constexpr uint32_t MCI_OPEN_TYPE = 0x00002000;
// MciSeek
inline constexpr uint32_t MCI_SEEK_TO_START = 0x00000100;
inline constexpr uint32_t MCI_SEEK_TO_END = 0x00000200;
// MciStatus / MciGetDevCaps: the Item field is valid
inline constexpr uint32_t MCI_STATUS_ITEM = 0x00000100;
inline constexpr uint32_t MCI_GETDEVCAPS_ITEM = 0x00000100;
// MciSet
inline constexpr uint32_t MCI_SET_TIME_FORMAT = 0x00000400;
// MciWindow: the Window field is valid
inline constexpr uint32_t MCI_DGV_WINDOW_HWND = 0x00010000;

// ---- status items -------------------------------------------------------
inline constexpr uint32_t MCI_STATUS_LENGTH = 1;      // media length in the time format
inline constexpr uint32_t MCI_STATUS_POSITION = 2;    // current position in the time format
inline constexpr uint32_t MCI_STATUS_MODE = 3;        // one of the MCI_MODE_ values
inline constexpr uint32_t MCI_STATUS_TIME_FORMAT = 4; // one of the MCI_FORMAT_ values
inline constexpr uint32_t MCI_STATUS_READY = 5;       // 1 when the device is ready

inline constexpr uint32_t MCI_MODE_NOT_READY = 1;
inline constexpr uint32_t MCI_MODE_STOP = 2;
inline constexpr uint32_t MCI_MODE_PLAY = 3;
inline constexpr uint32_t MCI_MODE_PAUSE = 4;

// ---- device capabilities ------------------------------------------------
inline constexpr uint32_t MCI_GETDEVCAPS_CAN_PLAY = 1;
inline constexpr uint32_t MCI_GETDEVCAPS_CAN_RECORD = 2;
inline constexpr uint32_t MCI_GETDEVCAPS_HAS_AUDIO = 3;
inline constexpr uint32_t MCI_GETDEVCAPS_HAS_VIDEO = 4;
inline constexpr uint32_t MCI_GETDEVCAPS_USES_FILES = 5;

// ---- time formats -------------------------------------------------------
inline constexpr uint32_t MCI_FORMAT_MILLISECONDS = 0;
// tracks, minutes, seconds, frames: only for disc devices
inline constexpr uint32_t MCI_FORMAT_TMSF = 10;

// ---- error codes --------------------------------------------------------
inline constexpr MCIERROR MCIERR_BASE = 256;
inline constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = MCIERR_BASE + 1;
inline constexpr MCIERROR MCIERR_HARDWARE = MCIERR_BASE + 6;
inline constexpr MCIERROR MCIERR_INVALID_DEVICE_NAME = MCIERR_BASE + 7;
inline constexpr MCIERROR MCIERR_CANNOT_LOAD_DRIVER = MCIERR_BASE + 10;
inline constexpr MCIERROR MCIERR_UNSUPPORTED_FUNCTION = MCIERR_BASE + 18;
inline constexpr MCIERROR MCIERR_FILE_NOT_FOUND = MCIERR_BASE + 19;
inline constexpr MCIERROR MCIERR_DEVICE_NOT_READY = MCIERR_BASE + 20;
inline constexpr MCIERROR MCIERR_OUTOFRANGE = MCIERR_BASE + 26;
inline constexpr MCIERROR MCIERR_MISSING_PARAMETER = MCIERR_BASE + 31;
inline constexpr MCIERROR MCIERR_DEVICE_TYPE_REQUIRED = MCIERR_BASE + 32;
inline constexpr MCIERROR MCIERR_BAD_TIME_FORMAT = MCIERR_BASE + 37;
inline constexpr MCIERROR MCIERR_FLAGS_NOT_COMPATIBLE = MCIERR_BASE + 40;
inline constexpr MCIERROR MCIERR_FILE_READ = MCIERR_BASE + 50;
inline constexpr MCIERROR MCIERR_INVALID_FILE = MCIERR_BASE + 52;
inline constexpr MCIERROR MCIERR_NO_WINDOW = MCIERR_BASE + 90;
inline constexpr MCIERROR MCIERR_NO_AUDIO_OUTPUT = MCIERR_BASE + 110;
inline constexpr MCIERROR MCIERR_NO_VIDEO_OUTPUT = MCIERR_BASE + 111;

// ---- device types -------------------------------------------------------
// The device type names that MCI_OPEN_TYPE takes (compared without regard to
// letter case), in the order of the sound player's device types after its
// automatic choice. Media types play files; hardware types drive equipment
// this system has no driver for (opening one fails with
// MCIERR_CANNOT_LOAD_DRIVER).
enum class TMciDeviceKind { Media, Hardware };

struct TMciDeviceType {
    const char* Name;
    TMciDeviceKind Kind;
};

inline constexpr TMciDeviceType MciDeviceTypes[] = {
    {"AVIVideo", TMciDeviceKind::Media},     {"CDAudio", TMciDeviceKind::Hardware},
    {"DAT", TMciDeviceKind::Hardware},       {"DigitalVideo", TMciDeviceKind::Media},
    {"MMMovie", TMciDeviceKind::Media},      {"Other", TMciDeviceKind::Media},
    {"Overlay", TMciDeviceKind::Hardware},   {"Scanner", TMciDeviceKind::Hardware},
    {"Sequencer", TMciDeviceKind::Media},    {"VCR", TMciDeviceKind::Hardware},
    {"Videodisc", TMciDeviceKind::Hardware}, {"WaveAudio", TMciDeviceKind::Media},
};

// ---- parameter blocks ---------------------------------------------------
struct MciOpenParms {
    uintptr_t Callback = 0;
    MCIDEVICEID DeviceID = 0; // out: the id of the new device
    QString DeviceType;       // with MCI_OPEN_TYPE: a device type name ("WaveAudio", ...)
    QString ElementName;      // with MCI_OPEN_ELEMENT: the media file
};

struct MciGenericParms {
    uintptr_t Callback = 0;
};

struct MciPlayParms {
    uintptr_t Callback = 0;
    uint32_t From = 0; // with MCI_FROM
    uint32_t To = 0;   // with MCI_TO
};

struct MciSeekParms {
    uintptr_t Callback = 0;
    uint32_t To = 0; // with MCI_TO
};

struct MciStatusParms {
    uintptr_t Callback = 0;
    uint32_t Item = 0;   // MCI_STATUS_ item
    uint32_t Return = 0; // out
};

struct MciGetDevCapsParms {
    uintptr_t Callback = 0;
    uint32_t Item = 0;   // MCI_GETDEVCAPS_ item
    uint32_t Return = 0; // out
};

struct MciSetParms {
    uintptr_t Callback = 0;
    uint32_t TimeFormat = 0; // with MCI_SET_TIME_FORMAT
};

struct MciWindowParms {
    uintptr_t Callback = 0;
    uintptr_t Window = 0; // with MCI_DGV_WINDOW_HWND: native window id, 0 for the default window
};

// ---- commands -----------------------------------------------------------
// Open waits until the media is ready to play or has failed (missing file,
// unplayable format, no audio output), whatever the flags say, so every such
// failure is the result of the open itself.
MCIERROR MciOpen(uint32_t Flags, MciOpenParms& Parms);
MCIERROR MciClose(MCIDEVICEID Device, uint32_t Flags, const MciGenericParms& Parms = {});
// Without MCI_WAIT playing starts and the call returns at once; with it the
// call returns when the media has played to its end or failed (at the latest
// half a minute after the end was due: MCIERR_HARDWARE).
MCIERROR MciPlay(MCIDEVICEID Device, uint32_t Flags, const MciPlayParms& Parms = {});
MCIERROR MciSeek(MCIDEVICEID Device, uint32_t Flags, const MciSeekParms& Parms = {});
MCIERROR MciStatus(MCIDEVICEID Device, uint32_t Flags, MciStatusParms& Parms);
MCIERROR MciGetDevCaps(MCIDEVICEID Device, uint32_t Flags, MciGetDevCapsParms& Parms);
MCIERROR MciSet(MCIDEVICEID Device, uint32_t Flags, const MciSetParms& Parms);
MCIERROR MciWindow(MCIDEVICEID Device, uint32_t Flags, const MciWindowParms& Parms);

// The text of an error code. Returns false (and clears Text) for a code that
// has no text.
bool MciGetErrorString(MCIERROR Error, QString& Text);

// ---- observing and redirecting (tests) ----------------------------------
enum class MciCommand { Open, Close, Play, Seek, Status, GetDevCaps, Set, Window };

struct MciCommandRecord {
    MciCommand Command;
    MCIDEVICEID Device; // for Open: the new device, 0 on failure
    uint32_t Flags;
    MCIERROR Result;
};

// Called after every command with what was sent and what it returned.
// Returns the previous observer; an empty one observes nothing.
using MciCommandObserver = std::function<void(const MciCommandRecord&)>;
MciCommandObserver MciSetCommandObserver(MciCommandObserver Observer);

// Collects the sound of the devices opened while it is installed, as 16-bit
// signed interleaved samples, at the pace of real playing. Filled from
// GStreamer's streaming threads; read from any thread.
class MciAudioCapture {
public:
    int SampleRate() const;
    int Channels() const;
    qsizetype FrameCount() const;
    QList<int16_t> Samples() const;
    // Number of devices whose media has reached its end while captured.
    int EndOfStreamCount() const;
    // Waits until EndOfStreamCount reaches Count; false on timeout.
    bool WaitForEndOfStream(int Count, int TimeoutMs) const;
    void Clear();

    // Called by the devices.
    void AppendSamples(const int16_t* Data, qsizetype SampleCount, int Rate, int ChannelCount);
    void MarkEndOfStream();

private:
    mutable QMutex FMutex;
    mutable QWaitCondition FChanged;
    QList<int16_t> FSamples;
    int FRate = 0;
    int FChannels = 0;
    int FEndOfStreams = 0;
};

// Where the sound of devices opened from now on goes: into Capture when one
// is set, else into the GStreamer sink that SinkDescription describes (as
// gst-launch would parse it), else to the system's default audio output.
void MciSetAudioCapture(std::shared_ptr<MciAudioCapture> Capture);
void MciSetAudioSink(const QByteArray& SinkDescription);

} // namespace platform
