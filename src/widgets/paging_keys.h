#pragma once

// The keyboard of the views that page through signs: Left and Right turn the
// page, a held key does not repeat it, and the view takes the keyboard while
// it is shown.

#include <QKeyEvent>
#include <QWidget>

// Handles Left and Right (and swallows auto-repeats); returns false for any
// other key, which the caller passes on.
template <typename Previous, typename Next>
bool pageWithArrowKeys(QKeyEvent *event, Previous previous, Next next)
{
    if (event->isAutoRepeat()) {
        event->accept();
        return true;
    }
    switch (event->key()) {
    case Qt::Key_Right:
        next();
        break;
    case Qt::Key_Left:
        previous();
        break;
    default:
        return false;
    }
    event->accept();
    return true;
}

// For a hidden view: the keyboard focus leaves it and its children.
inline void releaseFocusWithin(QWidget *view)
{
    if (QWidget *focused = view->focusWidget(); focused && (focused == view || view->isAncestorOf(focused)))
        focused->clearFocus();
}
