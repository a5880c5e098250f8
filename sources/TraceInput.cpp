#include "TraceInput.h"

#include <pcap/pcap.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// The most one read asks for.
constexpr qsizetype ReadSize = 64 * 1024;

// ---------------------------------------------------------------------------
// Hexadecimal text

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArray Describe(char c) {
    const auto octet = uint8_t(c);
    if (octet > 0x20 && octet < 0x7F)
        return "'" + QByteArray(1, c) + "'";
    return "byte 0x" + QByteArray::number(octet, 16).toUpper().rightJustified(2, '0');
}

// Reads the text one byte at a time, so that a line of any length costs no
// memory beyond the record it holds. What a line means is decided on the
// line without its final CR and without leading and trailing blanks; a
// column counts from 1 at its first byte that is not a blank. Since a blank
// or a CR may turn out to be trailing only when the line ends, their
// verdict waits for what follows them.
class THexLineReader {
public:
    THexLineReader(const TOnRecord& OnRecord, const TOnProblem& OnProblem)
        : FOnRecord(OnRecord), FOnProblem(OnProblem) {
        FRecord.reserve(MaxRecordLength);
    }

    void Feed(QByteArrayView Bytes) {
        for (const char c : Bytes) {
            if (c == '\n') {
                EndLine();
            } else {
                FLineBegun = true;
                if (c == '\r') {
                    // Only the line's last byte is taken off as its end.
                    if (FPendingCr)
                        Take('\r');
                    FPendingCr = true;
                } else {
                    if (FPendingCr) {
                        FPendingCr = false;
                        Take('\r');
                    }
                    Take(c);
                }
            }
        }
    }

    // The end of the input ends a line begun without a line feed.
    void Finish() {
        if (FLineBegun)
            EndLine();
    }

private:
    enum class TPhase { Leading, Body, Skipped };

    // One byte of the line (a CR that is not its last byte included).
    void Take(char c) {
        if (FPhase == TPhase::Skipped)
            return;
        if (FPhase == TPhase::Leading) {
            if (IsBlank(c))
                return;
            if (c == '#') {
                FPhase = TPhase::Skipped; // a comment
                return;
            }
            FPhase = TPhase::Body;
        }
        const int64_t column = ++FColumn;
        if (IsBlank(c)) {
            if (FHigh >= 0 && FBlankAfterHalfByte == 0)
                FBlankAfterHalfByte = column;
            return;
        }
        if (FBlankAfterHalfByte != 0)
            return Fail("incomplete byte before column " + QByteArray::number(FBlankAfterHalfByte));
        const int digit = HexValue(c);
        if (digit < 0)
            return Fail("not a hexadecimal digit: " + Describe(c) + " at column " +
                        QByteArray::number(column));
        if (FHigh < 0) {
            FHigh = digit;
            return;
        }
        if (FCount < MaxRecordLength)
            FBytes[FCount] = char(FHigh * 16 + digit);
        ++FCount;
        FHigh = -1;
    }

    void Fail(const QByteArray& Reason) {
        FReason = Reason;
        FPhase = TPhase::Skipped;
    }

    void EndLine() {
        ++FLineNumber;
        if (!FReason.isEmpty()) {
            FOnProblem({TInputProblem::TWhere::Line, FLineNumber, FReason});
        } else if (FPhase == TPhase::Body) {
            if (FHigh >= 0) {
                FOnProblem({TInputProblem::TWhere::Line, FLineNumber,
                            "incomplete byte at the end of the line"});
            } else if (FCount > MaxRecordLength) {
                FOnProblem(
                    {TInputProblem::TWhere::Line, FLineNumber,
                     "record longer than 255 bytes (" + QByteArray::number(FCount) + " bytes)"});
            } else {
                FRecord.resize(qsizetype(FCount));
                if (FCount > 0)
                    std::memcpy(FRecord.data(), FBytes, size_t(FCount));
                FOnRecord(FRecord);
            }
        }
        FPhase = TPhase::Leading;
        FLineBegun = false;
        FPendingCr = false;
        FColumn = 0;
        FHigh = -1;
        FBlankAfterHalfByte = 0;
        FCount = 0;
        FReason.clear();
    }

