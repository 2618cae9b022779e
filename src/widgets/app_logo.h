#pragma once

#include <QIcon>
#include <QPixmap>

// The program's own logo, drawn from the vector file kept in the resources
// (the same file the desktop entry's icon is installed from).
namespace AppLogo {

// Resource path of the vector file.
inline constexpr const char *resourcePath = ":/images/virelo.svg";

// The logo at `size` × `size` logical pixels; a null pixmap if the file cannot be read.
QPixmap pixmap(int size, qreal devicePixelRatio = 1.0);
// The window icon, at the usual icon sizes.
QIcon icon();

} // namespace AppLogo
