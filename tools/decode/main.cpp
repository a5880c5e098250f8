// vigilon-decode: decodes D-channel trace records and prints exactly the
// lines the decoder writes, or one line per event it raises.

#include "CommandLine.h"
#include "D3Access.h"
#include "TraceInput.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr const char* Usage =
    "Usage: vigilon-decode [--events] [FILE...]\n"
    "\n"
    "Decodes D-channel trace records (Q.931 layer-3 messages as the trace\n"
    "delivers them) and prints the decoder's text lines, each record's block\n"
    "ended by an empty line, in order.\n"
    "\n"
    "Input: the FILEs named, or standard input when none is named or a FILE is\n"
    "'-'. The format is recognised from the content:\n"
    "  - text: one trace record per line as hexadecimal bytes (blanks between\n"
    "    bytes optional, upper or lower case), starting with the link level and\n"
    "    direction octets; empty lines and lines starting with '#' are skipped.\n"
    "  - pcap or pcapng captures of LAPD frames, link type LINUX_LAPD (177) or\n"
    "    LAPD (203): each Q.931 message of an I or UI frame on SAPI 0 becomes\n"
    "    one record with link level 2 and the direction of the frame (1 from\n"
    "    the network, 2 towards it).\n"
    "\n"
    "Options:\n"
    "  --events  print one line per event raised, in order, instead of the text:\n"
    "              IncomingCall cr=N called=\"...\" calling=\"...\"\n"
    "              OutgoingCall cr=N called=\"...\" calling=\"...\"\n"
    "              Connect cr=N\n"
    "              Disconnect cr=N cause=N\n"
    "              AOCDCharge cr=N units=N\n"
    "              AOCECharge cr=N units=N\n"
    "              TimeDate year=N month=N day=N hour=N minute=N\n"
    "            Numbers are decimal; in the quoted numbers every byte outside\n"
    "            0x20..0x7E, and '\"' and '\\', is written as \\xNN.\n"
    "  --help    show this text and exit.\n"
    "  --version show the version and exit.\n"
    "  --        take every later argument as a FILE.\n"
    "\n"
    "Bad input (a text line that is not valid hexadecimal or holds more than\n"
    "255 bytes, a capture frame that cannot be read) is reported on standard\n"
    "error with the file name and the line or frame number, and skipped; the\n"
    "rest is still decoded.\n"
    "\n"
    "Exit status: 0 when all input was read and decoded, 1 when any input was\n"
    "bad or could not be read, 2 for a wrong command line.\n";

// Standard output through a buffer of our own: written when the buffer is
// full, when the input has to wait for more (so a live input shows each
// record as soon as it is complete) and at the end. A failed write drops the
// rest of the output; the first failure is kept for the exit status.
class TOutput final : public TLineSink {
public:
    void AddLine(QByteArrayView Line) override {
        Append(Line);
        Append('\n');
    }

    void Append(QByteArrayView Bytes) {
        if (FUsed + size_t(Bytes.size()) > sizeof FBuffer) {
            Flush();
            if (size_t(Bytes.size()) > sizeof FBuffer) {
                Write(Bytes.data(), size_t(Bytes.size()));
                return;
            }
        }
        std::memcpy(FBuffer + FUsed, Bytes.data(), size_t(Bytes.size()));
        FUsed += size_t(Bytes.size());
    }
    void Append(char c) {
        if (FUsed == sizeof FBuffer)
            Flush();
        FBuffer[FUsed++] = c;
    }
    void AppendNumber(int64_t Value) {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, Value);
        Append(QByteArrayView(digits, result.ptr - digits));
    }
    // Bytes in double quotes; every byte outside 0x20..0x7E, and '"' and
    // '\', as \xNN.
    void AppendQuoted(QByteArrayView Bytes) {
        static constexpr char HexDigits[] = "0123456789ABCDEF";
        Append('"');
        for (const char c : Bytes) {
            const auto octet = uint8_t(c);
            if (octet < 0x20 || octet > 0x7E || c == '"' || c == '\\') {
                const char escaped[] = {'\\', 'x', HexDigits[octet >> 4], HexDigits[octet & 0x0F]};
                Append(QByteArrayView(escaped, 4));
            } else {
                Append(c);
            }
        }
        Append('"');
    }

    void Flush() {
        Write(FBuffer, FUsed);
        FUsed = 0;
    }
    // The errno of the first write that failed, 0 when none did.
    int Error() const { return FError; }

private:
    void Write(const char* Data, size_t Size) {
        while (Size > 0 && FError == 0) {
            const ssize_t count = ::write(STDOUT_FILENO, Data, Size);
            if (count >= 0) {
                Data += count;
                Size -= size_t(count);
            } else if (errno != EINTR) {
                FError = errno;
            }
        }
    }

    char FBuffer[64 * 1024];
    size_t FUsed = 0;
    int FError = 0;
};

