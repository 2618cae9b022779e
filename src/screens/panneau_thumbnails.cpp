// The parts of the sign list's side panel: thumbnails, their grid, and the
// page numbers, each drawn more or less as the current one.

#include "screens/panneau_thumbnails.h"

#include "constants/theme.h"
#include "screens/panneau_list_screen.h"
#include "widgets/secure_panneau_image.h"
#include "widgets/spinner.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

using namespace PanneauListLook;

namespace {

constexpr int changeAnimationMs = 200;

// Blends each channel, alpha included, in a straight line: t 0 gives the first colour, 1 the
// second, and a red of 0.2 going to 0.6 is 0.4 at t 0.5.
QColor mix(const QColor &from, const QColor &to, qreal t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t,
                            from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

// A box of one colour holding one widget in its centre.
QWidget *filledBox(const QColor &color, QWidget *centre)
{
    auto *box = new QWidget;
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, color);
    box->setPalette(palette);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the box the parent of the centre widget, so deleting the box deletes both.
    layout->addWidget(centre, 0, Qt::AlignCenter);
    return box;
}

} // namespace

QLabel *PanneauListLook::iconLabel(const QPixmap &pixmap)
{
    auto *label = new QLabel;
    label->setPixmap(pixmap);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// --- current mark ------------------------------------------------------------------------------

PanneauCurrentMark::PanneauCurrentMark(QWidget *parent) : QAbstractButton(parent), m_animation(new QVariantAnimation(this))
{
    // setChecked() works only on a checkable button. As nextCheckState() is empty, a click emits
    // clicked() and leaves the state alone.
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_selection = value.toReal();
        selectionChanged();
    });
}

void PanneauCurrentMark::setCurrent(bool current, bool animate)
{
    setChecked(current);
    const qreal target = current ? 1.0 : 0.0;
    // Compared with the target, not with the value drawn now, so asking again for the same state
    // during a change leaves the animation running. The target is only ever 0 or 1, so exact
    // comparison works.
    if (m_target == target)
        return;
    m_target = target;
    // A change still running would otherwise go on writing its own values into m_selection.
    m_animation->stop();
    if (animate) {
        // A change reversed halfway starts from what is drawn: at 0.4 on the way up, it runs from
        // 0.4 back to 0 without a jump.
        m_animation->setStartValue(m_selection);
        m_animation->setEndValue(target);
        m_animation->setDuration(changeAnimationMs);
        m_animation->start();
    } else {
        m_selection = target;
        selectionChanged();
    }
}

// --- thumbnail ---------------------------------------------------------------------------------

PanneauThumbnail::PanneauThumbnail(PanneauImageService &images, const QString &url, int index, QWidget *parent)
    : PanneauCurrentMark(parent)
{
    setObjectName(QStringLiteral("thumbnail%1").arg(index));
    setAccessibleName(QStringLiteral("Panneau %1").arg(index + 1));
    auto *ring = Spinner::signRing(20, AppColors::primary, 2.5);
    m_image = new SecurePanneauImage(images, url, SecurePanneauImage::Fit::Cover, filledBox(Theme::placeholder, ring),
                                     filledBox(Theme::placeholder, iconLabel(PanneauArt::brokenPicture(30, brokenGrey))),
                                     this);
    // Presses on the picture pass through to the button beneath, which would otherwise get no
    // click there.
    m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PanneauThumbnail::selectionChanged()
{
    // The border thickens with the selection, so the picture has to shrink at each step as the
    // frame is redrawn.
    placeImage();
    update();
}

void PanneauThumbnail::paintEvent(QPaintEvent *)
{
    const qreal selection = this->selection();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    if (selection > 0) {
        p.setPen(Qt::NoPen);
        // Three rounded layers, each 1 px larger and all set 2 px lower, overlap into a soft edge:
        // at full selection their alphas are 22, 11 and 7.
        for (int i = 1; i <= 3; ++i) {
            QColor shade = Theme::shadowBase;
            shade.setAlpha(int(selection * 22 / i));
            p.setBrush(shade);
            p.drawRoundedRect(frame.adjusted(-i, -i + 2, i, i + 2), radius + i, radius + i);
        }
    }
    const qreal width = borderWidth();
    p.setBrush(Qt::white);
    p.setPen(QPen(mix(lightGrey, AppColors::primary, selection), width));
    // The pen is centred on its path, so half its width is taken off to keep the outer edge on the
    // frame.
    p.drawRoundedRect(frame.adjusted(width / 2, width / 2, -width / 2, -width / 2), radius, radius);
}

void PanneauThumbnail::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    placeImage();
}

void PanneauThumbnail::placeImage()
{
    // Rounded up so that the picture stays clear of the border: the inset is 5 with no selection,
    // 6 at half and 7 at full.
    const int inset = shadowMargin + int(std::ceil(borderWidth()));
    m_image->setGeometry(rect().adjusted(inset, inset, -inset, -inset));
    m_image->setCornerRadius(std::max(0.0, radius - borderWidth()));
}

// --- grid --------------------------------------------------------------------------------------

PanneauThumbnailGrid::PanneauThumbnailGrid(QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PanneauThumbnailGrid::setCells(const QList<PanneauThumbnail *> &cells)
{
    // Plain pointers are kept and followed at each resize, so a cell must not be deleted while it
    // is in this list.
    m_cells = cells;
    for (PanneauThumbnail *cell : cells) {
        cell->setParent(this);
        cell->show();
    }
    updateGeometry();
    placeCells();
}

int PanneauThumbnailGrid::heightForWidth(int width) const
{
    // Rounds up to whole rows: 7 cells give 9 / 3 = 3. At width 300 a cell is 96, so the height is
    // 3 * 96 + 2 * 6 = 300; no cells give 0 and not a negative gap.
    const int rows = int((m_cells.size() + columns - 1) / columns);
    return rows == 0 ? 0 : rows * cell(width) + (rows - 1) * spacing;
}

QSize PanneauThumbnailGrid::sizeHint() const
{
    return QSize(PanneauListScreen::sidePanelWidth, heightForWidth(PanneauListScreen::sidePanelWidth));
}

void PanneauThumbnailGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCells();
}

void PanneauThumbnailGrid::placeCells()
{
    const int size = cell(width());
    for (int i = 0; i < m_cells.size(); ++i)
        m_cells[i]->setGeometry((i % columns) * (size + spacing), (i / columns) * (size + spacing), size, size);
}

// --- page number -------------------------------------------------------------------------------

PanneauPageCircle::PanneauPageCircle(int page, QWidget *parent)
    : PanneauCurrentMark(parent)
{
    setObjectName(QStringLiteral("pageButton%1").arg(page + 1));
    setText(QString::number(page + 1));
    setAccessibleName(QStringLiteral("Page %1").arg(page + 1));
    setFixedSize(diameter, diameter);
}

void PanneauPageCircle::paintEvent(QPaintEvent *)
{
    const qreal selection = this->selection();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves room for the 1.5 px pen, half of which falls outside the circle's path.
    const QRectF circle = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(mix(midGrey, AppColors::primary, selection), 1.5));
    p.setBrush(mix(Qt::white, AppColors::primary, selection));
    p.drawEllipse(circle);
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(mix(darkGrey, Qt::white, selection));
    p.drawText(rect(), Qt::AlignCenter, text());
}
