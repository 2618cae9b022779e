#pragma once

#include <QIcon>
#include <QPixmap>

// The program's own logo: a blue tile with a warning triangle and a "V".
// It is drawn with QPainter from the same shapes as the vector file that
// the desktop entry's icon is installed from (src/resources/virelo.svg), so
// the program needs no SVG library to show it; a test keeps the two alike.
namespace AppLogo {

// The logo at `size` × `size` logical pixels; a null pixmap for a size under 1.
QPixmap pixmap(int size, qreal devicePixelRatio = 1.0);
// The window icon, at the usual icon sizes.
QIcon icon();

} // namespace AppLogo
