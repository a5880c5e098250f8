#pragma once

// Shared helpers of the monitor's window tests: trace records built from
// their Q.931 parts, a CAPI driver that refuses registration (the windows
// run without a controller), and a recorder for message boxes.

#include "CapiDriver.h"
#include "MessageBox.h"
#include "Q931.h"

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <initializer_list>

namespace vigilon_test {

// Trace record: link level D3, direction (1 incoming, 2 outgoing), Q.931
// protocol discriminator, one call reference octet, message type, elements.
inline QByteArray Record(uint8_t direction, uint8_t callReference, uint8_t messageType,
                         std::initializer_list<QByteArray> elements = {}) {
    QByteArray r;
    r.append(char(0x02)).append(char(direction)).append(char(0x08)).append(char(0x01));
    r.append(char(direction == 1 ? callReference : (callReference | 0x80)));
    r.append(char(messageType));
    for (const QByteArray& e : elements)
        r.append(e);
    return r;
}

inline QByteArray Element(uint8_t id, const QByteArray& content) {
    return QByteArray(1, char(id)) + QByteArray(1, char(content.size())) + content;
}

// Called party number: type/plan octet, then the digits.
inline QByteArray Called(const QByteArray& digits) {
    return Element(0x70, QByteArray(1, char(0x81)) + digits);
}
// Calling party number: type/plan octet with bit 8 set (no octet 3a), digits.
inline QByteArray Calling(const QByteArray& digits) {
    return Element(0x6C, QByteArray(1, char(0x81)) + digits);
}
inline QByteArray Cause(uint8_t value) {
    return Element(0x08, QByteArray("\x80", 1) + QByteArray(1, char(0x80 | value)));
}
inline QByteArray DateTime(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute) {
    QByteArray c;
    for (uint8_t v : {year, month, day, hour, minute})
        c.append(char(v));
    return Element(0x29, c);
}
// Facility with an advice of charge during the call (AOC-D), units so far.
inline QByteArray AocD(uint8_t units) {
    const uint8_t c[] = {0x91, 0xA1, 0x10, 0x02, 0x02, 0x00, 0x01, 0x02, 0x01, 0x22,
                         0x30, 0x07, 0xA1, 0x05, 0x30, 0x03, 0x02, 0x01, units};
    return Element(0x1C, QByteArray(reinterpret_cast<const char*>(c), sizeof c));
}
// Facility with an advice of charge at the end of the call (AOC-E).
inline QByteArray AocE(uint8_t units) {
    const uint8_t c[] = {0x91, 0xA1, 0x12, 0x02, 0x02, 0x00, 0x01, 0x02, 0x01, 0x24, 0x30,
                         0x09, 0x30, 0x07, 0xA1, 0x05, 0x30, 0x03, 0x02, 0x01, units};
    return Element(0x1C, QByteArray(reinterpret_cast<const char*>(c), sizeof c));
}

// The decoder's message types under the names these tests use.
enum : uint8_t {
    SETUP = q931::Setup,
    CONNECT = q931::Connect,
    DISCONNECT = q931::Disconnect,
    RELEASE = q931::Release,
    RELEASE_COMPLETE = q931::ReleaseComplete,
    FACILITY = q931::Facility
};

// A controller that is not there: registration fails, the add-on stays inert.
class TNoCapiDriver : public platform::ICapiDriver {
public:
    uint32_t Register(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t&) override {
        return platform::capi_info::RegNotInstalled;
    }
    uint32_t Release(uint32_t) override { return platform::capi_info::IllAppNr; }
    uint32_t PutMessage(uint32_t, std::span<const uint8_t>) override {
        return platform::capi_info::IllAppNr;
    }
    uint32_t GetMessage(uint32_t, std::span<const uint8_t>&) override {
        return platform::capi_info::IllAppNr;
    }
    uint32_t WaitForSignal(uint32_t) override { return platform::capi_info::IllAppNr; }
};

// Records every message box and answers from a queue (Ok, or No for a
// question, when the queue is empty).
struct TBoxRecorder {
    QList<platform::MessageBoxRequest> Boxes;
    QList<platform::MessageResult> Answers;

    void Install() {
        platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& request) {
            Boxes.append(request);
            if (!Answers.isEmpty())
                return Answers.takeFirst();
            return request.buttons == platform::MessageButtons::YesNo ? platform::MessageResult::No
                                                                      : platform::MessageResult::Ok;
        });
    }
    QStringList Texts() const {
        QStringList texts;
        for (const auto& box : Boxes)
            texts.append(box.text);
        return texts;
    }
};

} // namespace vigilon_test
