#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// A program started by a test, with its standard output and error read
// through pipes. Started with posix_spawn rather than QProcess: QProcess
// starts programs with clone(CLONE_VM), which the ThreadSanitizer runtime
// of our toolchain (clang 14) cannot follow, so the tests that start
// programs could not run under it. The program gets SIGTERM when the test
// dies (setpriv --pdeathsig).
class TChildProcess {
public:
    TChildProcess() = default;
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;
    ~TChildProcess() {
        Kill();
        CloseAll();
    }

    // Starts Program with Arguments; Environment as "NAME=value" entries,
    // or this process's environment when empty. False if it could not be
    // started.
    bool Start(const QString& Program, const QStringList& Arguments,
               const QStringList& Environment = {}) {
        if (Running())
            return false;
        CloseAll();
        FOut.clear();
        FErr.clear();
        FExitStatus = -1;
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return false;
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);

        QList<QByteArray> words =
            Local8Bit(QStringList{QStringLiteral("setpriv"), QStringLiteral("--pdeathsig"),
                                  QStringLiteral("TERM"), QStringLiteral("--"), Program} +
                      Arguments);
        QList<QByteArray> variables = Local8Bit(Environment);
        std::vector<char*> argv = Pointers(words);
        std::vector<char*> envp = Pointers(variables);
        const int spawned = ::posix_spawnp(&FPid, "setpriv", &actions, nullptr, argv.data(),
                                           Environment.isEmpty() ? environ : envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (spawned != 0) {
            ::close(out[0]);
            ::close(err[0]);
            FPid = -1;
            return false;
        }
        FOutFd = out[0];
        FErrFd = err[0];
        ::fcntl(FOutFd, F_SETFL, O_NONBLOCK);
        ::fcntl(FErrFd, F_SETFL, O_NONBLOCK);
        FPidFd = int(::syscall(SYS_pidfd_open, FPid, 0));
        return true;
    }

    qint64 Pid() const { return FPid; }
    bool Running() {
        Reap(0);
        return FPid > 0 && FExitStatus < 0;
    }

    // Waits until there is something new to read, or the deadline.
    bool WaitReadable(int Milliseconds) {
        Drain();
        pollfd fds[2] = {{FOutFd, POLLIN, 0}, {FErrFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, Milliseconds);
        Drain();
        return ready > 0;
    }

    // Everything the program wrote on standard output or error so far that
    // was not taken yet.
    QByteArray TakeOutput() {
        Drain();
        return std::exchange(FOut, {});
    }
    QByteArray TakeError() {
        Drain();
        return std::exchange(FErr, {});
    }
    // One whole line of standard output, without its line end; empty when
    // none has come.
    bool CanReadLine() {
        Drain();
        return FOut.contains('\n');
    }
    QByteArray ReadLine() {
        Drain();
        const int end = int(FOut.indexOf('\n'));
        if (end < 0)
            return {};
        const QByteArray line = FOut.left(end);
        FOut.remove(0, end + 1);
        return line;
    }

    void Terminate() { Signal(SIGTERM); }
    void Kill() {
        Signal(SIGKILL);
        WaitFinished(5000);
    }
    void Signal(int Number) {
        if (Running())
            ::kill(FPid, Number);
    }

    // Waits for the program to end; false if it is still running.
    bool WaitFinished(int Milliseconds) {
        if (FPid <= 0)
            return true;
        QDeadlineTimer deadline(Milliseconds);
        while (!Reap(0)) {
            if (deadline.hasExpired())
                return false;
            // The pidfd turns readable when the program ends.
            pollfd fd{FPidFd, POLLIN, 0};
            ::poll(&fd, FPidFd >= 0 ? 1 : 0, int(std::min<qint64>(deadline.remainingTime(), 50)));
        }
        return true;
    }
    bool NormalExit() const { return FExitStatus >= 0 && WIFEXITED(FExitStatus); }
    int ExitCode() const { return NormalExit() ? WEXITSTATUS(FExitStatus) : -1; }

private:
    static QList<QByteArray> Local8Bit(const QStringList& Texts) {
        QList<QByteArray> r;
        for (const QString& t : Texts)
            r << t.toLocal8Bit();
        return r;
    }
    // The null-terminated list of C strings that exec wants; valid while
    // Words lives.
    static std::vector<char*> Pointers(QList<QByteArray>& Words) {
        std::vector<char*> r;
        for (QByteArray& w : Words)
            r.push_back(w.data());
        r.push_back(nullptr);
        return r;
    }

    void Drain() {
        char buffer[4096];
        for (auto [fd, target] : {std::pair{FOutFd, &FOut}, std::pair{FErrFd, &FErr}}) {
            if (fd < 0)
                continue;
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                target->append(buffer, qsizetype(n));
        }
    }
    // True once the program has ended (and its status is known).
    bool Reap(int Options) {
        if (FPid <= 0 || FExitStatus >= 0)
            return true;
        int status = 0;
        const pid_t r = ::waitpid(FPid, &status, WNOHANG | Options);
        if (r == FPid) {
            FExitStatus = status;
            return true;
        }
        return r < 0 && errno == ECHILD;
    }
    void CloseAll() {
        Drain();
        for (int* fd : {&FOutFd, &FErrFd, &FPidFd})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    pid_t FPid = -1;
    int FExitStatus = -1;
    int FOutFd = -1;
    int FErrFd = -1;
    int FPidFd = -1;
    QByteArray FOut;
    QByteArray FErr;
};
