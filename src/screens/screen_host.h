#pragma once

// What a screen may ask of the window that shows it, without knowing that
// window. Navigation and messages are asked for with the screens' signals,
// which the navigator in app/ connects; the one thing a screen waits for,
// the window's first picture, goes through the small interface below, which
// the root window implements.

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QCoro/QCoroTask>

class QWidget;

// A short message at the bottom of the window.
struct ScreenMessage {
    QString text;
    QColor background; // invalid: the usual dark strip
    int durationMs = 4000;
    QPixmap icon;
};

class ScreenHost {
public:
    virtual ~ScreenHost() = default;
    // Completes once the window is on screen and painted a first time (at
    // once when it already was), or after `limitMs`.
    virtual QCoro::Task<void> shownOnScreen(int limitMs = 3000) = 0;
};

// shownOnScreen() of the host window that holds `widget`, after a turn of
// the event loop (a screen that calls it from its constructor is in its
// window by then). Completes at once for a widget outside such a window.
QCoro::Task<void> windowOnScreen(QWidget *widget);
