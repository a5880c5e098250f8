#pragma once

#include "CapiDriver.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// A CAPI driver for tests: messages are queued by the test (or by a reaction
// to a sent message), every call is recorded in order, and results can be
// set per operation. WaitForSignal blocks until a message is queued or the
// registration is released, like a real driver. Lose() makes the
// registration end the way a closed controller connection does, and a
// registration can be made to block, as libcapi20's does in connect.
class TScriptedCapiDriver : public platform::ICapiDriver {
public:
    struct TCall {
        QString Operation; // Register, Put, Get, Release
        uint32_t ApplID = 0;
        QByteArray Message;     // Put: the bytes sent; Get: the bytes handed out
        QList<uint32_t> Values; // Register: its four values
    };

    uint32_t RegisterResult = 0;
    // Results of the next registrations, first to last; RegisterResult
    // once they are used up.
    QList<uint32_t> RegisterResults;
    uint32_t AssignedApplID = 7;
    // Result of PutMessage for a message; default 0.
    std::function<uint32_t(const QByteArray& Message)> PutResult;
    // Runs after a successful PutMessage (e.g. queue the confirmation).
    std::function<void(const QByteArray& Message)> OnPut;
    // When set, every wait returns at once and every fetch fails.
    bool Broken = false;
    // When set, a release overwrites the message handed out last with 0xDD
    // and, under AddressSanitizer, poisons it: a handler that still reads
    // it is caught.
    bool PoisonOnRelease = false;

    void Push(const QByteArray& Message) {
        std::lock_guard lock(FMutex);
        FQueue.push_back(Message);
        FWake.notify_all();
    }

    // The controller's connection ends: what is queued is still fetched,
    // then every wait, fetch and put answers IllAppNr until the next
    // registration.
    void Lose() {
        std::lock_guard lock(FMutex);
        FLost = true;
        FWake.notify_all();
    }

    // Registrations block until Unblock() (a connect that hangs).
    void BlockRegistrations() {
        std::lock_guard lock(FMutex);
        FRegisterBlocked = true;
    }
    void Unblock() {
        std::lock_guard lock(FMutex);
        FRegisterBlocked = false;
        FWake.notify_all();
    }
    bool InRegister() const {
        std::lock_guard lock(FMutex);
        return FInRegister > 0;
    }

    QList<TCall> Calls() const {
        std::lock_guard lock(FMutex);
        // A copy of its own: the worker appends while the test reads.
        return QList<TCall>(FCalls.cbegin(), FCalls.cend());
    }
    QStringList Operations() const {
        QStringList r;
        for (const TCall& c : Calls())
            r << c.Operation;
        return r;
    }
    QList<QByteArray> Sent() const {
        QList<QByteArray> r;
        for (const TCall& c : Calls())
            if (c.Operation == QLatin1String("Put"))
                r << c.Message;
        return r;
    }
    int Waits() const {
        std::lock_guard lock(FMutex);
        return FWaits;
    }
    bool Waiting() const {
        std::lock_guard lock(FMutex);
        return FInWait > 0;
    }

    uint32_t Register(uint32_t MessageBufferSize, uint32_t MaxLogicalConnection,
                      uint32_t MaxBDataBlocks, uint32_t MaxBDataLen, uint32_t& ApplID) override {
        std::unique_lock lock(FMutex);
        FCalls.append({QStringLiteral("Register"),
                       0,
                       {},
                       {MessageBufferSize, MaxLogicalConnection, MaxBDataBlocks, MaxBDataLen}});
        ++FInRegister;
        FWake.wait(lock, [this] { return !FRegisterBlocked; });
        --FInRegister;
        const uint32_t result =
            RegisterResults.isEmpty() ? RegisterResult : RegisterResults.takeFirst();
        ApplID = result == 0 ? AssignedApplID : 0;
        FReleased = result != 0;
        FLost = false;
        return result;
    }

    uint32_t Release(uint32_t ApplID) override {
        std::lock_guard lock(FMutex);
        FCalls.append({QStringLiteral("Release"), ApplID, {}, {}});
        if (PoisonOnRelease && !FPoisoned && !FCurrent.isEmpty()) {
            // In place: the bytes the handler was given, not a copy.
            char* bytes = const_cast<char*>(FCurrent.constData());
            std::fill(bytes, bytes + FCurrent.size(), '\xDD');
            FPoisoned = true;
            ASAN_POISON_MEMORY_REGION(bytes, size_t(FCurrent.size()));
        }
        FReleased = true;
        FWake.notify_all();
        return 0;
    }

    uint32_t PutMessage(uint32_t ApplID, std::span<const uint8_t> Message) override {
        const QByteArray bytes(reinterpret_cast<const char*>(Message.data()),
                               qsizetype(Message.size()));
        {
            std::lock_guard lock(FMutex);
            FCalls.append({QStringLiteral("Put"), ApplID, bytes, {}});
            if (FLost)
                return platform::capi_info::IllAppNr;
        }
        const uint32_t result = PutResult ? PutResult(bytes) : 0;
        if (result == 0 && OnPut)
            OnPut(bytes);
        return result;
    }

    uint32_t GetMessage(uint32_t ApplID, std::span<const uint8_t>& Message) override {
        std::lock_guard lock(FMutex);
        Message = {};
        if (Broken || FQueue.empty()) {
            FCalls.append({QStringLiteral("GetFailed"), ApplID, {}, {}});
            return FLost ? platform::capi_info::IllAppNr : platform::capi_info::ReceiveQueueEmpty;
        }
        Unpoison();
        FCurrent = FQueue.front();
        FQueue.pop_front();
        FCalls.append({QStringLiteral("Get"), ApplID, FCurrent, {}});
        Message = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(FCurrent.constData()),
                                           size_t(FCurrent.size()));
        return 0;
    }

    uint32_t WaitForSignal(uint32_t /*ApplID*/) override {
        std::unique_lock lock(FMutex);
        ++FWaits;
        if (Broken)
            return 0;
        ++FInWait;
        FWake.wait(lock, [this] { return !FQueue.empty() || FReleased || FLost; });
        --FInWait;
        return FQueue.empty() ? platform::capi_info::IllAppNr : 0;
    }

    ~TScriptedCapiDriver() override { Unpoison(); }

private:
    void Unpoison() {
        if (FPoisoned)
            ASAN_UNPOISON_MEMORY_REGION(FCurrent.constData(), size_t(FCurrent.size()));
        FPoisoned = false;
    }

    mutable std::mutex FMutex;
    bool FPoisoned = false;
    std::condition_variable FWake;
    std::deque<QByteArray> FQueue;
    QByteArray FCurrent;
    QList<TCall> FCalls;
    bool FReleased = false;
    bool FLost = false;
    bool FRegisterBlocked = false;
    int FWaits = 0;
    int FInWait = 0;
    int FInRegister = 0;
};

// CAPI message builders for tests.
inline QByteArray CapiMessage(uint16_t ApplID, uint8_t Command, uint8_t Subcommand, uint16_t Number,
                              const QByteArray& Parameters) {
    QByteArray m;
    const int length = 8 + int(Parameters.size());
    m += char(length & 0xFF);
    m += char(length >> 8);
    m += char(ApplID & 0xFF);
    m += char(ApplID >> 8);
    m += char(Command);
    m += char(Subcommand);
    m += char(Number & 0xFF);
    m += char(Number >> 8);
    return m + Parameters;
}
