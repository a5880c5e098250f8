#include "MCIPlayer.h"

#include <string_view>

using namespace platform;

// The platform's device type table lists the types after dtAutoSelect, in
// the order of TMPDeviceTypes.
static_assert(std::size(MciDeviceTypes) == dtWaveAudio &&
              std::string_view(MciDeviceTypes[dtAVIVideo - 1].Name) == "AVIVideo" &&
              std::string_view(MciDeviceTypes[dtWaveAudio - 1].Name) == "WaveAudio");

TMCIPlayer::TMCIPlayer(QObject* AOwner) : QObject(AOwner) {
    setObjectName(QStringLiteral("MCIPlayer"));
}

TMCIPlayer::~TMCIPlayer() {
    QObject::disconnect(FDisplayWatch);
    if (FDeviceID != 0) {
        MciGenericParms parms;
        MciClose(FDeviceID, MCI_WAIT, parms);
    }
}

QString TMCIPlayer::DeviceTypeName(TMPDeviceTypes Type) {
    if (Type == dtAutoSelect || Type > dtWaveAudio)
        return {};
    return QString::fromLatin1(MciDeviceTypes[Type - 1].Name);
}

QString TMCIPlayer::ErrorMessage(MCIERROR Error) {
    QString text;
    if (!MciGetErrorString(Error, text) || text.isEmpty())
        return QStringLiteral("Unknown error code");
    return text;
}

void TMCIPlayer::SetWait(bool Value) {
    FWaitValue = Value;
    FWaitPending = true;
}

uint32_t TMCIPlayer::TakeWaitFlags(bool DefaultWait) {
    bool wait = DefaultWait;
    if (FWaitPending) {
        wait = FWaitValue;
        FWaitPending = false;
    }
    return wait ? MCI_WAIT : 0;
}

void TMCIPlayer::CheckOpen() const {
    if (!FOpen)
        throw EMCIDeviceError(QStringLiteral("No MCI device open"));
}

void TMCIPlayer::Open() {
    if (FOpen)
        Close();

    MciOpenParms parms;
    uint32_t flags = TakeWaitFlags(true);
    if (!FFileName.isEmpty()) {
        flags |= MCI_OPEN_ELEMENT;
        parms.ElementName = FFileName;
    }
    if (FDeviceType != dtAutoSelect) {
        flags |= MCI_OPEN_TYPE;
        parms.DeviceType = DeviceTypeName(FDeviceType);
    }
    if (FShareable)
        flags |= MCI_OPEN_SHAREABLE;
    parms.Callback = 0;

    FError = MciOpen(flags, parms);
    if (FError != 0)
        throw EMCIDeviceError(ErrorMessage(FError));

    FOpen = true;
    FDeviceID = parms.DeviceID;

    MciGetDevCapsParms caps;
    caps.Item = MCI_GETDEVCAPS_HAS_VIDEO;
    FError = MciGetDevCaps(FDeviceID, MCI_WAIT | MCI_GETDEVCAPS_ITEM, caps);
    FHasVideo = FError == 0 && caps.Return != 0;
    if (FHasVideo && FDisplay)
        AttachDisplay();

    if (FDeviceType == dtCDAudio || FDeviceType == dtVideodisc) {
        MciSetParms set;
        set.TimeFormat = MCI_FORMAT_TMSF;
        FError = MciSet(FDeviceID, MCI_SET_TIME_FORMAT, set);
    }
}

void TMCIPlayer::Close() {
    if (FDeviceID == 0)
        return;
    MciGenericParms parms;
    FError = MciClose(FDeviceID, TakeWaitFlags(true), parms);
    if (FError == 0) {
        FOpen = false;
        FDeviceID = 0;
        FHasVideo = false;
    }
}

void TMCIPlayer::Play() {
    CheckOpen();
    if (FAutoRewind) {
        MciStatusParms position;
        position.Item = MCI_STATUS_POSITION;
        FError = MciStatus(FDeviceID, MCI_WAIT | MCI_STATUS_ITEM, position);
        MciStatusParms length;
        length.Item = MCI_STATUS_LENGTH;
        FError = MciStatus(FDeviceID, MCI_WAIT | MCI_STATUS_ITEM, length);
        if (position.Return == length.Return)
            Rewind();
    }
    MciPlayParms parms;
    parms.Callback = 0;
    FError = MciPlay(FDeviceID, TakeWaitFlags(false), parms);
}

void TMCIPlayer::Rewind() {
    CheckOpen();
    MciSeekParms parms;
    FError = MciSeek(FDeviceID, MCI_SEEK_TO_START | MCI_WAIT, parms);
}

void TMCIPlayer::Loaded() {
    if (FAutoOpen)
        Open();
}

void TMCIPlayer::SetDisplay(QWidget* Value) {
    if (Value == FDisplay)
        return;
    QObject::disconnect(FDisplayWatch);
    FDisplay = Value;
    if (!FOpen || !FHasVideo)
        return;
    if (FDisplay) {
        AttachDisplay();
    } else {
        // No control any more: the device shows its picture in its own window.
        MciWindowParms parms;
        parms.Window = 0;
        FError = MciWindow(FDeviceID, MCI_DGV_WINDOW_HWND | MCI_WAIT, parms);
    }
}

void TMCIPlayer::AttachDisplay() {
    MciWindowParms parms;
    parms.Window = uintptr_t(FDisplay->winId());
    FError = MciWindow(FDeviceID, MCI_DGV_WINDOW_HWND | MCI_WAIT, parms);
    if (FError != 0) {
        FDisplay = nullptr;
        return;
    }
    QObject::disconnect(FDisplayWatch);
    FDisplayWatch =
        connect(FDisplay.data(), &QObject::destroyed, this, &TMCIPlayer::DisplayDestroyed);
}

void TMCIPlayer::DisplayDestroyed() {
    if (FOpen && FHasVideo) {
        MciWindowParms parms;
        parms.Window = 0;
        FError = MciWindow(FDeviceID, MCI_DGV_WINDOW_HWND | MCI_WAIT, parms);
    }
    FDisplay = nullptr;
}
