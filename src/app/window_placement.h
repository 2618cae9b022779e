#pragma once

#include <QRect>
#include <QString>

#include <functional>
#include <optional>

// Where the main window opens and how it remembers its place.
//
// The window opens at its designed size, centred in the screen's available
// area (the screen less its task bars), when that area holds it; otherwise it
// takes the whole available area, maximised, and is never larger. The size
// and place the learner left it at are kept on this computer and used again
// only while they still fit the screen it opens on.
namespace WindowPlacement {

inline constexpr QSize designedSize{1280, 800};
// Room kept around the designed size for the window's frame and title bar,
// which are not known before the window is shown.
inline constexpr QSize frameAllowance{16, 40};

struct Placement {
    QRect geometry;        // the window's inside, in screen coordinates
    bool maximized = false;
};

struct Remembered {
    QRect geometry;        // the size and place outside the maximised state
    bool maximized = false;
};

// The first placement on a screen whose available area is `available`.
Placement firstPlacement(const QRect &available, const std::optional<Remembered> &remembered);

// The available area of the screen the window opens on: the screen under
// `near` when it is on one, else the primary screen. Tests fake screens of any
// size through setAvailableGeometrySource.
QRect availableGeometry(const std::optional<QPoint> &near = std::nullopt);
void setAvailableGeometrySource(std::function<QRect()> source); // empty: the real screens

// The remembered placement, kept in a small file of this computer's
// non-roaming application data (see AppDirs::localDir).
std::optional<Remembered> load(const QString &file);
bool save(const QString &file, const Remembered &remembered);

} // namespace WindowPlacement
