#include "services/background_download_report.h"

#include "platform/desktop_notifier.h"
#include "services/video_service.h"

BackgroundDownloadReport::BackgroundDownloadReport(std::unique_ptr<TaskbarProgress> taskbar,
                                                   std::unique_ptr<DesktopNotifier> notifier)
    : m_taskbar(std::move(taskbar)), m_notifier(std::move(notifier))
{
}

std::unique_ptr<BackgroundDownloadReport> BackgroundDownloadReport::forWindow(quintptr window)
{
    return std::make_unique<BackgroundDownloadReport>(TaskbarProgress::forWindow(window),
                                                      DesktopNotifier::forWindow(window));
}

BackgroundDownloadReport::~BackgroundDownloadReport() = default;

QString BackgroundDownloadReport::allOfflineText()
{
    return QStringLiteral("Toutes les leçons sont disponibles hors ligne");
}

void BackgroundDownloadReport::bandChanged(double fraction, bool stopped, bool running)
{
    using State = TaskbarProgress::State;
    if (stopped)
        show(State::Paused, fraction);
    else if (m_failed && !m_videosRunning)
        // Red from the failure until the next run of the videos, the signs'
        // pictures that follow included.
        show(State::Error, fraction);
    else
        show(running ? State::Normal : State::None, fraction);
}

void BackgroundDownloadReport::videosStarted()
{
    m_videosRunning = true;
    m_failed = false;
}

void BackgroundDownloadReport::videosEnded(const PreloadResult &result)
{
    m_videosRunning = false;
    if (result.paused || !result.diskFull.isEmpty()) {
        // Stopped before the end: the band says so (paused).
        m_someMissing = true;
        return;
    }
    const bool complete = result.success && result.failedVideos == 0;
    m_failed = !complete;
    if (!complete) {
        // Shown red from the band's next change (the signs' pictures follow).
        m_someMissing = true;
        return;
    }
    // Said once when the last missing lesson arrives; a later run that finds
    // everything on the disk says nothing more.
    if (result.totalVideos > 0 && (result.fetchedVideos > 0 || m_someMissing)) {
        m_someMissing = false;
        m_notifier->notify(QStringLiteral("Virelo"), allOfflineText());
    }
}

void BackgroundDownloadReport::show(TaskbarProgress::State state, double fraction)
{
    // The band changes with every piece of a download: the system is told
    // only what the button can show differently.
    const int steps = state == TaskbarProgress::State::None ? 0 : qRound(qBound(0.0, fraction, 1.0) * 1000);
    if (state == m_state && steps == m_shownSteps)
        return;
    m_state = state;
    m_shownSteps = steps;
    m_taskbar->show(state, fraction);
}
