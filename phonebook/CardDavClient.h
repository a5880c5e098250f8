#pragma once

// Address books on a CardDAV server (Nextcloud, Radicale and the like), kept
// as a copy in memory and in a cache file.
//
// How it lives: Start() reads the cache (names work at once, also offline),
// then synchronises: it finds the address books from the URL given (the
// collection itself, a principal, the server, or the server's
// /.well-known/carddav, RFC 6764 / RFC 6352), then brings each up to date
// with sync-collection (RFC 6578) where the server offers it, else by
// comparing ETags (PROPFIND depth 1) and fetching what changed with
// addressbook-multiget. One synchronisation at a time, all on the owner's
// thread through QNetworkAccessManager; after a good one the cache is
// written (mode 0600) and the next one follows after SyncInterval. A failing
// one is reported once (ErrorReported) until a synchronisation succeeds
// again, and tried again after a pause that doubles up to SyncInterval.
//
// The password is read from its file for each synchronisation and goes only
// into the Authorization header; it never reaches a debug line, an error
// text or the cache. Certificates are checked against the system's; a
// failed check is an error like any other. A password is never sent over
// plain http except to a loopback address.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace phonebook {

struct TDavCard {
    QByteArray ETag;
    QString Name;
    QList<QByteArray> Numbers;
};

struct TDavCollection {
    QString Url; // absolute URL of the collection
    QString DisplayName;
    QByteArray SyncToken;
    QHash<QString, TDavCard> Cards; // by absolute URL of the card
};

struct TCardDavSettings {
    QString Url;
    QString User;
    QString PasswordFile;
    QString CacheFile;
};

class TCardDavClient : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultSyncInterval = 15 * 60 * 1000;
    static constexpr int DefaultFirstRetry = 30 * 1000;
    // An answer larger than this is an error.
    static constexpr qint64 MaxReplySize = 64 * 1024 * 1024;
    static constexpr int MaxRedirects = 5;
    static constexpr int MultigetBatch = 100;

    TCardDavClient(TCardDavSettings Settings, QObject* AOwner = nullptr);
    ~TCardDavClient() override;

    // Reads the cache, then synchronises now and every SyncInterval.
    void Start();
    // A synchronisation now, unless one is running.
    void SyncNow();

    const QList<TDavCollection>& Collections() const { return FCollections; }
    bool Busy() const { return FBusy; }

    // For tests: shorter pauses, and the ETag road even where the server
    // offers sync-collection.
    void SetSyncInterval(int Milliseconds) { FSyncInterval = Milliseconds; }
    void SetFirstRetry(int Milliseconds) { FFirstRetry = Milliseconds; }
    void SetUseSyncCollection(bool Value) { FUseSyncCollection = Value; }

signals:
    // The collections or their cards changed (cache read, synchronisation).
    void Changed();
    // A synchronisation ended.
    void SyncFinished(bool Succeeded);
    // The first failure after a success (or at start); the text names the
    // server and the cause, never the password.
    void ErrorReported(const QString& Text);
    void DebugLine(const QString& Text);

private:
    struct TRequest;
    using TDone = std::function<void(int Status, const QByteArray& Body, const QUrl& Url)>;

    void Send(const QByteArray& Verb, const QUrl& Url, int Depth, const QByteArray& Body,
              TDone Done, int Redirects = 0);
    void Discover(const QUrl& Url, bool WellKnownTried);
    void FindHomeOfPrincipal(const QUrl& Principal);
    void ListHome(const QUrl& Home);
    void SetFoundCollections(QList<TDavCollection> Found);
    void SyncCollection(int Index);
    void SyncByToken(int Index, bool Retried);
    void SyncByETags(int Index);
    void Fetch(int Index, QStringList Hrefs, std::function<void()> Then);
    void Succeed();
    void Fail(const QString& Text);
    void ScheduleNext(int Milliseconds);
    void LoadCache();
    void SaveCache();

    TCardDavSettings FSettings;
    QNetworkAccessManager* FNetwork;
    QTimer* FTimer;
    QList<TDavCollection> FCollections;
    QByteArray FAuthorization;
    bool FBusy = false;
    bool FFailureReported = false;
    bool FUseSyncCollection = true;
    int FSyncInterval = DefaultSyncInterval;
    int FFirstRetry = DefaultFirstRetry;
    int FRetryDelay = 0;
    // Bumped by every synchronisation; answers of an older one are dropped.
    quint64 FRun = 0;
};

} // namespace phonebook
