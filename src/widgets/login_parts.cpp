/*
 * Paints the login screen's background, logo disc and form card directly with QPainter. Both
 * shadows are stacks of shapes in one colour, drawn from the largest to the smallest so that more
 * layers overlap near the edge, and a white shape then covers the middle.
 */
#include "widgets/login_parts.h"

#include "constants/theme.h"
#include "widgets/app_logo.h"

#include <QPainter>
#include <QPainterPath>

void GradientPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The later gradient stops are translucent, so this white shows through: the bottom right
    // corner ends at 60 % primary over 40 % white.
    p.fillRect(rect(), Qt::white);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    QColor c80 = AppColors::primary;
    c80.setAlphaF(0.8);
    QColor c60 = AppColors::primary;
    c60.setAlphaF(0.6);
    gradient.setColorAt(0.0, AppColors::primary);
    gradient.setColorAt(0.5, c80);
    gradient.setColorAt(1.0, c60);
    p.fillRect(rect(), gradient);
}

LogoCircle::LogoCircle(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("loginLogo"));
    setAccessibleName(QStringLiteral("Logo Virelo"));
    // Room around the circle for its shadow.
    setFixedSize(140 + 2 * margin, 140 + 2 * margin);
}

void LogoCircle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF disc = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    for (int i = 10; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::shadowLogo);
        p.drawEllipse(disc.adjusted(-i * 0.9, -i * 0.9 + 6, i * 0.9, i * 0.9 + 6));
    }
    QPainterPath circle;
    circle.addEllipse(disc);
    p.fillPath(circle, Qt::white);
    const QPixmap logo = AppLogo::pixmap(logoSize, devicePixelRatioF());
    p.drawPixmap(QPointF(disc.center().x() - logoSize / 2.0, disc.center().y() - logoSize / 2.0), logo);
}

void LoginCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // With shadow at 16 the insets are 16 at the sides, 8 above and 24 below. The widest layer
    // grows 12.8 and drops 8, reaching 4.8 above the card and 20.8 below, so it stays inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(shadow, shadow / 2, -shadow, -shadow * 1.5);
    for (int i = shadow; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::shadowFaint);
        p.drawRoundedRect(box.adjusted(-i * 0.8, -i * 0.8 + 8, i * 0.8, i * 0.8 + 8), 20 + i * 0.8, 20 + i * 0.8);
    }
    // The pen is still NoPen from the loop, so the card gets no outline.
    p.setBrush(Qt::white);
    p.drawRoundedRect(box, 20, 20);
}
