#include "widgets/spinner.h"

#include <QPainter>
#include <QVariantAnimation>

Spinner::Spinner(int diameter, QColor color, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_color(std::move(color)), m_turn(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("spinner"));
    setAccessibleName(QStringLiteral("Chargement en cours"));
    setFixedSize(diameter, diameter);
    m_turn->setStartValue(0);
    m_turn->setEndValue(360);
    m_turn->setDuration(1000);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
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
    QWidget::hideEvent(event);
    m_turn->stop();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = std::max(2.0, m_diameter / 10.0);
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QColor track = m_color;
    track.setAlphaF(0.18);
    p.setPen(QPen(track, stroke));
    p.drawEllipse(box);
    p.setPen(QPen(m_color, stroke, Qt::SolidLine, Qt::RoundCap));
    const int start = -m_turn->currentValue().toInt() * 16;
    p.drawArc(box, start, 100 * 16);
}
