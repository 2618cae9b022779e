// The video area of VideoPlayerSection: the surface with its overlays (play
// sign, progress bar with its controls, volume indicator), the information
// bar, the playback actions and the keys of the embedded mode.

#include "widgets/video_player_section.h"

#include "constants/theme.h"
#include "player/mpv_player.h"
#include "player/player_icons.h"
#include "player/video_surface.h"
#include "widgets/video_player_parts.h"
#include "widgets/video_resume_choice.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

using PlayerIcons::Shape;
using VideoPlayerParts::iconLabel;

namespace {
// Below the full-screen page's exit control (16 px from the top, 44 px high).
constexpr int fullscreenIndicatorTop = 16 + 44 + 12;

// The tooltip names the key that does the same.
QToolButton *controlButton(const QString &name, const QString &accessibleName, Shape shape, const QString &key,
                           int size = 28)
{
    // Created without a parent: the layout the button is added to settles its owner. It refuses
    // the focus so that a click on it leaves the keys with the video area; a focused button would
    // take Space for itself.
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName + QStringLiteral(" (") + key + QLatin1Char(')'));
    button->setIcon(PlayerIcons::icon(shape, Qt::white, size));
    button->setIconSize(QSize(size, size));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(Theme::styled(QStringLiteral("QToolButton { border: none; padding: 6px; border-radius: 20px; background: transparent; }"
                                                       "QToolButton:hover { background: @hoverOnVideo; }")));
    return button;
}

// A control drawn after a state (play or pause, sound on or off) says what
// it does now: its accessible name and tool tip follow its icon.
void nameControl(QToolButton *button, const QString &accessibleName, const QString &key)
{
    // updateOverlays() calls this on every refresh, so an unchanged name ends it early. The name
    // stands for the tool tip as well, because the two are set together; a change of `key` alone
    // would not be picked up.
    if (button->accessibleName() == accessibleName)
        return;
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName + QStringLiteral(" (") + key + QLatin1Char(')'));
}

// --- parts of the player view -------------------------------------------------------------------

// The centred play sign over a paused video.
class PlayOverlay : public QWidget {
public:
    // Lets the mouse through, so a click on the sign reaches the area below and toggles playback.
    // The fixed 80 px size is what layoutOverlays() centres and measures from.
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
        p.setBrush(Theme::videoDim);
        p.drawEllipse(rect());
        const int icon = 48;
        // The triangle is set 2 px right of the exact centre, because its visual weight lies to
        // the left: x = (80 - 48) / 2 + 2 = 18, y = 16.
        p.drawPixmap(QRect((width() - icon) / 2 + 2, (height() - icon) / 2, icon, icon),
                     PlayerIcons::pixmap(Shape::Play, Qt::white, icon));
    }
};

// The dark translucent band behind the slider and the controls.
class ProgressBand : public QWidget {
public:
    // Keeps mouse events from passing up to the area, where a press toggles playback: a press in a
    // gap between two controls must not pause the video.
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
        shade.setColorAt(0, Theme::controlsShadeTop);
        shade.setColorAt(1, Theme::controlsShadeBottom);
        p.fillRect(rect(), shade);
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
};

