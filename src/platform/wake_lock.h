#pragma once

#include <QString>
#include <memory>

// Keeps the display awake while it is active (a lesson video plays).
//
// On Linux it asks the desktop's screen saver over the session bus
// (org.freedesktop.ScreenSaver Inhibit / UnInhibit); on Windows it sets the
// thread's execution state. Where neither is available it does nothing and
// says nothing: a screen that dims is not worth a failure. Calls never block.
class WakeLock {
public:
    // `reason`: the text the desktop may show for the inhibition.
    explicit WakeLock(QString reason);
    ~WakeLock(); // releases
    WakeLock(const WakeLock &) = delete;
    WakeLock &operator=(const WakeLock &) = delete;

    void setActive(bool active);
    bool isActive() const { return m_active; }

private:
    struct Impl;
    QString m_reason;
    bool m_active = false;
    std::unique_ptr<Impl> d;
};
