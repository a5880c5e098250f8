#pragma once

#include <QByteArray>
#include <QRandomGenerator>

#include <atomic>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// A controller on 127.0.0.1 that speaks the remote CAPI transport up to a
// point and then misbehaves, for the tests of what such a controller must
// not do to us. It serves on a thread of its own, one connection at a time.
class TFakeController {
public:
    enum class TBehaviour {
        OversizedFrame, // after the opening request: 80 FF FF and 80 KB
        RandomBytes,    // after the opening request: 4 KB of noise
        SilentRegister, // takes the connection, never answers the registration
        SilentOpening,  // answers the registration, never the opening request
        ClosesMidFrame  // after the opening request: half a frame, then closes
    };

    explicit TFakeController(TBehaviour Behaviour) : FBehaviour(Behaviour) {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FStop = ::eventfd(0, EFD_CLOEXEC);
        const int on = 1;
        ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(FListener, 4) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TFakeController() { Close(); }

    quint16 Port() const { return FPort; }
    // Stops taking connections and closes the one it has.
    void Close() {
        if (FThread.joinable()) {
            const uint64_t one = 1;
            (void)!::write(FStop, &one, sizeof one);
            FThread.join();
        }
        if (FListener >= 0)
            ::close(FListener);
        if (FStop >= 0)
            ::close(FStop);
        FListener = FStop = -1;
    }
    int Connections() const { return FConnections; }
    // Whether the misbehaviour has been played.
    bool Played() const { return FPlayed; }

private:
    // Waits for Fd to be readable; false once the stop is asked for.
    bool Wait(int Fd) const {
        pollfd p[2] = {{Fd, POLLIN, 0}, {FStop, POLLIN, 0}};
        return ::poll(p, 2, -1) > 0 && p[1].revents == 0;
    }
    bool ReadExactly(int Fd, QByteArray& Into, int Size) const {
        Into.resize(Size);
        int got = 0;
        while (got < Size) {
            if (!Wait(Fd))
                return false;
            const ssize_t n = ::recv(Fd, Into.data() + got, size_t(Size - got), 0);
            if (n <= 0)
                return false;
            got += int(n);
        }
        return true;
    }
    static void Send(int Fd, const QByteArray& Bytes) {
        (void)::send(Fd, Bytes.constData(), size_t(Bytes.size()), MSG_NOSIGNAL);
    }

    void Serve() {
        while (Wait(FListener)) {
            const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++FConnections;
            Play(fd);
            // Held open (unless closed on purpose) until the stop.
            QByteArray sink;
            while (FBehaviour != TBehaviour::ClosesMidFrame && ReadExactly(fd, sink, 1)) {
            }
            ::close(fd);
        }
    }

    void Play(int Fd) {
        QByteArray in;
        // The registration: a 3-byte frame header and 20 bytes.
        if (!ReadExactly(Fd, in, 23))
            return;
        if (FBehaviour == TBehaviour::SilentRegister) {
            FPlayed = true;
            return;
        }
        QByteArray answer(20, '\0');
        answer[0] = 20;
        answer[2] = char(0x42); // ApplID 0x42
        answer[4] = char(0x20);
        answer[5] = char(0x81);
        Send(Fd, QByteArray("\x80\x14", 2) + answer);
        // The opening request.
        QByteArray head;
        if (!ReadExactly(Fd, head, 3))
            return;
        QByteArray request;
        if (!ReadExactly(Fd, request, uint8_t(head[1]) | (uint8_t(head[2]) << 8)))
            return;
        FPlayed = true;
        if (FBehaviour == TBehaviour::SilentOpening)
            return;
        // Its confirmation: the request's command, CONF, its number, the
        // controller and info 0.
        QByteArray conf = request.left(8);
        conf[0] = 14;
        conf[1] = 0;
        conf[5] = char(0x81);
        conf += QByteArray::fromHex("010000000000");
        Send(Fd, QByteArray("\x80\x0e\x00", 3) + conf);
        switch (FBehaviour) {
        case TBehaviour::OversizedFrame:
            Send(Fd, QByteArray("\x80\xff\xff", 3) + QByteArray(80 * 1024, 'A'));
            break;
        case TBehaviour::RandomBytes: {
            QRandomGenerator noise(17);
            QByteArray bytes(4096, '\0');
            for (char& b : bytes)
                b = char(noise.bounded(256));
            bytes[0] = char(0x5A); // never a frame's type
            Send(Fd, bytes);
            break;
        }
        case TBehaviour::ClosesMidFrame:
            Send(Fd, QByteArray("\x80\x20\x00", 3) + QByteArray::fromHex("2000420008820100"));
            break;
        default:
            break;
        }
    }

    const TBehaviour FBehaviour;
    int FListener = -1;
    int FStop = -1;
    quint16 FPort = 0;
    std::thread FThread;
    std::atomic<int> FConnections{0};
    std::atomic<bool> FPlayed{false};
};
