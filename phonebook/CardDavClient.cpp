/*
 * Keeps in-memory copies of a CardDAV server's address books up to date and stores them in a JSON
 * cache. A run is a chain of asynchronous requests: SyncNow checks the settings, Discover finds
 * the address books, SetFoundCollections carries over what is already held, and SyncCollection
 * walks the list by index. For each book, either the sync token or a comparison of ETags tells
 * which cards to get, and Fetch gets them in batches. Requests go through Send, whose handler
 * passes the answer to the next step. A run ends in Succeed or Fail, which clear FBusy and arm the
 * timer for the next one.
 */
#include "CardDavClient.h"

#include "AtomicFile.h"
#include "VCardReader.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTimer>
#include <QXmlStreamReader>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace phonebook {

namespace {

// Elements are matched by namespace URI and local name, so the prefixes a server picks do not
// matter.
constexpr auto DavNs = QLatin1StringView("DAV:");
constexpr auto CardNs = QLatin1StringView("urn:ietf:params:xml:ns:carddav");

// Must stay above the two bodies below: they are built from it during static initialisation, which
// follows the order of definition within a source file.
const QByteArray XmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// One body serves all the discovery steps. Each asks for everything that may show where the
// address books are, and uses the properties that were answered.
const QByteArray DiscoveryBody =
    XmlHead + "<d:propfind xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\">"
              "<d:prop><d:resourcetype/><d:displayname/><d:current-user-principal/>"
              "<card:addressbook-home-set/></d:prop></d:propfind>";

// Asks for resourcetype as well, so that SyncByETags can tell subcollections from cards.
const QByteArray ETagBody = XmlHead + "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/>"
                                      "<d:getetag/></d:prop></d:propfind>";

// One <response> of a multistatus, with the properties its propstats
// answered with 200.
struct TDavResponse {
    // As the server wrote it, often a bare path; KeyOf makes it absolute before it is compared or
    // stored.
    QString Href;
    int Status = 0; // the response's own status, 0 when it has none
    bool IsAddressBook = false;
    bool IsCollection = false;
    QString DisplayName;
    QString Principal;
    QString Home;
    QByteArray ETag;
    QByteArray AddressData;
    // Tells an address-data element that is empty from none at all, which AddressData alone cannot
    // show.
    bool HasAddressData = false;
};

// Valid means that a multistatus element was seen and the XML was read to its end without an
// error. SyncToken stays empty when the answer carries none.
struct TMultiStatus {
    bool Valid = false;
    QList<TDavResponse> Responses;
    QByteArray SyncToken;
};

// Gives 0 for a line with fewer than two words or whose second word is not a number; callers then
// treat it like any status that is not the one they look for.
int StatusOf(const QString& Line) {
    // "HTTP/1.1 200 OK"
    const QStringList parts = Line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

// Reads the body in one pass. The status of a propstat may come after its properties, so these are
// collected in found and merged into response only when the propstat closes and its status is
// known.
TMultiStatus ParseMultiStatus(const QByteArray& Body) {
    TMultiStatus result;
    QXmlStreamReader xml(Body);
    TDavResponse response;
    TDavResponse found; // what the propstat being read says
    int propStatus = 0;
    bool inResponse = false, inPropStat = false, inResourceType = false;
    QString hrefOwner; // the property whose <href> comes next
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView ns = xml.namespaceUri();
            const QStringView name = xml.name();
            if (ns == DavNs && name == u"multistatus") {
                result.Valid = true;
            } else if (ns == DavNs && name == u"response") {
                response = {};
                inResponse = true;
            } else if (ns == DavNs && name == u"propstat" && inResponse) {
                found = {};
                propStatus = 0;
                inPropStat = true;
            } else if (ns == DavNs && name == u"resourcetype") {
                inResourceType = true;
            } else if (inResourceType && ns == DavNs && name == u"collection") {
                found.IsCollection = true;
            } else if (inResourceType && ns == CardNs && name == u"addressbook") {
                found.IsAddressBook = true;
            } else if (ns == DavNs && name == u"current-user-principal") {
                hrefOwner = QStringLiteral("principal");
            } else if (ns == CardNs && name == u"addressbook-home-set") {
                hrefOwner = QStringLiteral("home");
            } else if (ns == DavNs && name == u"href") {
                // readElementText also consumes the closing tag, so the EndElement branch below
                // never sees an href. A child element inside the text is an XML error and makes
                // the whole answer invalid.
                const QString href = xml.readElementText().trimmed();
                // An href inside current-user-principal or addressbook-home-set belongs to that
                // property, and one directly under response names the resource. The first of each
                // kind wins.
                if (hrefOwner == u"principal" && found.Principal.isEmpty())
                    found.Principal = href;
                else if (hrefOwner == u"home" && found.Home.isEmpty())
                    found.Home = href;
                else if (inResponse && !inPropStat && response.Href.isEmpty())
                    response.Href = href;
            } else if (ns == DavNs && name == u"status") {
                // The same element name has two meanings: within a propstat it covers that group
                // of properties, outside it the whole response, as for a deleted card with 404.
                const int status = StatusOf(xml.readElementText());
                if (inPropStat)
                    propStatus = status;
                else if (inResponse)
                    response.Status = status;
            } else if (ns == DavNs && name == u"displayname" && inPropStat) {
                found.DisplayName = xml.readElementText().trimmed();
            } else if (ns == DavNs && name == u"getetag" && inPropStat) {
                found.ETag = xml.readElementText().trimmed().toUtf8();
            } else if (ns == CardNs && name == u"address-data" && inPropStat) {
                found.AddressData = xml.readElementText().toUtf8();
                found.HasAddressData = true;
            } else if (ns == DavNs && name == u"sync-token" && !inResponse) {
                // Only the token at the level of the multistatus counts, since it stands for the
                // state of the whole collection.
                result.SyncToken = xml.readElementText().trimmed().toUtf8();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            const QStringView ns = xml.namespaceUri();
            const QStringView name = xml.name();
            if (ns == DavNs && name == u"resourcetype") {
                inResourceType = false;
            } else if ((ns == DavNs && name == u"current-user-principal") ||
                       (ns == CardNs && name == u"addressbook-home-set")) {
                // Without this, a later href outside the property would still be taken for a
                // principal or a home.
                hrefOwner.clear();
            } else if (ns == DavNs && name == u"propstat") {
                inPropStat = false;
                // Servers list properties they do not have in a propstat with 404, usually as
                // empty elements. Those, and a propstat without a readable status, are dropped
                // here.
                if (propStatus == 200) {
                    response.IsAddressBook |= found.IsAddressBook;
                    response.IsCollection |= found.IsCollection;
                    // A response may hold several propstats with 200; an empty value in a later
                    // one does not erase what an earlier one gave.
                    auto take = [](auto& to, const auto& from) {
                        if (!from.isEmpty())
                            to = from;
                    };
                    take(response.DisplayName, found.DisplayName);
                    take(response.Principal, found.Principal);
                    take(response.Home, found.Home);
                    take(response.ETag, found.ETag);
                    if (found.HasAddressData) {
                        response.AddressData = found.AddressData;
                        response.HasAddressData = true;
                    }
                }
            } else if (ns == DavNs && name == u"response") {
                inResponse = false;
                result.Responses.append(response);
            }
        }
    }
    // Responses read before the error stay in the result. SyncByToken, SyncByETags and Fetch test
    // Valid before they touch the cards, because a list cut short would look like deletions.
    if (xml.hasError())
        result.Valid = false;
    return result;
}

// For texts shown to people: a user name or password within the URL is left out.
QString Shown(const QUrl& Url) {
    return Url.toDisplayString(QUrl::RemoveUserInfo);
}

// The key of a card or collection: its absolute URL.
QString KeyOf(const QUrl& Base, const QString& Href) {
    // Base must be the URL that answered, after redirections. With a base path of /dav/book/, both
    // "a.vcf" and "/dav/book/a.vcf" give the same key. Cards are looked up by this exact string,
    // so each place that makes a key has to use this function.
    return Base.resolved(QUrl(Href))
        .adjusted(QUrl::NormalizePathSegments)
        .toString(QUrl::FullyEncoded);
}

// Ignores slashes at the end, because a server may list a collection as /dav/book while it was
// asked for /dav/book/. Other differences count, including upper and lower case.
bool SameResource(const QString& a, const QString& b) {
    auto trimmed = [](QString s) {
        while (s.endsWith(QLatin1Char('/')))
            s.chop(1);
        return s;
    };
    return trimmed(a) == trimmed(b);
}

// The HTML escapes for <, >, & and the double quote are also predefined in XML, so the result can
// stand as element text.
QByteArray Escaped(const QString& Text) {
    return Text.toHtmlEscaped().toUtf8();
}

// Accepts the name localhost or a numeric loopback address. Other names are not looked up: for
// them QHostAddress is null and the answer is false, even if they would resolve to this machine.
bool IsLoopback(const QUrl& Url) {
    const QString host = Url.host();
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

TCardDavClient::TCardDavClient(TCardDavSettings Settings, QObject* AOwner)
    : QObject(AOwner), FSettings(std::move(Settings)), FNetwork(new QNetworkAccessManager(this)),
      FTimer(new QTimer(this)) {
    // Single shot, because each run arms the timer itself when it ends; the pause is thus counted
    // from the end of a run and can differ after a failure.
    FTimer->setSingleShot(true);
    connect(FTimer, &QTimer::timeout, this, &TCardDavClient::SyncNow);
}

TCardDavClient::~TCardDavClient() = default;

// Connect the signals before calling this: Changed for the cache, and the failure of a bad
// setting, are emitted before it returns. Do not call it while a run is under way, since LoadCache
// replaces FCollections and the steps of a run hold indexes into it.
void TCardDavClient::Start() {
    LoadCache();
    if (!FCollections.isEmpty())
        emit Changed();
    SyncNow();
}

// Checks the settings and prepares the Authorization header before anything is sent. Once FBusy is
// set, each path has to end in Succeed or Fail; otherwise it stays true, no timer is armed and
// later calls return at once.
void TCardDavClient::SyncNow() {
    if (FBusy)
        return;
    FBusy = true;
    ++FRun;
    // A call from outside can come during the pause between runs; the end of this run arms the
    // timer anew.
    FTimer->stop();
    QUrl url(FSettings.Url.trimmed());
    // A password written into the URL is never used: it would end up in texts.
    url.setUserInfo(QString());
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http")) {
        Fail(tr("the CardDAV URL %1 is not an http or https address").arg(Shown(url)));
        return;
    }
    // Built afresh for each run, so a changed password file takes effect at the next one. Without
    // a user it stays empty and Send adds no header.
    FAuthorization.clear();
    if (!FSettings.User.isEmpty()) {
        QFile file(FSettings.PasswordFile);
        if (FSettings.PasswordFile.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            Fail(tr("cannot read the CardDAV password file %1: %2")
                     .arg(FSettings.PasswordFile, file.errorString()));
            return;
        }
        // Only the first line counts, up to 4096 bytes. Line ends of both kinds are cut off, but
        // spaces are kept as part of the password.
        QByteArray password = file.readLine(4096);
        while (password.endsWith('\n') || password.endsWith('\r'))
            password.chop(1);
        // Reached only with a user set; without one, plain http to another host is accepted.
        if (url.scheme() == u"http" && !IsLoopback(url)) {
            Fail(tr("a password is not sent over plain http to %1; use https").arg(Shown(url)));
            return;
        }
        FAuthorization = "Basic " + (FSettings.User.toUtf8() + ':' + password).toBase64();
    }
    emit DebugLine(tr("CardDAV: synchronising with %1").arg(Shown(url)));
    Discover(url, false);
}

// Sends one request and calls Done with the status, the body and the URL that finally answered,
// against which relative hrefs must be resolved. No answer, HTTP 401, too many redirections or an
// oversized body end the run in Fail without calling Done. Other statuses, such as 404, do reach
// Done, which has to judge them.
void TCardDavClient::Send(const QByteArray& Verb, const QUrl& Url, int Depth,
                          const QByteArray& Body, TDone Done, int Redirects) {
    QNetworkRequest request(Url);
    // Redirections come back as ordinary answers to the handler below, which repeats the verb,
    // Depth and body at the new address and counts the steps.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/xml; charset=utf-8"));
    // 0 asks about the resource itself, 1 also about its direct members.
    request.setRawHeader("Depth", QByteArray::number(Depth));
    if (!FAuthorization.isEmpty())
        request.setRawHeader("Authorization", FAuthorization);
    // Ends a request on which no data has moved for 60 seconds, so a silent server cannot hold
    // FBusy for good.
    request.setTransferTimeout(60'000);
    QNetworkReply* reply = FNetwork->sendCustomRequest(request, Verb, Body);
    // Watches the size while data arrive, so a huge answer is stopped on the way and not only
    // after it has been received whole.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > MaxReplySize)
            reply->abort();
    });
    // Takes the run number by value when the request is sent. With this as the context object, the
    // handler is not called once the client is destroyed.
    connect(
        reply, &QNetworkReply::finished, this,
        [this, reply, Verb, Url, Depth, Body, Done = std::move(Done), Redirects, run = FRun] {
            reply->deleteLater();
            // The run this request belonged to has ended; going on would change collections that a
            // newer run may be working on.
            if (run != FRun)
                return;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
                // Location may be relative. Without the header the target is Url itself, and the
                // repeated requests end at the limit. With MaxRedirects at 5, five redirections
                // are followed and the sixth fails.
                const QUrl target =
                    Url.resolved(reply->header(QNetworkRequest::LocationHeader).toUrl());
                if (Redirects >= MaxRedirects || !target.isValid()) {
                    Fail(tr("too many redirections from %1").arg(Shown(Url)));
                } else if (Url.scheme() == u"https" && target.scheme() != u"https") {
                    Fail(tr("%1 redirects to %2, which is not https")
                             .arg(Shown(Url), Shown(target)));
                } else {
                    Send(Verb, target, Depth, Body, Done, Redirects + 1);
                }
                return;
            }
            // No HTTP answer arrived at all, for example after a failed name lookup, connection or
            // certificate check; only Qt's error text tells the cause.
            if (status == 0) {
                Fail(Shown(Url) + QStringLiteral(": ") + reply->errorString());
                return;
            }
            if (status == 401) {
                Fail(tr("%1 refused user %2 (HTTP 401): check the user and the "
                        "password file")
                         .arg(Shown(Url), FSettings.User));
                return;
            }
            const QByteArray body = reply->readAll();
            if (body.size() > MaxReplySize) {
                Fail(tr("%1: the answer is too large").arg(Shown(Url)));
                return;
            }
            Done(status, body, Url);
        });
}

