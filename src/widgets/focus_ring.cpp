/*
 * Draws a ring around the focused control while the keyboard is being used to move about. One
 * Tracker filters the whole application's events: Tab turns the ring on, a mouse press turns it
 * off. Each focus change, and each move or resize of the followed control, leads to follow(),
 * which places, moves or hides a single Ring widget.
 */
#include "constants/theme.h"
#include "widgets/focus_ring.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace {

class Ring : public QWidget {
public:
    explicit Ring(QWidget *window) : QWidget(window)
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::keyboardFocus, 3));
        p.setBrush(Qt::NoBrush);
        // The 3 pixel pen is centred on its path, so an inset of 1.5 keeps the whole stroke inside
        // the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
    }
};

class Tracker : public QObject {
public:
    using QObject::QObject;

    // Brings the ring in line with the present state, so it can be called at any time and repeated
    // without harm.
    void follow()
    {
        QWidget *target = m_keyboard ? QApplication::focusWidget() : nullptr;
        if (target && (!target->isVisible() || target->objectName() == QLatin1String("focusRing")))
            target = nullptr;
        if (m_target != target) {
            if (m_target)
                m_target->removeEventFilter(this);
            m_target = target;
            if (m_target)
                m_target->installEventFilter(this);
        }
        if (!m_target) {
            if (m_ring)
                m_ring->hide();
            return;
        }
        QWidget *window = m_target->window();
        // The ring is a child of the window it is drawn in, so focus in another window needs a new
        // one.
        if (!m_ring || m_ring->parentWidget() != window) {
            delete m_ring.data();
            m_ring = new Ring(window);
        }
        const QRect box(m_target->mapTo(window, QPoint(0, 0)), m_target->size());
        // A 100 × 40 control gets a 106 × 46 ring, whose stroke fills the 3 pixel margin around
        // it.
        m_ring->setGeometry(box.adjusted(-3, -3, 3, 3));
        m_ring->show();
        m_ring->raise();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && !m_keyboard) {
                m_keyboard = true;
                // The filter sees the key before focus has moved; the queued call runs once it
                // has.
                QMetaObject::invokeMethod(this, [this] { follow(); }, Qt::QueuedConnection);
            }
            break;
        }
        case QEvent::MouseButtonPress:
            if (m_keyboard) {
                m_keyboard = false;
                follow();
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Hide:
        case QEvent::Show:
            if (watched == m_target)
                QMetaObject::invokeMethod(this, [this] { follow(); }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool m_keyboard = false;
    // Both pointers clear themselves when a control or window is destroyed, taking the ring with
    // it.
    QPointer<QWidget> m_target;
    QPointer<Ring> m_ring;
};

} // namespace

namespace FocusRing {

void install()
{
    static QPointer<Tracker> tracker;
    if (tracker || !qApp)
        return;
    tracker = new Tracker(qApp);
    qApp->installEventFilter(tracker);
    QObject::connect(qApp, &QApplication::focusChanged, tracker, [] { tracker->follow(); });
}

} // namespace FocusRing
