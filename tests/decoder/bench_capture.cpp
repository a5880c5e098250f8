// Writes a pcap capture of the benchmark call mix for timing vigilon-decode
// against other decoders: every record of the mix as one LAPD I frame on
// SAPI 0 in the LINUX_LAPD format (link type 177), captured on the user side,
// 10 ms apart. Not a test: scripts/bench-decode.sh runs it.
//   bench_capture FRAMES FILE

#include "CallMix.h"
#include "CaptureWriter.h"

#include <QByteArray>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// A record (link level, direction, Q.931 message) as the frame that carries
// it. Pseudo-header: packet type 0 (received) for what the network sent, 4
// (sent) for ours; address type ARPHRD_LAPD (8445); address length 1, its
// octet zero: the capturing side is the user; protocol ETH_P_LAPD (0x0030).
// LAPD: SAPI 0 with the C/R bit of a command (1 from the network), TEI 64,
// an I frame's two control octets, then the message.
QByteArray Frame(const QByteArray& Record) {
    const bool fromNetwork = Record.at(1) == 1;
    QByteArray frame(16, '\0');
    frame[1] = fromNetwork ? 0 : 4;
    frame[2] = char(0x20);
    frame[3] = char(0xFD);
    frame[5] = 1;
    frame[15] = char(0x30);
    frame += char(fromNetwork ? 0x02 : 0x00);
    frame += QByteArray::fromHex("81 00 00");
    frame += Record.mid(2);
    return frame;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::atoll(argv[1]) <= 0) {
        std::fprintf(stderr, "Usage: bench_capture FRAMES FILE\n");
        return 2;
    }
    const qsizetype frames = std::atoll(argv[1]);
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(argv[2], "wb"), &std::fclose);
    if (!file) {
        std::fprintf(stderr, "bench_capture: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    QByteArray out;
    PutPcapHeader(out, 177);
    uint64_t microseconds = uint64_t(1773484200) * 1000000;
    bool written = true;
    ForEachCallMixRecord(frames, [&](const QByteArray& Record) {
        PutPcapPacket(out, microseconds, Frame(Record));
        microseconds += 10000;
        if (out.size() >= 1 << 20) {
            written = written && std::fwrite(out.constData(), 1, size_t(out.size()), file.get()) ==
                                     size_t(out.size());
            out.clear();
        }
    });
    written = written &&
              std::fwrite(out.constData(), 1, size_t(out.size()), file.get()) == size_t(out.size());
    if (!written || std::fflush(file.get()) != 0) {
        std::fprintf(stderr, "bench_capture: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    return 0;
}
