#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>

// A notification of the desktop, seen outside the program's window: on
// Windows a balloon of the notification area (a toast from Windows 10 on),
// on Linux the desktop's notification service over the session bus
// (org.freedesktop.Notifications). Where there is none, nothing is shown and
// one log line says so. Never blocks.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // False when it could not be handed to the system (known at once on
    // Windows; on Linux the service's refusal comes later, to the log).
    virtual bool notify(const QString &title, const QString &text) = 0;

    // For the program whose top-level window's native handle is `window`
    // (Windows ties the notification area's icon to a window).
    static std::unique_ptr<DesktopNotifier> forWindow(quintptr window);
};
