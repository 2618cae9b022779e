// The home screen's frame: the start view, the ready layout (download
// band, player, sidebar, language bar) and its rebuilding after each change,
// and the ways to the other screens and dialogs. What is selected is in
// home_selection.cpp, the background download in
// home_background_download.cpp, the refresh in home_refresh.cpp and the keys
// in home_keys.cpp.

#include "screens/home_screen.h"

#include "services/app_context.h"
#include "constants/theme.h"
#include "models/panneau.h"
#include "models/update_info.h"
#include "player/mpv_engine.h"
#include "screens/widget_wiring.h"
#include "services/update_service.h"
#include "services/video_service.h"
#include "widgets/custom_app_bar.h"
#include "widgets/language_bar.h"
#include "widgets/message_dialog.h"
#include "widgets/sidebar_section.h"
#include "widgets/spinner.h"
#include "widgets/start_detached.h"
#include "widgets/update_dialog.h"
#include "widgets/video_player_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

// Builds the home screen's frame and keeps its parts in step with the selection. The constructor
// puts the top bar above a stack that first shows a start view, then starts the language setup,
// the video engine's loading and a delayed update check. Once the first selection is known,
// showReadyLayout adds the real page and shows it. From then on a change of language, subject or
// section goes into the members first and rebuild() hands it to the sidebar, the language bar and
// the player. Settings, sign categories and full-screen pages are only asked for, through signals.
HomeScreen::HomeScreen(AppContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_layout(new QVBoxLayout(this)), m_topBarArea(new QWidget),
      m_body(new QStackedWidget)
{
    setObjectName(QStringLiteral("homeScreen"));
    setAccessibleName(QStringLiteral("Accueil"));
    connect(&m_context.videoService(), &VideoService::languageOfflineChanged, this, &HomeScreen::languageKeptOffline);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    // The top bar's place; the bar itself is built by its own view.
    m_topBarArea->setObjectName(QStringLiteral("topBarArea"));
    auto *topBarLayout = new QVBoxLayout(m_topBarArea);
    topBarLayout->setContentsMargins(0, 0, 0, 0);
    CustomAppBar::Actions actions;
    // The callback cannot wait for a coroutine, so the refresh is started detached. Repeated
    // clicks do no harm, as _handleRefresh drops a request while one is running.
    actions.onReload = [this] { startDetached(this, &HomeScreen::_handleActualiser); };
    actions.onShowCodes = [this] { _handleShowCodes(); };
    actions.onOpenSettings = [this] { openSettings(); };
    actions.onOpenCategory = [this](const PanneauCategory &category) { openCategory(category); };
    actions.onUpdateAvailable = [this](const UpdateInfo &info) { _showUpdateDialog(info); };
    m_topBar = new CustomAppBar(appBarServices(m_context), std::move(actions), m_isPreloading);
    topBarLayout->addWidget(m_topBar);
    // m_topBarArea and m_body are created without a parent; adding them to the screen's own layout
    // makes the screen their owner.
    m_layout->addWidget(m_topBarArea);

    // Start view, until the first selection is settled.
    auto *start = new QWidget;
    start->setObjectName(QStringLiteral("startView"));
    auto *startLayout = new QVBoxLayout(start);
    startLayout->addStretch(1);
    startLayout->addWidget(new Spinner(40, AppColors::primary), 0, Qt::AlignHCenter);
    startLayout->addSpacing(16);
    auto *startText = new QLabel(QStringLiteral("Initialisation..."));
    startText->setObjectName(QStringLiteral("startText"));
    startText->setStyleSheet(Theme::styled(QStringLiteral("font-size: 16px; color: @textCaption;")));
    startLayout->addWidget(startText, 0, Qt::AlignHCenter);
    startLayout->addStretch(1);
    // The first page added to a QStackedWidget becomes the current one, so the start view shows
    // without a further call.
    m_body->addWidget(start);
    m_layout->addWidget(m_body, 1);

    // Comes after m_body is filled: the coroutine runs at once up to its first wait and ends up in
    // showReadyLayout, which adds a page to that stack.
    startDetached(this, &HomeScreen::_initializeLanguage);

    // The first lesson's player needs the video engine: it starts loading
    // once the window is on screen (before, the window's first picture would
    // wait for it), while the lists are fetched.
    auto preload = [](QPointer<HomeScreen> self) -> QCoro::Task<void> {
        // The pointer is a parameter, not a capture, so the coroutine's frame keeps it after the
        // lambda is gone. If the screen is closed during the wait, the engine is not loaded from
        // here.
        co_await windowOnScreen(self);
        if (self)
            MpvEngine::preload();
    };
    preload(this);

    // With the screen as context object, the timer's call is dropped if the screen is destroyed
    // within the 4 seconds.
    QTimer::singleShot(updateCheckDelayMs, this, [this] { startDetached(this, &HomeScreen::_checkForUpdate); });
    // The keys look up the sidebar and the player when pressed, so they can be installed before
    // the ready layout exists; until then those keys do nothing.
    installKeys();
}

HomeScreen::~HomeScreen() = default;

CustomAppBar *HomeScreen::topBar() const
{
    return m_topBar.data();
}

// Null until the ready layout is built, and a different object after rebuild() replaces the
// sidebar, so a caller should ask again rather than keep the pointer.
SidebarSection *HomeScreen::sidebar() const
{
    return m_sidebar.data();
}

LanguageBar *HomeScreen::languageBar() const
{
    return m_languageBar.data();
}

PreloadProgressIndicator *HomeScreen::progressView() const
{
    return m_progressView;
}

VideoPlayerSection *HomeScreen::playerSection() const
{
    return m_player.data();
}

// Called by _initializeLanguage once the selection is stored and m_isInitialized is true;
// otherwise the rebuild() at the end would return at once and leave the page without a sidebar and
// the player without a subject.
void HomeScreen::showReadyLayout()
{
    auto *ready = new QWidget;
    ready->setObjectName(QStringLiteral("readyView"));
    auto *column = new QVBoxLayout(ready);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The download progress view's place (shown while downloading).
    m_progressArea = new QWidget;
    m_progressArea->setObjectName(QStringLiteral("progressArea"));
    // A layout constructed with a widget installs itself on it, which is why no pointer is kept
    // and layout() finds it below.
    new QVBoxLayout(m_progressArea);
    m_progressArea->layout()->setContentsMargins(0, 0, 0, 0);
    m_progressView = new PreloadProgressIndicator;
    m_progressView->setProgress(m_progress);
    connect(m_progressView, &PreloadProgressIndicator::pauseRequested, this, &HomeScreen::pauseDownload);
    connect(m_progressView, &PreloadProgressIndicator::resumeRequested, this, &HomeScreen::resumeDownload);
    // On a low window the band scrolls rather than pushing the player and the
    // language bar off the screen.
    auto *progressScroll = new QScrollArea;
    progressScroll->setObjectName(QStringLiteral("progressScroll"));
    progressScroll->setFrameShape(QFrame::NoFrame);
    progressScroll->setWidgetResizable(true);
    progressScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    progressScroll->setWidget(m_progressView);
    m_progressArea->layout()->addWidget(progressScroll);
    // A hidden widget takes no room in the column, so the player gets the whole height while
    // nothing downloads.
    m_progressArea->setVisible(m_isPreloading);
    column->addWidget(m_progressArea);

    // rebuild() takes a non-null m_mainRow as the sign that this layout exists, and adds the
    // sidebar to it after the player's area.
    m_mainRow = new QHBoxLayout;
    m_mainRow->setContentsMargins(0, 0, 0, 0);
    m_mainRow->setSpacing(0);
    // The video player's place, taking all the remaining width.
    m_playerArea = new QWidget;
    m_playerArea->setObjectName(QStringLiteral("playerArea"));
    new QVBoxLayout(m_playerArea);
    m_playerArea->layout()->setContentsMargins(0, 0, 0, 0);
    m_player = new VideoPlayerSection(videoPlayerServices(m_context));
    // The page has no owner yet. With a receiver connected it is passed on; without one it is
    // deleted here, or it would leak.
    connect(m_player, &VideoPlayerSection::fullscreenRequested, this, [this](QWidget *page) {
        // Outside a window that shows pages, nothing opens.
        if (isSignalConnected(QMetaMethod::fromSignal(&HomeScreen::pageRequested)))
            emit pageRequested(page);
        else
            delete page;
    });
    connect(m_player, &VideoPlayerSection::refreshRequested, this,
            [this] { startDetached(this, &HomeScreen::_handleRefresh); });
    // A lesson newly started or watched: its card, the status line and the
    // language's count show it.
    connect(m_player, &VideoPlayerSection::progressChanged, this, [this] {
        // Read from the members at each signal, since rebuild() may have replaced the sidebar
        // since the connection was made.
        if (m_sidebar)
            m_sidebar->refreshProgress();
        if (m_languageBar)
            m_languageBar->refreshProgress();
    });
    m_playerArea->layout()->addWidget(m_player);
    m_mainRow->addWidget(m_playerArea, 1);
    column->addLayout(m_mainRow, 1);

    m_languageBar = new LanguageBar(m_context.videoService(), m_context.preferences(), m_selectedLanguage,
                                    [this](const QString &language) {
                                        // onLanguageSelected takes the language by value, so its
                                        // coroutine has its own copy to use after its wait.
                                        startDetached(this, &HomeScreen::onLanguageSelected, language);
                                    });
    column->addWidget(m_languageBar);

    m_body->addWidget(ready);
    m_body->setCurrentWidget(ready);
    // Comes last because it fills what was built above: it creates the sidebar and gives the
    // player its first subject.
    rebuild();
}

// Brings the views in line with the selection members, so callers set those first. A language
// change calls it twice: at once with the new language, then again when the first subject of that
// language is known.
void HomeScreen::rebuild()
{
    if (!m_isInitialized || !m_mainRow)
        return;
    const QString identity = sidebarIdentity();
    // Another subject in the same section keeps the identity, so the grid is only updated. Going
    // from special to standard turns "sidebar_true_FRANÇAIS_0" into "sidebar_false_FRANÇAIS_0",
    // and a new sidebar is made.
    if (m_sidebar && identity == m_sidebarIdentity) {
        m_sidebar->setParams(gridParams());
    } else {
        // A new identity: a new sidebar and grid, which load their lists anew.
        if (m_sidebar) {
            m_mainRow->removeWidget(m_sidebar);
            // Not deleted on the spot: this may be running inside the sidebar's own callback, when
            // a card was chosen, and the sidebar must live until that call has returned.
            m_sidebar->deleteLater();
        }
        m_sidebar = new SidebarSection(questionGridServices(m_context), gridParams(),
                                       [this](int number, bool special) { onQuestionSelected(number, special); });
        m_sidebarIdentity = identity;
        m_mainRow->addWidget(m_sidebar);
    }
    if (m_languageBar)
        m_languageBar->setSelectedLanguage(m_selectedLanguage);
    if (m_player)
        m_player->setSubject(m_selectedLanguage, m_selectedSubject, m_isSpecialSubject);
    // The selection as one text, with the flag as 1 or 0: the defaults give "FRANÇAIS/1/1".
    setProperty("selection", QStringLiteral("%1/%2/%3").arg(m_selectedLanguage).arg(m_selectedSubject).arg(m_isSpecialSubject));
    // Sent on each full pass, also when the selection is the same as before, as after a refresh.
    emit selectionChanged();
}

void HomeScreen::openCategory(const PanneauCategory &category)
{
    emit categoryRequested(category);
}

void HomeScreen::openSettings()
{
    emit settingsRequested();
}

// Shows nothing when there is no update or when the screen was closed during the check; the dialog
// needs the screen as parent and its context.
QCoro::Task<void> HomeScreen::_checkForUpdate()
{
    QPointer<HomeScreen> self(this);
    const std::optional<UpdateInfo> info = co_await m_context.updateService().checkForUpdate();
    if (info && self)
        _showUpdateDialog(*info);
}

// Reached from the delayed check above and from the top bar's onUpdateAvailable.
void HomeScreen::_showUpdateDialog(const UpdateInfo &info)
{
    UpdateDialog::showFor(this, m_context.updateService(), info);
}

void HomeScreen::_handleShowCodes()
{
    auto *dialog = new MessageDialog(this, QStringLiteral("Codes pour la feuille électronique"), QString());
    dialog->setObjectName(QStringLiteral("codesDialog"));
    dialog->setAccessibleName(QStringLiteral("Codes pour la feuille électronique"));
    // The codes are fixed text, not built from the subject lists: special subjects use their own
    // number, standard ones their number plus 50, so standard 25 ends in 0075. A change in these
    // ranges has to be made here by hand.
    dialog->setRichBody(Theme::styled(QStringLiteral(
        "<p style='color:@special; font-weight:700; font-size:14pt'>★ Sujets spéciaux</p>"
        "<p style='font-size:13pt'>Le code de connexion pour le sujet 1 (Spécial) sur la feuille électronique dans votre "
        "application Virelo Bénin est *60918274*0001#. Pour le sujet 2, *60918274*0002# ainsi de suite jusqu'à "
        "*60918274*0050# pour le sujet 50.</p>"
        "<p style='color:@primary; font-weight:700; font-size:14pt'>☰ Sujets standards</p>"
        "<p style='font-size:13pt'>Le code de connexion pour le sujet 1 (Standard) sur la feuille électronique dans votre "
        "application Virelo Bénin est *60918274*0051#. Pour le sujet 2, *60918274*0052# ainsi de suite jusqu'à "
        "*60918274*0075# pour le sujet 25.</p>")));
    // The dialog frees itself when closed, so each call makes a new one and no pointer is kept.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->present();
}
