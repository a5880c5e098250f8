#pragma once

#include <cstdint>
#include <ctime>

// The computer's local clock, read and set as a broken-down record. The
// monitor sets it from the date and time the network sends. Everything goes
// through one replaceable clock so that tests use a fake and never touch the
// real one.
namespace platform {

// A local date and time split into its fields, each 16 bits unsigned.
// DayOfWeek counts from Sunday = 0; it is filled by reading and ignored when
// setting.
struct TSystemTime {
    uint16_t Year = 0;
    uint16_t Month = 0;
    uint16_t DayOfWeek = 0;
    uint16_t Day = 0;
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint16_t Milliseconds = 0;

    friend bool operator==(const TSystemTime&, const TSystemTime&) = default;
};

// The clock behind GetLocalTime and SetLocalTime.
class ISystemClock {
public:
    virtual ~ISystemClock() = default;
    virtual TSystemTime LocalTime() const = 0;
    // Sets the local time; false when the system refuses it (no right to
    // change the clock, or a date or time that does not exist).
    virtual bool SetLocalTime(const TSystemTime& Time) = 0;
};

// The computer's clock: localtime_r, mktime and clock_settime.
class TRealSystemClock final : public ISystemClock {
public:
    TSystemTime LocalTime() const override;
    bool SetLocalTime(const TSystemTime& Time) override;
};

// Reads the local time from the current clock.
void GetLocalTime(TSystemTime& Time);
// Sets the local time on the current clock. A refusal leaves the clock as it
// was and is reported by the result only; callers may ignore it.
bool SetLocalTime(const TSystemTime& Time);

// Replaces the clock behind GetLocalTime/SetLocalTime (not owned; it must
// outlive its use) and returns the previous one. nullptr restores the
// computer's clock.
ISystemClock* SetSystemClock(ISystemClock* Clock);

// Converts a record to the moment it names in the local time zone. False for
// a field out of its range (month 13, 31 April, hour 24, ...), a year before
// 1970 or a local time that does not exist (skipped by a daylight-saving
// change). mktime would move such values to another day; the clock must not.
bool LocalTimeToEpoch(const TSystemTime& Time, timespec& Result);

// A clock for tests: holds a settable time, records every time set, and can
// be told to refuse.
class TFakeSystemClock final : public ISystemClock {
public:
    TSystemTime Now;
    bool Refuse = false;
    int SetCount = 0;

    TSystemTime LocalTime() const override { return Now; }
    bool SetLocalTime(const TSystemTime& Time) override {
        ++SetCount;
        if (Refuse)
            return false;
        Now = Time;
        return true;
    }
};

} // namespace platform