// Asks what the URL is and takes the shortest way on: an address book is used directly, a home is
// listed, a principal is asked for its home. If none of these fits, the well-known path is tried
// once; WellKnownTried keeps that from repeating.
void TCardDavClient::Discover(const QUrl& Url, bool WellKnownTried) {
    // Keeps the scheme, host and port of the URL first asked, not those of a redirection, and
    // replaces the path and the query.
    auto wellKnown = [Url] {
        QUrl url = Url;
        url.setPath(QStringLiteral("/.well-known/carddav"));
        url.setQuery(QString());
        url.setFragment(QString());
        return url;
    };
    Send("PROPFIND", Url, 0, DiscoveryBody,
         [this, WellKnownTried, wellKnown](int status, const QByteArray& body, const QUrl& url) {
             const TMultiStatus answer = status == 207 ? ParseMultiStatus(body) : TMultiStatus{};
             if (answer.Valid && !answer.Responses.isEmpty()) {
                 const TDavResponse& r = answer.Responses.first();
                 if (r.IsAddressBook) {
                     TDavCollection collection;
                     // Without an href, the path of the URL that answered stands in, as Depth 0
                     // asked about that resource alone.
                     collection.Url = KeyOf(url, r.Href.isEmpty() ? url.path() : r.Href);
                     collection.DisplayName = r.DisplayName;
                     SetFoundCollections({collection});
                     return;
                 }
                 if (!r.Home.isEmpty())
                     return ListHome(url.resolved(QUrl(r.Home)));
                 if (!r.Principal.isEmpty())
                     return FindHomeOfPrincipal(url.resolved(QUrl(r.Principal)));
             }
             if (!WellKnownTried)
                 return Discover(wellKnown(), true);
             if (status == 207)
                 Fail(tr("no address book found at %1").arg(Shown(url)));
             else
                 Fail(tr("%1 answered HTTP %2").arg(Shown(url)).arg(status));
         });
}

