// Figures for a large address book: 100,000 contacts in one vCard file
// (mixed forms, a mobile and a landline each): the time to read them and
// work out every canonical form, the time of one look-up (a hit, a miss, an
// extension), and the resident memory before and after.
//
//   build/bin/bench_phonebook [contacts]

#include "PhoneBooks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Writes a vCard file of made-up contacts, loads it through TPhoneBooks and times look-ups against
// the result. The numbers follow from the contact's index, so the look-ups rebuild them in other
// spellings without keeping a list. Memory is read from the VmRSS line of /proc/self/status, just
// before the phone book is built and again once it has started; a reading that fails counts as -1.
long ResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Takes the number out of a line such as "VmRSS:   12345 kB": mid(6) drops the label, and the
    // first field after trimming is 12345.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

QByteArray Landline(int i) {
    return "030 " + QByteArray::number(2000000 + i);
}

QByteArray Mobile(int i) {
    return "+49 171 " + QByteArray::number(1000000 + i);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is no number makes atoi give 0, which is raised to 1; the look-ups take an index
    // modulo count, so it must not be zero.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100'000;
    QTemporaryDir dir;
    // The inner block closes the file, and so flushes it, before the phone book reads it.
    const QString file = dir.filePath(QStringLiteral("contacts.vcf"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        for (int i = 0; i < count; ++i)
            out.write("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Name" + QByteArray::number(i) +
                      ";Given;;;\r\nFN:Given Name" + QByteArray::number(i) +
                      "\r\nTEL;TYPE=CELL:" + Mobile(i) + "\r\nTEL;TYPE=HOME:" + Landline(i) +
                      "\r\nEMAIL:x" + QByteArray::number(i) + "@example.com\r\nEND:VCARD\r\n");
    }
    const long before = ResidentKiB();
    TPhonebookSettings settings;
    settings.Enabled = true;
    settings.Country = QStringLiteral("DE");
    settings.AreaCode = QStringLiteral("30");
    settings.VCardPaths = file;
    phonebook::TPhoneBooks books(settings, QString(), QString());
    QElapsedTimer timer;
    timer.start();
    books.Start();
    const double loadMs = double(timer.nsecsElapsed()) / 1e6;
    const long after = ResidentKiB();

    auto perLookup = [&](auto numberOf, int rounds) {
        int found = 0;
        QList<QByteArray> numbers;
        // Steps through the contacts out of file order: with 100,000 contacts, rounds 0, 1 and 13
        // ask for indices 0, 7919 and 2947. The list is filled before the timer starts, so
        // building strings is not measured.
        for (int i = 0; i < rounds; ++i)
            numbers.append(numberOf((i * 7919) % count));
        QElapsedTimer t;
        t.start();
        for (const QByteArray& number : numbers)
            found += books.Lookup(number).has_value();
        // Nanoseconds to microseconds per look-up: 20,000,000 ns over 20,000 rounds gives 1.00.
        return std::pair{double(t.nsecsElapsed()) / 1e3 / rounds, found};
    };
    const int rounds = 20'000;
    const auto [hit, hits] =
        perLookup([](int i) { return "0171" + QByteArray::number(1000000 + i); }, rounds);
    const auto [local, locals] =
        perLookup([](int i) { return QByteArray::number(2000000 + i); }, rounds);
    const auto [miss, misses] =
        perLookup([](int i) { return "0891" + QByteArray::number(1000000 + i); }, rounds);
    // Two-digit numbers from 10 to 89.
    const auto [ext, exts] =
        perLookup([](int i) { return QByteArray::number(10 + i % 80); }, rounds);

    std::printf("contacts:                 %d (%lld indexed, 2 numbers each)\n", count,
                static_cast<long long>(books.ContactCount()));
    std::printf("load (read + canonical):  %.1f ms\n", loadMs);
    std::printf("look-up, hit (0171...):   %.2f us  (%d/%d found)\n", hit, hits, rounds);
    std::printf("look-up, local (no area): %.2f us  (%d/%d found)\n", local, locals, rounds);
    std::printf("look-up, miss:            %.2f us  (%d found)\n", miss, misses);
    std::printf("look-up, extension:       %.2f us  (%d found)\n", ext, exts);
    std::printf("resident memory:          %ld KiB before, %ld KiB after (+%ld KiB)\n", before,
                after, after - before);
    return 0;
}
