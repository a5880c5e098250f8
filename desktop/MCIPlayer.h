#pragma once

// A non-visual player of media files through the media control interface
// (platform/Mci.h). The owner sets FileName, calls Open and Play; playing goes
// on in the background. One device at most is open at a time; it is closed by
// the next Open, by Close and by the destructor. The player is used from one
// thread; an owner that must never wait (the main window) hands its sounds to
// PlayInBackground instead.

#include "Exception.h"
#include "Mci.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

class TWorker;

class EMCIDeviceError : public Exception {
public:
    using Exception::Exception;
};

enum TMPDeviceTypes : uint8_t {
    dtAutoSelect,
    dtAVIVideo,
    dtCDAudio,
    dtDAT,
    dtDigitalVideo,
    dtMMMovie,
    dtOther,
    dtOverlay,
    dtScanner,
    dtSequencer,
    dtVCR,
    dtVideodisc,
    dtWaveAudio,
};

class TMCIPlayer : public QObject {
    Q_OBJECT
public:
    // Mci: the media control interface the commands go to (tests put a
    // recorder around the system's).
    explicit TMCIPlayer(QObject* AOwner, platform::IMci& Mci = platform::MciSystem());
    ~TMCIPlayer() override;

    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& Value) { FFileName = Value; }
    TMPDeviceTypes DeviceType() const { return FDeviceType; }
    void SetDeviceType(TMPDeviceTypes Value) { FDeviceType = Value; }
    bool Shareable() const { return FShareable; }
    void SetShareable(bool Value) { FShareable = Value; }
    bool AutoOpen() const { return FAutoOpen; }
    void SetAutoOpen(bool Value) { FAutoOpen = Value; }
    bool AutoRewind() const { return FAutoRewind; }
    void SetAutoRewind(bool Value) { FAutoRewind = Value; }
    // The control that would show the picture of a device with video. The
    // devices play sound only, so it is only stored.
    QWidget* Display() const { return FDisplay; }
    void SetDisplay(QWidget* Value) { FDisplay = Value; }

    // Write only: the waiting mode of the next Open, Close or Play, and of
    // that command only.
    void SetWait(bool Value);

    void Open();
    void Close();
    void Play();
    void Rewind();

    // Plays a sound for an owner that must never wait: "set FileName, Wait
    // False, Open, Play" on a player of its own on a thread of its own,
    // errors ignored. Returns at once; a sound asked for while the one
    // before is still being opened replaces any that is waiting its turn.
    // GStreamer is initialised on that thread at the first call.
    void PlayInBackground(const QString& FileName);

    // To be called by the owner once its properties are set (the end of
    // loading the form): opens the device when AutoOpen is set.
    void Loaded();

    // State, for the owner and for tests.
    bool IsOpen() const { return FOpen; }
    platform::MCIDEVICEID DeviceID() const { return FDeviceID; }
    platform::MCIERROR Error() const { return FError; }
    bool HasVideo() const { return FHasVideo; }

    // The device type name passed for a type; empty for dtAutoSelect.
    static QString DeviceTypeName(TMPDeviceTypes Type);
    // The message of the error raised for an error code.
    static QString ErrorMessage(platform::MCIERROR Error);

private:
    // Returns the flags for a command (adding MCI_WAIT by the pending Wait
    // setting or the command's default) and uses the pending setting up.
    uint32_t TakeWaitFlags(bool DefaultWait);
    void CheckOpen() const;

    class TBackground;
    // The thread of PlayInBackground.
    std::unique_ptr<TWorker> FBackgroundThread;

    QString FFileName;
    TMPDeviceTypes FDeviceType = dtAutoSelect;
    bool FShareable = false;
    bool FAutoOpen = false;
    bool FAutoRewind = true;
    QPointer<QWidget> FDisplay;
    platform::IMci& FMci;
    std::shared_ptr<TBackground> FBackground;

    bool FOpen = false;
    platform::MCIDEVICEID FDeviceID = 0;
    platform::MCIERROR FError = 0;
    bool FWaitValue = false;
    bool FWaitPending = false;
    bool FHasVideo = false;
};
