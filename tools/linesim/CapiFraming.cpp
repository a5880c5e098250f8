#include "CapiFraming.h"

#include "CapiMessage.h"

namespace linesim {
namespace {

struct TMessageName {
    uint8_t Command;
    uint8_t Subcommand;
    const char* Name;
};
constexpr TMessageName MessageNames[] = {
    {platform::CapiCmdAlert, platform::CapiSubReq, "ALERT_REQ"},
    {platform::CapiCmdConnect, platform::CapiSubReq, "CONNECT_REQ"},
    {platform::CapiCmdConnect, platform::CapiSubResp, "CONNECT_RESP"},
    {platform::CapiCmdConnectActive, platform::CapiSubResp, "CONNECT_ACTIVE_RESP"},
    {platform::CapiCmdDisconnect, platform::CapiSubReq, "DISCONNECT_REQ"},
    {platform::CapiCmdDisconnect, platform::CapiSubResp, "DISCONNECT_RESP"},
    {platform::CapiCmdListen, platform::CapiSubReq, "LISTEN_REQ"},
    {platform::CapiCmdInfo, platform::CapiSubReq, "INFO_REQ"},
    {platform::CapiCmdInfo, platform::CapiSubResp, "INFO_RESP"},
    {platform::CapiCmdFacility, platform::CapiSubReq, "FACILITY_REQ"},
    {platform::CapiCmdFacility, platform::CapiSubResp, "FACILITY_RESP"},
    {platform::CapiCmdManufacturer, platform::CapiSubReq, "MANUFACTURER_REQ"},
    {platform::CapiCmdManufacturer, platform::CapiSubResp, "MANUFACTURER_RESP"},
};

} // namespace

uint16_t U16(const QByteArray& Message, int At) {
    return platform::CapiU16(platform::CapiBytes(Message), size_t(At));
}

uint32_t U32(const QByteArray& Message, int At) {
    return platform::CapiU32(platform::CapiBytes(Message), size_t(At));
}

QByteArray Frame(const QByteArray& Message) {
    QByteArray frame;
    frame.reserve(Message.size() + 3);
    frame += char(FrameType);
    platform::AddCapiU16(frame, uint16_t(Message.size()));
    frame += Message;
    return frame;
}

QByteArray ControlReply(const QByteArray& Message) {
    return QByteArray(1, char(FrameType)) + char(Message.size()) + Message;
}

bool TakeFrame(const QByteArray& Input, int& Used, QByteArray& Message, QString& Error) {
    Message.clear();
    if (Input.size() - Used < 3)
        return true;
    const auto* p = reinterpret_cast<const uint8_t*>(Input.constData()) + Used;
    if (p[0] != FrameType) {
        Error = QStringLiteral("malformed frame (type 0x%1)").arg(p[0], 2, 16, QLatin1Char('0'));
        return false;
    }
    const int length = p[1] | (p[2] << 8);
    if (length < 8 || length > MaxFrameLength) {
        Error = QStringLiteral("%1 frame of %2 bytes")
                    .arg(length < 8 ? QStringLiteral("malformed") : QStringLiteral("oversized"))
                    .arg(length);
        return false;
    }
    if (Input.size() - Used < 3 + length)
        return true;
    Message = Input.mid(Used + 3, length);
    Used += 3 + length;
    return true;
}

QByteArray MessageName(const QByteArray& Message) {
    const uint8_t command = uint8_t(Message[4]), subcommand = uint8_t(Message[5]);
    if (command == CmdRemoteControl) {
        const uint8_t p = Message.size() > 10 ? uint8_t(Message[10]) : 0;
        return p == ControlRegister  ? "REGISTER"
               : p == ControlRelease ? "RELEASE"
               : p == ControlProfile ? "GET_PROFILE"
                                     : "REMOTE_CONTROL";
    }
    for (const auto& n : MessageNames)
        if (n.Command == command && n.Subcommand == subcommand)
            return n.Name;
    return QByteArray("CMD_") + QByteArray::number(command, 16).rightJustified(2, '0').toUpper() +
           '_' + QByteArray::number(subcommand, 16).rightJustified(2, '0').toUpper();
}

} // namespace linesim
