// The panel: its views, the player's signals, the lifecycle, the move of
// the picture to the full-screen page, and the learner's progress. The
// subject's load is in video_player_loading.cpp, the video area (its
// overlays, controls and keys) in video_player_area.cpp.

#include "widgets/video_player_section.h"

#include "platform/app_error.h"
#include "platform/log.h"
#include "player/mpv_player.h"
#include "player/playback_copy.h"
#include "player/player_icons.h"
#include "player/video_surface.h"
#include "services/secure_media_cache.h"
#include "services/study_progress.h"
#include "services/video_service.h"
#include "widgets/fullscreen_video_page.h"
#include "widgets/spinner.h"
#include "widgets/video_player_parts.h"
#include "widgets/video_resume_choice.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

using PlayerIcons::Shape;
using VideoPlayerParts::iconLabel;

namespace {

constexpr int keyboardActiveMs = 3000;
constexpr int volumeIndicatorMs = 2000;

const QColor orange = QColor::fromRgba(0xFFFF9800);
const QColor lightOrange = QColor::fromRgba(0xFFFFB74D);
const QColor red = QColor::fromRgba(0xFFF44336);
const QColor blue = QColor::fromRgba(0xFF2196F3);

QPushButton *coloredButton(const QString &name, const QString &text, const QColor &color, std::optional<Shape> shape)
{
    auto *button = new QPushButton(text);
    button->setObjectName(name);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    if (shape) {
        button->setIcon(PlayerIcons::icon(*shape, Qt::white, 20));
        button->setIconSize(QSize(20, 20));
    }
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                                         " padding: 12px 24px; font-size: 14px; font-weight: 600; }"
                                         "QPushButton:hover { background: %2; }"
                                         "QPushButton:pressed { background: %3; }")
                              .arg(color.name(), color.lighter(112).name(), color.darker(115).name()));
    return button;
}

} // namespace

// --- the panel ------------------------------------------------------------------------------------

VideoPlayerSection::VideoPlayerSection(const VideoPlayerServices &services, QWidget *parent)
    : QWidget(parent), m_services(services), m_isFullscreen(false),
      m_ownedPlayer(std::make_unique<MpvPlayer>()), _player(m_ownedPlayer.get()),
      m_copier(std::make_unique<PlaybackCopier>(services.tempDir))
{
    setObjectName(QStringLiteral("videoPlayerSection"));
    build();
}

VideoPlayerSection::VideoPlayerSection(const VideoPlayerServices &services, MpvPlayer &sharedPlayer,
                                       const QString &language, int subjectNumber, bool isSpecial, QWidget *parent)
    : QWidget(parent), m_services(services), m_isFullscreen(true), m_language(language),
      m_subjectNumber(subjectNumber), m_isSpecial(isSpecial), m_hasSubject(true), _player(&sharedPlayer),
      m_copier(std::make_unique<PlaybackCopier>(services.tempDir))
{
    setObjectName(QStringLiteral("fullscreenVideoPlayerSection"));
    // The player already holds the video: nothing to load.
    _isLoading = false;
    _isPaused = !sharedPlayer.isPlaying();
    build();
}

VideoPlayerSection::~VideoPlayerSection()
{
    disconnect(qApp, nullptr, this, nullptr);
    if (_player)
        disconnect(_player, nullptr, this, nullptr);
    stopTracking();
    if (m_isFullscreen) {
        // A borrowed surface goes back before this panel's children go.
        returnSurface();
        return;
    }
    // The surface gives the render context back before the player goes.
    delete _videoController.data();
    m_ownedPlayer.reset();
}

VideoSurface *VideoPlayerSection::surface() const
{
    return _videoController;
}

QString VideoPlayerSection::currentView() const
{
    return m_views->currentWidget()->objectName();
}

MpvPlayer *VideoPlayerSection::player() const
{
    return _player;
}

int VideoPlayerSection::redecryptCount() const
{
    return m_copier->redecryptCount();
}

