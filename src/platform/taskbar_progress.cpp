#include "platform/taskbar_progress.h"

namespace {

// Linux desktops have no progress on a window's button that Qt reaches.
class NoTaskbarProgress final : public TaskbarProgress {
public:
    bool show(State, double) override { return true; }
};

} // namespace

std::unique_ptr<TaskbarProgress> TaskbarProgress::forWindow(quintptr)
{
    return std::make_unique<NoTaskbarProgress>();
}
