// Runs the built vigilon-decode on fixture files and on captures written
// here, and compares its output, its messages and its exit status.

#include "CaptureWriter.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The build passes both paths in as string literal macros, which QStringLiteral needs. The tests
// therefore run the built program itself and do not depend on the current directory.
const QString Tool = QStringLiteral(VIGILON_DECODE);
const QString DataDir = QStringLiteral(DECODER_TEST_DATA);

// The default ExitCode of -1 stands for a tool that did not start or did not finish in time, and
// RunTool uses -2 for a crash. Neither can be mistaken for the statuses 0, 1 and 2 that the tests
// expect.
struct TRun {
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

// Runs the tool once to its end with Input as its whole standard input. On a failed start or a
// timeout the result is a default TRun, so the caller's check of ExitCode fails instead of this
// function reporting anything.
TRun RunTool(const QStringList& Arguments, const QByteArray& Input = {}) {
    QProcess process;
    process.start(Tool, Arguments);
    if (!process.waitForStarted())
        return {};
    process.write(Input);
    // What is still queued is written first, then the tool sees the end of its input. Without this
    // a run that reads standard input would wait until the timeout.
    process.closeWriteChannel();
    // The wait also moves data through the pipes in both directions, so a large input and a large
    // output cannot block each other.
    if (!process.waitForFinished(60000))
        return {};
    TRun run;
    // exitCode() means something only after a normal exit, so a crash gets its own value.
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.Out = process.readAllStandardOutput();
    run.Err = process.readAllStandardError();
    return run;
}

// Gives an empty array both for an empty file and for one that cannot be opened. A caller that
// compares against the result must rule out the empty case where it matters.
QByteArray ReadFile(const QString& Path) {
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A short write counts as failure. The file is closed when the function returns, so its content is
// on disk before the tool is started on it.
bool WriteFile(const QString& Path, const QByteArray& Content) {
    QFile file(Path);
    return file.open(QIODevice::WriteOnly) && file.write(Content) == Content.size();
}

// fromHex skips characters that are not hexadecimal digits, so the byte strings can be written
// with blanks between the bytes.
QByteArray Hex(const char* Text) {
    return QByteArray::fromHex(Text);
}

// LAPD frames: address (SAPI 0 or 63, C/R, TEI 64), control, information.
QByteArray IFrame(bool CommandFromNetwork, const QByteArray& Message) {
    // In the first octet the upper six bits are the SAPI, 0x02 is the C/R bit and the lowest bit
    // is 0 because another address octet follows. 0x81 is TEI 64 (0x81 >> 1) with the closing bit
    // set. The two control octets 00 00 number every frame 0, and the message starts at offset 4.
    return QByteArray(1, CommandFromNetwork ? '\x02' : '\x00') + Hex("81 00 00") + Message;
}
QByteArray UiFrame(bool CommandFromNetwork, const QByteArray& Message) {
    return QByteArray(1, CommandFromNetwork ? '\x02' : '\x00') + Hex("FF 03") + Message;
}

// The LINUX_LAPD pseudo-header: packet type 4 when the capturing side sent
// the frame; address octet 1 non-zero when the capturing side is the network.
QByteArray LinuxLapd(bool SentByUs, const QByteArray& Frame) {
    // The fields are 16 bits wide with the high byte first, so setting the odd bytes 1, 3 and 5 is
    // enough for small values. Byte 6 is address octet 1; it stays 0 here, which makes the
    // capturing side the user.
    QByteArray header(16, '\0');
    header[1] = SentByUs ? 4 : 0;
    header[3] = char(0x30); // address type, as mISDN writes it
    header[5] = 1;
    return header + Frame;
}

// Builds a whole classic capture in memory, with packets one second apart. With an empty list it
// gives the file header alone, which the live input test uses as the start of its stream.
QByteArray Pcap(uint32_t LinkType, const QList<QByteArray>& Packets, bool CutLast = false) {
    QByteArray out;
    PutPcapHeader(out, LinkType);
    uint64_t seconds = 1773484200;
    for (const QByteArray& packet : Packets)
        PutPcapPacket(out, seconds++ * 1000000, packet);
    // The last packet's header still announces the full length, so the capture ends three bytes
    // before its frame does.
    if (CutLast)
        out.chop(3);
    return out;
}

// Builds the smallest pcapng capture these tests need: one section, one interface, then one block
// for each packet. A block carries its total length at both ends, so a change to its fields must
// change both numbers.
QByteArray PcapNg(uint16_t LinkType, const QList<QByteArray>& Packets) {
    QByteArray out;
    // Section header block.
    PutLittleEndian<uint32_t>(out, 0x0A0D0D0A);
    // 28 counts the whole block: type 4, length 4, byte order mark 4, version 2 + 2, section
    // length 8 and the repeated length 4.
    PutLittleEndian<uint32_t>(out, 28);
    PutLittleEndian<uint32_t>(out, 0x1A2B3C4D);
    PutLittleEndian<uint16_t>(out, 1);
    PutLittleEndian<uint16_t>(out, 0);
    // -1 means that the section's length is not given, so it need not be known before the packets
    // are added.
    PutLittleEndian<int64_t>(out, -1);
    PutLittleEndian<uint32_t>(out, 28);
    // Interface description block.
    PutLittleEndian<uint32_t>(out, 1);
    // 20 is type 4, length 4, link type 2, reserved 2, snapshot length 4 and the repeated length
    // 4; there are no options.
    PutLittleEndian<uint32_t>(out, 20);
    PutLittleEndian<uint16_t>(out, LinkType);
    PutLittleEndian<uint16_t>(out, 0);
    PutLittleEndian<uint32_t>(out, 65535);
    PutLittleEndian<uint32_t>(out, 20);
    for (const QByteArray& packet : Packets) {
        // Packet data is filled up to a multiple of four. The SETUP frame in LAPD form has 14
        // bytes: (14 + 3) & ~3 gives 16, so two zero bytes follow it and the block length is 32 +
        // 16 = 48.
        const uint32_t padded = (uint32_t(packet.size()) + 3) & ~3u;
        // Type 6 is the enhanced packet block. Its fixed part is eight 32-bit fields, the 32 in
        // the length. The three zeros after the length are the interface number and the two halves
        // of the timestamp.
        PutLittleEndian<uint32_t>(out, 6);
        PutLittleEndian<uint32_t>(out, 32 + padded);
        PutLittleEndian<uint32_t>(out, 0);
        PutLittleEndian<uint32_t>(out, 0);
        PutLittleEndian<uint32_t>(out, 0);
        // Captured and original length are both the size without padding, which lets a reader tell
        // the frame from the fill bytes.
        PutLittleEndian<uint32_t>(out, uint32_t(packet.size()));
        PutLittleEndian<uint32_t>(out, uint32_t(packet.size()));
        out += packet + QByteArray(int(padded - packet.size()), '\0');
        PutLittleEndian<uint32_t>(out, 32 + padded);
    }
    return out;
}

// Protocol discriminator 08, call reference 1 in one octet, message type 05, then a called number
// element of four octets: 81 and the digits 123. There is no calling number, hence calling="" in
// the expected events.
const QByteArray Setup = Hex("08 01 01 05 70 04 81 31 32 33");
// The top bit of 81 is the call reference flag, set by the side that did not originate the call.
// The value is still 1, so the event shows cr=1.
const QByteArray Connect = Hex("08 01 81 07");
// The charge is the 05 near the end, from which units=5 comes. The lengths are nested: 16 (22
// octets) covers the element, 13 (19) the invoke component and 0A (10) its argument. Adding or
// removing an octet means correcting each length around it.
const QByteArray Facility =
    Hex("08 01 01 62 1C 16 91 A1 13 02 02 00 01 02 01 22 30 0A A1 05 30 03 02 01 05 82 01 00");
// The cause is in the last octet: 90 without its top bit is 16.
const QByteArray ReleaseComplete = Hex("08 01 01 5A 08 02 80 90");

// The frames of one call captured on the user side, in a LINUX_LAPD (177) or
// LAPD (203) capture: the network's SETUP, our CONNECT, the network's AOC-D
// FACILITY in a UI frame and its RELEASE COMPLETE.
QList<QByteArray> CallFrames(uint32_t LinkType) {
    // Both link types share these frames. IFrame(false, ...) for the CONNECT leaves the C/R bit
    // clear, as in a command from the user side.
    const QList<QByteArray> lapd = {
        IFrame(true, Setup),
        IFrame(false, Connect),
        UiFrame(true, Facility),
        IFrame(true, ReleaseComplete),
    };
    // Any value other than 203 gets the pseudo-header form, so a new link type needs its own
    // branch here.
    if (LinkType == 203)
        return lapd;
    // Frames from the network are received, ours sent.
    return {LinuxLapd(false, lapd[0]), LinuxLapd(true, lapd[1]), LinuxLapd(false, lapd[2]),
            LinuxLapd(false, lapd[3])};
}

// One line for each message of CallFrames, in the same order. It must be changed together with the
// four messages above, since the capture tests compare it byte for byte.
const QByteArray CaptureEvents = "IncomingCall cr=1 called=\"123\" calling=\"\"\n"
                                 "Connect cr=1\n"
                                 "AOCDCharge cr=1 units=5\n"
                                 "Disconnect cr=1 cause=16\n";

} // namespace

// Qt Test calls a slot once for each row of the slot with the same name and the ending _data, and
// QFETCH reads the columns by name and type. The tests share no state: each starts its own
// processes and writes to its own temporary directory.
class TestDecodeTool : public QObject {
    Q_OBJECT
private slots:
    void goldenTranscript_data();
    void goldenTranscript();
    void textInputForms();
    void badLinesAreReportedAndSkipped();
    void unreadableFileDoesNotStopTheOthers();
    void commandLine();
    void captures_data();
    void captures();
    void captureDirectionsAndFrameKinds();
    void captureProblems_data();
    void captureProblems();
    void standardInputGivesTheFileOutput_data();
    void standardInputGivesTheFileOutput();
    void liveInputShowsEachRecordAtOnce_data();
    void liveInputShowsEachRecordAtOnce();
};

void TestDecodeTool::goldenTranscript_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("expected");
    QTest::newRow("lines") << QStringList{} << "call-sequence.lines";
    QTest::newRow("events") << QStringList{"--events"} << "call-sequence.events";
}

