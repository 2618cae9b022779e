#include "platform/wake_lock.h"

#include <windows.h>

// The execution state belongs to the thread that sets it; every lock lives on
// the interface thread, and the state stays set while any of them is active.
struct WakeLock::Impl {
    static int &activeLocks()
    {
        static int count = 0;
        return count;
    }
};

WakeLock::WakeLock(QString reason)
    : m_reason(std::move(reason)), d(std::make_unique<Impl>())
{
}

WakeLock::~WakeLock()
{
    setActive(false);
}

void WakeLock::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    int &count = Impl::activeLocks();
    if (active) {
        if (count++ == 0)
            SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
    } else {
        if (--count == 0)
            SetThreadExecutionState(ES_CONTINUOUS);
    }
}
