#include "widgets/video_player_section.h"

#include "app/app_context.h"
#include "app/virelo_app.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "player/mpv_player.h"
#include "player/playback_copy.h"
#include "player/player_icons.h"
#include "player/video_surface.h"
#include "services/secure_media_cache.h"
#include "services/video_service.h"
#include "widgets/fullscreen_video_page.h"

#include <QCoro/QCoroTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStackedLayout>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

using PlayerIcons::Shape;

namespace {

constexpr int keyboardActiveMs = 3000;
constexpr int volumeIndicatorMs = 2000;
constexpr auto firstFramesPlay = std::chrono::milliseconds(200);

const QColor orange = QColor::fromRgba(0xFFFF9800);
const QColor lightOrange = QColor::fromRgba(0xFFFFB74D);
const QColor red = QColor::fromRgba(0xFFF44336);
const QColor blue = QColor::fromRgba(0xFF2196F3);
const QColor progressRed = QColor::fromRgba(0xFFE53935);

// The failure counts as a lost connection: the HTTP client could not reach
// the server at all, or its words say so.
bool isNetworkFailure(std::exception_ptr failure)
{
    const auto hasWords = [](const QString &text) {
        for (const char *words : {"SocketException", "Connection refused", "Network is unreachable", "Failed host lookup"}) {
            if (text.contains(QLatin1String(words)))
                return true;
        }
        return false;
    };
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkError &e) {
        return e.isConnectivityFailure() || hasWords(e.text());
    } catch (const std::exception &e) {
        return hasWords(errorText(e));
    } catch (...) {
        return false;
    }
}

QLabel *iconLabel(Shape shape, const QColor &color, int size, QWidget *parent = nullptr)
{
    auto *label = new QLabel(parent);
    label->setPixmap(PlayerIcons::pixmap(shape, color, size));
    label->setFixedSize(size, size);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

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

QToolButton *controlButton(const QString &name, const QString &accessibleName, Shape shape, int size = 28)
{
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    button->setIcon(PlayerIcons::icon(shape, Qt::white, size));
    button->setIconSize(QSize(size, size));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 6px; border-radius: 20px; background: transparent; }"
                                         "QToolButton:hover { background: rgba(255, 255, 255, 40); }"));
    return button;
}

// --- parts of the player view -------------------------------------------------------------------

// A white ring that turns while it is shown.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget *parent = nullptr) : QWidget(parent)
    {
        setFixedSize(44, 44);
        setAccessibleName(QStringLiteral("Chargement"));
        m_timer.setInterval(16);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 6) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(Qt::white, 4);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawArc(QRectF(4, 4, width() - 8, height() - 8), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// The centred play sign over a paused video.
class PlayOverlay : public QWidget {
public:
    explicit PlayOverlay(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("playOverlay"));
        setAccessibleName(QStringLiteral("Vidéo en pause"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(80, 80);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 153));
        p.drawEllipse(rect());
        const int icon = 48;
        p.drawPixmap(QRect((width() - icon) / 2 + 2, (height() - icon) / 2, icon, icon),
                     PlayerIcons::pixmap(Shape::Play, Qt::white, icon));
    }
};

// The dark translucent band behind the slider and the controls.
class ProgressBand : public QWidget {
public:
    explicit ProgressBand(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("progressBar"));
        setAttribute(Qt::WA_NoMousePropagation);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient shade(0, 0, 0, height());
        shade.setColorAt(0, QColor(0, 0, 0, 90));
        shade.setColorAt(1, QColor(0, 0, 0, 200));
        p.fillRect(rect(), shade);
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
};

// A slider that jumps to the point pressed, then follows the drag.
class SeekSlider : public QSlider {
public:
    explicit SeekSlider(QWidget *parent = nullptr) : QSlider(Qt::Horizontal, parent) {}

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && maximum() > minimum()) {
            QStyleOptionSlider option;
            initStyleOption(&option);
            const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
            if (!handle.contains(event->position().toPoint())) {
                const int span = width() - handle.width();
                const int x = int(event->position().x()) - handle.width() / 2;
                const int value = QStyle::sliderValueFromPosition(minimum(), maximum(), x, span);
                setSliderDown(true);
                setSliderPosition(value); // emits sliderMoved
                setSliderDown(false);
            }
        }
        QSlider::mousePressEvent(event);
    }
};

} // namespace

