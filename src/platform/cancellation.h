#pragma once

#include "platform/app_error.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>

// A way to stop work under way from outside it (the learner's "Mettre en
// pause"): whoever runs the work checks isCancelled() between steps and
// listens to cancelled() while it waits.
class Cancellation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel();
    bool isCancelled() const { return m_cancelled; }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

// Work stopped because it was asked to: not a failure to report.
class CancelledError : public AppError {
public:
    CancelledError();
};

// Waits for ms milliseconds, or less when `cancel` fires meanwhile; yields
// whether it was cancelled.
QCoro::Task<bool> sleepUnlessCancelled(qint64 ms, std::shared_ptr<Cancellation> cancel);
