#pragma once

#include <QMainWindow>
#include <QPointer>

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

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *firstScreen();
    void placeSnack();
    void applyFirstPlacement();
    void rememberPlacement();

    AppContext &m_context;
    const bool m_isLoggedIn;
    QStackedWidget *m_stack;
    QFrame *m_snack;
    QLabel *m_snackIcon;
    QLabel *m_snackText;
    QTimer *m_snackTimer;
    QTimer *m_placementTimer;
    bool m_placed = false;
};
