#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>

#include "LineList.h"

// Texts of the monitor window that do not need a screen: charge amounts,
// elapsed times, the date and time texts of the logs, and the rule that keeps
// control bytes from the network out of every line the user sees.
namespace monitor {

// The one rule for control bytes in every line the user sees is the decoder's.
using ::EscapeControlBytes;

// Units x Factor hundredths as "I,FF Currency" with a decimal comma and no
// thousands separator. A product outside the 32-bit signed range raises
// EIntOverflow. A negative amount (only a hand-edited settings file makes one)
// is written with its minus sign in front: -5 hundredths give "-0,05".
QByteArray FormatCharge(int32_t Units, int32_t Factor, QByteArrayView Currency);

// The user's short date format and long time format (with seconds, without a
// time zone), as the logs and the caller list write them.
QString ShortDateText(const QDate& date);
QString LongTimeText(const QTime& time);

// The time between Start and Now written as a time of day with the long time
// format: a call longer than a day wraps to the time of day of its length.
QString ElapsedText(const QDateTime& Start, const QDateTime& Now);

// Text for a tooltip (or any place that guesses rich text), shown exactly as
// it is: Qt takes a tip for rich text whenever it looks like markup
// (Qt::mightBeRichText), and a number such as "<img src=...>" would be drawn,
// and its file opened, on hover. So every tip is handed over as rich text
// that is sure to be rich, with Text escaped inside it and its blanks and
// line ends kept.
QString PlainToolTip(const QString& Text);

// Splits the content of a text file into lines: CR, LF and CR LF each end a
// line; a last line without an end counts; an empty file has no lines.
QList<QByteArray> SplitTextLines(QByteArrayView content);

} // namespace monitor