// Second step of discovery, for a server that named only the principal. The first response with a
// home decides, and ListHome goes on from there.
void TCardDavClient::FindHomeOfPrincipal(const QUrl& Principal) {
    Send("PROPFIND", Principal, 0, DiscoveryBody,
         [this](int status, const QByteArray& body, const QUrl& url) {
             const TMultiStatus answer = status == 207 ? ParseMultiStatus(body) : TMultiStatus{};
             for (const TDavResponse& r : answer.Responses)
                 if (!r.Home.isEmpty())
                     return ListHome(url.resolved(QUrl(r.Home)));
             Fail(tr("the principal %1 names no address book home").arg(Shown(url)));
         });
}

// Depth 1 returns the home and its direct members. Only those marked as address books are kept, so
// calendars and plain folders drop out.
void TCardDavClient::ListHome(const QUrl& Home) {
    Send("PROPFIND", Home, 1, DiscoveryBody,
         [this](int status, const QByteArray& body, const QUrl& url) {
             const TMultiStatus answer = status == 207 ? ParseMultiStatus(body) : TMultiStatus{};
             QList<TDavCollection> found;
             for (const TDavResponse& r : answer.Responses) {
                 if (!r.IsAddressBook)
                     continue;
                 TDavCollection collection;
                 collection.Url = KeyOf(url, r.Href);
                 collection.DisplayName = r.DisplayName;
                 found.append(collection);
             }
             // Failing before SetFoundCollections leaves the collections held so far in place, so
             // names stay available.
             if (found.isEmpty()) {
                 Fail(status == 207 ? tr("no address book in %1").arg(Shown(url))
                                    : tr("%1 answered HTTP %2").arg(Shown(url)).arg(status));
                 return;
             }
             SetFoundCollections(found);
         });
}

