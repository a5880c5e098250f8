#pragma once

// A small media control interface in the manner of the classic MCI command
// set, built on GStreamer. A device is opened on a media file (its "element"),
// gets a 16-bit device id, and is then played, sought, queried and closed by
// that id. Every command returns a 32-bit error code, 0 for success; the codes
// and their texts are our own (see MciGetErrorString).
//
// Devices play sound only: a picture that a media file may hold is not
// decoded. Commands may come from any thread; one device is driven by one
// thread at a time. The sound goes to the system's default audio output.

#include <QString>
#include <cstdint>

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
inline constexpr MCIERROR MCIERR_NO_AUDIO_OUTPUT = MCIERR_BASE + 110;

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
struct TMciOpenParms {
    uintptr_t Callback = 0;
    MCIDEVICEID DeviceID = 0; // out: the id of the new device
    QString DeviceType;       // with MCI_OPEN_TYPE: a device type name ("WaveAudio", ...)
    QString ElementName;      // with MCI_OPEN_ELEMENT: the media file
};

struct TMciGenericParms {
    uintptr_t Callback = 0;
};

struct TMciPlayParms {
    uintptr_t Callback = 0;
    uint32_t From = 0; // with MCI_FROM
    uint32_t To = 0;   // with MCI_TO
};

struct TMciSeekParms {
    uintptr_t Callback = 0;
    uint32_t To = 0; // with MCI_TO
};

struct TMciStatusParms {
    uintptr_t Callback = 0;
    uint32_t Item = 0;   // MCI_STATUS_ item
    uint32_t Return = 0; // out
};

struct TMciGetDevCapsParms {
    uintptr_t Callback = 0;
    uint32_t Item = 0;   // MCI_GETDEVCAPS_ item
    uint32_t Return = 0; // out
};

struct TMciSetParms {
    uintptr_t Callback = 0;
    uint32_t TimeFormat = 0; // with MCI_SET_TIME_FORMAT
};

// ---- commands -----------------------------------------------------------
// Open waits until the media is ready to play or has failed (missing file,
// unplayable format, no audio output), whatever the flags say, so every such
// failure is the result of the open itself; but never longer than 15 s
// (MCIERR_DEVICE_NOT_READY): the file is read on a thread of the device's
// own, and one that never answers (a named pipe without a writer, a mount
// that hangs) is left behind there.
MCIERROR MciOpen(uint32_t Flags, TMciOpenParms& Parms);
MCIERROR MciClose(MCIDEVICEID Device, uint32_t Flags, const TMciGenericParms& Parms = {});
// Without MCI_WAIT playing starts and the call returns at once; with it the
// call returns when the media has played to its end or failed (at the latest
// half a minute after the end was due: MCIERR_HARDWARE).
MCIERROR MciPlay(MCIDEVICEID Device, uint32_t Flags, const TMciPlayParms& Parms = {});
MCIERROR MciSeek(MCIDEVICEID Device, uint32_t Flags, const TMciSeekParms& Parms = {});
MCIERROR MciStatus(MCIDEVICEID Device, uint32_t Flags, TMciStatusParms& Parms);
MCIERROR MciGetDevCaps(MCIDEVICEID Device, uint32_t Flags, TMciGetDevCapsParms& Parms);
MCIERROR MciSet(MCIDEVICEID Device, uint32_t Flags, const TMciSetParms& Parms);

// The text of an error code. Returns false (and clears Text) for a code that
// has no text.
bool MciGetErrorString(MCIERROR Error, QString& Text);

// ---- the commands as one interface ---------------------------------------
// For code that takes the media control interface as a parameter (the sound
// player); the system's is MciSystem().
class IMci {
public:
    virtual ~IMci() = default;
    virtual MCIERROR Open(uint32_t Flags, TMciOpenParms& Parms) = 0;
    virtual MCIERROR Close(MCIDEVICEID Device, uint32_t Flags, const TMciGenericParms& Parms) = 0;
    virtual MCIERROR Play(MCIDEVICEID Device, uint32_t Flags, const TMciPlayParms& Parms) = 0;
    virtual MCIERROR Seek(MCIDEVICEID Device, uint32_t Flags, const TMciSeekParms& Parms) = 0;
    virtual MCIERROR Status(MCIDEVICEID Device, uint32_t Flags, TMciStatusParms& Parms) = 0;
    virtual MCIERROR GetDevCaps(MCIDEVICEID Device, uint32_t Flags, TMciGetDevCapsParms& Parms) = 0;
    virtual MCIERROR Set(MCIDEVICEID Device, uint32_t Flags, const TMciSetParms& Parms) = 0;
};

// The commands above as an IMci; lives as long as the program.
IMci& MciSystem();

// Initialises GStreamer (once; later calls return at once). Opening a device
// does it too, on the thread that prepares the device; a program may call it
// early on a thread of its own so that the first sound does not wait for it.
bool MciInitialize();

} // namespace platform
