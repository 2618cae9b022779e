// The road-sign pictures: drawn chevrons and frames, the fitted picture, the
// zoom and pan area, and the picture read from the encrypted cache.

#include "widgets/secure_panneau_image.h"

#include "services/panneau_image_service.h"
#include "services/secure_media_cache.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QWheelEvent>
#include <cmath>

// --- drawn pieces ------------------------------------------------------------------------

namespace PanneauArt {

namespace {

// Device pixels per logical pixel of every drawn piece: a size of 24 gives a 48 × 48 pixmap that
// still lays out as 24 × 24.
constexpr qreal pixelRatio = 2.0;

// The device pixel ratio is set before a painter opens on the pixmap, so the drawing functions
// work in logical units from 0 to `size`. The fill is needed because a new QPixmap starts with
// undefined content.
QPixmap canvas(int size)
{
    QPixmap pixmap(QSize(size, size) * pixelRatio);
    pixmap.setDevicePixelRatio(pixelRatio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPen roundPen(const QColor &color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

using Drawing = void (*)(QPainter &, qreal size, const QColor &, bool pointsLeft);

// Opens the canvas and the antialiased painter once for all the shapes; `drawing` only sets its
// pen and strokes its lines. `size` reaches it as a qreal, so its fractions of the size are not
// rounded.
QPixmap draw(int size, const QColor &color, bool pointsLeft, Drawing drawing)
{
    QPixmap pixmap = canvas(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawing(painter, size, color, pointsLeft);
    return pixmap;
}

// Three points joined by one polyline, all as fractions of the size so that the shape scales
// whole. With s = 100 and `left`, the line runs (62, 20), (36, 50), (62, 80) and its pen is 11
// wide; the right-hand version mirrors these x values around 50.
void drawChevron(QPainter &p, qreal s, const QColor &color, bool left)
{
    p.setPen(roundPen(color, s * 0.11));
    const qreal x0 = left ? s * 0.62 : s * 0.38;
    const qreal x1 = left ? s * 0.36 : s * 0.64;
    const QPointF points[] = {{x0, s * 0.2}, {x1, s * 0.5}, {x0, s * 0.8}};
    p.drawPolyline(points, 3);
}

// A shaft at mid height, then the head as a polyline that turns at the shaft's tip. With s = 100
// and `left`, the shaft goes from x = 82 to x = 20 and the head's wings start at x = 48, at
// heights 22 and 78.
void drawArrow(QPainter &p, qreal s, const QColor &color, bool left)
{
    p.setPen(roundPen(color, s * 0.1));
    const qreal tip = left ? s * 0.2 : s * 0.8;
    const qreal tail = left ? s * 0.82 : s * 0.18;
    const qreal wing = left ? s * 0.48 : s * 0.52;
    p.drawLine(QPointF(tail, s * 0.5), QPointF(tip, s * 0.5));
    const QPointF head[] = {{wing, s * 0.22}, {tip, s * 0.5}, {wing, s * 0.78}};
    p.drawPolyline(head, 3);
}

// Active gets the same drawing as Normal, and Disabled its own colour, because QIcon derives a
// pixmap through the widget style for a mode that has none, which could tint or grey the shape
// differently.
QIcon twoStates(int size, const QColor &color, const QColor &disabled, bool left, Drawing drawing)
{
    QIcon icon;
    icon.addPixmap(draw(size, color, left, drawing), QIcon::Normal);
    icon.addPixmap(draw(size, color, left, drawing), QIcon::Active);
    icon.addPixmap(draw(size, disabled, left, drawing), QIcon::Disabled);
    return icon;
}

} // namespace

QPixmap brokenPicture(int size, const QColor &color)
{
    QPixmap pixmap = canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The frame, with a sun and a hill.
    p.setPen(roundPen(color, s * 0.07));
    // The frame is stroked without a fill; the sun and hill below are filled without a stroke. Pen
    // and brush are therefore swapped between the two steps.
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(s * 0.12, s * 0.16, s * 0.76, s * 0.68), s * 0.08, s * 0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(s * 0.34, s * 0.36), s * 0.07, s * 0.07);
    QPainterPath hill;
    hill.moveTo(s * 0.2, s * 0.76);
    hill.lineTo(s * 0.42, s * 0.5);
    hill.lineTo(s * 0.56, s * 0.64);
    hill.lineTo(s * 0.66, s * 0.54);
    hill.lineTo(s * 0.8, s * 0.76);
    hill.closeSubpath();
    p.drawPath(hill);
    // The tear: a jagged line cut out of everything.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // In Clear mode the stroke makes the pixels under it transparent, so black is never seen and
    // only the pen's width and shape matter. The tear has to come last: whatever was painted after
    // it would cover the gap.
    p.setPen(roundPen(Qt::black, s * 0.09));
    const QPointF tear[] = {{s * 0.6, s * 0.06}, {s * 0.5, s * 0.36}, {s * 0.6, s * 0.56}, {s * 0.48, s * 0.94}};
    p.drawPolyline(tear, 4);
    return pixmap;
}

// Only Qt::LeftArrow points left; any other direction is drawn pointing right. arrow() follows the
// same rule.
QIcon chevron(Qt::ArrowType direction, const QColor &color, const QColor &disabled, int size)
{
    return twoStates(size, color, disabled, direction == Qt::LeftArrow, drawChevron);
}

QIcon arrow(Qt::ArrowType direction, const QColor &color, const QColor &disabled, int size)
{
    return twoStates(size, color, disabled, direction == Qt::LeftArrow, drawArrow);
}

QIcon fullScreen(bool leave, const QColor &color, int size)
{
    QPixmap pixmap = canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(roundPen(color, s * 0.1));
    const qreal a = s * 0.2, b = s * 0.8, l = s * 0.2;
    // Each corner: its point, and the directions of its two strokes.
    const QPointF corners[] = {{a, a}, {b, a}, {a, b}, {b, b}};
    // dx and dy point from the corner towards the centre, which lets one formula serve all four
    // corners. With s = 100, the top left corner is (20, 20) on entering, with strokes to (20, 40)
    // and (40, 20). On leaving it moves to (40, 40), with strokes to (40, 20) and (20, 40).
    for (const QPointF &c : corners) {
        const qreal dx = c.x() < s / 2 ? 1 : -1;
        const qreal dy = c.y() < s / 2 ? 1 : -1;
        // Leaving: the corner is moved inwards and its strokes point outwards.
        const QPointF at = leave ? c + QPointF(dx * l, dy * l) : c;
        const qreal sx = leave ? -dx : dx;
        const qreal sy = leave ? -dy : dy;
        const QPointF stroke[] = {at + QPointF(0, sy * l), at, at + QPointF(sx * l, 0)};
        p.drawPolyline(stroke, 3);
    }
    // Painting is finished before the icon takes its copy of the pixmap.
    p.end();
    return QIcon(pixmap);
}

} // namespace PanneauArt

// --- fitted image ------------------------------------------------------------------------------

PanneauFittedImage::PanneauFittedImage(Fit fit, QWidget *parent) : QWidget(parent), m_fit(fit)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

// The scaled copy must be dropped here, since paintEvent() compares target sizes only: a new
// picture with the same dimensions would otherwise go on showing the old one.
void PanneauFittedImage::setImage(const QImage &image)
{
    m_image = image;
    m_scaled = QPixmap();
    m_scaledFor = QSize();
    update();
}

void PanneauFittedImage::setCornerRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void PanneauFittedImage::paintEvent(QPaintEvent *)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize box = size();
    // The target is in logical pixels. A 200 × 100 picture in a 100 × 100 box becomes 100 × 50
    // with Contain and 200 × 100 with Cover.
    const QSize target = m_image.size().scaled(box, m_fit == Fit::Contain ? Qt::KeepAspectRatio
                                                                           : Qt::KeepAspectRatioByExpanding);
    // Smooth scaling is costly, so it is done when the target size changes and not at each
    // repaint. The pixmap holds target × ratio device pixels and is tagged with that ratio, which
    // makes it draw at the target's logical size.
    if (m_scaledFor != target) {
        m_scaled = QPixmap::fromImage(
            m_image.scaled(target * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_scaled.setDevicePixelRatio(ratio);
        m_scaledFor = target;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.setClipPath(clip);
    } else {
        p.setClipRect(rect());
    }
    // Centres the picture. For the 200 × 100 example in a 100 × 100 box, Contain gives (0, 25),
    // while Cover gives (-50, 0) and the clip cuts 50 pixels off each side.
    const QPoint at((box.width() - target.width()) / 2, (box.height() - target.height()) / 2);
    p.drawPixmap(at, m_scaled);
}

// --- zoom and pan ------------------------------------------------------------------------------

PanneauZoomArea::PanneauZoomArea(QWidget *content, QWidget *parent) : QWidget(parent), m_content(content)
{
    m_content->setParent(this);
    // Without this the content would receive the presses and moves itself, and the area could not
    // tell drags from clicks.
    m_content->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleDescription(QStringLiteral("Molette : zoom ; glisser : déplacer"));
    place();
}

void PanneauZoomArea::resetZoom()
{
    m_zoom = 1.0;
    m_offset = QPointF();
    unsetCursor();
    place();
}

// The zoom is clamped before the offset is computed, so the offset follows the factor really
// applied. At either limit nothing changes and the content does not drift. From zoom 1 and offset
// (0, 0), a factor of 2 around (100, 50) gives the offset (-100, -50): the content point at (100,
// 50) is now at (200, 100) in the content, hence still under the pointer. place() may then shift
// it to keep the area covered.
void PanneauZoomArea::zoomBy(qreal factor, QPointF around)
{
    const qreal zoom = std::clamp(m_zoom * factor, minZoom, maxZoom);
    if (qFuzzyCompare(zoom, m_zoom))
        return;
    // The content point under `around` stays under it.
    m_offset = around - (around - m_offset) * (zoom / m_zoom);
    // Stored after the offset, whose formula needs the ratio of the new zoom to the old one.
    m_zoom = zoom;
    place();
}

// Keeps the content covering the whole area, and is the one place that sets its geometry. As the
// zoom is at least 1, the lower bound is never above 0, which std::clamp requires. An area 400
// wide at zoom 2 allows x offsets from -400 to 0; at zoom 1 the only offset left is 0. Code that
// changes the zoom, the offset or the size must call this afterwards.
void PanneauZoomArea::place()
{
    const QSizeF zoomed = QSizeF(size()) * m_zoom;
    m_offset.setX(std::clamp(m_offset.x(), width() - zoomed.width(), 0.0));
    m_offset.setY(std::clamp(m_offset.y(), height() - zoomed.height(), 0.0));
    m_content->setGeometry(QRect(m_offset.toPoint(), zoomed.toSize()));
}

void PanneauZoomArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void PanneauZoomArea::wheelEvent(QWheelEvent *event)
{
    const int steps = event->angleDelta().y();
    // A purely horizontal scroll has no vertical delta; ignoring it lets the parent widget have
    // it.
    if (steps == 0) {
        event->ignore();
        return;
    }
    // An exponential step makes equal turns of the wheel multiply the zoom equally, so that
    // turning back undoes it away from the limits. A usual notch of 120 gives 1.0015^120, about
    // 1.2.
    zoomBy(std::pow(1.0015, steps), event->position());
    event->accept();
}

void PanneauZoomArea::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    m_dragging = false;
    m_pressPosition = event->position();
    // A drag is computed from the offset at the press plus the whole distance moved, not added up
    // event by event, so the clamping in place() leaves no error behind when the pointer comes
    // back.
    m_pressOffset = m_offset;
    event->accept();
}

void PanneauZoomArea::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    const QPointF moved = event->position() - m_pressPosition;
    // Small tremors below the platform's drag distance still count as a click. Once passed, the
    // threshold stays passed until the release, even if the pointer returns. At zoom 1 nothing
    // moves, but the gesture is still marked as a drag and so gives no click.
    if (!m_dragging && moved.manhattanLength() >= QApplication::startDragDistance())
        m_dragging = true;
    if (m_dragging && m_zoom > minZoom) {
        setCursor(Qt::ClosedHandCursor);
        m_offset = m_pressOffset + moved;
        place();
    }
}

void PanneauZoomArea::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    unsetCursor();
    if (!m_dragging)
        emit clicked();
    m_dragging = false;
}

// A double click therefore emits clicked() for its first press and release, then doubleClicked(),
// and nothing for its second release.
void PanneauZoomArea::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Qt follows a double click with a release: that one is no click.
    m_pressed = true;
    m_dragging = true;
    emit doubleClicked();
}