// Replaces the list with what the server now offers; books no longer found go, together with their
// cards. Token and cards must be carried over as a pair: a token without its cards would bring
// only later changes, and the older cards would never be fetched.
void TCardDavClient::SetFoundCollections(QList<TDavCollection> Found) {
    for (TDavCollection& collection : Found)
        for (const TDavCollection& known : FCollections)
            if (SameResource(known.Url, collection.Url)) {
                collection.SyncToken = known.SyncToken;
                collection.Cards = known.Cards;
                if (collection.DisplayName.isEmpty())
                    collection.DisplayName = known.DisplayName;
            }
    FCollections = std::move(Found);
    SyncCollection(0);
}

// Called again with Index + 1 when a book is done; an index past the end finishes the run. A
// failure in one book ends the run before the following ones, and the cache is then not written.
void TCardDavClient::SyncCollection(int Index) {
    if (Index >= FCollections.size())
        return Succeed();
    if (FUseSyncCollection)
        SyncByToken(Index, false);
    else
        SyncByETags(Index);
}

// Asks for changes since the stored token, or for the full list when the token is empty. The
// answer brings only ETags; the contents come through Fetch.
void TCardDavClient::SyncByToken(int Index, bool Retried) {
    const QUrl url(FCollections.at(Index).Url);
    const QByteArray token = FCollections.at(Index).SyncToken;
    const QByteArray body = XmlHead + "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>" +
                            Escaped(QString::fromUtf8(token)) +
                            "</d:sync-token><d:sync-level>1</d:sync-level>"
                            "<d:prop><d:getetag/></d:prop></d:sync-collection>";
    Send("REPORT", url, 0, body,
         [this, Index, Retried, token](int status, const QByteArray& reply, const QUrl& url) {
             const TMultiStatus answer = status == 207 ? ParseMultiStatus(reply) : TMultiStatus{};
             if (!answer.Valid) {
                 // A refused token is cleared and the full list is asked for once. For example,
                 // 403 with a token leads to a second request without one; if that gets 403 too,
                 // the branch below turns to ETags. A status of 500 or more fails the run and
                 // leaves the token for the next try.
                 if (!token.isEmpty() && !Retried && status != 207 && status < 500) {
                     // The token is no longer valid: from the start.
                     FCollections[Index].SyncToken.clear();
                     return SyncByToken(Index, true);
                 }
                 if (token.isEmpty() && status != 207 && status < 500) {
                     emit DebugLine(
                         tr("CardDAV: %1 offers no sync-collection (HTTP %2); comparing ETags")
                             .arg(Shown(url))
                             .arg(status));
                     return SyncByETags(Index);
                 }
                 return Fail(tr("%1: no valid answer to sync-collection (HTTP %2)")
                                 .arg(Shown(url))
                                 .arg(status));
             }
             TDavCollection& collection = FCollections[Index];
             QSet<QString> listed;
             QStringList toFetch;
             bool truncated = false;
             for (const TDavResponse& r : answer.Responses) {
                 const QString key = KeyOf(url, r.Href);
                 // The entry for the collection itself is no card. With status 507 it says that
                 // the server cut the list short and more follows.
                 if (SameResource(key, collection.Url)) {
                     truncated |= r.Status == 507;
                     continue;
                 }
                 // The card is gone from the server. With a token, deletions are reported only
                 // this way.
                 if (r.Status == 404 || (r.ETag.isEmpty() && r.Status != 0)) {
                     collection.Cards.remove(key);
                     continue;
                 }
                 // Neither an ETag nor a status: nothing to compare. A full listing drops such a
                 // card below, because it is not in listed.
                 if (r.ETag.isEmpty())
                     continue;
                 listed.insert(key);
                 const auto known = collection.Cards.constFind(key);
                 // After a full listing this keeps the work small: of 500 cards listed with 3
                 // changed ETags, only those 3 are fetched.
                 if (known == collection.Cards.cend() || known->ETag != r.ETag)
                     toFetch.append(key);
             }
             // Only a listing without a token speaks for the whole book. With a token, a card that
             // is not named is simply unchanged and must stay.
             if (token.isEmpty())
                 collection.Cards.removeIf(
                     [&](const auto& card) { return !listed.contains(card.key()); });
             const QByteArray newToken = answer.SyncToken;
             Fetch(Index, toFetch, [this, Index, newToken, truncated] {
                 // Stored only after all the cards have arrived. If Fetch fails, the old token
                 // remains and the next run is told of the same changes again.
                 FCollections[Index].SyncToken = newToken;
                 // Goes on from the new token for the rest of a shortened list. Without a new
                 // token the same request would be repeated, so the next book follows instead.
                 if (truncated && !newToken.isEmpty())
                     SyncByToken(Index, false);
                 else
                     SyncCollection(Index + 1);
             });
         });
}

