#pragma once

#include "services/app_context.h"
#include "platform/link_launcher.h"

#include <QList>

#include <memory>

namespace testing {

// Records the links the program asks to open, instead of opening them.
class RecordingLauncher : public LinkLauncher {
public:
    bool canLaunchAnswer = true;
    QList<QUrl> launched;

    bool canLaunch(const QUrl &) const override { return canLaunchAnswer; }
    bool launch(const QUrl &url) override
    {
        launched << url;
        return true;
    }
};

// Gives `context` a recording launcher in place of its own; the context owns it.
inline RecordingLauncher *recordLinks(AppContext &context)
{
    auto recording = std::make_unique<RecordingLauncher>();
    RecordingLauncher *launcher = recording.get();
    context.setLinkLauncher(std::move(recording));
    return launcher;
}

} // namespace testing
