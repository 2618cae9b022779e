#pragma once

#include "platform/taskbar_progress.h"

#include <memory>

class DesktopNotifier;
class QString;
struct PreloadResult;

// What the background download shows outside the window: its progress on
// the taskbar button (normal while it runs, paused while the learner paused
// it or the disk is full, error once it failed), and one notification when
// every lesson of the languages kept offline has come onto the disk.
class BackgroundDownloadReport {
public:
    BackgroundDownloadReport(std::unique_ptr<TaskbarProgress> taskbar, std::unique_ptr<DesktopNotifier> notifier);
    // The system's own, for the top-level window whose native handle is `window`.
    static std::unique_ptr<BackgroundDownloadReport> forWindow(quintptr window);
    ~BackgroundDownloadReport();
    BackgroundDownloadReport(const BackgroundDownloadReport &) = delete;
    BackgroundDownloadReport &operator=(const BackgroundDownloadReport &) = delete;

    // The band changed: how far the whole download is (0 to 1), whether it
    // is stopped (paused, or for want of room), whether a run is under way.
    void bandChanged(double fraction, bool stopped, bool running);
    // A run of the lesson videos starts, and ended with `result`.
    void videosStarted();
    void videosEnded(const PreloadResult &result);

    // What the button shows now (tests).
    TaskbarProgress::State state() const { return m_state; }

    static QString allOfflineText();

private:
    void show(TaskbarProgress::State state, double fraction);

    std::unique_ptr<TaskbarProgress> m_taskbar;
    std::unique_ptr<DesktopNotifier> m_notifier;
    TaskbarProgress::State m_state = TaskbarProgress::State::None;
    int m_shownSteps = -1;      // the fraction on the button, in thousandths
    bool m_failed = false;      // the last run of the videos failed
    bool m_videosRunning = false;
    bool m_someMissing = false; // lessons were seen missing since the last notification
};