// Decodes the same hexadecimal transcript for both rows; only the option and the stored output it
// must match differ.
void TestDecodeTool::goldenTranscript() {
    QFETCH(QStringList, options);
    QFETCH(QString, expected);
    const TRun run = RunTool(options + QStringList{DataDir + "/call-sequence.hex"});
    QCOMPARE(run.Err, QByteArray());
    QCOMPARE(run.ExitCode, 0);
    const QByteArray golden = ReadFile(DataDir + "/" + expected);
    // ReadFile gives an empty array for a missing file, which would equal the output of a tool
    // that printed nothing.
    QVERIFY(!golden.isEmpty());
    QCOMPARE(run.Out, golden);
}

// Standard input; a byte order mark; CRLF ends; blanks optional; both
// cases; comments and empty lines skipped; '-' names standard input among
// files.
void TestDecodeTool::textInputForms() {
    // A text record is the link level octet, the direction octet and then the message. The first
    // record has no blanks, the second has them at both ends, and the commented copy of it would
    // show up as a second Connect if it were decoded.
    const QByteArray input = "\xEF\xBB\xBF# comment\r\n"
                             "\r\n"
                             "   \t\n"
                             "020108010105700481313233\r\n"
                             "  02 02 08 01 81 07  \n"
                             "# 02 02 08 01 81 07\n"
                             "02 01 08 01 01 5a 08 02 80 90"; // no final line end
    const TRun fromStdin = RunTool({"--events"}, input);
    QCOMPARE(fromStdin.Err, QByteArray());
    QCOMPARE(fromStdin.ExitCode, 0);
    QCOMPARE(fromStdin.Out, QByteArray("IncomingCall cr=1 called=\"123\" calling=\"\"\n"
                                       "Connect cr=1\n"
                                       "Disconnect cr=1 cause=16\n"));

    // Inputs are handled in the order of the arguments, so the events of standard input come first
    // and those of the file last.
    const TRun both = RunTool({"--events", "-", DataDir + "/call-sequence.hex"}, input);
    QCOMPARE(both.ExitCode, 0);
    QVERIFY(both.Out.startsWith(fromStdin.Out));
    QVERIFY(both.Out.endsWith(ReadFile(DataDir + "/call-sequence.events")));

    // Without --events each record gives a block of lines closed by an empty one. The text is
    // compared byte for byte, spelling included.
    const TRun lines = RunTool({}, "02 01 08 00 07\n");
    QCOMPARE(lines.Out,
             QByteArray("Link level: D3-Channel\n"
                        "Message direction: Incomming\n"
                        "Protocol discriminator: Recommendation Q.931/I.451 user-network call "
                        "control messages\n"
                        "Call reference length: 0\n"
                        "Message type: CONNECT\n"
                        "\n"));
}

