#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <functional>

// A realistic mix of trace records for the benchmarks: incoming and outgoing
// calls with their set-up, charge and clearing messages, as the monitor sees
// them on a busy line. The same Count always gives the same records.

// Hands the first Count records of the mix to OnRecord, one at a time.
void ForEachCallMixRecord(qsizetype Count, const std::function<void(const QByteArray&)>& OnRecord);

// The first Count records of the mix.
QList<QByteArray> CallMix(qsizetype Count);
