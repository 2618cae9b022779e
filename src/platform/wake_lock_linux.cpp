/*
 * Holds off the screen saver by asynchronous D-Bus calls. setActive() records what is wanted and
 * sends Inhibit; the reply brings a cookie, which UnInhibit must hand back to end the inhibition.
 * Since the lock can be switched off or on again before that reply comes, the reply handler
 * decides by the latest wish, not by the one that sent the request.
 */
#include "platform/wake_lock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <optional>

namespace {

const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString interface = QStringLiteral("org.freedesktop.ScreenSaver");

} // namespace

// The state is shared with the replies still on their way, which may arrive
// after the lock itself is gone: an inhibition granted late is then lifted
// at once.
struct WakeLock::Impl {
    struct State {
        bool wanted = false;
        bool requesting = false;
        // Empty while no inhibition is held; no number is set aside to mean that.
        std::optional<uint> cookie;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    static void unInhibit(uint cookie)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("UnInhibit"));
        call << cookie;
        QDBusConnection::sessionBus().asyncCall(call);
    }

    void inhibit(const QString &reason)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Leaves requesting false, so a later setActive(true) tries again.
        if (!bus.isConnected())
            return;
        QString application = QCoreApplication::applicationName();
        if (application.isEmpty())
            application = QStringLiteral("Virelo");
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Inhibit"));
        call << application << reason;
        state->requesting = true;
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        // The handler holds its own reference to the state and captures no Impl, so it can run
        // after the lock is destroyed. The watcher is deleted later because it is still emitting
        // finished.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [watcher, shared = state](QDBusPendingCallWatcher *) {
                             watcher->deleteLater();
                             shared->requesting = false;
                             const QDBusPendingReply<uint> reply = *watcher;
                             if (reply.isError())
                                 return; // no screen saver on this desktop: nothing to do
                             if (shared->wanted)
                                 shared->cookie = reply.value();
                             else
                                 unInhibit(reply.value());
                         });
    }

    void release()
    {
        if (state->cookie) {
            unInhibit(*state->cookie);
            state->cookie.reset();
        }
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
    m_active = active;
    d->state->wanted = active;
    if (active) {
        // One request or cookie at a time: a second cookie would overwrite the first, which could
        // then not be handed back. On, off, on before the reply sends one Inhibit, and its cookie
        // is kept because wanted is true again.
        if (!d->state->cookie && !d->state->requesting)
            d->inhibit(m_reason);
    } else {
        d->release();
    }
}