void TestDecodeTool::badLinesAreReportedAndSkipped() {
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.hex");
    // Two leading octets and 254 more make 256 bytes, one over the limit. The line after it in the
    // file has 2 + 253 = 255 and must pass.
    const QByteArray tooLong = "02 01 " + QByteArray("00").repeated(254) + "\n";
    QVERIFY(WriteFile(path, "02 01 08 01 01 07\n"
                            "02 01 08 01 0x01 07\n"
                            "02 01 08 01 01 0\n"
                            "0 2 01\n" +
                                tooLong + "02 01 " + QByteArray("00").repeated(253) +
                                "\n"
                                "02 01 08 01 02 07\n"
                                "02\x01\n"));
    const TRun run = RunTool({"--events", path});
    // One bad line is enough for status 1, even though the other lines are decoded.
    QCOMPARE(run.ExitCode, 1);
    // The good lines, the one of exactly 255 bytes included, are decoded.
    QCOMPARE(run.Out, QByteArray("Connect cr=1\nConnect cr=2\n"));
    const QList<QByteArray> errors = run.Err.split('\n');
    QCOMPARE(errors.size(), 6);
    const QByteArray name = path.toLocal8Bit();
    QCOMPARE(errors[0], name + ":2: not a hexadecimal digit: 'x' at column 14");
    QCOMPARE(errors[1], name + ":3: incomplete byte at the end of the line");
    QCOMPARE(errors[2], name + ":4: incomplete byte before column 2");
    QCOMPARE(errors[3], name + ":5: record longer than 255 bytes (256 bytes)");
    QCOMPARE(errors[4], name + ":8: not a hexadecimal digit: byte 0x01 at column 3");
    QCOMPARE(errors[5], QByteArray());

    // Both characters are wrong, but only the first is reported: a line gives one message.
    const TRun fromStdin = RunTool({}, "zz\n");
    QCOMPARE(fromStdin.ExitCode, 1);
    QCOMPARE(fromStdin.Out, QByteArray());
    QCOMPARE(fromStdin.Err, QByteArray("<stdin>:1: not a hexadecimal digit: 'z' at column 1\n"));
}