void BindEvents(TD3Access& Decoder, TOutput& Out) {
    const auto call = [&Out](QByteArrayView Name) {
        return [&Out, Name](QObject*, int32_t CallReference, const QByteArray& Called,
                            const QByteArray& Calling) {
            Out.Append(Name);
            Out.Append(" cr=");
            Out.AppendNumber(CallReference);
            Out.Append(" called=");
            Out.AppendQuoted(Called);
            Out.Append(" calling=");
            Out.AppendQuoted(Calling);
            Out.Append('\n');
        };
    };
    const auto charge = [&Out](QByteArrayView Name) {
        return [&Out, Name](QObject*, int32_t CallReference, uint32_t Units) {
            Out.Append(Name);
            Out.Append(" cr=");
            Out.AppendNumber(CallReference);
            Out.Append(" units=");
            Out.AppendNumber(Units);
            Out.Append('\n');
        };
    };
    Decoder.SetOnIncomingCall(call("IncomingCall"));
    Decoder.SetOnOutgoingCall(call("OutgoingCall"));
    Decoder.SetOnConnect([&Out](QObject*, int32_t CallReference) {
        Out.Append("Connect cr=");
        Out.AppendNumber(CallReference);
        Out.Append('\n');
    });
    Decoder.SetOnDisconnect([&Out](QObject*, int32_t CallReference, int32_t Cause) {
        Out.Append("Disconnect cr=");
        Out.AppendNumber(CallReference);
        Out.Append(" cause=");
        Out.AppendNumber(Cause);
        Out.Append('\n');
    });
    Decoder.SetOnAOCDCharge(charge("AOCDCharge"));
    Decoder.SetOnAOCECharge(charge("AOCECharge"));
    Decoder.SetOnTimeDate(
        [&Out](QObject*, uint8_t Year, uint8_t Month, uint8_t Day, uint8_t Hour, uint8_t Minute) {
            const std::pair<const char*, uint8_t> fields[] = {
                {"TimeDate year=", Year}, {" month=", Month},   {" day=", Day},
                {" hour=", Hour},         {" minute=", Minute},
            };
            for (const auto& [label, value] : fields) {
                Out.Append(label);
                Out.AppendNumber(value);
            }
            Out.Append('\n');
        });
}

void Report(TOutput& Out, const QByteArray& Message) {
    Out.Flush();
    std::fprintf(stderr, "%s\n", Message.constData());
    std::fflush(stderr);
}

// Decodes one input; returns false when any of it was bad or unreadable.
bool DecodeInput(TD3Access& Decoder, TOutput& Out, const char* Name) {
    const bool isStdin = std::strcmp(Name, "-") == 0;
    const QByteArray shownName = isStdin ? QByteArray("<stdin>") : QByteArray(Name);
    QFile file(QFile::decodeName(Name));
    if (!isStdin && !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        Report(Out, "vigilon-decode: " + shownName + ": " + file.errorString().toLocal8Bit());
        return false;
    }
    TInputStream input(isStdin ? STDIN_FILENO : file.handle(), [&Out] { Out.Flush(); });

    bool clean = true;
    const auto onRecord = [&](const QByteArray& Record) { Decoder.DecodeD3Message(Record); };
    const auto onProblem = [&](const TInputProblem& Problem) {
        clean = false;
        switch (Problem.Where) {
        case TInputProblem::TWhere::Line:
            Report(Out,
                   shownName + ":" + QByteArray::number(Problem.Number) + ": " + Problem.Reason);
            break;
        case TInputProblem::TWhere::Frame:
            Report(Out, shownName + ": frame " + QByteArray::number(Problem.Number) + ": " +
                            Problem.Reason);
            break;
        case TInputProblem::TWhere::Input:
            Report(Out, shownName + ": " + Problem.Reason);
            break;
        }
    };
    ReadTrace(input, onRecord, onProblem);
    if (input.Error() != 0) {
        Report(Out,
               "vigilon-decode: " + shownName + ": " + QByteArray(std::strerror(input.Error())));
        return false;
    }
    return clean;
}

} // namespace

int main(int argc, char** argv) {
    bool events = false;
    std::vector<const char*> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            std::fputs(Usage, stdout);
            return 0;
        } else if (!optionsEnded && arg == "--version") {
            std::printf("vigilon-decode %s\n", platform::ProgramVersion());
            return 0;
        } else if (!optionsEnded && arg == "--events") {
            events = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr,
                         "vigilon-decode: unknown option '%s'\n"
                         "Try 'vigilon-decode --help' for more information.\n",
                         argv[i]);
            return 2;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty())
        files.push_back("-");

    // Each line is printed as it is written and not kept; with --events no
    // line has anywhere to go, so the decoder builds none.
    TD3Access decoder(nullptr, TTraceHistory::None);
    static TOutput output;
    if (events)
        BindEvents(decoder, output);
    else
        decoder.SetMirrorLines(&output);

    bool clean = true;
    for (const char* name : files)
        clean = DecodeInput(decoder, output, name) && clean;

    output.Flush();
    if (output.Error() != 0) {
        std::fprintf(stderr, "vigilon-decode: cannot write the output: %s\n",
                     std::strerror(output.Error()));
        return 1;
    }
    return clean ? 0 : 1;
}
