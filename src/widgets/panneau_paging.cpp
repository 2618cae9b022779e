// Paging through the road signs of a category: the position, the arrows and the keys.

#include "widgets/panneau_paging.h"

#include "constants/theme.h"
#include "widgets/secure_panneau_image.h"

#include <QKeyEvent>
#include <QToolButton>
#include <algorithm>

// --- position ----------------------------------------------------------------------------------

SignPosition::SignPosition(int count, int pageSize, int index)
    : m_count(std::max(0, count)), m_pageSize(std::max(1, pageSize)), m_index(std::clamp(index, 0, std::max(0, m_count - 1)))
{
}

int SignPosition::pageLength() const
{
    // With 42 signs in pages of 10, index 41 has pageStart 40 and 2 signs remain; at index 5 the
    // remaining 42 are cut to 10. Without signs the result is 0.
    return std::clamp(m_count - pageStart(), 0, m_pageSize);
}

QString SignPosition::text() const
{
    // The index is also 0 when there are no signs, so the empty case is tested to avoid "1 / 0".
    return QStringLiteral("%1 / %2").arg(m_count == 0 ? 0 : m_index + 1).arg(m_count);
}

// Does no range check: each caller tests its target first. The index is stored before the callback
// runs, so the view reads the new position when it redraws. Until whenMoved is called there is no
// callback, hence the test.
void SignPosition::moveTo(int index)
{
    m_index = index;
    if (m_moved)
        m_moved();
}

void SignPosition::previous()
{
    if (hasPrevious())
        moveTo(m_index - 1);
}

void SignPosition::next()
{
    if (hasNext())
        moveTo(m_index + 1);
}

void SignPosition::goToPage(int page)
{
    // pageCount() rounds up, so an accepted page has a first sign: 42 signs in pages of 10 make 5
    // pages, and page 4 starts at index 40.
    if (page >= 0 && page < pageCount())
        moveTo(page * m_pageSize);
}

void SignPosition::goToIndexInPage(int index)
{
    // Checked against pageLength(), not the page size: on a last page of 2 signs, position 2 is
    // refused rather than leading past the end.
    if (index >= 0 && index < pageLength())
        moveTo(pageStart() + index);
}

// --- arrows ------------------------------------------------------------------------------------

namespace {

QToolButton *roundArrow(Qt::ArrowType direction, const QString &name, const QString &objectName,
                        const SignArrows::Look &look, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAccessibleName(name);
    button->setToolTip(name);
    // A click on an arrow does not move the focus to it, so a view that holds the keyboard keeps
    // receiving Left and Right.
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(PanneauArt::chevron(direction, Qt::white, look.disabled, look.iconSize));
    button->setIconSize(QSize(look.iconSize, look.iconSize));
    button->setFixedSize(look.diameter, look.diameter);
    const auto shade = [](int alpha) {
        QColor colour = Theme::shadowBase;
        colour.setAlpha(alpha);
        return Theme::css(colour);
    };
    // A radius of half the diameter makes the square button round. Each arg() fills the lowest
    // marker left, so the three calls must stay in the order of %1, %2 and %3.
    button->setStyleSheet(Theme::styled(QStringLiteral("QToolButton { background: %1; border: 1px solid @arrowOutline;"
                                                       " border-radius: %2px; }"
                                                       "QToolButton:hover { background: %3; border-color: @arrowOutlineHover; }"))
                              .arg(shade(look.alpha))
                              .arg(look.diameter / 2)
                              .arg(shade(look.hoverAlpha)));
    return button;
}

} // namespace

SignArrows::SignArrows(const Look &look, QWidget *parent)
    : previous(roundArrow(Qt::LeftArrow, QStringLiteral("Panneau précédent"), QStringLiteral("previousArrow"), look, parent)),
      next(roundArrow(Qt::RightArrow, QStringLiteral("Panneau suivant"), QStringLiteral("nextArrow"), look, parent))
{
}

void SignArrows::show(const SignPosition &position)
{
    previous->setVisible(position.hasPrevious());
    next->setVisible(position.hasNext());
}

// Moves both arrows, hidden or not, so one that show() reveals later is already in position. Call
// it again when the area changes size: 800 wide with a 48 pixel arrow and a margin of 12 puts the
// right arrow at x = 740.
void SignArrows::place(const QSize &area, int margin)
{
    const int y = (area.height() - previous->height()) / 2;
    previous->move(margin, y);
    next->move(area.width() - next->width() - margin, y);
    previous->raise();
    next->raise();
}

// --- keyboard ----------------------------------------------------------------------------------

bool handleSignKey(QKeyEvent *event, const SignKeys &keys)
{
    // Tested before the switch, so a repeat of any key is taken, not just of the arrows.
    if (event->isAutoRepeat()) {
        event->accept();
        return true;
    }
    bool taken = true;
    switch (event->key()) {
    case Qt::Key_Right:
        // previous and next are called untested and must be set, as an empty std::function throws;
        // open and leave may be empty, and their keys are then not taken.
        keys.next();
        break;
    case Qt::Key_Left:
        keys.previous();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        taken = keys.open && keys.open();
        break;
    case Qt::Key_Escape:
        taken = keys.leave && keys.leave();
        break;
    default:
        taken = false;
        break;
    }
    if (taken)
        event->accept();
    return taken;
}

namespace {

// Works as an event filter, so a view gets this behaviour without overriding its own show and hide
// handlers.
class KeyboardWhileShown : public QObject {
public:
    explicit KeyboardWhileShown(QWidget *view) : QObject(view), m_view(view) { view->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view && event->type() == QEvent::Show) {
            m_view->setFocus(Qt::OtherFocusReason);
        } else if (watched == m_view && event->type() == QEvent::Hide) {
            if (QWidget *focused = m_view->focusWidget(); focused && (focused == m_view || m_view->isAncestorOf(focused)))
                focused->clearFocus();
        }
        // The events are only observed; returning true would keep them from the view.
        return false;
    }

private:
    QWidget *m_view;
};

} // namespace

void takeKeyboardWhileShown(QWidget *view)
{
    // No pointer is kept because the view is the filter's parent and deletes it.
    new KeyboardWhileShown(view);
}