void TestDecodeTool::unreadableFileDoesNotStopTheOthers() {
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.hex");
    // The readable file stands between a missing one and a directory, so the run shows both that a
    // failure does not end the work and that a later success does not hide it.
    const TRun run = RunTool({"--events", missing, DataDir + "/call-sequence.hex", dir.path()});
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Out, ReadFile(DataDir + "/call-sequence.events"));
    // trimmed() drops the final line end, so here split gives exactly one piece for each message.
    const QList<QByteArray> errors = run.Err.trimmed().split('\n');
    QCOMPARE(errors.size(), 2);
    // Only the start is compared; the reason after the file name is left open.
    QVERIFY2(errors[0].startsWith("vigilon-decode: " + missing.toLocal8Bit() + ": "), errors[0]);
    QVERIFY2(errors[1].startsWith("vigilon-decode: " + dir.path().toLocal8Bit() + ": "), errors[1]);
}

void TestDecodeTool::commandLine() {
    const TRun help = RunTool({"--help"});
    QCOMPARE(help.ExitCode, 0);
    QVERIFY(help.Out.startsWith("Usage: vigilon-decode [--events] [FILE...]"));
    // The topic is passed on as the failure text, so a failed run names the entry that the help
    // lacks.
    for (const char* topic : {"--events", "pcap", "LINUX_LAPD (177)", "LAPD (203)", "'#'",
                              "255 bytes", "Exit status", "AOCECharge cr=N units=N", "\\xNN"})
        QVERIFY2(help.Out.contains(topic), topic);

    const TRun unknown = RunTool({"--frobnicate"});
    // Status 2 is for a wrong command line, as opposed to 1 for input that could not be read or
    // decoded in full.
    QCOMPARE(unknown.ExitCode, 2);
    QCOMPARE(unknown.Out, QByteArray());
    QVERIFY(unknown.Err.contains("unknown option '--frobnicate'"));

    // After "--" a name starting with '-' is a file.
    const TRun dashed = RunTool({"--", "--events"});
    // Status 1 instead of 2 shows that --events was taken as a file that could not be read. This
    // needs a working directory without a file of that name.
    QCOMPARE(dashed.ExitCode, 1);
    QVERIFY(dashed.Err.contains("--events"));
}

