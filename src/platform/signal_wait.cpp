#include "platform/signal_wait.h"

SignalWait::SignalWait(QObject *sender, std::chrono::milliseconds limit)
{
    // From the sender's destructor: the awaiting frame resumes later, from
    // the event loop (qCoro queues it), never inside that destructor.
    connect(sender, &QObject::destroyed, this, [this] { end(); });
    if (limit.count() >= 0) {
        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this, [this] { end(); });
        m_limit.start(limit);
    }
}

void SignalWait::arrive()
{
    m_arrived = true;
    end();
}

void SignalWait::end()
{
    // Once: whatever comes after the first end reaches nobody.
    if (m_ended)
        return;
    m_ended = true;
    m_limit.stop();
    emit ended();
}
