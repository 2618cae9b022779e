#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>

// The end of a wait for a sender's signal: the signal itself, the sender's
// destruction or the time limit, whichever comes first (see signalOrGone).
class SignalWait : public QObject {
    Q_OBJECT
public:
    SignalWait(QObject *sender, std::chrono::milliseconds limit);
    // The awaited signal came.
    void arrive();
    bool arrived() const { return m_arrived; }

signals:
    void ended();

private:
    void end();

    QTimer m_limit;
    bool m_arrived = false;
    bool m_ended = false;
};

// Waits for `signal` of `sender`, for the sender's destruction, or for `limit`
// (none when negative); yields whether the signal came. qCoro(sender, signal)
// never resumes a frame whose sender is deleted while it waits (a window
// closed before it was shown, a screen left during a load): the frame would
// stay suspended, and leak, for ever. Here the frame owns what it waits on.
template <typename Sender, typename Signal>
QCoro::Task<bool> signalOrGone(Sender *sender, Signal signal,
                               std::chrono::milliseconds limit = std::chrono::milliseconds(-1))
{
    if (!sender)
        co_return false;
    SignalWait wait(sender, limit);
    QObject::connect(sender, signal, &wait, [&wait] { wait.arrive(); });
    co_await qCoro(&wait, &SignalWait::ended);
    co_return wait.arrived();
}