// The same call in each capture format gives the same events.
void TestDecodeTool::captures_data() {
    QTest::addColumn<QByteArray>("capture");
    QTest::newRow("pcap LINUX_LAPD") << Pcap(177, CallFrames(177));
    QTest::newRow("pcap LAPD") << Pcap(203, CallFrames(203));
    QTest::newRow("pcapng LINUX_LAPD") << PcapNg(177, CallFrames(177));
    QTest::newRow("pcapng LAPD") << PcapNg(203, CallFrames(203));
}

void TestDecodeTool::captures() {
    QFETCH(QByteArray, capture);
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.cap");
    QVERIFY(WriteFile(path, capture));
    const TRun run = RunTool({"--events", path});
    QCOMPARE(run.Err, QByteArray());
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(run.Out, CaptureEvents);

    // Standard input has no file name and no option states the format, so the tool has to
    // recognise the capture by its content.
    const TRun fromStdin = RunTool({"--events"}, capture);
    QCOMPARE(fromStdin.ExitCode, 0);
    QCOMPARE(fromStdin.Out, CaptureEvents);
}

// Records get link level 2 and the direction of the frame; frames without a
// call-control message are passed over.
void TestDecodeTool::captureDirectionsAndFrameKinds() {
    const QByteArray rr = Hex("02 81 01 05");              // receive ready
    const QByteArray sabme = Hex("00 81 7F");              // set asynchronous balanced mode
    // This frame does carry information, unlike the two above, but on SAPI 63 (FC >> 2) and
    // starting with 0F where a call-control message starts with 08.
    const QByteArray tei = Hex("FC FF 03 0F 12 34 01 FF"); // TEI management on SAPI 63
    // Captured on the network side: frames the network sent are outgoing.
    const auto onNetworkSide = [](QByteArray Packet) {
        // Sets address octet 1 of the pseudo-header. The parameter is a copy, so the caller's
        // packet stays as it was.
        Packet[6] = 1;
        return Packet;
    };
    // Packet type 3 (seen passing by) tells no direction: the C/R bit does.
    QByteArray passingBy = LinuxLapd(false, IFrame(true, Facility));
    passingBy[1] = 3;
    // Directions are named from the user's side. The SETUP is sent by the network that captures
    // it, so it is incoming; the CONNECT is received there, so it is outgoing. In the last packet
    // the set C/R bit marks a command from the network, hence incoming.
    const QByteArray capture =
        Pcap(177, {LinuxLapd(false, rr), LinuxLapd(false, sabme), LinuxLapd(false, tei),
                   onNetworkSide(LinuxLapd(true, IFrame(true, Setup))),
                   onNetworkSide(LinuxLapd(false, IFrame(false, Connect))), passingBy});
    QTemporaryDir dir;
    const QString path = dir.filePath("network-side.pcap");
    QVERIFY(WriteFile(path, capture));
    const TRun run = RunTool({path});
    QCOMPARE(run.Err, QByteArray());
    QCOMPARE(run.ExitCode, 0);
    // Keeps only the lines for level, direction and type. Three for each record make nine, so an
    // extra block from one of the first three frames would break the comparison.
    QList<QByteArray> headerLines;
    for (const QByteArray& line : run.Out.split('\n'))
        if (line.startsWith("Link level") || line.startsWith("Message "))
            headerLines.append(line);
    QCOMPARE(headerLines,
             (QList<QByteArray>{"Link level: D3-Channel", "Message direction: Incomming",
                                "Message type: SETUP", "Link level: D3-Channel",
                                "Message direction: Outgoing", "Message type: CONNECT",
                                "Link level: D3-Channel", "Message direction: Incomming",
                                "Message type: FACILITY"}));
}

