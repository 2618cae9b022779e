#pragma once

#include <QCoro/QCoroTask>
#include <QMainWindow>
#include <QPointer>
#include <memory>

class AppContext;
class QFrame;
class QLabel;
class QStackedWidget;
class QTimer;

// The root window: a navigation stack of screens and short snack messages at
// the bottom of the window.
class VireloApp : public QMainWindow {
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

    // Navigation. The stack owns the screens it holds.
    void push(QWidget *screen);
    void replace(QWidget *screen);     // replaces the top screen
    void clearAndPush(QWidget *screen); // forgets the whole history
    void pop();
    // The login screen in place of the whole history (after a logout).
    void showLoginScreen();
    QWidget *currentScreen() const;
    int depth() const;

    // A short message at the bottom of the window.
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
    QCoro::Task<void> shownOnScreen(int limitMs = 3000);
    // shownOnScreen() of the window that holds `widget`, after a turn of the
    // event loop (a screen that calls it from its constructor is in its
    // window by then). Completes at once for a widget without one.
    static QCoro::Task<void> windowOnScreen(QWidget *widget);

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
    QWidget *firstScreen();
    void buildSnack();
    void placeSnack();
    void applyFirstPlacement();
    void rememberPlacement();
    void noteOnScreen();

    AppContext &m_context;
    const bool m_isLoggedIn;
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