// --- secure image ------------------------------------------------------------------------------

SecurePanneauImage::SecurePanneauImage(PanneauImageService &images, const QString &imageUrl, Fit fit,
                                       QWidget *placeholder, QWidget *errorView, QWidget *parent)
    : QWidget(parent), m_images(images), m_imageUrl(imageUrl), m_stack(new QStackedLayout(this)),
      m_placeholder(placeholder), m_errorView(errorView), m_picture(new PanneauFittedImage(fit))
{
    m_placeholder->setObjectName(m_placeholder->objectName().isEmpty() ? QStringLiteral("placeholder")
                                                                       : m_placeholder->objectName());
    m_errorView->setObjectName(m_errorView->objectName().isEmpty() ? QStringLiteral("errorView")
                                                                   : m_errorView->objectName());
    m_picture->setObjectName(QStringLiteral("picture"));
    m_stack->setContentsMargins(0, 0, 0, 0);
    // Adding the views to the layout makes them children of this widget, which is how it comes to
    // own them. All three must be in the stack before load(), which switches to the placeholder at
    // once.
    m_stack->addWidget(m_placeholder);
    m_stack->addWidget(m_errorView);
    m_stack->addWidget(m_picture);
    setAccessibleName(QStringLiteral("Panneau"));
    load();
}