void VideoPlayerSection::build()
{
    // Black under every view, whatever the application's style sheet says.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("VideoPlayerSection, #loadingView, #notFoundView, #networkErrorView, #errorView,"
                                 " #playerView { background: black; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Whatever its explanatory views would like, the panel takes the room its
    // owner has: the window must never grow past a small screen.
    setMinimumSize(240, 160);
    if (!m_isFullscreen)
        m_studyProgress = std::make_unique<StudyProgress>(m_services.preferences);

    _keyboardTimer = new QTimer(this);
    _keyboardTimer->setObjectName(QStringLiteral("keyboardTimer"));
    _keyboardTimer->setSingleShot(true);
    _keyboardTimer->setInterval(keyboardActiveMs);
    connect(_keyboardTimer, &QTimer::timeout, this, [this] {
        _keyboardActive = false;
        updateOverlays();
    });
    _volumeTimer = new QTimer(this);
    _volumeTimer->setObjectName(QStringLiteral("volumeTimer"));
    _volumeTimer->setSingleShot(true);
    _volumeTimer->setInterval(volumeIndicatorMs);
    connect(_volumeTimer, &QTimer::timeout, this, [this] {
        _showVolumeIndicator = false;
        updateOverlays();
    });

    // Every view is laid over the player view, which stays shown underneath:
    // the video surface must be on screen for the player to get the render
    // context it needs before it can open a file.
    m_views = new QStackedLayout(this);
    m_views->setContentsMargins(0, 0, 0, 0);
    m_views->setStackingMode(QStackedLayout::StackAll);

    // Loading.
    m_loadingView = new QWidget;
    m_loadingView->setObjectName(QStringLiteral("loadingView"));
    m_loadingView->setAttribute(Qt::WA_StyledBackground);
    // Black all over (see the style above): what changes under a covering
    // view (the player's labels, the video surface) is not painted.
    m_loadingView->setAttribute(Qt::WA_OpaquePaintEvent);
    {
        auto *column = new QVBoxLayout(m_loadingView);
        column->addStretch();
        auto *spinner = new Spinner(44, Qt::white, {.thickness = 4, .trackOpacity = 0, .arcDegrees = 270, .turnMs = 960});
        spinner->setAccessibleName(QStringLiteral("Chargement"));
        spinner->setObjectName(QStringLiteral("loadingIndicator"));
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addSpacing(16);
        auto *text = new QLabel(QStringLiteral("Chargement du sujet..."));
        text->setObjectName(QStringLiteral("loadingText"));
        text->setStyleSheet(QStringLiteral("color: white; font-size: 15px; background: transparent;"));
        column->addWidget(text, 0, Qt::AlignHCenter);
        column->addStretch();
    }
    m_views->addWidget(m_loadingView);

    // Not found.
    auto *refreshButton = coloredButton(QStringLiteral("notFoundRefreshButton"), QStringLiteral("Actualiser"), orange,
                                        Shape::Refresh);
    connect(refreshButton, &QPushButton::clicked, this, [this] {
        emit refreshRequested();
        startLoad(false, true);
    });
    m_notFoundView = buildExplanation(QStringLiteral("notFoundView"), iconLabel(Shape::VideocamOff, lightOrange, 72),
                                      QStringLiteral("Sujet non disponible"),
                                      QStringLiteral("Vous n'avez pas encore ajouté de sujet pour ce langage."),
                                      {refreshButton});
    m_views->addWidget(m_notFoundView);

    // No connection.
    auto *networkRetry = coloredButton(QStringLiteral("networkRetryButton"), QStringLiteral("Réessayer"), red, std::nullopt);
    connect(networkRetry, &QPushButton::clicked, this, [this] { startLoad(false, false); });
    m_networkView = buildExplanation(QStringLiteral("networkErrorView"), iconLabel(Shape::WifiOff, red, 72),
                                     QStringLiteral("Pas de connexion internet"),
                                     QStringLiteral("Vérifiez votre connexion Wi-Fi ou données mobiles, puis réessayez."),
                                     {networkRetry});
    m_views->addWidget(m_networkView);

    // Any other failure.
    auto *errorRetry = coloredButton(QStringLiteral("errorRetryButton"), QStringLiteral("Réessayer"), blue, Shape::Refresh);
    connect(errorRetry, &QPushButton::clicked, this, [this] {
        // The copy that failed to play is made again from the stored file.
        m_freshCopy = true;
        startLoad(false, false);
    });
    auto *errorRefresh = coloredButton(QStringLiteral("errorRefreshButton"), QStringLiteral("Actualiser"), orange, Shape::Sync);
    connect(errorRefresh, &QPushButton::clicked, this, [this] {
        emit refreshRequested();
        startLoad(false, true);
    });
    m_errorView = buildExplanation(QStringLiteral("errorView"), iconLabel(Shape::Error, red, 64), QString(), QString(),
                                   {errorRetry, errorRefresh});
    m_errorText = m_errorView->findChild<QLabel *>(QStringLiteral("errorViewText"));
    m_errorText->setObjectName(QStringLiteral("errorMessage"));
    m_views->addWidget(m_errorView);

    m_playerView = buildPlayerView();
    m_views->insertWidget(0, m_playerView);

    connectPlayer();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationInactive || state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden)
            pauseIfPlaying();
    });
    updateView();
}

