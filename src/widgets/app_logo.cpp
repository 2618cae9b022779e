/*
 * Paints the logo as vector shapes on a transparent pixmap, at whatever pixel size is asked for.
 * The shapes are laid from back to front (tile, triangle, open stroke), so their order matters.
 * The icon repeats this drawing once per size, at a ratio of 1.
 */
#include "constants/theme.h"
#include "widgets/app_logo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace AppLogo {

QPixmap pixmap(int size, qreal devicePixelRatio)
{
    // Size 32 at ratio 1.5 gives 48 real pixels, so the scale set below is 48 / 256 = 0.1875.
    const int pixels = qRound(size * devicePixelRatio);
    if (pixels <= 0)
        return {};
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap gets its ratio: set earlier, the
        // ratio would scale the drawing a second time.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The vector file's coordinates: a 256 × 256 view box.
        painter.scale(pixels / 256.0, pixels / 256.0);

        const QRectF tile(8, 8, 240, 240);
        QLinearGradient blue(tile.topLeft(), tile.bottomRight());
        blue.setColorAt(0, AppColors::primary);
        blue.setColorAt(1, Theme::logoBlueLight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(blue);
        painter.drawRoundedRect(tile, 52, 52);

        QPainterPath triangle;
        triangle.moveTo(128, 44);
        triangle.lineTo(216, 196);
        triangle.lineTo(40, 196);
        triangle.closeSubpath();
        painter.setPen(QPen(AppColors::seed, 16, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        painter.setBrush(Qt::white);
        painter.drawPath(triangle);

        const QPointF v[] = {{96, 104}, {128, 170}, {160, 104}};
        painter.setPen(QPen(AppColors::primary, 18, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(v, 3);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon icon()
{
    QIcon icon;
    // The sizes title bars, task bars and window switchers ask for; larger
    // pictures come from the desktop entry's own vector icon.
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(pixmap(size));
    return icon;
}

} // namespace AppLogo
