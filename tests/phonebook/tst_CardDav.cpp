// CardDAV against a real Radicale, started on a free loopback port with a
// password file and its storage in a temporary folder; cards are put with
// HTTP PUT. Skipped where radicale is not installed.

#include "CardDavClient.h"
#include "PhoneBooks.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using phonebook::TCardDavClient;
using phonebook::TPhoneBooks;

namespace {

// Runs the CardDAV client, alone and inside TPhoneBooks, against one Radicale process that all the
// tests share. The test acts as a second client of the same account: it puts, changes and deletes
// cards over plain HTTP, then waits for SyncFinished and compares the names the phone book side
// now gives. Address books made by one test stay on the server for the next, so the order of the
// tests matters. This password goes into both the server's user file and the client's password
// file.
const QByteArray Password = "S3cret-Radicale-Pw";

// The values go in unescaped, so callers must pass text without commas, semicolons, backslashes or
// line breaks, which have a meaning in vCard.
QByteArray Card(const QByteArray& Uid, const QByteArray& Name, const QByteArray& Number) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + Uid + "\r\nFN:" + Name +
           "\r\nTEL;TYPE=CELL:" + Number + "\r\nEND:VCARD\r\n";
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase before and
// cleanupTestCase after them. A skip in initTestCase skips the tests as well.
class TestCardDav : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void WrongPasswordReportedOnce();
    void ETagsWithoutSyncCollection();
    // Last: it stops the server.
    void DiscoverSyncAndCache();

private:
    void StartServer();
    void StopServer();
    // A request as the test's own client; the HTTP status.
    int Http(const QByteArray& Verb, const QString& Path, const QByteArray& Body = {},
             const QByteArray& ContentType = "text/vcard; charset=utf-8");
    void MakeAddressBook(const QString& Path);
    QString WritePasswordFile(const QByteArray& Text);
    // Usable only after StartServer has set FPort.
    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }

    // Holds the server's configuration, users and storage, and the password files. It is declared
    // before FServer so that it is destroyed after it: the folder goes only when the process no
    // longer uses it.
    QTemporaryDir FDir;
    QProcess FServer;
    QByteArray FServerOutput;
    int FPort = 0;
    QNetworkAccessManager FNetwork;
};

