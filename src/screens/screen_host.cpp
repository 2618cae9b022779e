/*
 * Waits out a zero-length timer, then awaits the host window, unless the widget has been deleted
 * by then.
 */
#include "screens/screen_host.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QWidget>

QCoro::Task<void> windowOnScreen(QWidget *widget)
{
    const QPointer<QWidget> guard(widget);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (auto *host = guard ? dynamic_cast<ScreenHost *>(guard->window()) : nullptr)
        co_await host->shownOnScreen();
}
