/*
 * Sends each notification as an asynchronous method call on the session bus. A missing bus is
 * found at once and makes notify() return false, while an error reply arrives through the event
 * loop, after notify() has returned true. Both paths end in the same log line.
 */
#include "platform/desktop_notifier.h"

#include "platform/log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

// Said once: a desktop without notifications is not a fault worth repeating.
void sayNoService(const QString &why)
{
    // One flag for the whole process, shared by every notifier and by both kinds of failure: only
    // the first reason reaches the log.
    static bool said = false;
    if (!std::exchange(said, true))
        logInfo(QStringLiteral("[Notification] Pas de service de notification sur ce bureau : %1").arg(logSafe(why)));
}

class BusNotifier final : public DesktopNotifier {
public:
    bool notify(const QString &title, const QString &text) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            sayNoService(bus.lastError().message());
            return false;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        // Application, nothing to replace, the menu's icon, summary, body, no
        // actions, no hints, the desktop's own delay.
        call << QStringLiteral("Virelo") << uint(0) << QStringLiteral("virelo") << title << text << QStringList()
             << QVariantMap() << int(-1);
        // The watcher has no parent and deletes itself once the answer is in. Its handler captures
        // nothing of the notifier, which may therefore be gone by then. deleteLater() waits for
        // the event loop, so the reply can still be read after it.
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher] {
            watcher->deleteLater();
            const QDBusPendingReply<uint> reply = *watcher;
            if (reply.isError())
                sayNoService(reply.error().message());
        });
        return true;
    }
};

} // namespace

std::unique_ptr<DesktopNotifier> DesktopNotifier::forWindow(quintptr)
{
    return std::make_unique<BusNotifier>();
}
