#pragma once

// Paging through the road signs of a category, shared by the sign list and
// the full-screen viewer: the position and its page arithmetic, the round
// arrows beside the picture, and the keyboard.

#include <QColor>
#include <QString>
#include <functional>

class QKeyEvent;
class QSize;
class QToolButton;
class QWidget;

// Where the learner is among `count` signs, cut into pages of `pageSize`.
// No move wraps around at the ends. Each move that leads somewhere tells
// the view, which redraws.
class SignPosition {
public:
    explicit SignPosition(int count, int pageSize = 1, int index = 0);
    void whenMoved(std::function<void()> moved) { m_moved = std::move(moved); }

    int count() const { return m_count; }
    int index() const { return m_index; } // in the whole category
    int page() const { return m_index / m_pageSize; }
    int indexInPage() const { return m_index % m_pageSize; }
    int pageCount() const { return (m_count + m_pageSize - 1) / m_pageSize; } // 0 without signs
    int pageStart() const { return page() * m_pageSize; }
    int pageLength() const; // signs on the current page
    bool hasPrevious() const { return m_index > 0; }
    bool hasNext() const { return m_index < m_count - 1; }
    // "3 / 42"; "0 / 0" without signs.
    QString text() const;

    // Each stays, and tells nothing, when the move leads nowhere.
    void previous();
    void next();
    void goToPage(int page); // to the page's first sign, the current page too
    void goToIndexInPage(int index);

private:
    void moveTo(int index);

    int m_count;
    int m_pageSize;
    int m_index;
    std::function<void()> m_moved;
};

// The round "Panneau précédent" and "Panneau suivant" arrows laid over the
// picture, halfway down its sides.
struct SignArrows {
    struct Look {
        int diameter;
        int iconSize;
        QColor disabled; // the chevron of a disabled arrow
        int alpha;       // of the black behind the chevron
        int hoverAlpha;
    };

    SignArrows(const Look &look, QWidget *parent);

    // Shows each arrow only where there is a sign to go to.
    void show(const SignPosition &position);
    // Halfway down `area`, `margin` from its sides, above their siblings.
    void place(const QSize &area, int margin);

    QToolButton *previous;
    QToolButton *next;
};

// The keyboard of a sign view. Left and Right go to the previous and next
// sign (a held key does not repeat them); Return or Enter calls `open` and
// Escape `leave` where given, each saying whether it took the key. Returns
// false for any key left, which the caller passes on.
struct SignKeys {
    std::function<void()> previous;
    std::function<void()> next;
    std::function<bool()> open;
    std::function<bool()> leave;
};
bool handleSignKey(QKeyEvent *event, const SignKeys &keys);

// The view takes the keyboard each time it is shown, and the focus leaves it
// and its children when it is hidden.
void takeKeyboardWhileShown(QWidget *view);