// The video area: the surface with its overlays. A click toggles playback;
// the pointer over it shows the progress bar; in the embedded mode it takes
// the keys.
class VideoPlayerSection::Area : public QWidget {
public:
    Area(VideoPlayerSection *section, QWidget *parent) : QWidget(parent), m_section(section)
    {
        setObjectName(QStringLiteral("videoArea"));
        setAccessibleName(QStringLiteral("Vidéo du sujet"));
        setFocusPolicy(section->isFullscreen() ? Qt::NoFocus : Qt::StrongFocus);
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, Qt::black);
        setPalette(palette);
        setAutoFillBackground(true);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton) {
            QWidget::mousePressEvent(event);
            return;
        }
        if (focusPolicy() != Qt::NoFocus)
            setFocus(Qt::MouseFocusReason);
        m_section->_togglePlayPause();
        event->accept();
    }
    void enterEvent(QEnterEvent *event) override
    {
        m_section->_isHovering = true;
        m_section->updateOverlays();
        QWidget::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        m_section->_isHovering = false;
        m_section->updateOverlays();
        QWidget::leaveEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (m_section->isFullscreen() || !m_section->handleKey(event->key()))
            event->ignore();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_section->layoutOverlays();
    }

private:
    VideoPlayerSection *m_section;
};

// --- the panel ------------------------------------------------------------------------------------