// Asking for the current URL again does nothing, even after a failed load.
void SecurePanneauImage::setImageUrl(const QString &imageUrl)
{
    if (imageUrl == m_imageUrl)
        return;
    m_imageUrl = imageUrl;
    load();
}

void SecurePanneauImage::setBoxSize(int width, int height)
{
    setFixedSize(width, height);
}

void SecurePanneauImage::setCornerRadius(qreal radius)
{
    m_picture->setCornerRadius(radius);
}

QImage SecurePanneauImage::image() const
{
    return m_state == State::Loaded ? m_picture->image() : QImage();
}

void SecurePanneauImage::display(State state)
{
    // Stored before the signal goes out, so a slot that asks for state() gets the new value. The
    // first Loading is emitted from the constructor, before a caller can connect.
    m_state = state;
    m_stack->setCurrentWidget(state == State::Loading  ? m_placeholder
                              : state == State::Failed ? m_errorView
                                                       : static_cast<QWidget *>(m_picture));
    emit stateChanged(state);
}

void SecurePanneauImage::load()
{
    m_picture->setImage(QImage());
    display(State::Loading);
    // Each load takes a new number, which makes all earlier ones out of date. If load 1 is still
    // waiting when the URL changes, load 2 begins; load 1 then resumes with 1 against 2 and drops
    // its result.
    runLoad(m_imageUrl, ++m_generation);
}

