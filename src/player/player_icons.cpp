/*
 * Draws the player's control and status symbols as vector shapes and hands them out as a pixmap or
 * an icon. A request goes from icon to pixmap, which prepares a transparent canvas and scales the
 * painter, then to draw, which picks the helpers for the shape. The helpers share nothing but the
 * painter and set the pen and brush they need, so their order matters only for what covers or
 * erases what. Some shapes cut holes by erasing pixels, which relies on the canvas having an alpha
 * channel.
 */
#include "player/player_icons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace PlayerIcons {

namespace {

// Everything is drawn on a 24 × 24 grid, scaled to the requested size.
constexpr qreal grid = 24.0;

// Round caps extend a line by half the pen width beyond its end points, so coordinates near the
// grid's edge must leave room for that.
QPen strokePen(const QColor &color, qreal width = 2.0)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Angles run as in QPainter::drawArc: 0 is to the right and positive is counter-clockwise. The
// sine is subtracted because y grows downwards, so 90 degrees gives the top of the circle.
QPointF onCircle(QPointF centre, qreal radius, qreal degrees)
{
    const qreal a = qDegreesToRadians(degrees);
    return {centre.x() + radius * qCos(a), centre.y() - radius * qSin(a)};
}

// A circular arrow: an arc from `startDeg` sweeping `spanDeg` (counter-clockwise
// when positive), with a filled head at its end pointing along the sweep.
void circularArrow(QPainter &p, const QColor &color, QPointF centre, qreal radius, qreal startDeg, qreal spanDeg)
{
    p.setPen(strokePen(color));
    p.setBrush(Qt::NoBrush);
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // drawArc counts in sixteenths of a degree.
    p.drawArc(box, int(startDeg * 16), int(spanDeg * 16));

    const qreal endDeg = startDeg + spanDeg;
    // This is the middle of the head's base; the point itself lies 3.6 units further on, beyond
    // the arc's end.
    const QPointF tip = onCircle(centre, radius, endDeg);
    // Direction of travel at the end of the arc.
    const qreal sign = spanDeg >= 0 ? 1.0 : -1.0;
    const qreal a = qDegreesToRadians(endDeg);
    // The tangent of the circle, reversed for a clockwise sweep. With start 170 and span 300 the
    // end is 470, that is 110 degrees, and the vector is about (-0.94, 0.34): left and slightly
    // down.
    const QPointF along(-qSin(a) * sign, -qCos(a) * sign);
    const QPointF across(-along.y(), along.x());
    const qreal head = 3.6;
    QPainterPath arrow;
    arrow.moveTo(tip + along * head);
    arrow.lineTo(tip + across * head * 0.9);
    arrow.lineTo(tip - across * head * 0.9);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(arrow);
}

void speaker(QPainter &p, const QColor &color)
{
    QPainterPath body;
    body.moveTo(3, 9);
    body.lineTo(7, 9);
    body.lineTo(12, 4.5);
    body.lineTo(12, 19.5);
    body.lineTo(7, 15);
    body.lineTo(3, 15);
    body.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(body);
}

// The arc spans 50 degrees either side of the horizontal, around (12, 12), the middle of the
// speaker's right edge. Radius 8.5 reaches x = 20.5, or 21.5 with half the pen width.
void wave(QPainter &p, const QColor &color, qreal radius)
{
    p.setPen(strokePen(color));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(12 - radius, 12 - radius, 2 * radius, 2 * radius), -50 * 16, 100 * 16);
}

// A diagonal stroke that cuts through what is under it, with a clear margin.
void slash(QPainter &p, const QColor &color)
{
    p.save();
    // Clear mode makes pixels transparent whatever the pen's colour, so black has no effect here.
    // The 5-unit cut under the 2-unit stroke leaves 1.5 units free on each side; restore then
    // brings normal painting back for the visible stroke.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(strokePen(Qt::black, 5.0));
    p.drawLine(QPointF(3, 3), QPointF(21, 21));
    p.restore();
    p.setPen(strokePen(color));
    p.drawLine(QPointF(3, 3), QPointF(21, 21));
}

void camera(QPainter &p, const QColor &color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(2, 6.5, 13, 11), 2, 2);
    QPainterPath lens;
    lens.moveTo(15, 10.5);
    lens.lineTo(22, 6.5);
    lens.lineTo(22, 17.5);
    lens.lineTo(15, 13.5);
    lens.closeSubpath();
    p.drawPath(lens);
}

