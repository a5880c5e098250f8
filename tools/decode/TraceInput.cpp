#include "TraceInput.h"

#include <pcap/pcap.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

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

// Parses one line; returns an empty reason on success.
QByteArray ParseHexLine(QByteArrayView Line, QByteArray& Record) {
    Record.clear();
    int high = -1; // first digit of a byte begun
    for (qsizetype i = 0; i < Line.size(); ++i) {
        const char c = Line[i];
        const QByteArray column = QByteArray::number(i + 1);
        if (IsBlank(c)) {
            if (high >= 0)
                return "incomplete byte before column " + column;
            continue;
        }
        const int digit = HexValue(c);
        if (digit < 0)
            return "not a hexadecimal digit: " + Describe(c) + " at column " + column;
        if (high < 0) {
            high = digit;
        } else {
            Record.append(char(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0)
        return "incomplete byte at the end of the line";
    if (Record.size() > MaxRecordLength)
        return "record longer than 255 bytes (" + QByteArray::number(Record.size()) + " bytes)";
    return {};
}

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

} // namespace

bool IsCapture(const QByteArray& Content) {
    static const char* const Magics[] = {
        "\xD4\xC3\xB2\xA1", "\xA1\xB2\xC3\xD4", // pcap, microseconds
        "\x4D\x3C\xB2\xA1", "\xA1\xB2\x3C\x4D", // pcap, nanoseconds
        "\x0A\x0D\x0D\x0A",                     // pcapng section header block
    };
    for (const char* magic : Magics)
        if (Content.startsWith(QByteArrayView(magic, 4)))
            return true;
    return false;
}

void ReadHexText(const QByteArray& Content, const TOnRecord& OnRecord,
                 const TOnProblem& OnProblem) {
    int64_t lineNumber = 0;
    // A UTF-8 byte order mark, as some editors write one, is not a record.
    qsizetype start = Content.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    QByteArray record;
    while (start < Content.size()) {
        qsizetype end = Content.indexOf('\n', start);
        if (end < 0)
            end = Content.size();
        QByteArrayView line(Content.constData() + start, end - start);
        start = end + 1;
        ++lineNumber;

        if (line.endsWith('\r'))
            line.chop(1);
        while (!line.isEmpty() && IsBlank(line.front()))
            line = line.sliced(1);
        while (!line.isEmpty() && IsBlank(line.back()))
            line.chop(1);
        if (line.isEmpty() || line.front() == '#')
            continue;

        const QByteArray reason = ParseHexLine(line, record);
        if (reason.isEmpty())
            OnRecord(record);
        else
            OnProblem({TInputProblem::TWhere::Line, lineNumber, reason});
    }
}

void ReadCapture(const QByteArray& Content, const TOnRecord& OnRecord,
                 const TOnProblem& OnProblem) {
    // libpcap reads from a stream; the content is already in memory.
    FILE* stream = fmemopen(const_cast<char*>(Content.constData()), size_t(Content.size()), "rb");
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

    int64_t frameNumber = 0;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    for (;;) {
        const int result = pcap_next_ex(capture.get(), &header, &data);
        if (result == PCAP_ERROR_BREAK)
            break;
        if (result != 1) {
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
        QByteArray record;
        record.reserve(2 + qsizetype(messageLength));
        record.append(char(2)); // link level: D3
        record.append(char(*fromNetwork ? 1 : 2));
        record.append(reinterpret_cast<const char*>(frame.Data + information),
                      qsizetype(messageLength));
        OnRecord(record);
    }
}
