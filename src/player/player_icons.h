#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The player's icons, drawn rather than shipped so that they stay sharp at
// any scale and take any colour.
namespace PlayerIcons {

enum class Shape {
    Play,
    Pause,
    Replay10,       // back ten seconds
    Forward10,      // forward ten seconds
    VolumeUp,       // loudspeaker with waves
    VolumeDown,     // loudspeaker with one wave
    VolumeOff,      // crossed-out loudspeaker
    Fullscreen,
    FullscreenExit,
    Videocam,
    VideocamOff,
    WifiOff,
    Error,          // circle with an exclamation mark
    Refresh,        // one circular arrow
    Sync,           // two circular arrows
};

QPixmap pixmap(Shape shape, const QColor &color, int size, qreal devicePixelRatio = 2.0);
QIcon icon(Shape shape, const QColor &color, int size = 24);

} // namespace PlayerIcons