// Each polyline is one corner bracket. Its bend lies at the outer edge when inward is false and at
// the inner end otherwise. The pairs a, A and b, B each add up to 24, which keeps the four
// brackets symmetrical.
void corners(QPainter &p, const QColor &color, bool inward)
{
    p.setPen(strokePen(color, 2.2));
    p.setBrush(Qt::NoBrush);
    const qreal a = 4.5, b = 9.5;  // outer edge, inner end
    const qreal A = 19.5, B = 14.5;
    if (!inward) {
        p.drawPolyline(QPolygonF({{a, b}, {a, a}, {b, a}}));
        p.drawPolyline(QPolygonF({{B, a}, {A, a}, {A, b}}));
        p.drawPolyline(QPolygonF({{A, B}, {A, A}, {B, A}}));
        p.drawPolyline(QPolygonF({{b, A}, {a, A}, {a, B}}));
    } else {
        p.drawPolyline(QPolygonF({{a, b}, {b, b}, {b, a}}));
        p.drawPolyline(QPolygonF({{B, a}, {B, b}, {A, b}}));
        p.drawPolyline(QPolygonF({{A, B}, {B, B}, {B, A}}));
        p.drawPolyline(QPolygonF({{b, A}, {b, B}, {a, B}}));
    }
}

void tenLabel(QPainter &p, const QColor &color)
{
    QFont font;
    // The size is in grid units, since the painter's scale applies to text too.
    font.setPixelSize(7);
    font.setBold(true);
    p.setFont(font);
    p.setPen(color);
    // The rectangle is centred on (12, 13), the centre of the circular arrows this label sits in.
    p.drawText(QRectF(6, 8.5, 12, 9), Qt::AlignCenter, QStringLiteral("10"));
}

void draw(QPainter &p, Shape shape, const QColor &color)
{
    switch (shape) {
    case Shape::Play: {
        QPainterPath triangle;
        triangle.moveTo(8, 5);
        triangle.lineTo(19, 12);
        triangle.lineTo(8, 19);
        triangle.closeSubpath();
        // The outline in the same colour rounds the triangle's corners through its round joins.
        p.setPen(strokePen(color, 1.5));
        p.setBrush(color);
        p.drawPath(triangle);
        break;
    }
    case Shape::Pause:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(6, 5, 4, 14), 1, 1);
        p.drawRoundedRect(QRectF(14, 5, 4, 14), 1, 1);
        break;
    case Shape::Replay10: // counter-clockwise, the head at the top pointing left
        circularArrow(p, color, {12, 13}, 8, 170, 300);
        tenLabel(p, color);
        break;
    case Shape::Forward10: // clockwise, the head at the top pointing right
        circularArrow(p, color, {12, 13}, 8, 10, -300);
        tenLabel(p, color);
        break;
    case Shape::VolumeUp:
        speaker(p, color);
        wave(p, color, 4.5);
        wave(p, color, 8.5);
        break;
    case Shape::VolumeDown:
        speaker(p, color);
        wave(p, color, 4.5);
        break;
    case Shape::VolumeOff:
        speaker(p, color);
        p.setPen(strokePen(color));
        p.drawLine(QPointF(15.5, 9), QPointF(21.5, 15));
        p.drawLine(QPointF(21.5, 9), QPointF(15.5, 15));
        break;
    case Shape::Fullscreen:
        corners(p, color, false);
        break;
    case Shape::FullscreenExit:
        corners(p, color, true);
        break;
    case Shape::Videocam:
        camera(p, color);
        break;
    case Shape::VideocamOff:
        camera(p, color);
        slash(p, color);
        break;
    case Shape::WifiOff: {
        p.setPen(strokePen(color));
        p.setBrush(Qt::NoBrush);
        const QPointF base(12, 19);
        // Quarter circles centred straight above the dot; the largest reaches y = 4 before the pen
        // width is added.
        for (const qreal r : {5.0, 10.0, 15.0})
            p.drawArc(QRectF(base.x() - r, base.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(base, 1.6, 1.6);
        // Must come last, because it erases a band through the arcs and the dot already painted.
        slash(p, color);
        break;
    }
    case Shape::Error: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(2, 2, 20, 20));
        // The exclamation mark is punched out of the disc, so the background shows through it. The
        // mode stays set on the painter, so anything painted after this in the same pass would
        // erase as well.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.drawRoundedRect(QRectF(10.8, 6, 2.4, 8), 1.2, 1.2);
        p.drawEllipse(QPointF(12, 17), 1.4, 1.4);
        break;
    }
    case Shape::Refresh:
        circularArrow(p, color, {12, 12}, 7.5, 80, -300);
        break;
    case Shape::Sync:
        circularArrow(p, color, {12, 12}, 7.5, 200, -150);
        // Starts 180 degrees from the first arrow with the same sweep, so the two are half a turn
        // apart with gaps of 30 degrees between their arcs.
        circularArrow(p, color, {12, 12}, 7.5, 20, -150);
        break;
    }
}

} // namespace

QPixmap pixmap(Shape shape, const QColor &color, int size, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    // Set before the painter is opened, so that painting uses logical units. For size 48 and ratio
    // 2 the pixmap has 96 pixels a side, yet the scale below is 48 / 24 = 2, and Qt applies the
    // ratio itself.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined; this also gives it the alpha channel that the erasing
    // shapes need.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(size / grid, size / grid);
    draw(p, shape, color);
    return pixmap;
}

QIcon icon(Shape shape, const QColor &color, int size)
{
    return QIcon(pixmap(shape, color, size));
}

} // namespace PlayerIcons
