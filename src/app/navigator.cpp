/*
 * Turns the signals of screens into moves of the window's stack. The window calls adopt for each
 * screen it pushes, which connects that screen's requests to the methods here; those build the
 * next screen and push it, bringing it back through adopt. Screens therefore never touch the stack
 * themselves, and a new kind of screen needs its own branch in adopt to be heard.
 */
#include "app/navigator.h"

#include "app/virelo_app.h"
#include "models/panneau.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "screens/panneau_fullscreen_view.h"
#include "screens/panneau_list_screen.h"
#include "screens/screen_host.h"
#include "screens/settings_screen.h"
#include "services/app_context.h"
#include "services/auth_service.h"
#include "widgets/fullscreen_video_page.h"
#include "widgets/start_detached.h"

#include <QPointer>

// Runs while the window is still being constructed, before its stack exists, so it may only store
// the reference.
Navigator::Navigator(AppContext &context, VireloApp &window)
    : QObject(&window), m_context(context), m_window(window)
{
}

QWidget *Navigator::firstScreen(bool isLoggedIn)
{
    if (isLoggedIn)
        return new HomeScreen(m_context);
    return loginScreen();
}

QWidget *Navigator::loginScreen()
{
    return new LoginScreen(m_context);
}

// Null is ignored, and so is a screen already marked: connecting twice would make one click on the
// settings push two screens. A widget of another type is marked but gets no connections.
void Navigator::adopt(QWidget *screen)
{
    // The mark is kept on the screen itself, so it disappears with it and no list has to be
    // maintained.
    static const char adopted[] = "navigatorAdopted";
    if (!screen || screen->property(adopted).toBool())
        return;
    screen->setProperty(adopted, true);
    const auto showMessage = [this](const ScreenMessage &message) {
        m_window.showSnack(message.text, message.background, message.durationMs, message.icon);
    };

    if (auto *login = qobject_cast<LoginScreen *>(screen)) {
        connect(login, &LoginScreen::signedIn, this, [this] { m_window.replace(new HomeScreen(m_context)); });
        connect(login, &LoginScreen::messageRequested, this, showMessage);
    } else if (auto *home = qobject_cast<HomeScreen *>(screen)) {
        connect(home, &HomeScreen::settingsRequested, this, [this] { m_window.push(new SettingsScreen(m_context)); });
        connect(home, &HomeScreen::categoryRequested, this, &Navigator::openCategory);
        connect(home, &HomeScreen::pageRequested, this, &Navigator::openPage);
        connect(home, &HomeScreen::messageRequested, this, showMessage);
    } else if (auto *settings = qobject_cast<SettingsScreen *>(screen)) {
        connect(settings, &SettingsScreen::backRequested, this, [this, settings] { back(settings); });
        connect(settings, &SettingsScreen::signOutRequested, this, [this] { startDetached(this, &Navigator::signOut); });
        connect(settings, &SettingsScreen::messageRequested, this, showMessage);
    } else if (auto *list = qobject_cast<PanneauListScreen *>(screen)) {
        connect(list, &PanneauListScreen::backRequested, this, [this, list] { back(list); });
        connect(list, &PanneauListScreen::viewerRequested, this, &Navigator::openViewer);
    } else if (auto *viewer = qobject_cast<PanneauFullScreenView *>(screen)) {
        connect(viewer, &PanneauFullScreenView::backRequested, this, [this, viewer] { back(viewer); });
    }
}

// A popped screen lives until the event loop deletes it and may still emit. With Home below
// Settings, a second quick request from Settings finds Home current and does nothing; without the
// test it could remove a screen it does not belong to.
void Navigator::back(QWidget *screen)
{
    if (m_window.currentScreen() == screen)
        m_window.pop();
}

void Navigator::openCategory(const PanneauCategory &category)
{
    m_window.push(new PanneauListScreen(m_context, category));
}

void Navigator::openViewer(const QList<Panneau> &panneaux, int index)
{
    m_window.push(new PanneauFullScreenView(m_context, panneaux, index));
}

// Only a full-screen video page gets a way to close here; another page must be taken away by other
// means.
void Navigator::openPage(QWidget *page)
{
    if (auto *fullscreen = qobject_cast<FullscreenVideoPage *>(page)) {
        connect(fullscreen, &FullscreenVideoPage::closed, this, [this, fullscreen] {
            if (m_window.currentScreen() == fullscreen) {
                m_window.pop();
            } else {
                // Another screen lies above the page, so pop would remove the wrong one. Hiding
                // takes effect now, deletion once the signal has returned.
                fullscreen->hide();
                fullscreen->deleteLater();
            }
        });
    }
    m_window.push(page);
}

QCoro::Task<void> Navigator::signOut()
{
    // The window may be destroyed while the logout is awaited. The navigator is its child, so a
    // live navigator also means that m_window is still valid.
    QPointer<Navigator> self(this);
    co_await m_context.authService().logout();
    if (self)
        m_window.clearAndPush(loginScreen());
}
