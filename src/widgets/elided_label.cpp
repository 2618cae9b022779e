/*
 * Draws a label's text on one line, cut with an ellipsis to the present width. The cut is worked
 * out at each paint and never stored, so a resize needs no extra handling.
 */
#include "widgets/elided_label.h"

#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QString ElidedLabel::shownText() const
{
    // One line: line breaks of the text read as spaces.
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(line, Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Measures the whole line, not the cut one, so the label asks for its full room again after
    // being squeezed.
    return QSize(fontMetrics().horizontalAdvance(line) + margins.left() + margins.right() + 2,
                 fontMetrics().height() + margins.top() + margins.bottom());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // Replaces QLabel's own minimum, which would stop a layout from narrowing the label below its
    // text.
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("W…")) + margins.left() + margins.right(),
                 fontMetrics().height() + margins.top() + margins.bottom());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Turns left and right around for right-to-left layouts, as drawItemText is given the final
    // alignment.
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    style()->drawItemText(&painter, contentsRect(), int(align | Qt::TextSingleLine), palette(), isEnabled(), shownText(),
                          foregroundRole());
}
