// libFuzzer target: any byte string as a trace record. Besides the
// sanitizers' checks (no read outside the record, no undefined behaviour),
// it traps when a decoded block breaks the text rules: every line free of
// control bytes, exactly one empty line ending the block, the mirror and
// the list in step, the same record giving the same lines again, and at
// most one message-level event raised last.

#include "D3Access.h"

#include <cstddef>
#include <cstdint>

namespace {

class TCollector : public TLineSink {
public:
    void AddLine(QByteArrayView Line) override { Lines.append(Line.toByteArray()); }
    QList<QByteArray> Lines;
};

void Check(bool Condition) {
    if (!Condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray record(reinterpret_cast<const char*>(Data), qsizetype(Size));
    TD3Access decoder(nullptr);
    TCollector mirror;
    decoder.SetMirrorLines(&mirror);

    int messageEvents = 0;
    int eventsAfterMessageEvent = 0;
    const auto element = [&] { eventsAfterMessageEvent += messageEvents; };
    const auto message = [&] { ++messageEvents; };
    decoder.SetOnIncomingCall(
        [&](QObject* Sender, int32_t Cr, const QByteArray&, const QByteArray&) {
            Check(Sender == &decoder && Cr >= 0 && Cr <= 127);
            message();
        });
    decoder.SetOnOutgoingCall(
        [&](QObject*, int32_t, const QByteArray&, const QByteArray&) { message(); });
    decoder.SetOnConnect([&](QObject*, int32_t) { message(); });
    decoder.SetOnDisconnect([&](QObject*, int32_t, int32_t Cause) {
        Check(Cause >= 0 && Cause <= 127);
        message();
    });
    decoder.SetOnAOCDCharge([&](QObject*, int32_t, uint32_t) { element(); });
    decoder.SetOnAOCECharge([&](QObject*, int32_t, uint32_t) { element(); });
    decoder.SetOnTimeDate(
        [&](QObject*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) { element(); });

    decoder.DecodeD3Message(record);
    const qsizetype count = decoder.TraceLines().Count();
    Check(count >= 1 && mirror.Lines.size() == count);
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArrayView line = decoder.TraceLines().Line(i);
        Check(line == QByteArrayView(mirror.Lines[i]));
        Check(line.isEmpty() == (i == count - 1));
        for (const char c : line)
            Check(uint8_t(c) >= 0x20 && uint8_t(c) != 0x7F);
    }
    Check(messageEvents <= 1 && eventsAfterMessageEvent == 0);

    decoder.SetMirrorLines(nullptr);
    decoder.DecodeD3Message(record);
    Check(decoder.TraceLines().Count() == 2 * count);
    for (qsizetype i = 0; i < count; ++i)
        Check(decoder.TraceLines().Line(count + i) == decoder.TraceLines().Line(i));
    return 0;
}