    const TOnRecord& FOnRecord;
    const TOnProblem& FOnProblem;
    int64_t FLineNumber = 0;

    // The line read so far.
    TPhase FPhase = TPhase::Leading;
    bool FLineBegun = false;
    bool FPendingCr = false;
    int64_t FColumn = 0;
    int FHigh = -1;                    // first digit of a byte begun
    int64_t FBlankAfterHalfByte = 0;   // its column, an error if more follows
    int64_t FCount = 0;                // bytes of the line, kept or not
    char FBytes[MaxRecordLength] = {}; // the first MaxRecordLength of them
    QByteArray FReason;                // the line's first fault
    QByteArray FRecord;
};

// Whether Input starts with Prefix; reads only as far as it takes to tell.
bool StartsWith(TInputStream& Input, QByteArrayView Prefix) {
    for (;;) {
        const QByteArrayView buffered = Input.Buffered();
        const qsizetype n = std::min(buffered.size(), Prefix.size());
        if (buffered.first(n) != Prefix.first(n))
            return false;
        if (n == Prefix.size())
            return true;
        if (!Input.Fill())
            return false;
    }
}

void ReadHexText(TInputStream& Input, const TOnRecord& OnRecord, const TOnProblem& OnProblem) {
    // A UTF-8 byte order mark, as some editors write one, is not a record.
    if (StartsWith(Input, "\xEF\xBB\xBF"))
        Input.Consume(3);
    THexLineReader reader(OnRecord, OnProblem);
    do {
        const QByteArrayView bytes = Input.Buffered();
        Input.Consume(bytes.size());
        reader.Feed(bytes);
    } while (Input.Fill());
    if (Input.Error() == 0)
        reader.Finish();
}

// ---------------------------------------------------------------------------
// Captures

// LINKTYPE_LINUX_LAPD pseudo-header: packet type (2 octets: 0 received by
// the capturing side, 4 sent by it), address type (2), address length (2),
// address (8; its first octet is non-zero when the capturing side is the
// network), protocol (2).
constexpr int LinuxLapdHeaderLength = 16;
constexpr uint16_t PacketIncoming = 0;
constexpr uint16_t PacketOutgoing = 4;

// Q.921 LAPD frame: address octet 1 = SAPI (bits 8-3), C/R (bit 2), EA 0;
// address octet 2 = TEI (bits 8-2), EA 1; then the control field: I frame
// (bit 1 = 0, two octets) or UI frame (0x03, P bit 0x10), then the
// information field.
constexpr uint8_t SapiCallControl = 0;

struct TFrame {
    const uint8_t* Data;
    uint32_t Length;
};

bool IsCapture(TInputStream& Input) {
    static const char* const Magics[] = {
        "\xD4\xC3\xB2\xA1", "\xA1\xB2\xC3\xD4", // pcap, microseconds
        "\x4D\x3C\xB2\xA1", "\xA1\xB2\x3C\x4D", // pcap, nanoseconds
        "\x0A\x0D\x0D\x0A",                     // pcapng section header block
    };
    for (const char* magic : Magics)
        if (StartsWith(Input, QByteArrayView(magic, 4)))
            return true;
    return false;
}

// libpcap reads a capture from a stdio stream; this one reads the input,
// from the bytes already looked at on.
FILE* OpenAsStream(TInputStream& Input) {
    cookie_io_functions_t functions{};
    functions.read = [](void* Cookie, char* Data, size_t Size) -> ssize_t {
        return static_cast<TInputStream*>(Cookie)->Read(Data, qsizetype(Size));
    };
    return fopencookie(&Input, "rb", functions);
}

