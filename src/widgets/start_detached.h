#pragma once

// Starting a view's coroutine without waiting for it.

#include <QCoro/QCoroTask>
#include <QPointer>

// Runs `step` on `view` with `args`, not awaited: a view gone before it
// starts runs nothing, and whatever the step throws ends it quietly (the
// step logs what the learner or the support must know).
template <typename View, typename... Params, typename... Args>
void startDetached(View *view, QCoro::Task<void> (View::*step)(Params...), Args... args)
{
    [](QPointer<View> self, QCoro::Task<void> (View::*run)(Params...), Args... values) -> QCoro::Task<void> {
        try {
            if (self)
                co_await (self.data()->*run)(std::move(values)...);
        } catch (...) {
        }
    }(view, step, std::move(args)...);
}
