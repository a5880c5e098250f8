#include "MonitorText.h"

#include "Exception.h"

#include <QLocale>
#include <cstdlib>
#include <limits>

namespace monitor {

QByteArray FormatCharge(int32_t Units, int32_t Factor, QByteArrayView Currency) {
    const int64_t product = int64_t(Units) * int64_t(Factor);
    if (product > std::numeric_limits<int32_t>::max() ||
        product < std::numeric_limits<int32_t>::min())
        throw EIntOverflow();
    const bool negative = product < 0;
    QByteArray digits = QByteArray::number(static_cast<qlonglong>(negative ? -product : product));
    QByteArray result;
    if (negative)
        result.append('-');
    if (digits.size() < 2)
        result.append("0,0").append(digits);
    else if (digits.size() == 2)
        result.append("0,").append(digits);
    else
        result.append(digits.first(digits.size() - 2)).append(',').append(digits.last(2));
    result.append(' ').append(Currency);
    return result;
}

namespace {

// The locale's long time format carries a time zone ("t") that a clock
// reading of the logs does not show.
QString longTimeFormat() {
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    QString cleaned;
    bool inQuote = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\''))
            inQuote = !inQuote;
        if (!inQuote && c == QLatin1Char('t'))
            continue;
        cleaned.append(c);
    }
    return cleaned.trimmed();
}

} // namespace

QString ShortDateText(const QDate& date) {
    return QLocale().toString(date, QLocale::ShortFormat);
}

QString LongTimeText(const QTime& time) {
    const QString format = longTimeFormat();
    return QLocale().toString(time, format);
}

QString ElapsedText(const QDateTime& Start, const QDateTime& Now) {
    static constexpr int64_t msPerDay = 24LL * 60 * 60 * 1000;
    // A clock set back during the call gives a negative span; its amount is shown.
    const int64_t span = std::llabs(Start.msecsTo(Now)) % msPerDay;
    return LongTimeText(QTime::fromMSecsSinceStartOfDay(static_cast<int>(span)));
}

QString PlainToolTip(const QString& Text) {
    if (Text.isEmpty())
        return Text; // no tip at all
    return QStringLiteral("<p style='white-space:pre'>") + Text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

QList<QByteArray> SplitTextLines(QByteArrayView content) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    qsizetype i = 0;
    const qsizetype n = content.size();
    while (i < n) {
        const char c = content[i];
        if (c == '\r' || c == '\n') {
            lines.append(content.sliced(start, i - start).toByteArray());
            if (c == '\r' && i + 1 < n && content[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
        ++i;
    }
    if (start < n)
        lines.append(content.sliced(start).toByteArray());
    return lines;
}

} // namespace monitor
