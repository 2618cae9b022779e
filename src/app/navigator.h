#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>

class AppContext;
class VireloApp;
class QWidget;
struct Panneau;
struct PanneauCategory;

// Where each request of a screen leads. The screens say what they want with
// their signals (signed in, sign out, open the settings, a sign category or
// the viewer, back, a page above them, a message); the navigator builds the
// screens, connects those signals as each screen enters the window, and
// moves the window's stack accordingly.
class Navigator : public QObject {
    Q_OBJECT
public:
    Navigator(AppContext &context, VireloApp &window);

    // The screen the program opens on.
    QWidget *firstScreen(bool isLoggedIn);
    QWidget *loginScreen();

    // Connects the requests of a screen entering the window (built here, or
    // by a test that pushes its own). Each screen is connected once.
    void adopt(QWidget *screen);

    // A page above the screen shown (a video in full screen), taken away when
    // the learner leaves it: popped when it is the screen shown, else closed.
    void openPage(QWidget *page);

private:
    // Back to the screen below, when `screen` is the one shown.
    void back(QWidget *screen);
    void openViewer(const QList<Panneau> &panneaux, int index);
    void openCategory(const PanneauCategory &category);
    // The session closed through the account service, then the login screen
    // in place of the whole history, even if the screen that asked is gone.
    QCoro::Task<void> signOut();

    AppContext &m_context;
    VireloApp &m_window;
};
