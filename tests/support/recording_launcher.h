#pragma once

#include "platform/link_launcher.h"

#include <QList>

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

} // namespace testing
