#include "platform/link_launcher.h"

#include <QDesktopServices>

bool LinkLauncher::canLaunch(const QUrl &url) const
{
    // Web links always have a handler on a desktop (the browser); nothing else
    // is opened by the program.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

bool LinkLauncher::launch(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}