QWidget *VideoPlayerSection::buildExplanation(const QString &name, QWidget *icon, const QString &title,
                                              const QString &text, const QList<QWidget *> &buttons)
{
    auto *view = new QWidget;
    view->setObjectName(name);
    view->setAttribute(Qt::WA_StyledBackground);
    view->setAttribute(Qt::WA_OpaquePaintEvent); // black all over, as the loading view
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(0);
    column->addStretch();
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    if (!title.isEmpty()) {
        auto *titleLabel = new QLabel(title);
        titleLabel->setObjectName(name + QStringLiteral("Title"));
        titleLabel->setAlignment(Qt::AlignCenter);
        titleLabel->setWordWrap(true);
        titleLabel->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: 700; background: transparent;"));
        column->addWidget(titleLabel);
        column->addSpacing(10);
    }
    auto *textLabel = new QLabel(text);
    textLabel->setObjectName(name + QStringLiteral("Text"));
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setAlignment(Qt::AlignCenter);
    textLabel->setWordWrap(true);
    textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    textLabel->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 190); font-size: 14px; background: transparent;"));
    // The whole width, lines centred: with an alignment the layout would give
    // the wrapped text its narrow preferred size and cut lines off.
    column->addWidget(textLabel);
    column->addSpacing(28);
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    row->addStretch();
    for (QWidget *button : buttons)
        row->addWidget(button);
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
    return view;
}

void VideoPlayerSection::connectPlayer()
{
    if (!_player)
        return;
    connect(_player, &MpvPlayer::playingChanged, this, [this](bool playing) {
        _isPaused = !playing;
        if (playing && !_isLoading && m_studyProgress) {
            // Played from wherever it stands: the choice is made.
            hideResumeChoice();
            m_tracking = true;
        }
        trackPosition(!playing);
        updateOverlays();
    });
    connect(_player, &MpvPlayer::positionChanged, this, &VideoPlayerSection::updateTimes);
    connect(_player, &MpvPlayer::positionChanged, this, [this] { trackPosition(false); });
    connect(_player, &MpvPlayer::durationChanged, this, &VideoPlayerSection::updateTimes);
    connect(_player, &MpvPlayer::volumeChanged, this, &VideoPlayerSection::updateMuteIcon);
    if (!m_isFullscreen) {
        // A lesson that stops on an engine failure shows the error view, from
        // which "Réessayer" loads it again.
        connect(_player, &MpvPlayer::playbackFailed, this, [this](const QString &failure) {
            if (_isLoading)
                return; // the load reports it
            logWarning(QStringLiteral("Erreur de chargement du sujet : ") + failure);
            _errorMessage = QStringLiteral("Impossible de charger le sujet %1 en %2.\n\nErreur: %3")
                                .arg(m_subjectNumber)
                                .arg(m_language, AppError(failure).text());
            updateView();
        });
    }
    updateMuteIcon();
}

// --- view ---------------------------------------------------------------------------------------

void VideoPlayerSection::updateView()
{
    QWidget *current = m_playerView;
    if (_isLoading)
        current = m_loadingView;
    else if (_videoNotFound)
        current = m_notFoundView;
    else if (_isNetworkError)
        current = m_networkView;
    else if (_errorMessage) {
        m_errorText->setText(*_errorMessage);
        current = m_errorView;
    }
    const bool settling = !_isLoading && !m_settledShown;
    m_settledShown = !_isLoading;
    const bool appearing = current == m_playerView && m_views->currentWidget() != m_playerView;
    m_views->setCurrentWidget(current);
    // The views above it cover the player: only the player view stays visible
    // with it, and the keys stop going to a video that is covered.
    for (QWidget *view : {m_loadingView, m_notFoundView, m_networkView, m_errorView})
        view->setVisible(view == current);
    if (_videoController)
        _videoController->setCovered(current != m_playerView);
    if (current != m_playerView && m_area->hasFocus())
        m_area->clearFocus();

    m_infoTitle->setText(QStringLiteral("Sujet %1 - %2").arg(m_subjectNumber).arg(m_language));
    updateTimes();
    updateOverlays();
    if (appearing && !m_isFullscreen && isVisible())
        m_area->setFocus(Qt::OtherFocusReason);
    if (settling)
        emit loadSettled();
}

void VideoPlayerSection::pauseIfPlaying()
{
    if (_player && _player->isPlaying())
        _player->pause();
}

void VideoPlayerSection::openFullscreen()
{
    // The owner shows the page; with none, there is nowhere to show it.
    if (!_player || !isSignalConnected(QMetaMethod::fromSignal(&VideoPlayerSection::fullscreenRequested)))
        return;
    auto *page = new FullscreenVideoPage(m_services, *_player, m_language, m_subjectNumber, m_isSpecial);
    // The lesson goes on over there: hiding this panel under the page does not pause it.
    m_fullscreenPage = page;
    connect(page, &FullscreenVideoPage::closed, this, [this] { m_fullscreenPage = nullptr; });
    emit fullscreenRequested(page);
}