void TestCardDav::initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("radicale")).isEmpty())
        QSKIP("radicale is not installed (Debian package radicale)");
    QVERIFY(FDir.isValid());
    QFile users(FDir.filePath(QStringLiteral("users")));
    QVERIFY(users.open(QIODevice::WriteOnly));
    users.write("alice:" + Password + "\n");
    // Closed here so that the text is on disk before the server reads it; the same holds for the
    // configuration below.
    users.close();
    QFile config(FDir.filePath(QStringLiteral("config")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // Port 0 lets the system choose a free port, which StartServer then reads from the log. The
    // delay of 0 keeps refused logins from being held back, which the wrong-password test would
    // have to wait for. Both paths go into one arg call, so a percent sign in the first is not
    // taken for a place marker.
    config.write(QStringLiteral("[server]\nhosts = 127.0.0.1:0\n"
                                "[auth]\ntype = htpasswd\nhtpasswd_filename = %1\n"
                                "htpasswd_encryption = plain\ndelay = 0\n"
                                "[storage]\nfilesystem_folder = %2\n"
                                "[web]\ntype = none\n[logging]\nlevel = info\n")
                     .arg(users.fileName(), FDir.filePath(QStringLiteral("collections")))
                     .toUtf8());
    config.close();
    // Merged, so that readAll gets the log whichever of the two output channels it is written to.
    // This and the connection must be in place before the process starts.
    FServer.setProcessChannelMode(QProcess::MergedChannels);
    connect(&FServer, &QProcess::readyRead, this, [this] { FServerOutput += FServer.readAll(); });
    StartServer();
    MakeAddressBook(QStringLiteral("/alice/contacts/"));
}

void TestCardDav::cleanupTestCase() {
    StopServer();
}

void TestCardDav::StartServer() {
    // Emptied so that a port named by an earlier run cannot match.
    FServerOutput.clear();
    FServer.start(QStringLiteral("radicale"),
                  {QStringLiteral("--config"), FDir.filePath(QStringLiteral("config"))});
    QVERIFY(FServer.waitForStarted());
    // Radicale names the port it was given once it listens.
    static const QRegularExpression listening(
        QStringLiteral(R"(Listening on '?\[?127\.0\.0\.1\]?:(\d+))"));
    QTRY_VERIFY2_WITH_TIMEOUT(listening.match(QString::fromUtf8(FServerOutput)).hasMatch(),
                              FServerOutput.constData(), 30'000);
    FPort = listening.match(QString::fromUtf8(FServerOutput)).captured(1).toInt();
    QVERIFY(FPort > 0);
}

void TestCardDav::StopServer() {
    // Covers a server that never started as well as one that DiscoverSyncAndCache has already
    // stopped.
    if (FServer.state() == QProcess::NotRunning)
        return;
    FServer.terminate();
    // Asks politely first and kills only after 10 seconds, so the server can normally end by
    // itself.
    if (!FServer.waitForFinished(10'000)) {
        FServer.kill();
        FServer.waitForFinished();
    }
}

// Waits for the answer in a local event loop, so other signals are delivered meanwhile. Gives -1
// when nothing finishes within 30 seconds, and 0 when the request ends without an HTTP status,
// such as on a refused connection.
int TestCardDav::Http(const QByteArray& Verb, const QString& Path, const QByteArray& Body,
                      const QByteArray& ContentType) {
    QNetworkRequest request(QUrl(Base() + Path));
    request.setRawHeader("Authorization", "Basic " + ("alice:" + Password).toBase64());
    request.setHeader(QNetworkRequest::ContentTypeHeader, ContentType);
    QNetworkReply* reply = FNetwork.sendCustomRequest(request, Verb, Body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Checked first because a finished signal sent before the spy was attached would never be
    // seen.
    if (!reply->isFinished() && !finished.wait(30'000))
        return -1;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

// An extended MKCOL: the resource type names both collection and addressbook, since a plain
// collection would not be found as an address book. Path needs its closing slash, as card names
// are appended to it.
void TestCardDav::MakeAddressBook(const QString& Path) {
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<mkcol xmlns=\"DAV:\" xmlns:CR=\"urn:ietf:params:xml:ns:carddav\"><set><prop>"
        "<resourcetype><collection/><CR:addressbook/></resourcetype>"
        "<displayname>Contacts</displayname></prop></set></mkcol>";
    QCOMPARE(Http("MKCOL", Path, body, "application/xml"), 201);
}

QString TestCardDav::WritePasswordFile(const QByteArray& Text) {
    // Named by a hash of the text, so the right and the wrong password get separate files and do
    // not overwrite each other.
    const QString path = FDir.filePath(QStringLiteral("password-") + QString::number(qHash(Text)));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // Ends in a line break as an editor would leave it; the tests that log in pass only if the
    // client does not count it as part of the password.
    file.write(Text + "\n");
    return path;
}

// A refused password is told once, however often it is tried again; neither
// the error nor a debug line holds it.
void TestCardDav::WrongPasswordReportedOnce() {
    const QByteArray wrong = "Wr0ng-Pw-Never-Shown";
    QTemporaryDir data;
    TCardDavClient client({Base() + u"/"_qs, u"alice"_qs, WritePasswordFile(wrong),
                           data.filePath(QStringLiteral("cache.json"))});
    // A short first delay, so that several failed attempts fit into the wait below.
    client.SetFirstRetry(20);
    QStringList errors, lines;
    connect(&client, &TCardDavClient::ErrorReported, this,
            [&](const QString& Text) { errors.append(Text); });
    connect(&client, &TCardDavClient::DebugLine, this,
            [&](const QString& Text) { lines.append(Text); });
    QSignalSpy finished(&client, &TCardDavClient::SyncFinished);
    client.Start();
    // At least three, not exactly three, because the retries go on while the test waits. Three
    // failures against a single error are what show that repeats stay silent.
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 3, 30'000);
    for (const QList<QVariant>& args : finished)
        QCOMPARE(args.at(0).toBool(), false);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(u"401"_qs), qPrintable(errors.first()));
    for (const QString& text : errors + lines)
        QVERIFY2(!text.contains(QString::fromLatin1(wrong)), qPrintable(text));
    // A client that has never synchronised must leave no cache behind.
    QVERIFY(!QFile::exists(data.filePath(QStringLiteral("cache.json"))));
}

// The collection URL as given, synchronised by ETags: new, changed and
// deleted cards.
void TestCardDav::ETagsWithoutSyncCollection() {
    // This second address book stays on the server, and DiscoverSyncAndCache counts it among the
    // two it expects.
    MakeAddressBook(QStringLiteral("/alice/etags/"));
    QCOMPARE(Http("PUT", u"/alice/etags/c.vcf"_qs, Card("c", "Carla", "0301111111")), 201);
    QTemporaryDir data;
    TCardDavClient client({Base() + u"/alice/etags/"_qs, u"alice"_qs, WritePasswordFile(Password),
                           data.filePath(QStringLiteral("cache.json"))});
    client.SetUseSyncCollection(false);
    QSignalSpy finished(&client, &TCardDavClient::SyncFinished);
    auto names = [&] {
        QStringList shown;
        // A wrong number of collections is returned as text, such as "collections: 2", so the
        // comparison fails with the reason in view.
        if (client.Collections().size() != 1)
            return QStringList{u"collections: "_qs + QString::number(client.Collections().size())};
        for (const phonebook::TDavCard& card : client.Collections().first().Cards)
            shown.append(card.Name + u' ' + QString::fromUtf8(card.Numbers.value(0)));
        // Sorted so that the comparison does not depend on the order in which the client keeps its
        // cards.
        shown.sort();
        return shown;
    };
    client.Start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30'000);
    QCOMPARE(finished.last().at(0).toBool(), true);
    QCOMPARE(names(), QStringList{u"Carla 0301111111"_qs});

    // Replacing a card may be answered with 201 or 204; dividing by 100 gives 2 for both.
    QVERIFY(Http("PUT", u"/alice/etags/c.vcf"_qs, Card("c", "Carla Neu", "0301111111")) / 100 == 2);
    QCOMPARE(Http("PUT", u"/alice/etags/d.vcf"_qs, Card("d", "Dirk", "0302222222")), 201);
    client.SyncNow();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30'000);
    QCOMPARE(names(), (QStringList{u"Carla Neu 0301111111"_qs, u"Dirk 0302222222"_qs}));

    QVERIFY(Http("DELETE", u"/alice/etags/c.vcf"_qs) / 100 == 2);
    client.SyncNow();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 30'000);
    QCOMPARE(finished.last().at(0).toBool(), true);
    QCOMPARE(names(), QStringList{u"Dirk 0302222222"_qs});
}

// From the server's root to the address books (principal, home set), the
// first sync, a changed and a deleted card by sync-collection; then the
// server gone: the cache gives the names, the failure is told once.
void TestCardDav::DiscoverSyncAndCache() {
    QCOMPARE(Http("PUT", u"/alice/contacts/a.vcf"_qs, Card("a", "Anna", "+49 30 1234567")), 201);
    QCOMPARE(Http("PUT", u"/alice/contacts/b.vcf"_qs, Card("b", "Bert", "040 1111111")), 201);
    QTemporaryDir data;
    TPhonebookSettings settings;
    settings.Enabled = true;
    settings.Country = QStringLiteral("DE");
    settings.CardDavUrl = Base() + u"/"_qs;
    settings.CardDavUser = QStringLiteral("alice");
    settings.CardDavPasswordFile = WritePasswordFile(Password);
    QStringList lines, errors;
    auto books = std::make_unique<TPhoneBooks>(settings, QString(), data.path());
    books->SetOnDebugLine([&](const QString& Line) { lines.append(Line); });
    books->SetOnError([&](const QString& Text) { errors.append(Text); });
    books->Start();
    QVERIFY(books->CardDav());
    // Attached after Start, yet in time for the first sync, because the network answers arrive
    // only when the event loop runs.
    QSignalSpy finished(books->CardDav(), &TCardDavClient::SyncFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30'000);
    QCOMPARE(finished.last().at(0).toBool(), true);
    // Discovery found every address book of the user.
    QCOMPARE(books->CardDav()->Collections().size(), 2);
    // Stored as "+49 30 1234567" and asked for in national form; Bert below is the reverse, stored
    // as "040 1111111" and asked for with +49. Both match through the country DE.
    QCOMPARE(books->NameOf("0301234567"), QByteArray("Anna"));
    // Must follow Anna's look-up directly, as it reads the latest debug line, which names the
    // address book the hit came from.
    QVERIFY2(lines.last().endsWith(u"from CardDAV "_qs + Base() + u"/alice/contacts/"_qs),
             qPrintable(lines.last()));
    QCOMPARE(books->NameOf("+49401111111"), QByteArray("Bert"));

    QVERIFY(Http("PUT", u"/alice/contacts/a.vcf"_qs, Card("a", "Anna Neu", "+49 30 1234567")) /
                100 ==
            2);
    QVERIFY(Http("DELETE", u"/alice/contacts/b.vcf"_qs) / 100 == 2);
    books->CardDav()->SyncNow();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30'000);
    QCOMPARE(finished.last().at(0).toBool(), true);
    QCOMPARE(books->NameOf("0301234567"), QByteArray("Anna Neu"));
    // An unknown number gives an empty name, so the deleted card is really gone.
    QCOMPARE(books->NameOf("+49401111111"), QByteArray());

    // The cache: the user's alone, and without the password.
    const QString cache = data.filePath(TPhoneBooks::CacheFileName());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(cache).constData(), &info), 0);
    // The mask drops the file type bits: 0100600 becomes 0600, read and write for the owner only.
    QCOMPARE(info.st_mode & 0777, 0600u);
    QFile cacheFile(cache);
    QVERIFY(cacheFile.open(QIODevice::ReadOnly));
    QVERIFY(!cacheFile.readAll().contains(Password));
    // Also the starting point for the count after the restart, where errors must hold exactly one
    // entry.
    QCOMPARE(errors, QStringList());

    // The server gone: a new start names from the cache at once.
    StopServer();
    // The old object goes before the new one is made, so the two never work on the same cache file
    // at once.
    books.reset();
    books = std::make_unique<TPhoneBooks>(settings, QString(), data.path());
    books->SetOnError([&](const QString& Text) { errors.append(Text); });
    books->Start();
    // No event loop has been run by the test since Start and the server has ended, so this name
    // can only come from the cache.
    QCOMPARE(books->NameOf("0301234567"), QByteArray("Anna Neu"));
    books->CardDav()->SetFirstRetry(20);
    QSignalSpy failed(books->CardDav(), &TCardDavClient::SyncFinished);
    QTRY_VERIFY_WITH_TIMEOUT(failed.size() >= 2, 30'000);
    QCOMPARE(failed.first().at(0).toBool(), false);
    QCOMPARE(errors.size(), 1);
    // Failed syncs must leave the cached names in place.
    QCOMPARE(books->NameOf("0301234567"), QByteArray("Anna Neu"));
}

// Gives the tests a QCoreApplication, whose event loop the network and process classes need,
// without asking for a display.
QTEST_GUILESS_MAIN(TestCardDav)
#include "tst_CardDav.moc"