// Lists the whole book at each run and compares ETags with those held. An answer that is not valid
// fails before any card is removed.
void TCardDavClient::SyncByETags(int Index) {
    const QUrl url(FCollections.at(Index).Url);
    Send("PROPFIND", url, 1, ETagBody,
         [this, Index](int status, const QByteArray& reply, const QUrl& url) {
             const TMultiStatus answer = status == 207 ? ParseMultiStatus(reply) : TMultiStatus{};
             if (!answer.Valid)
                 return Fail(tr("%1 answered HTTP %2").arg(Shown(url)).arg(status));
             TDavCollection& collection = FCollections[Index];
             // The cards now come from a listing that no token describes, so a later run by token
             // starts with a full list.
             collection.SyncToken.clear();
             QSet<QString> listed;
             QStringList toFetch;
             for (const TDavResponse& r : answer.Responses) {
                 const QString key = KeyOf(url, r.Href);
                 // Skips the book itself, nested collections and entries without an ETag. As they
                 // are not put in listed, cards held under such keys are removed below.
                 if (SameResource(key, collection.Url) || r.IsCollection || r.ETag.isEmpty())
                     continue;
                 listed.insert(key);
                 const auto known = collection.Cards.constFind(key);
                 if (known == collection.Cards.cend() || known->ETag != r.ETag)
                     toFetch.append(key);
             }
             collection.Cards.removeIf(
                 [&](const auto& card) { return !listed.contains(card.key()); });
             Fetch(Index, toFetch, [this, Index] { SyncCollection(Index + 1); });
         });
}