void VideoPlayerSection::borrowSurface()
{
    if (!m_isFullscreen || !_player || !m_area)
        return;
    VideoSurface *surface = _player->renderSurface();
    if (!surface) {
        // No surface shows the player (it has never drawn): one of this panel's own.
        if (!_videoController) {
            _videoController = new VideoSurface(_player, m_area);
            _videoController->setObjectName(QStringLiteral("videoSurface"));
            _videoController->show();
        }
        layoutOverlays();
        return;
    }
    if (surface->parentWidget() == m_area)
        return;
    // Moved within the same window, the surface keeps its GL context and the
    // player its render context.
    m_surfaceHome = surface->parentWidget();
    _videoController = surface;
    surface->setParent(m_area);
    surface->setCovered(m_views->currentWidget() != m_playerView);
    surface->show();
    layoutOverlays();
}

void VideoPlayerSection::returnSurface()
{
    if (!m_isFullscreen || !_videoController || !m_surfaceHome)
        return;
    VideoSurface *surface = _videoController;
    QWidget *home = m_surfaceHome;
    _videoController = nullptr;
    m_surfaceHome = nullptr;
    surface->setParent(home);
    surface->setGeometry(home->rect());
    surface->lower(); // under the overlays of its own panel
    surface->setCovered(false); // its own panel was showing the player
    surface->show();
}

// --- lifecycle ----------------------------------------------------------------------------------

void VideoPlayerSection::hideEvent(QHideEvent *event)
{
    // The full-screen panel leaves the player as it is, for the embedded one;
    // the embedded one goes on under its own full-screen page.
    if (m_isFullscreen)
        returnSurface();
    else if (!m_fullscreenPage)
        pauseIfPlaying();
    if (m_studyProgress)
        m_studyProgress->flush();
    QWidget::hideEvent(event);
}

void VideoPlayerSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_isFullscreen)
        borrowSurface();
    else if (m_views->currentWidget() == m_playerView)
        m_area->setFocus(Qt::OtherFocusReason);
    if (_player)
        _isPaused = !_player->isPlaying();
    updateTimes();
    updateMuteIcon();
    updateOverlays();
}

// --- the learner's progress ---------------------------------------------------------------------

bool VideoPlayerSection::resumeOffered() const
{
    return m_resumeChoice && !m_resumeChoice->isHidden();
}

void VideoPlayerSection::offerResume()
{
    if (!m_studyProgress || !_player || !m_resumeChoice)
        return;
    const LessonProgress lesson = m_studyProgress->lesson(m_language, m_isSpecial, m_subjectNumber);
    m_trackedState = int(lesson.state());
    const std::optional<double> at = lesson.resumePosition();
    if (!at)
        return;
    _player->seek(*at);
    m_resumeChoice->setPosition(*at, _formatDuration(*at));
    m_resumeChoice->show();
    logInfo(QStringLiteral("✅ [Progression] Sujet %1 (%2): reprise proposée à %3")
                .arg(m_subjectNumber)
                .arg(m_language, _formatDuration(*at)));
    layoutOverlays();
}

void VideoPlayerSection::hideResumeChoice()
{
    if (m_resumeChoice && !m_resumeChoice->isHidden()) {
        const bool hadFocus = m_resumeChoice->isAncestorOf(focusWidget());
        m_resumeChoice->hide();
        if (hadFocus && m_area)
            m_area->setFocus(Qt::OtherFocusReason);
    }
}

void VideoPlayerSection::_resume()
{
    hideResumeChoice();
    if (_player && !_player->isPlaying())
        _player->play();
}

void VideoPlayerSection::_restart()
{
    hideResumeChoice();
    if (!_player)
        return;
    if (m_studyProgress && m_hasSubject)
        m_studyProgress->restart(m_language, m_isSpecial, m_subjectNumber);
    _player->seek(0);
    if (!_player->isPlaying())
        _player->play();
}

void VideoPlayerSection::trackPosition(bool force)
{
    if (!m_tracking || !m_studyProgress || !_player || _isLoading)
        return;
    const double duration = _player->duration();
    if (duration <= 0)
        return;
    // Spaced while playing; a pause is written at once.
    m_studyProgress->recordPosition(m_language, m_isSpecial, m_subjectNumber, _player->position(), duration, force);
    const int state = int(m_studyProgress->lesson(m_language, m_isSpecial, m_subjectNumber).state());
    if (state != m_trackedState) {
        m_trackedState = state;
        // The views read the store: what was held back goes there first.
        m_studyProgress->flush();
        emit progressChanged();
    }
}

void VideoPlayerSection::stopTracking()
{
    if (m_studyProgress)
        m_studyProgress->flush();
    m_tracking = false;
}