// A slider that jumps to the point pressed, then follows the drag.
class SeekSlider : public QSlider {
public:
    // A press beside the handle moves the handle there first, then goes to QSlider as an ordinary
    // press, so the same gesture can continue as a drag.
    explicit SeekSlider(QWidget *parent = nullptr) : QSlider(Qt::Horizontal, parent) {}

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // The range is 0 to 0 until updateTimes() knows a duration; there is nowhere to jump to
        // then.
        if (event->button() == Qt::LeftButton && maximum() > minimum()) {
            QStyleOptionSlider option;
            initStyleOption(&option);
            const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
            if (!handle.contains(event->position().toPoint())) {
                // The handle's left edge travels over the width less the handle, and half a handle
                // is taken off to centre it on the pointer. With a width of 214, a handle of 14
                // and a press at x = 107, span is 200 and x is 100, so a range of 0 to 60000 gives
                // 30000.
                const int span = width() - handle.width();
                const int x = int(event->position().x()) - handle.width() / 2;
                const int value = QStyle::sliderValueFromPosition(minimum(), maximum(), x, span);
                // QSlider emits sliderMoved only while the slider counts as held down, and that
                // signal is what seeks; hence the brief down and up around the move.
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
    // Reads the section's mode once, here: in full screen the area takes no focus, while the
    // embedded one can be reached by Tab and by click. The black palette fills whatever the video
    // surface does not cover.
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
        // setFocus() works even under Qt::NoFocus, so without this test a click in full screen
        // would pull the keyboard to the area.
        if (focusPolicy() != Qt::NoFocus)
            setFocus(Qt::MouseFocusReason);
        m_section->_togglePlayPause();
        event->accept();
    }
    // Moving on to a child such as the progress band sends no leave event to the area, so the band
    // stays visible while its controls are used.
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
        // An ignored event travels on to the parent widget. In full screen that happens to every
        // key before handleKey() is tried, so this area never acts on one there; in the embedded
        // mode it happens to keys that handleKey() declines.
        if (m_section->isFullscreen() || !m_section->handleKey(event->key(), event->modifiers()))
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

// --- the player view ----------------------------------------------------------------------------

QWidget *VideoPlayerSection::buildPlayerView()
{
    // Builds the area with its overlays and the information bar below it. m_isFullscreen must be
    // settled before the call, since it decides whether a surface, a full-screen button and a
    // resume choice are made. The overlays are children of the area placed by layoutOverlays(),
    // not by a layout; that method tests only m_area before using most of them, so all must exist
    // by the time the area is resized.
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("playerView"));
    view->setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *area = new Area(this, view);
    m_area = area;
    // The full-screen panel borrows the embedded panel's surface when shown.
    if (!m_isFullscreen) {
        // Created before the overlays, so it starts at the bottom of the stacking order.
        _videoController = new VideoSurface(_player, area);
        _videoController->setObjectName(QStringLiteral("videoSurface"));
    }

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
        // An empty range marks an unknown duration; SeekSlider ignores jumps until updateTimes()
        // sets a real one.
        m_slider->setRange(0, 0);
        m_slider->setCursor(Qt::PointingHandCursor);
        // One arg() call fills both %1 places with the same red. The handle's negative margin lets
        // it stand out above and below the 3 px groove.
        m_slider->setStyleSheet(Theme::styled(QStringLiteral(
            "QSlider { min-height: 20px; }"
            "QSlider::groove:horizontal { height: 3px; background: @sliderTrack; border-radius: 1px; }"
            "QSlider::sub-page:horizontal { background: %1; border-radius: 1px; }"
            "QSlider::add-page:horizontal { background: @sliderTrack; border-radius: 1px; }"
            "QSlider::handle:horizontal { background: %1; width: 14px; height: 14px; margin: -6px 0; border-radius: 7px; }"))
                                    .arg(Theme::progressRed.name()));
        // sliderMoved comes from a held slider, not from the setValue() calls of updateTimes(), so
        // following the playback does not trigger seeks. Slider units are milliseconds, player
        // units seconds: 30000 becomes seek(30.0). The player is looked up at each move, as it may
        // be absent.
        connect(m_slider, &QSlider::sliderMoved, this, [this](int milliseconds) {
            if (_player && _player->duration() * 1000.0 >= 1.0)
                _player->seek(milliseconds / 1000.0);
        });
        band->addWidget(m_slider);

        auto *controls = new QHBoxLayout;
        controls->setSpacing(4);
        auto *back = controlButton(QStringLiteral("rewindButton"), QStringLiteral("Reculer de 10 secondes"), Shape::Replay10,
                                   QStringLiteral("Maj+←"));
        connect(back, &QToolButton::clicked, this, [this] { seekBy(-10); });
        m_playPauseButton = controlButton(QStringLiteral("playPauseButton"), QStringLiteral("Lecture"), Shape::Play,
                                          QStringLiteral("Espace"), 32);
        connect(m_playPauseButton, &QToolButton::clicked, this, &VideoPlayerSection::_togglePlayPause);
        auto *forward = controlButton(QStringLiteral("forwardButton"), QStringLiteral("Avancer de 10 secondes"), Shape::Forward10,
                                      QStringLiteral("Maj+→"));
        connect(forward, &QToolButton::clicked, this, [this] { seekBy(10); });
        m_progressTime = new QLabel;
        m_progressTime->setObjectName(QStringLiteral("progressTime"));
        m_progressTime->setStyleSheet(QStringLiteral("color: white; font-size: 13px; padding-left: 8px; background: transparent;"));
        m_muteButton = controlButton(QStringLiteral("muteButton"), QStringLiteral("Couper le son"), Shape::VolumeUp,
                                      QStringLiteral("M"));
        // Switches between silence and full volume; the level before is not remembered, so 40 goes
        // to 0 and then to 100. The M key does the same.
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
            auto *fullscreen = controlButton(QStringLiteral("fullscreenButton"), QStringLiteral("Plein écran"), Shape::Fullscreen,
                                             QStringLiteral("F"));
            connect(fullscreen, &QToolButton::clicked, this, &VideoPlayerSection::openFullscreen);
            controls->addWidget(fullscreen);
        }
        // The buttons were added to a layout that had no widget yet; joining the band's layout is
        // what makes them children of the band.
        band->addLayout(controls);
    }

    // A lesson left part-way: resume or start again.
    if (!m_isFullscreen) {
        // Made for the embedded panel only, so m_resumeChoice can be null and layoutOverlays() has
        // to test it. It stays hidden until a resume is offered.
        m_resumeChoice = new VideoResumeChoice(area);
        m_resumeChoice->hide();
        connect(m_resumeChoice, &VideoResumeChoice::resumeChosen, this, &VideoPlayerSection::_resume);
        connect(m_resumeChoice, &VideoResumeChoice::restartChosen, this, &VideoPlayerSection::_restart);
    }

    // Volume indicator.
    m_volumeIndicator = new QWidget(area);
    m_volumeIndicator->setObjectName(QStringLiteral("volumeIndicator"));
    // The indicator lies over the video, and a click on it should still toggle playback.
    m_volumeIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_volumeIndicator->setAttribute(Qt::WA_StyledBackground);
    m_volumeIndicator->setStyleSheet(Theme::styled(QStringLiteral("#volumeIndicator { background: @volumeBackground; border-radius: 10px; }")));
    {
        auto *row = new QHBoxLayout(m_volumeIndicator);
        row->setContentsMargins(14, 10, 16, 10);
        row->setSpacing(8);
        m_volumeIcon = new QLabel;
        m_volumeIcon->setObjectName(QStringLiteral("volumeIcon"));
        // A fixed size keeps the percentage in place when the icon changes.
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
    info->setStyleSheet(Theme::styled(QStringLiteral("#infoBar { background: @videoInfoBar; }")));
    {
        auto *row = new QHBoxLayout(info);
        row->setContentsMargins(14, 9, 14, 9);
        row->setSpacing(10);
        row->addWidget(iconLabel(Shape::Videocam, Theme::iconOnVideo, 20));
        m_infoTitle = new QLabel;
        m_infoTitle->setObjectName(QStringLiteral("infoTitle"));
        m_infoTitle->setTextFormat(Qt::PlainText); // holds the language's name
        m_infoTitle->setStyleSheet(QStringLiteral("color: white; font-size: 14px; font-weight: 600; background: transparent;"));
        m_infoTime = new QLabel;
        m_infoTime->setObjectName(QStringLiteral("infoTime"));
        m_infoTime->setStyleSheet(Theme::styled(QStringLiteral("color: @textOnVideoMuted; font-size: 13px; background: transparent;")));
        row->addWidget(m_infoTitle);
        row->addStretch();
        row->addWidget(m_infoTime);
    }

    column->addWidget(area, 1);
    column->addWidget(info);
    return view;
}

