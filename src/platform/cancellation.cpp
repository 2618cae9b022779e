/*
 * Provides a one-way cancel flag with its signal, and a wait that the signal cuts short.
 */
#include "platform/cancellation.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <limits>

void Cancellation::cancel()
{
    if (m_cancelled)
        return;
    // Set before the signal, so that slots already see isCancelled() true; the guard above keeps
    // the signal to one emission.
    m_cancelled = true;
    emit cancelled();
}

CancelledError::CancelledError()
    : AppError(QStringLiteral("Téléchargement mis en pause"))
{
}

QCoro::Task<bool> sleepUnlessCancelled(qint64 ms, std::shared_ptr<Cancellation> cancel)
{
    // A cancellation already made will not signal again, so it must be caught before waiting.
    if (cancel && cancel->isCancelled())
        co_return true;
    QTimer timer;
    timer.setSingleShot(true);
    // Restarting at 0 ms makes the timer fire at once; stopping it would leave the co_await below
    // waiting for ever.
    if (cancel)
        QObject::connect(cancel.get(), &Cancellation::cancelled, &timer, [&timer] { timer.start(0); });
    // QTimer takes an int, so longer waits are capped at 2147483647 ms, about 24.8 days.
    timer.start(int(std::min<qint64>(ms, std::numeric_limits<int>::max())));
    co_await timer;
    co_return cancel && cancel->isCancelled();
}
