#include "widgets/app_logo.h"

#include <QPainter>
#include <QSvgRenderer>

namespace AppLogo {

QPixmap pixmap(int size, qreal devicePixelRatio)
{
    QSvgRenderer renderer(QString::fromLatin1(resourcePath));
    if (!renderer.isValid() || size <= 0)
        return {};
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon icon()
{
    QIcon icon;
    // The sizes title bars, task bars and window switchers ask for; larger
    // pictures come from the desktop entry's own vector icon.
    for (int size : {16, 24, 32, 48, 64, 128}) {
        const QPixmap image = pixmap(size);
        if (!image.isNull())
            icon.addPixmap(image);
    }
    return icon;
}

} // namespace AppLogo
