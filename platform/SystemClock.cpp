/*
 * Reads and sets the local time through one swappable clock pointer, which starts at the real
 * clock. GetLocalTime and SetLocalTime only forward to whichever clock is installed. The real one
 * turns the record into an epoch moment first, and a record that fails this conversion never
 * reaches clock_settime.
 */
#include "SystemClock.h"

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

TRealSystemClock& realClock() {
    static TRealSystemClock clock;
    return clock;
}

std::atomic<ISystemClock*>& currentClock() {
    static std::atomic<ISystemClock*> clock{&realClock()};
    return clock;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Month must be 1 to 12, as it indexes the table; LocalTimeToEpoch tests the month first and
// relies on short-circuit order. February 2000 gives 29, February 2100 gives 28.
int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

} // namespace

TSystemTime TRealSystemClock::LocalTime() const {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    TSystemTime result;
    result.Year = static_cast<uint16_t>(local.tm_year + 1900);
    result.Month = static_cast<uint16_t>(local.tm_mon + 1);
    result.DayOfWeek = static_cast<uint16_t>(local.tm_wday);
    result.Day = static_cast<uint16_t>(local.tm_mday);
    result.Hour = static_cast<uint16_t>(local.tm_hour);
    result.Minute = static_cast<uint16_t>(local.tm_min);
    // A leap second shows as 60 in some zones; keep the record in range.
    result.Second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    // Integer division drops the rest, so 999999999 ns gives 999, never 1000.
    result.Milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
    return result;
}

bool LocalTimeToEpoch(const TSystemTime& Time, timespec& Result) {
    if (Time.Year < 1970 || Time.Month < 1 || Time.Month > 12 || Time.Day < 1 ||
        Time.Day > DaysInMonth(Time.Year, Time.Month) || Time.Hour > 23 || Time.Minute > 59 ||
        Time.Second > 59 || Time.Milliseconds > 999)
        return false;
    tm local{};
    local.tm_year = Time.Year - 1900;
    local.tm_mon = Time.Month - 1;
    local.tm_mday = Time.Day;
    local.tm_hour = Time.Hour;
    local.tm_min = Time.Minute;
    local.tm_sec = Time.Second;
    // -1 lets mktime work out whether daylight saving applies at that time.
    local.tm_isdst = -1;
    // mktime rewrites its argument, so the request is kept for comparison: 02:30 in a gap from
    // 02:00 to 03:00 comes back with another hour and is refused.
    const tm wanted = local;
    errno = 0;
    const time_t seconds = mktime(&local);
    if (seconds == static_cast<time_t>(-1) && errno != 0)
        return false;
    // A time inside a daylight-saving gap comes back moved; it does not exist.
    if (local.tm_year != wanted.tm_year || local.tm_mon != wanted.tm_mon ||
        local.tm_mday != wanted.tm_mday || local.tm_hour != wanted.tm_hour ||
        local.tm_min != wanted.tm_min || local.tm_sec != wanted.tm_sec || seconds < 0)
        return false;
    // Result is written only on success. Moments before the epoch have been refused as well: 00:30
    // on 1 January 1970, one hour ahead of UTC, is -1800.
    Result.tv_sec = seconds;
    Result.tv_nsec = static_cast<long>(Time.Milliseconds) * 1000000L;
    return true;
}

bool TRealSystemClock::SetLocalTime(const TSystemTime& Time) {
    timespec target{};
    if (!LocalTimeToEpoch(Time, target))
        return false;
    return clock_settime(CLOCK_REALTIME, &target) == 0;
}

void GetLocalTime(TSystemTime& Time) {
    Time = currentClock().load()->LocalTime();
}

bool SetLocalTime(const TSystemTime& Time) {
    return currentClock().load()->SetLocalTime(Time);
}

// Swaps in one atomic step; the returned pointer can be passed back later to restore the earlier
// clock.
ISystemClock* SetSystemClock(ISystemClock* Clock) {
    return currentClock().exchange(Clock ? Clock : &realClock());
}

} // namespace platform
