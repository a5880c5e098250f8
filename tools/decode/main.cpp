// vigilon-decode: decodes D-channel trace records and prints exactly the
// lines the decoder writes, or one line per event it raises.

#include "CommandLine.h"
#include "D3Access.h"
#include "TraceInput.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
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

// Writes every line it gets to standard output, ended by a line feed.
class TStdoutSink : public TLineSink {
public:
    void AddLine(QByteArrayView Line) override {
        std::fwrite(Line.data(), 1, size_t(Line.size()), stdout);
        std::fputc('\n', stdout);
    }
};

QByteArray Quoted(const QByteArray& Bytes) {
    QByteArray text = "\"";
    for (const char c : Bytes) {
        const auto octet = uint8_t(c);
        if (octet < 0x20 || octet > 0x7E || c == '"' || c == '\\')
            text += "\\x" + QByteArray::number(octet, 16).toUpper().rightJustified(2, '0');
        else
            text += c;
    }
    return text + "\"";
}

void PrintEvent(const QByteArray& Line) {
    std::fwrite(Line.constData(), 1, size_t(Line.size()), stdout);
    std::fputc('\n', stdout);
}

void BindEvents(TD3Access& Decoder) {
    using N = QByteArray;
    const auto call = [](const char* Name) {
        return [Name](QObject*, int32_t CallReference, const QByteArray& Called,
                      const QByteArray& Calling) {
            PrintEvent(N(Name) + " cr=" + N::number(CallReference) + " called=" + Quoted(Called) +
                       " calling=" + Quoted(Calling));
        };
    };
    const auto charge = [](const char* Name) {
        return [Name](QObject*, int32_t CallReference, uint32_t Units) {
            PrintEvent(N(Name) + " cr=" + N::number(CallReference) + " units=" + N::number(Units));
        };
    };
    Decoder.SetOnIncomingCall(call("IncomingCall"));
    Decoder.SetOnOutgoingCall(call("OutgoingCall"));
    Decoder.SetOnConnect([](QObject*, int32_t CallReference) {
        PrintEvent("Connect cr=" + N::number(CallReference));
    });
    Decoder.SetOnDisconnect([](QObject*, int32_t CallReference, int32_t Cause) {
        PrintEvent("Disconnect cr=" + N::number(CallReference) + " cause=" + N::number(Cause));
    });
    Decoder.SetOnAOCDCharge(charge("AOCDCharge"));
    Decoder.SetOnAOCECharge(charge("AOCECharge"));
    Decoder.SetOnTimeDate([](QObject*, uint8_t Year, uint8_t Month, uint8_t Day, uint8_t Hour,
                             uint8_t Minute) {
        PrintEvent("TimeDate year=" + N::number(Year) + " month=" + N::number(Month) + " day=" +
                   N::number(Day) + " hour=" + N::number(Hour) + " minute=" + N::number(Minute));
    });
}

void Report(const QByteArray& Message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", Message.constData());
    std::fflush(stderr);
}

bool ReadAll(FILE* Stream, QByteArray& Content) {
    char buffer[65536];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, Stream)) > 0)
        Content.append(buffer, qsizetype(count));
    return !std::ferror(Stream);
}

// Decodes one input; returns false when any of it was bad or unreadable.
bool DecodeInput(TD3Access& Decoder, const char* Name) {
    const bool isStdin = std::strcmp(Name, "-") == 0;
    const QByteArray shownName = isStdin ? QByteArray("<stdin>") : QByteArray(Name);
    QByteArray content;
    if (isStdin) {
        if (!ReadAll(stdin, content)) {
            Report("vigilon-decode: <stdin>: " + QByteArray(std::strerror(errno)));
            return false;
        }
    } else {
        QFile file(QFile::decodeName(Name));
        if (!file.open(QIODevice::ReadOnly)) {
            Report("vigilon-decode: " + shownName + ": " + file.errorString().toLocal8Bit());
            return false;
        }
        content = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            Report("vigilon-decode: " + shownName + ": " + file.errorString().toLocal8Bit());
            return false;
        }
    }

    bool clean = true;
    const auto onRecord = [&](const QByteArray& Record) { Decoder.DecodeD3Message(Record); };
    const auto onProblem = [&](const TInputProblem& Problem) {
        clean = false;
        switch (Problem.Where) {
        case TInputProblem::TWhere::Line:
            Report(shownName + ":" + QByteArray::number(Problem.Number) + ": " + Problem.Reason);
            break;
        case TInputProblem::TWhere::Frame:
            Report(shownName + ": frame " + QByteArray::number(Problem.Number) + ": " +
                   Problem.Reason);
            break;
        case TInputProblem::TWhere::Input:
            Report(shownName + ": " + Problem.Reason);
            break;
        }
    };
    if (IsCapture(content))
        ReadCapture(content, onRecord, onProblem);
    else
        ReadHexText(content, onRecord, onProblem);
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

    TD3Access decoder(nullptr);
    TStdoutSink output;
    if (events)
        BindEvents(decoder);
    else
        decoder.SetMirrorLines(&output);

    bool clean = true;
    for (const char* name : files)
        clean = DecodeInput(decoder, name) && clean;

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "vigilon-decode: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    return clean ? 0 : 1;
}
