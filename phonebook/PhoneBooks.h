#pragma once

// Names for numbers from beyond the exact match of the name table: the name
// table's entries matched by their canonical (E.164) form, then the address
// books in their order (the vCard paths as listed, then the CardDAV address
// books as the server lists them). The first book that knows a number wins;
// a contact with several numbers is found by each.
//
// How it lives: every stored number's canonical form is worked out once,
// when its book is read, so that a look-up is one parse of the number asked
// for and a hash look-up per book. vCard files are read at Start() and again
// when they change (a file watcher); the CardDAV client brings its books in
// when it has synchronised. The name table is read again when the settings
// file has changed since it was last read. All on the owner's thread.

#include "NumberForms.h"
#include "PhonebookSettings.h"
#include "VCardReader.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QFileSystemWatcher;
class QTimer;

namespace phonebook {

class TCardDavClient;

struct TFoundName {
    QByteArray Name;
    // Where it came from, for the debug screen: "vCard /path/file.vcf",
    // "CardDAV https://...", "the name table".
    QString Origin;
};

// One address book's numbers: canonical forms, and the numbers that have
// none as written.
class TBookIndex {
public:
    explicit TBookIndex(QString Origin) : FOrigin(std::move(Origin)) {}
    // The first contact that has a number keeps it. Canonical holds the
    // numbers' canonical forms in the same order (empty where none).
    void Add(const QByteArray& Name, const QList<QByteArray>& Numbers,
             const QList<QByteArray>& Canonical);
    // Adds contacts, their canonical forms worked out on several threads.
    void AddAll(const QList<TContact>& Contacts, const QString& Country, const QString& AreaCode);
    const QByteArray* Find(const QByteArray& Canonical, const QByteArray& Written) const;
    const QString& Origin() const { return FOrigin; }
    qsizetype Size() const { return FNames.size(); }

private:
    QString FOrigin;
    QList<QByteArray> FNames;
    QHash<QByteArray, qint32> FByCanonical;
    QHash<QByteArray, qint32> FByWritten;
};

class TPhoneBooks : public QObject {
    Q_OBJECT
public:
    // SettingsFile: the settings file whose name table is matched by
    // canonical form; DataFolder: where the CardDAV cache is kept.
    TPhoneBooks(const TPhonebookSettings& Settings, QString SettingsFile, QString DataFolder,
                QObject* AOwner = nullptr);
    ~TPhoneBooks() override;

    // Reads the vCard files, watches them, starts the CardDAV client.
    void Start();

    // The name of Number from the name table's canonical forms or the
    // address books, or nothing. Number is asked as received.
    std::optional<TFoundName> Lookup(const QByteArray& Number);

    // Lookup for the name mapper: the name, or empty; a debug line says
    // where the name came from.
    QByteArray NameOf(const QByteArray& Number);

    using TLineSink = std::function<void(const QString& Line)>;
    void SetOnDebugLine(TLineSink Sink) { FOnDebugLine = std::move(Sink); }
    // Problems that the user is told of (a vCard file that cannot be read, a
    // CardDAV server that fails: once until it works again).
    void SetOnError(TLineSink Sink) { FOnError = std::move(Sink); }

    TCardDavClient* CardDav() const { return FCardDav; }
    const TNumberForms& Forms() const { return FForms; }
    // The number of contacts in all books (after Start, for figures).
    qsizetype ContactCount() const;

    static QString CacheFileName() { return QStringLiteral("carddav-cache.json"); }
    static constexpr qsizetype MaxRecent = 1024;

signals:
    // The books were read again (a file changed, a synchronisation ended).
    void BooksChanged();

private:
    void ReadVCardPaths();
    void RefreshNameTable();
    void TakeCardDav();
    void Debug(const QString& Line);

    TPhonebookSettings FSettings;
    QString FSettingsFile;
    QString FDataFolder;
    TNumberForms FForms;
    // The name table by canonical form, and the file state it was read at.
    std::unique_ptr<TBookIndex> FNameTable;
    qint64 FNameTableStamp = -1;
    qint64 FNameTableSize = -1;
    std::vector<std::unique_ptr<TBookIndex>> FVCardBooks;
    std::vector<std::unique_ptr<TBookIndex>> FCardDavBooks;
    QFileSystemWatcher* FWatcher = nullptr;
    QTimer* FReread = nullptr;
    TCardDavClient* FCardDav = nullptr;
    TLineSink FOnDebugLine;
    TLineSink FOnError;
    QString FLastDebugLine;
    // Canonical forms of numbers asked for lately: a call's number is asked
    // by the call core and the journal.
    QHash<QByteArray, QByteArray> FRecent;
    QStringList FReportedProblems;
};

} // namespace phonebook