void ReadCapture(TInputStream& Input, const TOnRecord& OnRecord, const TOnProblem& OnProblem,
                 const std::function<void()>& OnCaptureOpened) {
    FILE* stream = OpenAsStream(Input);
    if (!stream) {
        OnProblem({TInputProblem::TWhere::Input, 0, "cannot read the capture"});
        return;
    }
    char error[PCAP_ERRBUF_SIZE] = {};
    // pcap_close closes the stream as well.
    std::unique_ptr<pcap_t, decltype(&pcap_close)> capture(pcap_fopen_offline(stream, error),
                                                           &pcap_close);
    if (!capture) {
        fclose(stream);
        if (Input.Error() == 0)
            OnProblem(
                {TInputProblem::TWhere::Input, 0, QByteArray("not a readable capture: ") + error});
        return;
    }
    const int linkType = pcap_datalink(capture.get());
    if (linkType != DLT_LINUX_LAPD && linkType != DLT_LAPD) {
        OnProblem({TInputProblem::TWhere::Input, 0,
                   "unsupported link type " + QByteArray::number(linkType) +
                       " (LINUX_LAPD 177 or LAPD 203 expected)"});
        return;
    }
    if (OnCaptureOpened)
        OnCaptureOpened();

    int64_t frameNumber = 0;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    QByteArray record;
    record.reserve(MaxRecordLength);
    for (;;) {
        const int result = pcap_next_ex(capture.get(), &header, &data);
        if (result == PCAP_ERROR_BREAK)
            break;
        if (result != 1) {
            if (Input.Error() == 0)
                OnProblem(
                    {TInputProblem::TWhere::Input, 0,
                     QByteArray("capture ends in a damaged frame: ") + pcap_geterr(capture.get())});
            break;
        }
        ++frameNumber;
        const auto problem = [&](const QByteArray& Reason) {
            OnProblem({TInputProblem::TWhere::Frame, frameNumber, Reason});
        };
        if (header->caplen < header->len) {
            problem("frame cut short in the capture (" + QByteArray::number(header->caplen) +
                    " of " + QByteArray::number(header->len) + " bytes)");
            continue;
        }

        TFrame frame{data, header->caplen};
        // Direction from the pseudo-header where it tells it, else from the
        // frame's C/R bit.
        std::optional<bool> fromNetwork;
        if (linkType == DLT_LINUX_LAPD) {
            if (frame.Length < LinuxLapdHeaderLength + 3u) {
                problem("too short for a LAPD frame");
                continue;
            }
            const uint16_t packetType = uint16_t(frame.Data[0] << 8 | frame.Data[1]);
            const bool weAreNetwork = frame.Data[6] != 0;
            if (packetType == PacketIncoming || packetType == PacketOutgoing)
                fromNetwork = (packetType == PacketOutgoing) == weAreNetwork;
            frame.Data += LinuxLapdHeaderLength;
            frame.Length -= LinuxLapdHeaderLength;
        } else if (frame.Length < 3) {
            problem("too short for a LAPD frame");
            continue;
        }

        const uint8_t address1 = frame.Data[0];
        const uint8_t address2 = frame.Data[1];
        if ((address1 & 0x01) != 0 || (address2 & 0x01) != 1) {
            problem("not a LAPD address field");
            continue;
        }
        const uint8_t control = frame.Data[2];
        uint32_t information;
        if ((control & 0x01) == 0)
            information = 4; // I frame
        else if ((control & 0xEF) == 0x03)
            information = 3; // UI frame
        else
            continue; // supervisory and other unnumbered frames carry no message
        if ((address1 >> 2) != SapiCallControl || frame.Length <= information)
            continue;
        if (!fromNetwork) {
            // I and UI frames are commands; a command's C/R bit is 1 when the
            // network sends it.
            fromNetwork = (address1 & 0x02) != 0;
        }

        const uint32_t messageLength = frame.Length - information;
        if (messageLength > MaxRecordLength - 2u) {
            problem("message longer than 253 bytes (" + QByteArray::number(messageLength) +
                    " bytes)");
            continue;
        }
        record.resize(2 + qsizetype(messageLength));
        record[0] = char(2); // link level: D3
        record[1] = char(*fromNetwork ? 1 : 2);
        std::memcpy(record.data() + 2, frame.Data + information, messageLength);
        OnRecord(record);
    }
}

} // namespace

// ---------------------------------------------------------------------------

TInputStream::TInputStream(int Fd, std::function<void()> BeforeWait)
    : FFd(Fd), FBeforeWait(std::move(BeforeWait)),
      FBuffer(std::make_unique_for_overwrite<char[]>(size_t(ReadSize))), FCapacity(ReadSize) {
    struct stat status {};
    FMayWait = fstat(Fd, &status) != 0 || !S_ISREG(status.st_mode);
}

