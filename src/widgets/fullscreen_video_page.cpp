/*
 * Lays an inner video panel over the whole page and floats a hint and an exit button above it. Key
 * presses land in keyPressEvent, which drives the shared player directly or, for the volume
 * arrows, through the inner panel. Both ways of leaving meet in closePage, which emits closed()
 * and leaves the removal of the page to its owner. The state of the hint lives in _showHint,
 * written by the timer and read by placeOverlays at each new layout.
 */
#include "widgets/fullscreen_video_page.h"

#include "constants/theme.h"
#include "player/mpv_player.h"
#include "player/player_icons.h"
#include "widgets/video_player_section.h"

#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int hintMs = 4000;
}

FullscreenVideoPage::FullscreenVideoPage(const VideoPlayerServices &services, MpvPlayer &player,
                                         const QString &language, int subjectNumber, bool isSpecial, QWidget *parent)
    : QWidget(parent), m_player(&player)
{
    setObjectName(QStringLiteral("fullscreenVideoPage"));
    setAccessibleName(QStringLiteral("Vidéo en plein écran"));
    setFocusPolicy(Qt::StrongFocus);
    // A plain QWidget subclass paints its style sheet background only with this attribute. The
    // type selector below keeps the black from spreading to the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("FullscreenVideoPage { background: black; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _sectionKey = new VideoPlayerSection(services, player, language, subjectNumber, isSpecial, this);
    layout->addWidget(_sectionKey);

    m_hint = new QLabel(QStringLiteral("Pour quitter le plein écran, appuyez sur Échap"), this);
    m_hint->setObjectName(QStringLiteral("fullscreenHint"));
    // The hint lies over the video, so clicks must fall through to whatever is under it.
    m_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_hint->setStyleSheet(Theme::styled(QStringLiteral("QLabel { background: @hintBackground; color: white; font-size: 15px;"
                                                       " padding: 10px 18px; border-radius: 10px; }")));

    m_exitButton = new QToolButton(this);
    m_exitButton->setObjectName(QStringLiteral("exitFullscreenButton"));
    m_exitButton->setAccessibleName(QStringLiteral("Quitter le plein écran"));
    m_exitButton->setToolTip(QStringLiteral("Quitter le plein écran (Échap ou F)"));
    m_exitButton->setIcon(PlayerIcons::icon(PlayerIcons::Shape::FullscreenExit, Qt::white, 32));
    m_exitButton->setIconSize(QSize(32, 32));
    // Without NoFocus a click on the button would take the keyboard away from the page, and its
    // keys would stop working.
    m_exitButton->setFocusPolicy(Qt::NoFocus);
    m_exitButton->setCursor(Qt::PointingHandCursor);
    // A faint dark disc keeps the white sign readable over a bright picture.
    m_exitButton->setStyleSheet(Theme::styled(QStringLiteral("QToolButton { border: none; background: @videoButton; padding: 6px;"
                                                             " border-radius: 22px; }"
                                                             "QToolButton:hover { background: @videoButtonHover; }")));
    connect(m_exitButton, &QToolButton::clicked, this, &FullscreenVideoPage::closePage);

    _hintTimer = new QTimer(this);
    _hintTimer->setObjectName(QStringLiteral("hintTimer"));
    _hintTimer->setSingleShot(true);
    // The delay counts from construction, not from the first time the page is shown.
    _hintTimer->setInterval(hintMs);
    connect(_hintTimer, &QTimer::timeout, this, [this] {
        _showHint = false;
        m_hint->hide();
    });
    _hintTimer->start();
    // Comes last because it measures and moves both the hint and the exit button, which must exist
    // by now.
    placeOverlays();
}

FullscreenVideoPage::~FullscreenVideoPage()
{
    // The timer is a child of the page, so it still exists here; QObject deletes it after this
    // body.
    _hintTimer->stop();
}

VideoPlayerSection *FullscreenVideoPage::section() const
{
    return _sectionKey;
}

void FullscreenVideoPage::closePage()
{
    if (m_closing)
        return;
    // Set before anything else happens, so a second Escape, or a call made while closed() is being
    // handled, returns at once and the signal goes out once.
    m_closing = true;
    _hintTimer->stop();
    // Out of the view, the inner panel gives the surface back.
    if (_sectionKey)
        _sectionKey->hide();
    emit closed();
}

void FullscreenVideoPage::seekBy(double seconds)
{
    // The target is held between 0 and the duration: 5 s back from second 3 gives -2, so 0; 5 s
    // forward from 98 in a video of 100 gives 103, so 100. Callers test m_player first, as this
    // method uses it unchecked.
    const double target = m_player->position() + seconds;
    const double duration = m_player->duration();
    m_player->seek(target < 0 ? 0.0 : (target > duration ? duration : target));
}

void FullscreenVideoPage::keyPressEvent(QKeyEvent *event)
{
    if (event->isAutoRepeat()) {
        // Accepted as well as ignored, since an unaccepted repeat would travel on to the parent
        // widget.
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_F:
        closePage();
        break;
    case Qt::Key_M:
        if (m_player)
            m_player->setVolume(m_player->volume() > 0 ? 0 : 100);
        break;
    case Qt::Key_Space:
        if (m_player) {
            if (m_player->isPlaying())
                m_player->pause();
            else
                m_player->play();
        }
        break;
    case Qt::Key_Left:
        if (m_player)
            seekBy(event->modifiers() & Qt::ShiftModifier ? -10 : -5);
        break;
    case Qt::Key_Right:
        if (m_player)
            seekBy(event->modifiers() & Qt::ShiftModifier ? 10 : 5);
        break;
    case Qt::Key_Up:
        // Both guards can be null, being QPointers. The new level is clamped first, so 98 goes to
        // 100 and not 103.
        if (m_player && _sectionKey)
            _sectionKey->_showVolume(std::clamp(m_player->volume() + 5, 0.0, 100.0));
        break;
    case Qt::Key_Down:
        if (m_player && _sectionKey)
            _sectionKey->_showVolume(std::clamp(m_player->volume() - 5, 0.0, 100.0));
        break;
    default:
        break;
    }
    // Every key stops here: none reaches the home screen below.
    event->accept();
}

void FullscreenVideoPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeOverlays();
    // The keys arrive only while the page holds the focus, so it is taken each time the page is
    // shown.
    setFocus(Qt::OtherFocusReason);
}

void FullscreenVideoPage::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // A click may have moved the focus into a child; this brings it back to the page.
    setFocus(Qt::MouseFocusReason);
}

void FullscreenVideoPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

void FullscreenVideoPage::placeOverlays()
{
    // The size must be fitted before the move, because the centring uses the label's width: a hint
    // of 400 in a page of 1280 starts at x = 440.
    m_hint->adjustSize();
    m_hint->move((width() - m_hint->width()) / 2, 24);
    m_exitButton->adjustSize();
    // The sign itself 16 px from the top and right edges (the disc adds 6 px).
    m_exitButton->move(width() - m_exitButton->width() - 10, 10);
    // Follows the flag rather than showing the hint outright, so a resize after the timeout does
    // not bring it back.
    m_hint->setVisible(_showHint);
    m_hint->raise();
    m_exitButton->raise();
}
