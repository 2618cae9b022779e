#pragma once

#include <QUrl>

// Opens links outside the program (the support chat, the guide video) with
// the platform's default handler.
class LinkLauncher {
public:
    virtual ~LinkLauncher() = default;
    // Whether a handler exists for this kind of link.
    virtual bool canLaunch(const QUrl &url) const;
    // False when the platform refused to open it.
    virtual bool launch(const QUrl &url);
};