void TestDecodeTool::captureProblems_data() {
    QTest::addColumn<QByteArray>("capture");
    QTest::addColumn<QByteArray>("events");
    QTest::addColumn<QByteArray>("error");

    // The link type holds for the whole capture, so nothing is decoded at all.
    QTest::newRow("unsupported link type")
        << Pcap(1, {Hex("00 11 22")}) << QByteArray()
        << QByteArray(": unsupported link type 1 (LINUX_LAPD 177 or LAPD 203 expected)");
    // The CONNECT frame has 8 bytes, of which 5 are left. The SETUP before it is complete and must
    // still be printed.
    QTest::newRow("capture cut in its last frame")
        << Pcap(203, {IFrame(true, Setup), IFrame(false, Connect)}, true)
        << QByteArray("IncomingCall cr=1 called=\"123\" calling=\"\"\n")
        << QByteArray(": capture ends in a damaged frame: ");
    // Ten bytes do not even fill the 16-byte pseudo-header. Frames are counted from 1, and the
    // good frame after the bad one is still decoded.
    QTest::newRow("frame too short")
        << Pcap(177, {QByteArray(10, '\0'), LinuxLapd(false, IFrame(true, Setup))})
        << QByteArray("IncomingCall cr=1 called=\"123\" calling=\"\"\n")
        << QByteArray(": frame 1: too short for a LAPD frame");
    // The lowest bit of 03 says that the address ends after one octet, while a LAPD address has
    // two.
    QTest::newRow("bad address field")
        << Pcap(203, {Hex("03 81 00 00 08"), IFrame(true, Setup)})
        << QByteArray("IncomingCall cr=1 called=\"123\" calling=\"\"\n")
        << QByteArray(": frame 1: not a LAPD address field");
    // The message has 10 + 244 = 254 bytes. With the octets for link level and direction the
    // record would have 256, one more than its limit of 255.
    QTest::newRow("message too long for a record")
        << Pcap(203, {IFrame(true, Setup + QByteArray(244, 'x')), IFrame(true, Setup)})
        << QByteArray("IncomingCall cr=1 called=\"123\" calling=\"\"\n")
        << QByteArray(": frame 1: message longer than 253 bytes (254 bytes)");
}

void TestDecodeTool::captureProblems() {
    QFETCH(QByteArray, capture);
    QFETCH(QByteArray, events);
    QFETCH(QByteArray, error);
    QTemporaryDir dir;
    const QString path = dir.filePath("problem.pcap");
    QVERIFY(WriteFile(path, capture));
    const TRun run = RunTool({"--events", path});
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Out, events);
    QVERIFY2(run.Err.startsWith(path.toLocal8Bit() + error), run.Err);
}

// A capture large enough to take many reads, with a frame it cannot read in
// the middle, gives the same output, messages and exit status from standard
// input as from a file.
void TestDecodeTool::standardInputGivesTheFileOutput_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("events");
    constexpr int Calls = 2000;
    QList<QByteArray> linuxLapd, lapd;
    QByteArray text = "\xEF\xBB\xBF# the same calls as hexadecimal text\n";
    for (int i = 0; i < Calls; ++i) {
        // The bad entry goes in between two calls, after 1000 of them. No call loses a message, so
        // the expected events are still 2000 whole calls.
        if (i == Calls / 2) {
            linuxLapd << QByteArray(10, '\0');
            lapd << Hex("03 81 00 00 08");
            text += "02 01 zz\n";
        }
        linuxLapd += CallFrames(177);
        lapd += CallFrames(203);
        // Only the CONNECT goes from the user to the network and gets direction 2. Odd calls end
        // their lines with CRLF and even ones with LF, so both forms meet in one input.
        for (const QByteArray& message : {Setup, Connect, Facility, ReleaseComplete})
            text += "02 0" + QByteArray(message == Connect ? "2 " : "1 ") + message.toHex(' ') +
                    (i % 2 ? "\r\n" : "\n");
    }
    const QByteArray events = CaptureEvents.repeated(Calls);
    QTest::newRow("pcap") << Pcap(177, linuxLapd) << events;
    QTest::newRow("pcapng") << PcapNg(203, lapd) << events;
    QTest::newRow("text") << text << events;
}