// Gets the cards in batches of MultigetBatch, one request after the other, then calls Then. For
// 250 hrefs the requests carry 100, 100 and 50, and the fourth call finds the list empty. With
// nothing to fetch, Then runs at once, before Fetch returns.
void TCardDavClient::Fetch(int Index, QStringList Hrefs, std::function<void()> Then) {
    if (Hrefs.isEmpty())
        return Then();
    const QStringList batch = Hrefs.mid(0, MultigetBatch);
    Hrefs = Hrefs.mid(MultigetBatch);
    QByteArray body = XmlHead + "<card:addressbook-multiget xmlns:d=\"DAV:\" "
                                "xmlns:card=\"urn:ietf:params:xml:ns:carddav\">"
                                "<d:prop><d:getetag/><card:address-data/></d:prop>";
    // Sends just the encoded path, not the absolute URL used as the key; KeyOf turns the hrefs of
    // the answer back into keys. Escaping is still needed, as a path may contain &.
    for (const QString& href : batch)
        body += "<d:href>" + Escaped(QUrl(href).path(QUrl::FullyEncoded)) + "</d:href>";
    body += "</card:addressbook-multiget>";
    const QUrl url(FCollections.at(Index).Url);
    Send("REPORT", url, 1, body,
         [this, Index, Hrefs, Then = std::move(Then)](int status, const QByteArray& reply,
                                                      const QUrl& url) mutable {
             const TMultiStatus answer = status == 207 ? ParseMultiStatus(reply) : TMultiStatus{};
             if (!answer.Valid)
                 return Fail(tr("%1: no valid answer to addressbook-multiget (HTTP %2)")
                                 .arg(Shown(url))
                                 .arg(status));
             TDavCollection& collection = FCollections[Index];
             for (const TDavResponse& r : answer.Responses) {
                 const QString key = KeyOf(url, r.Href);
                 // Deleted on the server between the listing and this request.
                 if (r.Status == 404) {
                     collection.Cards.remove(key);
                     continue;
                 }
                 // The copy held before stays as it is.
                 if (!r.HasAddressData)
                     continue;
                 TDavCard card;
                 // Taken from the response that carries the data, so the two belong together even
                 // if the card changed after the listing. An empty ETag makes the card be fetched
                 // again when it is next listed.
                 card.ETag = r.ETag;
                 const TVCardResult read = ReadVCards(r.AddressData);
                 // Only the first contact of a card is used. A card without any is stored too,
                 // with its ETag and no name or numbers; otherwise each full listing would fetch
                 // it again.
                 if (!read.Contacts.isEmpty()) {
                     card.Name = read.Contacts.first().Name;
                     card.Numbers = read.Contacts.first().Numbers;
                 }
                 collection.Cards.insert(key, card);
             }
             Fetch(Index, Hrefs, std::move(Then));
         });
}

