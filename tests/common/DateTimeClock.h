#pragma once

// A platform clock for tests that stands at a QDateTime and moves only when
// the test moves it (Time); setting the clock is refused.

#include "SystemClock.h"

#include <QDateTime>

namespace testclock {

class TDateTimeClock : public platform::ISystemClock {
public:
    explicit TDateTimeClock(QDateTime Start) : Time(std::move(Start)) {}

    QDateTime Time;

    platform::TSystemTime LocalTime() const override {
        platform::TSystemTime t;
        t.Year = uint16_t(Time.date().year());
        t.Month = uint16_t(Time.date().month());
        t.Day = uint16_t(Time.date().day());
        t.Hour = uint16_t(Time.time().hour());
        t.Minute = uint16_t(Time.time().minute());
        t.Second = uint16_t(Time.time().second());
        return t;
    }
    bool SetLocalTime(const platform::TSystemTime&) override { return false; }
};

} // namespace testclock
