/*
 * Finds the name for a number in the name table, the vCard files and the CardDAV books, each held
 * as a hash index from number to name. Reading a book works out the key of each stored number;
 * Lookup works out the key of the number asked for and tries the indexes in order until one
 * answers. File changes reach the vCard books through a watcher and a delay timer, CardDAV changes
 * through the client's signal, and the name table is checked at each look-up. Start must run
 * before the vCard and CardDAV books hold anything.
 */
#include "PhoneBooks.h"

#include "CardDavClient.h"
#include "IniFile.h"
#include "NumberToText.h"
#include "TextBytes.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <algorithm>
#include <thread>

namespace phonebook {

namespace {

// Files of a folder that are read as vCards.
const QStringList VCardFilters = {QStringLiteral("*.vcf"), QStringLiteral("*.vcard"),
                                  QStringLiteral("*.VCF")};

} // namespace

// Files each number under its canonical form, or as written where it has none. Numbers and
// Canonical must be of equal length, as Canonical.at(i) is read for each number.
void TBookIndex::Add(const QByteArray& Name, const QList<QByteArray>& Numbers,
                     const QList<QByteArray>& Canonical) {
    if (Name.isEmpty() || Numbers.isEmpty())
        return;
    // The position the name will get if it is appended below. When all its numbers are already
    // taken, nothing refers to this position and the next contact uses it.
    const auto index = qint32(FNames.size());
    bool used = false;
    for (qsizetype i = 0; i < Numbers.size(); ++i) {
        const QByteArray& canonical = Canonical.at(i);
        QHash<QByteArray, qint32>& table = canonical.isEmpty() ? FByWritten : FByCanonical;
        const QByteArray& key = canonical.isEmpty() ? Numbers.at(i) : canonical;
        // Also passes over a second spelling of the same number within one contact, since both
        // give the same key.
        if (key.isEmpty() || table.contains(key))
            continue;
        table.insert(key, index);
        used = true;
    }
    if (used)
        FNames.append(Name);
}

void TBookIndex::AddAll(const QList<TContact>& Contacts, const QString& Country,
                        const QString& AreaCode) {
    // libphonenumber's parse is the cost of reading a book; the threads share
    // the contacts out, each with forms of its own, and write only their part.
    QList<QList<QByteArray>> canonical(Contacts.size());
    // hardware_concurrency may return 0 when the count is not known; the clamp turns that into one
    // thread.
    const qsizetype threads =
        Contacts.size() < 2000
            ? 1
            : std::clamp<qsizetype>(qsizetype(std::thread::hardware_concurrency()), 1, 8);
    // Rounded up so that no contact is left over: 2001 contacts on 8 threads give (2001 + 7) / 8 =
    // 251 each, and the last thread takes the 244 from 1757 on.
    const qsizetype chunk = (Contacts.size() + threads - 1) / std::max<qsizetype>(threads, 1);
    auto work = [&](qsizetype from, qsizetype to) {
        const TNumberForms forms(Country, AreaCode);
        for (qsizetype i = from; i < to; ++i)
            for (const QByteArray& number : Contacts.at(i).Numbers)
                canonical[i].append(forms.Canonical(number));
    };
    std::vector<std::thread> workers;
    for (qsizetype t = 1; t < threads; ++t)
        workers.emplace_back(work, t * chunk, std::min(Contacts.size(), (t + 1) * chunk));
    // The calling thread does the first share itself, so one thread fewer is started than is
    // counted.
    work(0, std::min(Contacts.size(), chunk));
    for (std::thread& worker : workers)
        worker.join();
    // Added on one thread and in list order after all have joined: which contact keeps a shared
    // number does not depend on thread timing.
    for (qsizetype i = 0; i < Contacts.size(); ++i)
        Add(Contacts.at(i).Name.toLocal8Bit(), Contacts.at(i).Numbers, canonical.at(i));
}

// A number with a canonical form is not tried as written, because Add files such numbers by that
// form alone. The pointer leads into FNames and holds only until the index is next added to or
// destroyed.
const QByteArray* TBookIndex::Find(const QByteArray& Canonical, const QByteArray& Written) const {
    if (!Canonical.isEmpty()) {
        if (const auto it = FByCanonical.constFind(Canonical); it != FByCanonical.cend())
            return &FNames.at(*it);
        return nullptr;
    }
    if (const auto it = FByWritten.constFind(Written); it != FByWritten.cend())
        return &FNames.at(*it);
    return nullptr;
}

TPhoneBooks::TPhoneBooks(const TPhonebookSettings& Settings, QString SettingsFile,
                         QString DataFolder, QObject* AOwner)
    : QObject(AOwner), FSettings(Settings), FSettingsFile(std::move(SettingsFile)),
      FDataFolder(std::move(DataFolder)), FForms(Settings.EffectiveCountry(), Settings.AreaCode) {}

TPhoneBooks::~TPhoneBooks() = default;

// The watcher must exist before ReadVCardPaths, which uses it without a check. The client's
// signals are connected before it is started, so that nothing it reports while starting is lost.
void TPhoneBooks::Start() {
    FWatcher = new QFileSystemWatcher(this);
    FReread = new QTimer(this);
    FReread->setSingleShot(true);
    // Programs replace a file in several steps; read it once they are done.
    FReread->setInterval(200);
    connect(FReread, &QTimer::timeout, this, [this] {
        ReadVCardPaths();
        emit BooksChanged();
    });
    // Each further change starts the 200 ms anew, so a burst of changes leads to one reading after
    // the last of them.
    connect(FWatcher, &QFileSystemWatcher::fileChanged, FReread, qOverload<>(&QTimer::start));
    connect(FWatcher, &QFileSystemWatcher::directoryChanged, FReread, qOverload<>(&QTimer::start));
    ReadVCardPaths();
    RefreshNameTable();
    if (!FSettings.CardDavUrl.trimmed().isEmpty()) {
        TCardDavSettings dav{
            FSettings.CardDavUrl.trimmed(), FSettings.CardDavUser, FSettings.CardDavPasswordFile,
            FDataFolder.isEmpty() ? QString() : QDir(FDataFolder).filePath(CacheFileName())};
        FCardDav = new TCardDavClient(dav, this);
        connect(FCardDav, &TCardDavClient::Changed, this, [this] {
            TakeCardDav();
            emit BooksChanged();
        });
        connect(FCardDav, &TCardDavClient::DebugLine, this, &TPhoneBooks::Debug);
        connect(FCardDav, &TCardDavClient::ErrorReported, this, [this](const QString& Text) {
            if (FOnError)
                FOnError(Text);
        });
        FCardDav->Start();
    }
}

// Builds all vCard books anew and sets the watches again from the settings. QFileSystemWatcher
// drops a file that was removed or renamed over, so a replaced file would go unnoticed after its
// first change without this.
void TPhoneBooks::ReadVCardPaths() {
    FVCardBooks.clear();
    if (!FWatcher->files().isEmpty())
        FWatcher->removePaths(FWatcher->files());
    if (!FWatcher->directories().isEmpty())
        FWatcher->removePaths(FWatcher->directories());
    QStringList problems;
    for (const QString& path : FSettings.VCardPathList()) {
        const QFileInfo info(path);
        QStringList files;
        if (info.isDir()) {
            // Watching the folder reports files that are added or removed; the watch on each file
            // below reports changed contents.
            FWatcher->addPath(path);
            const QDir folder(path);
            for (const QString& name :
                 folder.entryList(VCardFilters, QDir::Files | QDir::Readable, QDir::Name))
                files.append(folder.filePath(name));
        } else {
            files.append(path);
        }
        for (const QString& file : files) {
            // A listed file that does not exist is not watched but is still read, so that the
            // failure to open it ends up among the problems.
            if (QFileInfo::exists(file))
                FWatcher->addPath(file);
            const TVCardResult read = ReadVCardFile(file);
            auto book = std::make_unique<TBookIndex>(QStringLiteral("vCard ") + file);
            // Region() is the country after TNumberForms' fallback, so stored numbers and numbers
            // asked for are worked out by the same rules.
            book->AddAll(read.Contacts, FForms.Region(), FSettings.AreaCode);
            Debug(tr("vCard %1: contacts read: %2").arg(file).arg(read.Contacts.size()));
            problems += read.Problems;
            FVCardBooks.push_back(std::move(book));
        }
    }
    // Each problem is told once, not at every reading of the file.
    for (const QString& problem : problems) {
        Debug(problem);
        if (!FReportedProblems.contains(problem)) {
            FReportedProblems.append(problem);
            if (FOnError)
                FOnError(QStringLiteral("vCard ") + problem);
        }
    }
}

void TPhoneBooks::TakeCardDav() {
    FCardDavBooks.clear();
    for (const TDavCollection& collection : FCardDav->Collections()) {
        auto book = std::make_unique<TBookIndex>(QStringLiteral("CardDAV ") + collection.Url);
        QList<TContact> contacts;
        for (const TDavCard& card : collection.Cards)
            contacts.append({card.Name, card.Numbers});
        book->AddAll(contacts, FForms.Region(), FSettings.AreaCode);
        FCardDavBooks.push_back(std::move(book));
    }
}

// Reads the name table again when the settings file's time or size differs from the last reading.
// A file that is gone counts as -1 for both and leaves an empty table until it is back.
void TPhoneBooks::RefreshNameTable() {
    if (FSettingsFile.isEmpty())
        return;
    const QFileInfo info(FSettingsFile);
    const qint64 stamp =
        info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1; // one stat per look-up
    const qint64 size = info.exists() ? info.size() : -1;
    if (FNameTable && stamp == FNameTableStamp && size == FNameTableSize)
        return;
    // Noted before the file is loaded: if it changes during the reading, the next look-up sees a
    // difference and reads again.
    FNameTableStamp = stamp;
    FNameTableSize = size;
    FNameTable = std::make_unique<TBookIndex>(tr("the name table"));
    if (stamp < 0)
        return;
    const TIniText text = TIniFile(FSettingsFile).Load();
    for (const TIniEntry& entry : text.Entries(NumberMappingSection)) {
        // A number stored as its own name (AutoAddUnknownNumbers) names no one.
        if (entry.Value.isEmpty() || entry.Value == entry.Key)
            continue;
        const QByteArray canonical = FForms.Canonical(entry.Key);
        if (!canonical.isEmpty())
            FNameTable->Add(entry.Value, {entry.Key}, {canonical});
    }
}

std::optional<TFoundName> TPhoneBooks::Lookup(const QByteArray& Number) {
    if (Number.isEmpty())
        return std::nullopt;
    RefreshNameTable();
    auto recent = FRecent.constFind(Number);
    if (recent == FRecent.cend()) {
        // The whole cache is dropped when full. Entries never go stale otherwise, because a
        // canonical form depends on FForms alone and not on the books.
        if (FRecent.size() >= MaxRecent)
            FRecent.clear();
        recent = FRecent.insert(Number, FForms.Canonical(Number));
    }
    const QByteArray canonical = *recent;
    // The name table was matched as written already; here only by canonical form.
    if (FNameTable && !canonical.isEmpty())
        if (const QByteArray* name = FNameTable->Find(canonical, Number))
            return TFoundName{*name, FNameTable->Origin()};
    // The order of this list is the precedence: vCard books before CardDAV books, each in the
    // order they were built.
    for (const auto* books : {&FVCardBooks, &FCardDavBooks})
        for (const auto& book : *books)
            if (const QByteArray* name = book->Find(canonical, Number))
                return TFoundName{*name, book->Origin()};
    return std::nullopt;
}

QByteArray TPhoneBooks::NameOf(const QByteArray& Number) {
    const std::optional<TFoundName> found = Lookup(Number);
    if (!found)
        return {};
    Debug(tr("Name for %1 from %2")
              .arg(QString::fromLocal8Bit(EscapeControlBytes(Number)), found->Origin));
    return found->Name;
}

// Counts contacts that brought at least one new number into their book; the name table is left
// out.
qsizetype TPhoneBooks::ContactCount() const {
    qsizetype count = 0;
    for (const auto* books : {&FVCardBooks, &FCardDavBooks})
        for (const auto& book : *books)
            count += book->Size();
    return count;
}

void TPhoneBooks::Debug(const QString& Line) {
    // The call core and the journal ask for the same number one after the
    // other; the screen shows it once.
    if (Line == FLastDebugLine)
        return;
    FLastDebugLine = Line;
    if (FOnDebugLine)
        FOnDebugLine(Line);
}

} // namespace phonebook
