#pragma once

#include <QtGlobal>
#include <memory>

// The progress a window's taskbar button carries while the background
// download runs (Windows: ITaskbarList3). Where there is no such button (Linux,
// or a Windows shell without one) it shows nothing and refuses nothing.
class TaskbarProgress {
public:
    enum class State {
        None,   // no progress on the button
        Normal, // green, at the fraction
        Paused, // yellow: the learner paused, or the disk is full
        Error,  // red: the download failed
    };

    virtual ~TaskbarProgress() = default;
    // `fraction` from 0 to 1 (ignored for None). False when the system refused it.
    virtual bool show(State state, double fraction) = 0;

    // For the top-level window whose native handle (QWidget::winId()) is `window`.
    static std::unique_ptr<TaskbarProgress> forWindow(quintptr window);
};
