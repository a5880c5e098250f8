#pragma once

// One running program per settings file. The first program to start on a
// settings file holds a lock on it for as long as it runs; the lock goes with
// the process, however it ends (also SIGKILL or a crash), so a stale lock
// never keeps the next start out. A second program on the same file (also
// through a link to the program, to its folder or to the settings file)
// finds the lock held, says so and ends without touching anything.
//
// The lock is an flock on ".<name>.lock" beside the settings file, the file
// that links lead to; where that lock file cannot be made (a folder that
// takes no new file), on the folder itself.

#include <QString>

namespace platform {

class TInstanceLock {
public:
    explicit TInstanceLock(const QString& SettingsFile);
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;
    ~TInstanceLock();

    // False when another process holds the lock of this settings file. Where
    // no lock can be taken at all (no such folder, no locks on the file
    // system), true: nothing keeps the program from starting.
    bool Acquired() const { return FAcquired; }
    // The settings file, links followed.
    const QString& SettingsFile() const { return FSettingsFile; }

    // Says that another program holds the lock: one line on standard error
    // and, where there is a display, a box.
    void ReportHeldElsewhere(const QString& ProgramName) const;

private:
    QString FSettingsFile;
    int FFd = -1;
    bool FAcquired = true;
};

} // namespace platform