// Ends a good run. A cache that cannot be written is reported but does not make the run fail: the
// cards in memory are current, and SyncFinished still says true.
void TCardDavClient::Succeed() {
    FBusy = false;
    FRetryDelay = 0;
    QString problem;
    try {
        SaveCache();
    } catch (const std::exception&) {
        problem = tr("cannot write the CardDAV cache %1").arg(FSettings.CacheFile);
    }
    if (FFailureReported && problem.isEmpty())
        emit DebugLine(tr("CardDAV: the server answers again"));
    // After a cache problem the flag keeps its value, so the line about the server answering again
    // waits for a run that also writes the cache.
    FFailureReported = !problem.isEmpty() && FFailureReported;
    emit DebugLine(tr("CardDAV: address books up to date: %1").arg(FCollections.size()));
    ScheduleNext(FSyncInterval);
    emit Changed();
    if (!problem.isEmpty()) {
        emit DebugLine(QStringLiteral("CardDAV: ") + problem);
        emit ErrorReported(problem);
    }
    emit SyncFinished(true);
}

// Ends the run but not the calling function, which has to return right after it. Raising FRun
// makes Send's handler ignore any answer still to come.
void TCardDavClient::Fail(const QString& Text) {
    FBusy = false;
    ++FRun;
    emit DebugLine(QStringLiteral("CardDAV: ") + Text);
    // With the default times, the pauses are 30, 60, 120, 240 and 480 seconds, then 900, where
    // doubling would give 960. Succeed sets the delay back to 0.
    FRetryDelay = FRetryDelay == 0 ? FFirstRetry : std::min(FRetryDelay * 2, FSyncInterval);
    ScheduleNext(FRetryDelay);
    if (!FFailureReported) {
        FFailureReported = true;
        emit ErrorReported(QStringLiteral("CardDAV: ") + Text);
    }
    emit SyncFinished(false);
}

