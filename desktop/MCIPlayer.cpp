#include "MCIPlayer.h"

#include "Worker.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

using namespace platform;

// The platform's device type table lists the types after dtAutoSelect, in
// the order of TMPDeviceTypes.
static_assert(std::size(MciDeviceTypes) == dtWaveAudio &&
              std::string_view(MciDeviceTypes[dtAVIVideo - 1].Name) == "AVIVideo" &&
              std::string_view(MciDeviceTypes[dtWaveAudio - 1].Name) == "WaveAudio");

namespace {

// How long the owner's end waits for the background thread to finish what it
// is doing; one stuck on a file that never answers goes to TWorker's keeper
// of stuck threads.
constexpr int BackgroundEndWaitMs = 2000;

} // namespace

// The thread of PlayInBackground and what it shares with its owner. The
// thread holds its own reference, so an owner that goes first leaves it
// nothing dangling.
class TMCIPlayer::TBackground {
public:
    std::mutex Mutex;
    std::condition_variable Changed;
    std::optional<QString> Next; // the sound waiting its turn
    bool Stop = false;

    static void Run(const std::shared_ptr<TBackground>& Self, IMci& Mci) {
        MciInitialize();
        {
            TMCIPlayer player(nullptr, Mci);
            std::unique_lock lock(Self->Mutex);
            for (;;) {
                Self->Changed.wait(lock, [&] { return Self->Stop || Self->Next; });
                if (Self->Stop)
                    break;
                const QString fileName = *std::exchange(Self->Next, std::nullopt);
                lock.unlock();
                try {
                    player.SetFileName(fileName);
                    player.SetWait(false);
                    player.Open();
                    player.Play();
                } catch (const std::exception&) {
                    // The owner ignores errors of sound playing.
                }
                lock.lock();
            }
        } // the player closes its device: a sound still playing stops
    }
};

TMCIPlayer::TMCIPlayer(QObject* AOwner, IMci& Mci) : QObject(AOwner), FMci(Mci) {
    setObjectName(QStringLiteral("MCIPlayer"));
}

TMCIPlayer::~TMCIPlayer() {
    if (FBackground) {
        {
            std::lock_guard lock(FBackground->Mutex);
            FBackground->Stop = true;
            FBackground->Next.reset();
            FBackground->Changed.notify_all();
        }
        (void)FBackgroundThread->Stop(BackgroundEndWaitMs);
    }
    if (FDeviceID != 0) {
        TMciGenericParms parms;
        FMci.Close(FDeviceID, MCI_WAIT, parms);
    }
}

void TMCIPlayer::PlayInBackground(const QString& FileName) {
    if (!FBackground) {
        FBackground = std::make_shared<TBackground>();
        FBackgroundThread = std::make_unique<TWorker>();
        FBackgroundThread->Start(
            [self = FBackground, &mci = FMci] { TBackground::Run(self, mci); });
    }
    std::lock_guard lock(FBackground->Mutex);
    FBackground->Next = FileName;
    FBackground->Changed.notify_all();
}

QString TMCIPlayer::DeviceTypeName(TMPDeviceTypes Type) {
    if (Type == dtAutoSelect || Type > dtWaveAudio)
        return {};
    // The table has no entry for dtAutoSelect, hence the shift by one: dtAVIVideo (1) reads entry
    // 0 and dtWaveAudio (12) reads entry 11.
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
    // A separate mark is needed because a pending False must differ from no setting at all, where
    // the command's own default applies.
    FWaitPending = true;
}

// For example, after SetWait(true) the next Play gets MCI_WAIT, and the Play after that gets 0
// again, its default.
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

    TMciOpenParms parms;
    uint32_t flags = TakeWaitFlags(true);
    if (!FFileName.isEmpty()) {
        // Each flag tells the interface that the matching field is filled in. With no file name
        // the device is opened by its type alone.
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

    FError = FMci.Open(flags, parms);
    if (FError != 0)
        throw EMCIDeviceError(ErrorMessage(FError));

    FOpen = true;
    FDeviceID = parms.DeviceID;

    TMciGetDevCapsParms caps;
    caps.Item = MCI_GETDEVCAPS_HAS_VIDEO;
    // A failed query does not fail Open: the device then just counts as having no video.
    FError = FMci.GetDevCaps(FDeviceID, MCI_WAIT | MCI_GETDEVCAPS_ITEM, caps);
    // Sound devices have no picture: Display has nothing to show.
    FHasVideo = FError == 0 && caps.Return != 0;

    if (FDeviceType == dtCDAudio || FDeviceType == dtVideodisc) {
        TMciSetParms set;
        // Makes these two device types count positions in tracks, minutes, seconds and frames.
        set.TimeFormat = MCI_FORMAT_TMSF;
        FError = FMci.Set(FDeviceID, MCI_SET_TIME_FORMAT, set);
    }
}

void TMCIPlayer::Close() {
    if (FDeviceID == 0)
        return;
    TMciGenericParms parms;
    FError = FMci.Close(FDeviceID, TakeWaitFlags(true), parms);
    // After a failed close the device still counts as open and keeps its ID, so a later Close or
    // the destructor tries again.
    if (FError == 0) {
        FOpen = false;
        FDeviceID = 0;
        FHasVideo = false;
    }
}

void TMCIPlayer::Play() {
    CheckOpen();
    if (FAutoRewind) {
        TMciStatusParms position;
        position.Item = MCI_STATUS_POSITION;
        FError = FMci.Status(FDeviceID, MCI_WAIT | MCI_STATUS_ITEM, position);
        TMciStatusParms length;
        length.Item = MCI_STATUS_LENGTH;
        FError = FMci.Status(FDeviceID, MCI_WAIT | MCI_STATUS_ITEM, length);
        // Position equal to length means the medium has played to its end, so it starts over.
        // Anywhere else, Play goes on from the current position.
        if (position.Return == length.Return)
            Rewind();
    }
    TMciPlayParms parms;
    parms.Callback = 0;
    FError = FMci.Play(FDeviceID, TakeWaitFlags(false), parms);
}

void TMCIPlayer::Rewind() {
    CheckOpen();
    TMciSeekParms parms;
    // Waits in any case, so that a Play that follows starts from the beginning, and leaves a
    // pending Wait setting for that Play.
    FError = FMci.Seek(FDeviceID, MCI_SEEK_TO_START | MCI_WAIT, parms);
}

void TMCIPlayer::Loaded() {
    if (FAutoOpen)
        Open();
}