VideoPlayerSection::VideoPlayerSection(AppContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_isFullscreen(false),
      m_ownedPlayer(std::make_unique<MpvPlayer>()), _player(m_ownedPlayer.get()),
      m_copier(std::make_unique<PlaybackCopier>(context.dirs().tempDir()))
{
    setObjectName(QStringLiteral("videoPlayerSection"));
    build();
}

VideoPlayerSection::VideoPlayerSection(AppContext &context, MpvPlayer &sharedPlayer, const QString &language,
                                       int subjectNumber, bool isSpecial, QWidget *parent)
    : QWidget(parent), m_context(context), m_isFullscreen(true), m_language(language),
      m_subjectNumber(subjectNumber), m_isSpecial(isSpecial), m_hasSubject(true), _player(&sharedPlayer),
      m_copier(std::make_unique<PlaybackCopier>(context.dirs().tempDir()))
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
    // Taken out of the view: a shared player stops where it is, for its owner.
    if (!m_ownedPlayer)
        pauseIfPlaying();
    // The surface gives the render context back before the player goes.
    delete _videoController;
    _videoController = nullptr;
    m_ownedPlayer.reset();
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
    {
        auto *column = new QVBoxLayout(m_loadingView);
        column->addStretch();
        auto *spinner = new Spinner;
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
    connect(errorRetry, &QPushButton::clicked, this, [this] { startLoad(false, false); });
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

QWidget *VideoPlayerSection::buildPlayerView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("playerView"));
    view->setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *area = new Area(this, view);
    m_area = area;
    _videoController = new VideoSurface(_player, area);
    _videoController->setObjectName(QStringLiteral("videoSurface"));

    m_playOverlay = new PlayOverlay(area);

    // Progress bar: slider above a row of controls.
    m_progressBar = new ProgressBand(area);
    {
        auto *band = new QVBoxLayout(m_progressBar);
        band->setContentsMargins(12, 8, 12, 6);
        band->setSpacing(0);
        m_slider = new SeekSlider;
        m_slider->setObjectName(QStringLiteral("seekSlider"));
        m_slider->setAccessibleName(QStringLiteral("Position dans la vidéo"));
        m_slider->setFocusPolicy(Qt::NoFocus);
        m_slider->setRange(0, 0);
        m_slider->setCursor(Qt::PointingHandCursor);
        m_slider->setStyleSheet(QStringLiteral(
            "QSlider { min-height: 20px; }"
            "QSlider::groove:horizontal { height: 3px; background: rgba(255, 255, 255, 77); border-radius: 1px; }"
            "QSlider::sub-page:horizontal { background: %1; border-radius: 1px; }"
            "QSlider::add-page:horizontal { background: rgba(255, 255, 255, 77); border-radius: 1px; }"
            "QSlider::handle:horizontal { background: %1; width: 14px; height: 14px; margin: -6px 0; border-radius: 7px; }")
                                    .arg(progressRed.name()));
        connect(m_slider, &QSlider::sliderMoved, this, [this](int milliseconds) {
            if (_player && _player->duration() * 1000.0 >= 1.0)
                _player->seek(milliseconds / 1000.0);
        });
        band->addWidget(m_slider);

        auto *controls = new QHBoxLayout;
        controls->setSpacing(4);
        auto *back = controlButton(QStringLiteral("rewindButton"), QStringLiteral("Reculer de 10 secondes"), Shape::Replay10);
        connect(back, &QToolButton::clicked, this, [this] { seekBy(-10); });
        m_playPauseButton = controlButton(QStringLiteral("playPauseButton"), QStringLiteral("Lecture ou pause"), Shape::Play, 32);
        connect(m_playPauseButton, &QToolButton::clicked, this, &VideoPlayerSection::_togglePlayPause);
        auto *forward = controlButton(QStringLiteral("forwardButton"), QStringLiteral("Avancer de 10 secondes"), Shape::Forward10);
        connect(forward, &QToolButton::clicked, this, [this] { seekBy(10); });
        m_progressTime = new QLabel;
        m_progressTime->setObjectName(QStringLiteral("progressTime"));
        m_progressTime->setStyleSheet(QStringLiteral("color: white; font-size: 13px; padding-left: 8px; background: transparent;"));
        m_muteButton = controlButton(QStringLiteral("muteButton"), QStringLiteral("Couper ou rétablir le son"), Shape::VolumeUp);
        connect(m_muteButton, &QToolButton::clicked, this, [this] {
            if (_player)
                _player->setVolume(_player->volume() > 0 ? 0 : 100);
        });
        controls->addWidget(back);
        controls->addWidget(m_playPauseButton);
        controls->addWidget(forward);
        controls->addWidget(m_progressTime);
        controls->addStretch();
        controls->addWidget(m_muteButton);
        if (!m_isFullscreen) {
            auto *fullscreen = controlButton(QStringLiteral("fullscreenButton"), QStringLiteral("Plein écran"), Shape::Fullscreen);
            connect(fullscreen, &QToolButton::clicked, this, &VideoPlayerSection::openFullscreen);
            controls->addWidget(fullscreen);
        }
        band->addLayout(controls);
    }

    // Volume indicator.
    m_volumeIndicator = new QWidget(area);
    m_volumeIndicator->setObjectName(QStringLiteral("volumeIndicator"));
    m_volumeIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_volumeIndicator->setAttribute(Qt::WA_StyledBackground);
    m_volumeIndicator->setStyleSheet(QStringLiteral("#volumeIndicator { background: rgba(0, 0, 0, 180); border-radius: 10px; }"));
    {
        auto *row = new QHBoxLayout(m_volumeIndicator);
        row->setContentsMargins(14, 10, 16, 10);
        row->setSpacing(8);
        m_volumeIcon = new QLabel;
        m_volumeIcon->setObjectName(QStringLiteral("volumeIcon"));
        m_volumeIcon->setFixedSize(24, 24);
        m_volumeText = new QLabel;
        m_volumeText->setObjectName(QStringLiteral("volumeText"));
        m_volumeText->setStyleSheet(QStringLiteral("color: white; font-size: 16px; font-weight: 600; background: transparent;"));
        row->addWidget(m_volumeIcon);
        row->addWidget(m_volumeText);
    }

    // Information bar.
    auto *info = new QWidget;
    info->setObjectName(QStringLiteral("infoBar"));
    info->setAttribute(Qt::WA_StyledBackground);
    info->setStyleSheet(QStringLiteral("#infoBar { background: #1C1C1C; }"));
    {
        auto *row = new QHBoxLayout(info);
        row->setContentsMargins(14, 9, 14, 9);
        row->setSpacing(10);
        row->addWidget(iconLabel(Shape::Videocam, QColor(255, 255, 255, 200), 20));
        m_infoTitle = new QLabel;
        m_infoTitle->setObjectName(QStringLiteral("infoTitle"));
        m_infoTitle->setTextFormat(Qt::PlainText); // holds the language's name
        m_infoTitle->setStyleSheet(QStringLiteral("color: white; font-size: 14px; font-weight: 600; background: transparent;"));
        m_infoTime = new QLabel;
        m_infoTime->setObjectName(QStringLiteral("infoTime"));
        m_infoTime->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 180); font-size: 13px; background: transparent;"));
        row->addWidget(m_infoTitle);
        row->addStretch();
        row->addWidget(m_infoTime);
    }

    column->addWidget(area, 1);
    column->addWidget(info);
    return view;
}

void VideoPlayerSection::connectPlayer()
{
    if (!_player)
        return;
    connect(_player, &MpvPlayer::playingChanged, this, [this](bool playing) {
        _isPaused = !playing;
        updateOverlays();
    });
    connect(_player, &MpvPlayer::positionChanged, this, &VideoPlayerSection::updateTimes);
    connect(_player, &MpvPlayer::durationChanged, this, &VideoPlayerSection::updateTimes);
    connect(_player, &MpvPlayer::volumeChanged, this, &VideoPlayerSection::updateMuteIcon);
    updateMuteIcon();
}