// Redraws the overlays from the section's flags, without asking the player: whoever changes
// _isPaused, _isHovering, _keyboardActive, _volumeLevel or _showVolumeIndicator has to call this
// afterwards.
void VideoPlayerSection::updateOverlays()
{
    m_playOverlay->setVisible(_isPaused);
    // Any one reason is enough, so the band outlasts the pointer's leaving while the video is
    // paused or a key was just used.
    m_progressBar->setVisible(_isHovering || _isPaused || _keyboardActive);
    m_playPauseButton->setIcon(PlayerIcons::icon(_isPaused ? Shape::Play : Shape::Pause, Qt::white, 32));
    nameControl(m_playPauseButton, _isPaused ? QStringLiteral("Lecture") : QStringLiteral("Pause"), QStringLiteral("Espace"));

    if (_showVolumeIndicator) {
        // 0 gives the muted icon, 45 the low one, 50 and above the loud one.
        const Shape shape = _volumeLevel <= 0 ? Shape::VolumeOff : _volumeLevel < 50 ? Shape::VolumeDown : Shape::VolumeUp;
        m_volumeIcon->setPixmap(PlayerIcons::pixmap(shape, Qt::white, 24));
        m_volumeText->setText(QString::number(std::lround(_volumeLevel)) + QLatin1Char('%'));
    }
    m_volumeIndicator->setVisible(_showVolumeIndicator);
    // The indicator is anchored by its right edge and "100%" is wider than "5%", so a new text
    // needs a new position.
    layoutOverlays();
}

