// The busy indicator: its ring, its arc and the turn that runs while it is shown.

#include "widgets/spinner.h"

#include <QPainter>
#include <QVariantAnimation>

Spinner::Spinner(int diameter, QColor color, QWidget *parent) : Spinner(diameter, std::move(color), Look{}, parent) {}

Spinner::Spinner(int diameter, QColor color, const Look &look, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_color(std::move(color)), m_look(look), m_turn(new QVariantAnimation(this))
{
    // Thickness comes first because an unset inset takes its value. A diameter of 32 gives a pen
    // of 3.2; one of 12 would give 1.2 and is raised to 2.
    if (m_look.thickness <= 0)
        m_look.thickness = std::max(2.0, diameter / 10.0);
    if (m_look.inset < 0)
        m_look.inset = m_look.thickness;
    setObjectName(QStringLiteral("spinner"));
    setAccessibleName(QStringLiteral("Chargement en cours"));
    setAttribute(Qt::WA_TranslucentBackground);
    if (m_look.fixedSize)
        setFixedSize(diameter, diameter);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(m_look.turnMs);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

Spinner *Spinner::signRing(int diameter, const QColor &color, qreal thickness, QWidget *parent)
{
    // Half a pen is the smallest inset that keeps the stroke inside the square: the pen is centred
    // on the ring, so its outer edge then meets the diameter.
    auto *ring = new Spinner(diameter, color,
                             {.thickness = thickness, .inset = thickness / 2, .trackOpacity = 0.2, .fixedSize = false}, parent);
    ring->setAccessibleName(QStringLiteral("Chargement"));
    return ring;
}

void Spinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QSize Spinner::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_turn->start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    m_turn->stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent *)
{
    // The default look at diameter 32 leaves 32 - 2 * 3.2 = 25.6 for the ring's middle line. A box
    // smaller than the diameter shrinks the ring, and one too small for the insets draws nothing.
    const qreal side = std::min<qreal>(m_diameter, std::min(width(), height())) - 2 * m_look.inset;
    if (side <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring(QPointF((width() - side) / 2.0, (height() - side) / 2.0), QSizeF(side, side));
    if (m_look.trackOpacity > 0) {
        QColor track = m_color;
        track.setAlphaF(m_look.trackOpacity);
        p.setPen(QPen(track, m_look.thickness));
        p.drawEllipse(ring);
    }
    p.setPen(QPen(m_color, m_look.thickness, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock, so the
    // minus sign makes the arc turn clockwise: 90 degrees become -1440.
    const int start = int(-m_turn->currentValue().toDouble() * 16);
    p.drawArc(ring, start, m_look.arcDegrees * 16);
}
