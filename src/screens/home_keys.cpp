// The home screen's keys: subjects, revision, refresh, settings, the help
// sheet, and the player's M and F wherever the focus is on the screen (the
// video area handles its other keys itself while it has the focus).

#include "screens/home_screen.h"

#include "widgets/custom_app_bar.h"
#include "widgets/focus_ring.h"
#include "widgets/key_help.h"
#include "widgets/sidebar_section.h"
#include "widgets/video_player_section.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QShortcut>

void HomeScreen::installKeys()
{
    const auto bind = [this](const QKeySequence &key, auto action) {
        auto *shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    const auto clickTopBar = [this](const char *name) {
        if (m_topBar) {
            if (auto *button = m_topBar->findChild<QAbstractButton *>(QString::fromLatin1(name)))
                button->click();
        }
    };
    const auto step = [this](int direction) {
        if (m_sidebar)
            m_sidebar->step(direction);
    };
    const auto playerKey = [this](int key) {
        if (m_player && m_player->isVisible())
            m_player->pressKey(key);
    };

    bind(QKeySequence(Qt::Key_N), [step] { step(+1); });
    bind(QKeySequence(Qt::Key_PageDown), [step] { step(+1); });
    bind(QKeySequence(Qt::Key_P), [step] { step(-1); });
    bind(QKeySequence(Qt::Key_PageUp), [step] { step(-1); });
    bind(QKeySequence(Qt::Key_R), [clickTopBar] { clickTopBar("revisionMenuButton"); });
    bind(QKeySequence(Qt::Key_F5), [clickTopBar] { clickTopBar("reloadSubjectsButton"); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_Comma), [clickTopBar] { clickTopBar("settingsButton"); });
    bind(QKeySequence(Qt::Key_M), [playerKey] { playerKey(Qt::Key_M); });
    bind(QKeySequence(Qt::Key_F), [playerKey] { playerKey(Qt::Key_F); });
    KeyHelp::install(this, KeyHelp::homeKeys());
    FocusRing::install();
}