// Places every overlay by hand from the area's current size. It runs on each resize and at the end
// of updateOverlays().
void VideoPlayerSection::layoutOverlays()
{
    if (!m_area)
        return;
    const QRect area = m_area->rect();
    // (not while the full-screen panel has it)
    if (_videoController && _videoController->parentWidget() == m_area)
        _videoController->setGeometry(area);
    // QRect::center() lies half a pixel before the middle of an even size, which the - 1 makes up
    // for. In an 800 x 450 area the centre is (399, 224), and the 80 px sign goes to (360, 185),
    // with equal margins on both sides.
    m_playOverlay->move(area.center() - QPoint(m_playOverlay->width() / 2 - 1, m_playOverlay->height() / 2 - 1));
    const int bandHeight = m_progressBar->sizeHint().height();
    m_progressBar->setGeometry(0, area.height() - bandHeight, area.width(), bandHeight);
    m_volumeIndicator->adjustSize();
    // In full screen the page's exit control holds the top-right corner: the
    // indicator goes just below it.
    const int indicatorTop = m_isFullscreen ? fullscreenIndicatorTop : 16;
    m_volumeIndicator->move(area.width() - m_volumeIndicator->width() - 16, indicatorTop);
    if (m_resumeChoice) {
        // Between the play sign and the progress bar.
        m_resumeChoice->adjustSize();
        const int below = area.center().y() + m_playOverlay->height() / 2 + 12;
        // Prefers the place 12 px above the band, but not higher than 12 px below the play sign.
        // In an area 450 high, with a band of 70 and a choice of 60, below is 224 + 40 + 12 = 276
        // and the other candidate 308, so 308 is used.
        const int top = std::max(below, area.height() - bandHeight - m_resumeChoice->height() - 12);
        // In a low area the bottom edge wins, even if the choice then covers part of the band. At
        // height 200 with the same sizes, top is 151 but the limit is 200 - 60 = 140. The inner
        // max keeps it from starting above the area.
        m_resumeChoice->move((area.width() - m_resumeChoice->width()) / 2,
                             std::min(top, std::max(0, area.height() - m_resumeChoice->height())));
    }
    // The last one raised lies on top, so the resume choice can be clicked where it overlaps the
    // band. Raising them each time also puts them back over a surface that has returned to this
    // area.
    m_playOverlay->raise();
    m_progressBar->raise();
    m_volumeIndicator->raise();
    if (m_resumeChoice)
        m_resumeChoice->raise();
}

// Refreshes both time texts and the slider from the player; without a player both values count as
// 0. The information bar shows nothing until a duration is known, while the band shows "00:00 /
// 00:00".
void VideoPlayerSection::updateTimes()
{
    const double position = _player ? _player->position() : 0.0;
    const double duration = _player ? _player->duration() : 0.0;
    const QString times = _formatDuration(position) + QStringLiteral(" / ") + _formatDuration(duration);
    m_progressTime->setText(times);
    m_infoTime->setText(duration > 0 ? times : QString());

    const int durationMs = int(std::lround(duration * 1000.0));
    // While the user holds the handle, range and value are left alone, otherwise the playback
    // position would pull it away from the pointer.
    if (!m_slider->isSliderDown()) {
        // Under one millisecond counts as unknown, the same limit as in the slider's seek handler.
        // Past this test durationMs is at least 1, so the clamp below has valid bounds.
        if (duration * 1000.0 < 1.0) {
            m_slider->setRange(0, 0);
            m_slider->setValue(0);
        } else {
            m_slider->setRange(0, durationMs);
            // A reported position may run slightly past the end: 60.2 s in a 60 s video is held at
            // 60000.
            m_slider->setValue(std::clamp(int(std::lround(position * 1000.0)), 0, durationMs));
        }
    }
}