// --- inputs and loading -----------------------------------------------------------------------

void VideoPlayerSection::setSubject(const QString &language, int subjectNumber, bool isSpecial)
{
    if (m_isFullscreen)
        return;
    const bool changed = !m_hasSubject || language != m_language || subjectNumber != m_subjectNumber
        || isSpecial != m_isSpecial;
    m_language = language;
    m_subjectNumber = subjectNumber;
    m_isSpecial = isSpecial;
    m_hasSubject = true;
    if (changed)
        startLoad(false, false);
    else
        updateView();
}

void VideoPlayerSection::startLoad(bool forceRefresh, bool smartRefresh)
{
    // loadVideo never throws; the task runs on by itself.
    loadVideo(forceRefresh, smartRefresh);
}

QCoro::Task<void> VideoPlayerSection::loadVideo(bool forceRefresh, bool smartRefresh)
{
    if (m_isFullscreen || !m_hasSubject || !_player)
        co_return;
    QPointer<VideoPlayerSection> self(this);
    const quint64 generation = ++m_loadGeneration;
    // A later load took over, or the panel is gone: stop without a trace.
    const auto superseded = [&] { return !self || generation != m_loadGeneration; };
    QPointer<MpvPlayer> player = _player;

    const QString language = m_language;
    const int number = m_subjectNumber;
    const bool special = m_isSpecial;

    try {
        if (player->isPlaying())
            co_await player->setPausedAndWait(true);
    } catch (...) {
    }
    if (superseded())
        co_return;

    _isLoading = true;
    _errorMessage.reset();
    _videoNotFound = false;
    _isNetworkError = false;
    updateView();

    std::exception_ptr failure;
    try {
        std::function<void(double)> noProgress; // named: no braced temporary inside co_await
        const std::optional<QString> encrypted = co_await m_context.videoService().getVideoPath(
            language, number, special, forceRefresh, smartRefresh, std::move(noProgress));
        if (superseded())
            co_return;
        if (!encrypted) {
            _isLoading = false;
            _videoNotFound = true;
            updateView();
            co_return;
        }

        const QString copy =
            co_await m_copier->prepare(m_context.mediaCache(), *encrypted, language, special, number, forceRefresh);
        if (superseded())
            co_return;

        co_await player->open(copy);
        if (superseded())
            co_return;
        co_await QCoro::sleepFor(firstFramesPlay);
        if (superseded())
            co_return;
        co_await player->setPausedAndWait(true);
        if (superseded())
            co_return;

        _isLoading = false;
        updateView();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    // A load that was taken over (or whose panel is gone) reports nothing.
    if (superseded())
        co_return;
    const QString text = currentExceptionText(failure);
    logWarning(QStringLiteral("Erreur de chargement du sujet : ") + text);
    const bool network = isNetworkFailure(failure);
    _isLoading = false;
    _isNetworkError = network;
    if (network)
        _errorMessage.reset();
    else
        _errorMessage = QStringLiteral("Impossible de charger le sujet %1 en %2.\n\nErreur: %3").arg(number).arg(language, text);
    updateView();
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
    const bool appearing = current == m_playerView && m_views->currentWidget() != m_playerView;
    m_views->setCurrentWidget(current);
    // The views above it cover the player: only the player view stays visible
    // with it, and the keys stop going to a video that is covered.
    for (QWidget *view : {m_loadingView, m_notFoundView, m_networkView, m_errorView})
        view->setVisible(view == current);
    if (current != m_playerView && m_area->hasFocus())
        m_area->clearFocus();

    m_infoTitle->setText(QStringLiteral("Sujet %1 - %2").arg(m_subjectNumber).arg(m_language));
    updateTimes();
    updateOverlays();
    if (appearing && !m_isFullscreen && isVisible())
        m_area->setFocus(Qt::OtherFocusReason);
}

void VideoPlayerSection::updateOverlays()
{
    m_playOverlay->setVisible(_isPaused);
    m_progressBar->setVisible(_isHovering || _isPaused || _keyboardActive);
    m_playPauseButton->setIcon(PlayerIcons::icon(_isPaused ? Shape::Play : Shape::Pause, Qt::white, 32));

    if (_showVolumeIndicator) {
        const Shape shape = _volumeLevel <= 0 ? Shape::VolumeOff : _volumeLevel < 50 ? Shape::VolumeDown : Shape::VolumeUp;
        m_volumeIcon->setPixmap(PlayerIcons::pixmap(shape, Qt::white, 24));
        m_volumeText->setText(QString::number(std::lround(_volumeLevel)) + QLatin1Char('%'));
    }
    m_volumeIndicator->setVisible(_showVolumeIndicator);
    layoutOverlays();
}

void VideoPlayerSection::layoutOverlays()
{
    if (!m_area || !_videoController)
        return;
    const QRect area = m_area->rect();
    _videoController->setGeometry(area);
    m_playOverlay->move(area.center() - QPoint(m_playOverlay->width() / 2 - 1, m_playOverlay->height() / 2 - 1));
    const int bandHeight = m_progressBar->sizeHint().height();
    m_progressBar->setGeometry(0, area.height() - bandHeight, area.width(), bandHeight);
    m_volumeIndicator->adjustSize();
    m_volumeIndicator->move(area.width() - m_volumeIndicator->width() - 16, 16);
    m_playOverlay->raise();
    m_progressBar->raise();
    m_volumeIndicator->raise();
}

void VideoPlayerSection::updateTimes()
{
    const double position = _player ? _player->position() : 0.0;
    const double duration = _player ? _player->duration() : 0.0;
    const QString times = _formatDuration(position) + QStringLiteral(" / ") + _formatDuration(duration);
    m_progressTime->setText(times);
    m_infoTime->setText(duration > 0 ? times : QString());

    const int durationMs = int(std::lround(duration * 1000.0));
    if (!m_slider->isSliderDown()) {
        if (duration * 1000.0 < 1.0) {
            m_slider->setRange(0, 0);
            m_slider->setValue(0);
        } else {
            m_slider->setRange(0, durationMs);
            m_slider->setValue(std::clamp(int(std::lround(position * 1000.0)), 0, durationMs));
        }
    }
}

void VideoPlayerSection::updateMuteIcon()
{
    const bool audible = !_player || _player->volume() > 0;
    m_muteButton->setIcon(PlayerIcons::icon(audible ? Shape::VolumeUp : Shape::VolumeOff, Qt::white, 28));
}

// --- actions ------------------------------------------------------------------------------------

void VideoPlayerSection::_togglePlayPause()
{
    if (!_player)
        return;
    if (_player->isPlaying())
        _player->pause();
    else
        _player->play();
}

void VideoPlayerSection::_showVolume(double value)
{
    if (_player)
        _player->setVolume(value);
    _volumeLevel = value;
    _showVolumeIndicator = true;
    _volumeTimer->start();
    updateOverlays();
}

QString VideoPlayerSection::_formatDuration(double seconds)
{
    const qint64 whole = seconds > 0 ? qint64(seconds) : 0;
    const qint64 minutes = (whole / 60) % 60;
    const qint64 rest = whole % 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
}

void VideoPlayerSection::seekBy(double seconds)
{
    if (!_player)
        return;
    const double target = _player->position() + seconds;
    const double duration = _player->duration();
    _player->seek(target < 0 ? 0.0 : (target > duration ? duration : target));
}

bool VideoPlayerSection::handleKey(int key)
{
    _keyboardActive = true;
    _keyboardTimer->start();
    updateOverlays();
    if (!_player)
        return false;
    switch (key) {
    case Qt::Key_Space:
        _togglePlayPause();
        return true;
    case Qt::Key_Left:
        seekBy(-5);
        return true;
    case Qt::Key_Right:
        seekBy(5);
        return true;
    case Qt::Key_Up:
        _showVolume(std::clamp(_player->volume() + 5, 0.0, 100.0));
        return true;
    case Qt::Key_Down:
        _showVolume(std::clamp(_player->volume() - 5, 0.0, 100.0));
        return true;
    default:
        return false;
    }
}

void VideoPlayerSection::pauseIfPlaying()
{
    if (_player && _player->isPlaying())
        _player->pause();
}

void VideoPlayerSection::openFullscreen()
{
    VireloApp *app = VireloApp::of(this);
    if (!app || !_player)
        return;
    app->push(new FullscreenVideoPage(m_context, *_player, m_language, m_subjectNumber, m_isSpecial));
}

// --- lifecycle ----------------------------------------------------------------------------------

void VideoPlayerSection::hideEvent(QHideEvent *event)
{
    pauseIfPlaying();
    QWidget::hideEvent(event);
}

void VideoPlayerSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_player)
        _isPaused = !_player->isPlaying();
    updateTimes();
    updateMuteIcon();
    updateOverlays();
}