void TCardDavClient::ScheduleNext(int Milliseconds) {
    FTimer->start(Milliseconds);
}

// An unreadable or damaged cache is passed over in silence, as the next good run writes a new one.
// The keys read here must match those SaveCache writes.
void TCardDavClient::LoadCache() {
    if (FSettings.CacheFile.isEmpty())
        return;
    QFile file(FSettings.CacheFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Text that does not parse gives an empty object, whose url is then compared with the settings
    // like any other.
    const QJsonObject root = QJsonDocument::fromJson(file.read(MaxReplySize)).object();
    // A cache of another server or user is not used.
    if (root.value(u"url").toString() != FSettings.Url ||
        root.value(u"user").toString() != FSettings.User)
        return;
    FCollections.clear();
    for (const QJsonValue& c : root.value(u"collections").toArray()) {
        const QJsonObject o = c.toObject();
        TDavCollection collection;
        collection.Url = o.value(u"url").toString();
        collection.DisplayName = o.value(u"name").toString();
        collection.SyncToken = o.value(u"syncToken").toString().toUtf8();
        for (const QJsonValue& v : o.value(u"cards").toArray()) {
            const QJsonObject card = v.toObject();
            TDavCard entry;
            entry.ETag = card.value(u"etag").toString().toUtf8();
            entry.Name = card.value(u"name").toString();
            for (const QJsonValue& n : card.value(u"numbers").toArray())
                entry.Numbers.append(n.toString().toUtf8());
            collection.Cards.insert(card.value(u"href").toString(), entry);
        }
        if (!collection.Url.isEmpty())
            FCollections.append(collection);
    }
    emit DebugLine(tr("CardDAV: address books read from the cache: %1").arg(FCollections.size()));
}

// Throws std::runtime_error when any step fails; Succeed catches it and reports the cache file.
void TCardDavClient::SaveCache() {
    if (FSettings.CacheFile.isEmpty())
        return;
    QJsonArray collections;
    for (const TDavCollection& collection : FCollections) {
        QJsonArray cards;
        for (auto card = collection.Cards.cbegin(); card != collection.Cards.cend(); ++card) {
            QJsonArray numbers;
            for (const QByteArray& number : card->Numbers)
                numbers.append(QString::fromUtf8(number));
            cards.append(QJsonObject{{QStringLiteral("href"), card.key()},
                                     {QStringLiteral("etag"), QString::fromUtf8(card->ETag)},
                                     {QStringLiteral("name"), card->Name},
                                     {QStringLiteral("numbers"), numbers}});
        }
        collections.append(
            QJsonObject{{QStringLiteral("url"), collection.Url},
                        {QStringLiteral("name"), collection.DisplayName},
                        {QStringLiteral("syncToken"), QString::fromUtf8(collection.SyncToken)},
                        {QStringLiteral("cards"), cards}});
    }
    const QJsonObject root{{QStringLiteral("url"), FSettings.Url},
                           {QStringLiteral("user"), FSettings.User},
                           {QStringLiteral("collections"), collections}};
    // The file exists with mode 0600 before the first byte of names goes in;
    // the replacement keeps the mode.
    const QByteArray path = QFile::encodeName(FSettings.CacheFile);
    // Without O_TRUNC, opening leaves the contents of an existing cache as they are.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cache");
    // The mode given to open applies only to a file it creates; this also narrows one that was
    // already there.
    const bool modeSet = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    TAtomicFile file(FSettings.CacheFile);
    // The result of fchmod is acted on only here, after the descriptor is closed, and before any
    // name is written.
    if (!modeSet || !file.Open() ||
        !file.Write(QJsonDocument(root).toJson(QJsonDocument::Compact)) || !file.Commit())
        throw std::runtime_error("cache");
}

} // namespace phonebook
