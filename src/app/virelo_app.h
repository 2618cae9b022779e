#pragma once

#include "screens/screen_host.h"

#include <QCoro/QCoroTask>
#include <QMainWindow>
#include <QPointer>
#include <memory>

class AppContext;
class Navigator;
class QFrame;
class QLabel;
class QStackedWidget;
class QTimer;

// The root window: a navigation stack of screens and short snack messages at
// the bottom of the window. Where the screens' requests lead is the
// navigator's to decide (app/navigator.h).
class VireloApp : public QMainWindow, public ScreenHost {
    Q_OBJECT
public:
    VireloApp(AppContext &context, bool isLoggedIn, QWidget *parent = nullptr);
    // The root of the program's own start. Signed out, the window comes up
    // with the login screen's background, and the screen itself is built
    // right after that first picture: its content fades in from transparent,
    // so the learner sees the same, only sooner.
    static std::unique_ptr<VireloApp> forProgramStart(AppContext &context, bool isLoggedIn);

    bool isLoggedIn() const { return m_isLoggedIn; }
    AppContext &context() { return m_context; }
    Navigator &navigator() { return *m_navigator; }

    // The stack of screens, which owns the screens it holds. A screen that
    // enters it has its requests connected by the navigator.
    void push(QWidget *screen);
    void replace(QWidget *screen);     // replaces the top screen
    void clearAndPush(QWidget *screen); // forgets the whole history
    void pop();
    QWidget *currentScreen() const;
    int depth() const;

    // A short message at the bottom of the window (an invalid background: the
    // usual dark strip).
    void showSnack(const QString &text, int durationMs = 4000);
    void showSnack(const QString &text, const QColor &background, int durationMs = 4000, const QPixmap &icon = {});
    void hideSnack();
    QString snackText() const;

    // The root that contains a widget, if any.
    static VireloApp *of(const QWidget *widget);

    // The file that keeps the window's size and place on this computer.
    QString placementFile() const;

    // The first show places the window for the screen (unless it was sized
    // before): see WindowPlacement.
    void setVisible(bool visible) override;

    // Completes once the window is on screen and painted a first time (at
    // once when it already was), or after `limitMs` (a window that is never
    // exposed, as one started minimised, does not hold its caller for ever).
    QCoro::Task<void> shownOnScreen(int limitMs = 3000) override;

signals:
    // The window was painted on screen for the first time.
    void firstShownOnScreen();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    VireloApp(AppContext &context, bool isLoggedIn, QWidget *parent, bool loginAfterFirstPicture);
    void buildSnack();
    void placeSnack();
    void applyFirstPlacement();
    void rememberPlacement();
    void noteOnScreen();

    AppContext &m_context;
    const bool m_isLoggedIn;
    Navigator *m_navigator;
    QStackedWidget *m_stack;
    QFrame *m_snack = nullptr; // built with the first message
    QLabel *m_snackIcon = nullptr;
    QLabel *m_snackText = nullptr;
    QTimer *m_snackTimer = nullptr;
    QTimer *m_placementTimer;
    bool m_placed = false;
    bool m_exposed = false;  // exposed once: the first painting is under way
    bool m_onScreen = false; // ... and done
};