// Static, so it touches no widget and may go on after the view is destroyed; the service and its
// cache must outlive it. The URL is taken by value because a coroutine keeps a copy of its
// parameter, where a reference could dangle once the caller has returned.
QCoro::Task<QByteArray> SecurePanneauImage::_loadBytes(PanneauImageService &images, QString imageUrl)
{
    SecureMediaCache &cache = images.cache();
    const QString path = co_await images.getImagePathFromUrl(imageUrl);
    co_return co_await cache.readSecureFile(path);
}

QCoro::Task<void> SecurePanneauImage::runLoad(QString imageUrl, quint64 generation)
{
    // Started and not awaited: catches everything.
    QPointer<SecurePanneauImage> self(this);
    PanneauImageService &images = m_images;
    QByteArray bytes;
    try {
        bytes = co_await _loadBytes(images, imageUrl);
    } catch (...) {
        bytes.clear();
    }
    // `self` is tested first: m_generation belongs to the widget and cannot be read once that is
    // gone.
    if (!self || generation != m_generation)
        co_return; // gone, or given another URL meanwhile
    // A failed load, an empty file and bytes that are no readable picture all end as a null image,
    // and so in the Failed state.
    const QImage decoded = bytes.isEmpty() ? QImage() : QImage::fromData(bytes);
    if (decoded.isNull()) {
        display(State::Failed);
        co_return;
    }
    // The picture is in place before display() emits Loaded, so a slot can call image() straight
    // away.
    m_picture->setImage(decoded);
    display(State::Loaded);
}