void VideoPlayerSection::updateMuteIcon()
{
    // Without a player the button keeps its sound-on look. The name tells what a press will do, so
    // it reads "Couper le son" while there is sound.
    const bool audible = !_player || _player->volume() > 0;
    m_muteButton->setIcon(PlayerIcons::icon(audible ? Shape::VolumeUp : Shape::VolumeOff, Qt::white, 28));
    nameControl(m_muteButton, audible ? QStringLiteral("Couper le son") : QStringLiteral("Rétablir le son"), QStringLiteral("M"));
}

// --- actions ------------------------------------------------------------------------------------

void VideoPlayerSection::_togglePlayPause()
{
    // Asks the player rather than _isPaused and leaves that flag alone; the icon follows once the
    // flag has changed and updateOverlays() has run.
    if (!_player)
        return;
    if (_player->isPlaying())
        _player->pause();
    else
        _player->play();
}

// Sets the volume and shows the indicator. The value is passed on as it comes, so callers keep it
// within 0 to 100, as handleKey() does. Without a player the indicator still appears with the
// requested level.
void VideoPlayerSection::_showVolume(double value)
{
    if (_player)
        _player->setVolume(value);
    _volumeLevel = value;
    _showVolumeIndicator = true;
    // Starting a running timer begins its interval again, so repeated presses keep putting off its
    // timeout.
    _volumeTimer->start();
    updateOverlays();
}

QString VideoPlayerSection::_formatDuration(double seconds)
{
    // Fractions are cut off, not rounded, and a negative position counts as 0: 125.9 s gives 2
    // minutes and 5 seconds, shown as "02:05".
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
    // Keeps the jump inside the video: in one of 60 s, going back 10 from 4 lands on 0 and going
    // forward 10 from 55 lands on 60.
    _player->seek(target < 0 ? 0.0 : (target > duration ? duration : target));
}

// Returns whether the key was used; on false, Area lets the event travel on. Any key, even one
// without a function, first brings up the progress band and restarts its timer, before the player
// is looked at.
bool VideoPlayerSection::handleKey(int key, Qt::KeyboardModifiers modifiers)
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
        // Shift doubles the step from 5 to 10 seconds, the same jump as the rewind and forward
        // buttons.
        seekBy(modifiers & Qt::ShiftModifier ? -10 : -5);
        return true;
    case Qt::Key_Right:
        seekBy(modifiers & Qt::ShiftModifier ? 10 : 5);
        return true;
    case Qt::Key_M:
        // Combinations with Ctrl or Alt are left to others, here and for F.
        if (modifiers & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        _player->setVolume(_player->volume() > 0 ? 0 : 100);
        return true;
    case Qt::Key_F:
        if (modifiers & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        openFullscreen();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter has a meaning only while the choice to resume is on offer; otherwise it is passed
        // on.
        if (!resumeOffered())
            return false;
        _resume();
        return true;
    case Qt::Key_Home:
        // While the choice is on offer, Home answers it through _restart() instead of merely
        // seeking to the start.
        if (resumeOffered())
            _restart();
        else
            _player->seek(0);
        return true;
    case Qt::Key_Up:
        // Steps of 5 stop at the limits: 97 goes up to 100, and 3 goes down to 0. Unlike M, the
        // arrows go through _showVolume() and so bring up the indicator.
        _showVolume(std::clamp(_player->volume() + 5, 0.0, 100.0));
        return true;
    case Qt::Key_Down:
        _showVolume(std::clamp(_player->volume() - 5, 0.0, 100.0));
        return true;
    default:
        return false;
    }
}
