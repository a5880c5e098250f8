#pragma once

// What the main window's tests do to the running program: set the fake
// clock's time of day and hand the window a trace record as the CAPI add-on
// does.

#include "CapiAddOn.h"
#include "SystemClock.h"
#include "VigilonMainUnit.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>

namespace vigilon_test {

inline void SetTimeOfDay(platform::TFakeSystemClock& clock, int hour, int minute, int second,
                         int ms = 0) {
    clock.Now.Hour = uint16_t(hour);
    clock.Now.Minute = uint16_t(minute);
    clock.Now.Second = uint16_t(second);
    clock.Now.Milliseconds = uint16_t(ms);
}

// A trace record arriving from the CAPI add-on: a queued call on the GUI
// thread, delivered through the application object.
inline void Feed(TVigilonForm* form, const QByteArray& record) {
    QMetaObject::invokeMethod(
        form, [form, record] { form->AVMCapiAddOnD3Message(form->AVMCapiAddOn(), record); },
        Qt::QueuedConnection);
    QCoreApplication::sendPostedEvents(form, QEvent::MetaCall);
}

} // namespace vigilon_test
