/*
 * Draws each icon as vector strokes and fills with QPainter, then hands it out as a pixmap or an
 * icon. icon() goes through pixmap(), which prepares a transparent canvas, scales it so that 24
 * units span the asked size, and calls draw(). All coordinates in draw() are therefore in that
 * 24-unit box, with y growing downwards. Nothing is cached: each call paints afresh.
 */
#include "widgets/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace Icons {

namespace {

// Every shape is drawn in a 24 × 24 box.
void draw(QPainter &p, Shape shape, const QColor &color)
{
    // The outline style each shape starts from: 2 units wide, round ends, no fill. Solid shapes
    // set a brush and drop the pen, since a pen left on would widen them by 1 unit on each side.
    // The switch has no default, so a Shape added without a case comes out as an empty transparent
    // picture.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (shape) {
    case Shape::Person:
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(12, 8), 4.2, 4.2);
        {
            QPainterPath body;
            body.moveTo(4, 21);
            body.cubicTo(4, 15, 8, 13.5, 12, 13.5);
            body.cubicTo(16, 13.5, 20, 15, 20, 21);
            body.closeSubpath();
            p.drawPath(body);
        }
        break;
    case Shape::Lock:
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, hence
        // the factor 16. This half circle ends at y = 8, the middle of its box, exactly where the
        // two straight lines take over.
        p.drawArc(QRectF(7.5, 3, 9, 10), 0, 180 * 16);
        p.drawLine(QPointF(7.5, 8), QPointF(7.5, 11));
        p.drawLine(QPointF(16.5, 8), QPointF(16.5, 11));
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        // The body starts at 10.5 while the lines end at 11, so the overlap leaves no gap between
        // them.
        p.drawRoundedRect(QRectF(5, 10.5, 14, 11), 2, 2);
        break;
    case Shape::Eye:
    case Shape::EyeOff: {
        QPainterPath eye;
        // The control points at y = 2 and y = 22 are not reached: each curve gets halfway there,
        // so the lids peak at y = 7 and y = 17.
        eye.moveTo(2, 12);
        eye.quadTo(12, 2, 22, 12);
        eye.quadTo(12, 22, 2, 12);
        p.drawPath(eye);
        p.setBrush(color);
        // The pen is still on, so the pupil of radius 3 shows with a radius of 4.
        p.drawEllipse(QPointF(12, 12), 3, 3);
        if (shape == Shape::EyeOff)
            p.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    }
    case Shape::Error:
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(2, 2, 20, 20));
        // The mark is white whatever colour was asked for, so it stands out only on a disc that is
        // not white itself.
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 6.5), QPointF(12, 13.5));
        // With a round cap a point becomes a dot as wide as the pen, here 2.4 units.
        p.drawPoint(QPointF(12, 17.5));
        break;
    case Shape::Info:
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(2, 2, 20, 20));
        // The same disc and pen as Error with the mark turned over: dot above, stroke below.
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 11), QPointF(12, 17.5));
        p.drawPoint(QPointF(12, 7));
        break;
    case Shape::Star: {
        QPainterPath star;
        for (int i = 0; i < 10; ++i) {
            // Even steps give the five tips at radius 10, odd steps the five notches at radius
            // 4.3.
            const double radius = i % 2 == 0 ? 10.0 : 4.3;
            // Ten corners lie 36 degrees apart, starting at -90, which is straight up because y
            // grows downwards. Step 0 lands at (12, 2.5) and step 1, at -54 degrees, near (14.5,
            // 9).
            const double angle = -M_PI / 2 + i * M_PI / 5;
            const QPointF point(12 + radius * std::cos(angle), 12.5 + radius * std::sin(angle));
            if (i == 0)
                star.moveTo(point);
            else
                star.lineTo(point);
        }
        star.closeSubpath();
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPath(star);
        break;
    }
    case Shape::BookList:
        for (int row = 0; row < 3; ++row) {
            // Rows at y = 6, 12 and 18, each a dot followed by a line.
            const double y = 6 + row * 6;
            p.setBrush(color);
            p.drawEllipse(QPointF(4.5, y), 1.3, 1.3);
            p.drawLine(QPointF(8.5, y), QPointF(20.5, y));
        }
        break;
    case Shape::VideoCollection:
        p.drawRoundedRect(QRectF(6, 3, 15, 13), 2, 2);
        // Only the left and bottom edges of the rear frame are drawn, as the front one would hide
        // the rest. drawPolyline leaves the path open, whereas drawPolygon closes it.
        p.drawPolyline(QPolygonF({QPointF(3, 7), QPointF(3, 20), QPointF(17, 20)}));
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        // The pen is off here, so the triangle keeps its sharp corners.
        p.drawPolygon(QPolygonF({QPointF(11.5, 6.5), QPointF(11.5, 12.5), QPointF(16.5, 9.5)}));
        break;
    case Shape::ChevronDown:
        p.drawPolyline(QPolygonF({QPointF(6, 9), QPointF(12, 15), QPointF(18, 9)}));
        break;
    case Shape::ChevronUp:
        p.drawPolyline(QPolygonF({QPointF(6, 15), QPointF(12, 9), QPointF(18, 15)}));
        break;
    case Shape::Download:
        p.drawLine(QPointF(12, 3), QPointF(12, 15));
        p.drawPolyline(QPolygonF({QPointF(7, 10.5), QPointF(12, 15.5), QPointF(17, 10.5)}));
        p.drawLine(QPointF(4, 20), QPointF(20, 20));
        break;
    case Shape::Image:
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        // Drawn before the brush is set, though a polyline would not be filled in any case.
        p.drawPolyline(QPolygonF({QPointF(4, 18), QPointF(9.5, 11.5), QPointF(13.5, 15.5), QPointF(16, 13), QPointF(20, 17)}));
        p.setBrush(color);
        p.drawEllipse(QPointF(15.5, 8.5), 1.5, 1.5);
        break;
    case Shape::Refresh:
        // Starts at 60 degrees and turns 300 anticlockwise to end at three o'clock, leaving the
        // upper right open. The arrowhead sits over the start of the arc, near (16, 5).
        p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 300 * 16);
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(14, 2.5), QPointF(20, 5.5), QPointF(14.5, 9.5)}));
        break;
    case Shape::Settings: {
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < 8; ++i) {
            // Eight teeth, 45 degrees apart, each running from the rim at radius 6.5 out to 9.5;
            // the round cap adds one unit more.
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(12 + 6.5 * std::cos(a), 12 + 6.5 * std::sin(a)), QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)));
        }
        p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
        p.drawEllipse(QPointF(12, 12), 2.5, 2.5);
        break;
    }
    case Shape::School:
        p.drawPolygon(QPolygonF({QPointF(2, 10), QPointF(12, 4), QPointF(22, 10), QPointF(12, 16)}));
        // Begins and ends at y = 12.5 on the lower edges of the rhombus above, so the two parts
        // join.
        p.drawPolyline(QPolygonF({QPointF(6, 12.5), QPointF(6, 17), QPointF(12, 20), QPointF(18, 17), QPointF(18, 12.5)}));
        break;
    case Shape::Phone: {
        QPainterPath phone;
        phone.moveTo(6, 3);
        phone.lineTo(9.5, 3);
        phone.lineTo(11, 8);
        phone.lineTo(8.5, 10);
        phone.cubicTo(10, 13, 11, 14, 14, 15.5);
        phone.lineTo(16, 13);
        phone.lineTo(21, 14.5);
        phone.lineTo(21, 18);
        phone.cubicTo(21, 20, 19, 21, 17, 21);
        phone.cubicTo(9, 20, 4, 15, 3, 7);
        // Returns to the starting point (6, 3), so the outline is closed without closeSubpath.
        phone.cubicTo(3, 5, 4, 3, 6, 3);
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPath(phone);
        break;
    }
    case Shape::Pin: {
        QPainterPath pin;
        pin.moveTo(12, 22);
        pin.cubicTo(7, 15, 5, 12, 5, 9);
        // The arc begins at the left of its box, (5, 9), exactly where the curve before it ended,
        // and the negative sweep runs clockwise over the top to (19, 9). Another start angle would
        // make arcTo add a straight joining line.
        pin.arcTo(QRectF(5, 2, 14, 14), 180, -180);
        pin.cubicTo(19, 12, 17, 15, 12, 22);
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPath(pin);
        // The hole is painted white, not cut out, so it stays white on a coloured background.
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(12, 9), 2.6, 2.6);
        break;
    }
    case Shape::Book:
        p.drawRoundedRect(QRectF(5, 3, 14, 18), 1.5, 1.5);
        p.drawLine(QPointF(8, 3), QPointF(8, 21));
        p.drawLine(QPointF(11, 8), QPointF(16, 8));
        break;
    case Shape::QrCode:
        p.drawRect(QRectF(3, 3, 7, 7));
        p.drawRect(QRectF(14, 3, 7, 7));
        p.drawRect(QRectF(3, 14, 7, 7));
        p.setBrush(color);
        // The pen is still on and makes these squares 4 units wide, which leaves half a unit of
        // space inside the outer frames.
        p.drawRect(QRectF(5.5, 5.5, 2, 2));
        p.drawRect(QRectF(16.5, 5.5, 2, 2));
        p.drawRect(QRectF(5.5, 16.5, 2, 2));
        p.drawRect(QRectF(14, 14, 3, 3));
        p.drawRect(QRectF(18, 18, 3, 3));
        break;
    case Shape::NoNetwork:
        // Both arcs share the centre (12, 16), with radii 10 and 6, and cover the top quarter from
        // 45 to 135 degrees. Moving one box alone would break the parallel bands.
        p.drawArc(QRectF(2, 6, 20, 20), 45 * 16, 90 * 16);
        p.drawArc(QRectF(6, 10, 12, 12), 45 * 16, 90 * 16);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 19), 1.5, 1.5);
        p.drawLine(QPointF(4, 3), QPointF(20, 21));
        break;
    case Shape::Language:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawEllipse(QRectF(8, 3, 8, 18));
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        p.drawLine(QPointF(12, 3), QPointF(12, 21));
        break;
    case Shape::CheckCircle:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF({QPointF(7.5, 12.5), QPointF(10.5, 15.5), QPointF(16.5, 9)}));
        break;
    case Shape::ArrowBack:
        p.drawLine(QPointF(19.5, 12), QPointF(4.5, 12));
        // The head's middle point is the end of the shaft, so they must move together.
        p.drawPolyline(QPolygonF({QPointF(11, 5.5), QPointF(4.5, 12), QPointF(11, 18.5)}));
        break;
    case Shape::ChevronRight:
        p.drawPolyline(QPolygonF({QPointF(9, 6), QPointF(15, 12), QPointF(9, 18)}));
        break;
    case Shape::Logout:
        p.drawPolyline(QPolygonF({QPointF(10, 4), QPointF(5, 4), QPointF(5, 20), QPointF(10, 20)}));
        p.drawLine(QPointF(9.5, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
        break;
    case Shape::SystemUpdate:
        p.drawRoundedRect(QRectF(6, 2, 12, 20), 2.2, 2.2);
        p.drawLine(QPointF(6, 5.5), QPointF(18, 5.5));
        p.drawLine(QPointF(6, 18.5), QPointF(18, 18.5));
        p.drawLine(QPointF(12, 8), QPointF(12, 15));
        // The tip lies just below the end of the shaft, so the round ends merge into one point.
        p.drawPolyline(QPolygonF({QPointF(9, 12.2), QPointF(12, 15.2), QPointF(15, 12.2)}));
        break;
    case Shape::DownloadTray:
        p.drawLine(QPointF(12, 3.5), QPointF(12, 15));
        p.drawPolyline(QPolygonF({QPointF(7, 10.5), QPointF(12, 15.5), QPointF(17, 10.5)}));
        p.drawPolyline(QPolygonF({QPointF(4.5, 16), QPointF(4.5, 20), QPointF(19.5, 20), QPointF(19.5, 16)}));
        break;
    }
}

} // namespace

QPixmap pixmap(Shape shape, const QColor &color, int size, qreal devicePixelRatio)
{
    // The canvas is counted in physical pixels: size 24 at ratio 2 gives 48 × 48.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    // Must be set before the painter opens, so that drawing is then measured in logical pixels and
    // the ratio is not applied again in the scale below.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap holds undefined content, so it has to be cleared before painting on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    draw(painter, shape, color);
    return pixmap;
}

QIcon icon(Shape shape, const QColor &color, int size)
{
    // Takes the default ratio of pixmap(), so the picture holds twice the asked size in each
    // direction.
    return QIcon(pixmap(shape, color, size));
}

} // namespace Icons