void TestDecodeTool::standardInputGivesTheFileOutput() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, events);
    QTemporaryDir dir;
    const QString path = dir.filePath("trace");
    QVERIFY(WriteFile(path, input));

    // Checks the file run against known events first. The loop below only compares two runs with
    // each other and would also pass if both were wrong in the same way.
    const TRun eventsFromFile = RunTool({"--events", path});
    QCOMPARE(eventsFromFile.ExitCode, 1);
    QCOMPARE(eventsFromFile.Out, events);

    for (const QStringList& options : {QStringList{}, QStringList{"--events"}}) {
        const TRun fromFile = RunTool(options + QStringList{path});
        const TRun fromStdin = RunTool(options, input);
        QCOMPARE(fromStdin.ExitCode, fromFile.ExitCode);
        QCOMPARE(fromStdin.Out, fromFile.Out);
        // The messages may differ only in the name of the input. replace() changes the array it is
        // called on, so it works on a copy and leaves fromFile.Err for the count below.
        QCOMPARE(fromStdin.Err, QByteArray(fromFile.Err).replace(path.toLocal8Bit(), "<stdin>"));
        // Exactly one message for the one bad entry: reading goes on after it without follow-up
        // errors.
        QCOMPARE(fromFile.Err.count('\n'), 1);
    }
}

// A writer that hands over one record at a time and writes the next only
// when the tool has printed everything of the one before: each record's
// block must come out while the tool waits for more input.
void TestDecodeTool::liveInputShowsEachRecordAtOnce_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QList<QByteArray>>("records");

    QList<QByteArray> text;
    for (const QByteArray& message : {Setup, Connect, Facility, ReleaseComplete})
        text << "02 01 " + message.toHex(' ') + "\n";
    // A capture's start: its file header, or the pcapng blocks before the
    // first packet.
    const QByteArray pcapStart = Pcap(177, {});
    const QByteArray pcapNgStart = PcapNg(203, {});
    QList<QByteArray> pcapFrames, pcapNgBlocks;
    // Each frame is built as a capture of its own and the common start is cut off. What remains is
    // just the packet's bytes, so the start and the records in a row form a valid capture.
    for (const QByteArray& frame : CallFrames(177))
        pcapFrames << Pcap(177, {frame}).mid(pcapStart.size());
    for (const QByteArray& frame : CallFrames(203))
        pcapNgBlocks << PcapNg(203, {frame}).mid(pcapNgStart.size());

    QTest::newRow("text lines") << QStringList{} << QByteArray() << text;
    QTest::newRow("text events") << QStringList{"--events"} << QByteArray() << text;
    QTest::newRow("pcap lines") << QStringList{} << pcapStart << pcapFrames;
    QTest::newRow("pcapng events") << QStringList{"--events"} << pcapNgStart << pcapNgBlocks;
}

void TestDecodeTool::liveInputShowsEachRecordAtOnce() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, start);
    QFETCH(QList<QByteArray>, records);

    QProcess process;
    process.start(Tool, options);
    QVERIFY(process.waitForStarted());
    process.write(start);
    // input collects everything written so far and output everything read; the two are compared
    // after each record.
    QByteArray input = start, output;
    for (const QByteArray& record : records) {
        input += record;
        // What the tool prints for everything written so far, all at once.
        const QByteArray expected = RunTool(options, input).Out;
        // A record that adds no output would end the loop below at once and prove nothing.
        QVERIFY(expected.size() > output.size());
        process.write(record);
        QDeadlineTimer deadline(20000);
        while (output.size() < expected.size() && !deadline.hasExpired()) {
            // waitForReadyRead waits for new data, so it is called only when nothing is buffered
            // already. As no event loop runs here, it is also what sends the record queued by
            // write() to the tool.
            if (process.bytesAvailable() == 0)
                process.waitForReadyRead(int(deadline.remainingTime()));
            output += process.readAllStandardOutput();
        }
        // Reached on a timeout as well, where the comparison fails and shows what is missing.
        QCOMPARE(output, expected);
    }
    // Until now the channel was open, so none of the output could have been released by the end of
    // the input.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(output + process.readAllStandardOutput(), RunTool(options, input).Out);
}

// The tests need an application object for QProcess but no display, so they also run on a machine
// without one.
QTEST_GUILESS_MAIN(TestDecodeTool)
#include "tst_DecodeTool.moc"