TInputStream::TInputStream(TReadSome ReadSome)
    : FFd(-1), FReadSome(std::move(ReadSome)), FMayWait(false),
      FBuffer(std::make_unique_for_overwrite<char[]>(size_t(ReadSize))), FCapacity(ReadSize) {}

TInputStream::~TInputStream() = default;

bool TInputStream::Fill() {
    if (FAtEnd || FError != 0)
        return false;
    // Keep what is left at the front and read behind it. The readers consume
    // what they look at, so little is ever left.
    if (FStart > 0) {
        std::memmove(FBuffer.get(), FBuffer.get() + FStart, size_t(FEnd - FStart));
        FEnd -= FStart;
        FStart = 0;
    }
    if (FEnd == FCapacity)
        return true;
    if (FReadSome) {
        const qsizetype count = FReadSome(FBuffer.get() + FEnd, FCapacity - FEnd);
        if (count > 0) {
            FEnd += count;
            return true;
        }
        if (count == 0)
            FAtEnd = true;
        else
            FError = EIO;
        return false;
    }
    if (FMayWait && FBeforeWait) {
        pollfd ready{FFd, POLLIN, 0};
        if (poll(&ready, 1, 0) == 0)
            FBeforeWait();
    }
    for (;;) {
        const ssize_t count = ::read(FFd, FBuffer.get() + FEnd, size_t(FCapacity - FEnd));
        if (count > 0) {
            FEnd += count;
            return true;
        }
        if (count == 0) {
            FAtEnd = true;
            return false;
        }
        if (errno != EINTR) {
            FError = errno;
            return false;
        }
    }
}

qsizetype TInputStream::Read(char* Data, qsizetype Size) {
    if (FStart == FEnd && !Fill())
        return FError != 0 ? -1 : 0;
    const qsizetype count = std::min(Size, FEnd - FStart);
    std::memcpy(Data, FBuffer.get() + FStart, size_t(count));
    FStart += count;
    return count;
}

void ReadTrace(TInputStream& Input, const TOnRecord& OnRecord, const TOnProblem& OnProblem,
               const std::function<void()>& OnCaptureOpened) {
    if (IsCapture(Input))
        ReadCapture(Input, OnRecord, OnProblem, OnCaptureOpened);
    else
        ReadHexText(Input, OnRecord, OnProblem);
}

qsizetype CaptureHeaderLength(QByteArrayView Bytes) {
    // pcap: a file header of 24 octets, the magic first.
    constexpr qsizetype PcapHeaderLength = 24;
    for (const char* magic :
         {"\xD4\xC3\xB2\xA1", "\xA1\xB2\xC3\xD4", "\x4D\x3C\xB2\xA1", "\xA1\xB2\x3C\x4D"})
        if (Bytes.startsWith(QByteArrayView(magic, 4)))
            return Bytes.size() >= PcapHeaderLength ? PcapHeaderLength : 0;
    // pcapng: blocks of type (4 octets), total length (4), body, length
    // again; the section header block's byte-order magic (at 8) tells the
    // byte order. The header is every block before the first that holds a
    // packet (enhanced 6, simple 3, obsolete 2).
    if (!Bytes.startsWith("\x0A\x0D\x0D\x0A") || Bytes.size() < 12)
        return 0;
    const bool little = Bytes.sliced(8, 4) == QByteArrayView("\x4D\x3C\x2B\x1A", 4);
    const auto u32 = [&](qsizetype At) {
        const auto b = [&](qsizetype i) { return uint32_t(uint8_t(Bytes[At + i])); };
        return little ? b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24
                      : b(3) | b(2) << 8 | b(1) << 16 | b(0) << 24;
    };
    qsizetype at = 0;
    while (Bytes.size() - at >= 8) {
        const uint32_t type = u32(at);
        if (type == 6 || type == 3 || type == 2)
            return at;
        const uint32_t length = u32(at + 4);
        if (length < 12 || length % 4 != 0 || length > uint32_t(Bytes.size() - at))
            return 0;
        at += qsizetype(length);
    }
    return at == Bytes.size() ? at : 0;
}
