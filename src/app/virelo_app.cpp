/*
 * Holds the screens in a stack whose last entry is the one shown, displays short messages over
 * them, and remembers the window's place between runs. Each screen enters through push, which lets
 * the navigator connect it first; replace, clearAndPush and pop keep at least one screen in the
 * stack. Showing the window applies the remembered placement, then waits for the first exposure to
 * announce that it is on screen. Later moves, resizes and state changes restart a timer that saves
 * the placement.
 */
#include "app/virelo_app.h"
#include "constants/theme.h"
#include "widgets/app_logo.h"

#include "app/navigator.h"
#include "app/window_placement.h"
#include "services/app_context.h"
#include "platform/app_dirs.h"
#include "platform/log.h"
#include "platform/signal_wait.h"
#include "screens/login_screen.h"

#include <QCloseEvent>
#include <QWindow>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

VireloApp::VireloApp(AppContext &context, bool isLoggedIn, QWidget *parent)
    : VireloApp(context, isLoggedIn, parent, false)
{
}

// Differs from the public constructor only for a signed-out user: a backdrop is shown first and
// the login screen is built after the first picture. The window has no parent, so the returned
// pointer is its sole owner.
std::unique_ptr<VireloApp> VireloApp::forProgramStart(AppContext &context, bool isLoggedIn)
{
    return std::unique_ptr<VireloApp>(new VireloApp(context, isLoggedIn, nullptr, true));
}

VireloApp::VireloApp(AppContext &context, bool isLoggedIn, QWidget *parent, bool loginAfterFirstPicture)
    : QMainWindow(parent), m_context(context), m_isLoggedIn(isLoggedIn),
      m_navigator(new Navigator(context, *this)), m_stack(new QStackedWidget(this)), m_placementTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("vireloApp"));
    setWindowTitle(QStringLiteral("Virelo"));
    // No floor of its own: the screens fit down to small netbook screens at
    // large text scales, and the window must never ask for more than the
    // screen has. Its first size is chosen when it is first shown.
    setCentralWidget(m_stack);
    // Each move or resize restarts the delay, so dragging the window writes the file once, 500 ms
    // after the last event, and not at every step.
    m_placementTimer->setSingleShot(true);
    m_placementTimer->setInterval(500);
    connect(m_placementTimer, &QTimer::timeout, this, &VireloApp::rememberPlacement);

    if (loginAfterFirstPicture && !isLoggedIn) {
        push(LoginScreen::backdrop());
        // The window is passed as a parameter, not captured: parameters are copied into the
        // coroutine's frame, whereas captures would die with this temporary lambda at the first
        // suspension.
        [](QPointer<VireloApp> self) -> QCoro::Task<void> {
            // (after a few seconds at most: a window that is never exposed
            // still gets its screen)
            co_await self->shownOnScreen();
            // The window may have been closed during the wait.
            if (self)
                self->replace(self->m_navigator->loginScreen());
        }(this);
        return;
    }
    push(m_navigator->firstScreen(isLoggedIn));
}

// The stack becomes the screen's parent and owner. Connecting comes first, so a request made as
// the screen appears is not lost.
void VireloApp::push(QWidget *screen)
{
    m_navigator->adopt(screen);
    m_stack->addWidget(screen);
    m_stack->setCurrentWidget(screen);
}

void VireloApp::replace(QWidget *screen)
{
    // Read before push, which changes the current screen.
    QWidget *old = currentScreen();
    push(screen);
    if (old) {
        m_stack->removeWidget(old);
        // removeWidget does not delete. Deletion is deferred because the request often comes from
        // a signal of the very screen being removed.
        old->deleteLater();
    }
}

// The new screen goes in last and everything before it is taken from the front. With Home and
// Settings in place, pushing Login makes three; two removals at index 0 leave Login, which stays
// shown throughout.
void VireloApp::clearAndPush(QWidget *screen)
{
    push(screen);
    while (m_stack->count() > 1) {
        QWidget *old = m_stack->widget(0);
        m_stack->removeWidget(old);
        old->deleteLater();
    }
}

// Does nothing on the last screen, so the window is never left empty.
void VireloApp::pop()
{
    if (m_stack->count() <= 1)
        return;
    QWidget *old = currentScreen();
    m_stack->removeWidget(old);
    old->deleteLater();
    // Chooses the screen below explicitly: of three screens, two remain and index 1 is shown.
    m_stack->setCurrentIndex(m_stack->count() - 1);
}

QWidget *VireloApp::currentScreen() const
{
    return m_stack->currentWidget();
}

int VireloApp::depth() const
{
    return m_stack->count();
}

// The invalid colour selects the default background.
void VireloApp::showSnack(const QString &text, int durationMs)
{
    showSnack(text, QColor(), durationMs);
}

void VireloApp::buildSnack()
{
    // Built for the first message, not with the window: its style sheets
    // cost a few milliseconds before the first picture.
    m_snack = new QFrame(this);
    m_snackIcon = new QLabel;
    m_snackText = new QLabel;
    m_snackTimer = new QTimer(this);
    // The style sheet set in showSnack selects the frame by this name; changing one without the
    // other would lose the background.
    m_snack->setObjectName(QStringLiteral("snackMessage"));
    m_snack->setAccessibleName(QStringLiteral("Message"));
    auto *snackRow = new QHBoxLayout(m_snack);
    snackRow->setContentsMargins(18, 12, 18, 12);
    snackRow->setSpacing(12);
    m_snackIcon->setStyleSheet(QStringLiteral("background: transparent;"));
    snackRow->addWidget(m_snackIcon, 0, Qt::AlignVCenter);
    m_snackText->setObjectName(QStringLiteral("snackText"));
    m_snackText->setTextFormat(Qt::PlainText); // messages may carry the server's words
    m_snackText->setWordWrap(true);
    m_snackText->setStyleSheet(QStringLiteral("background: transparent; color: white; font-size: 14px;"));
    snackRow->addWidget(m_snackText, 1);
    m_snack->hide();
    m_snackTimer->setSingleShot(true);
    connect(m_snackTimer, &QTimer::timeout, m_snack, &QWidget::hide);
}

// A new message replaces the one shown and gets its full duration, since starting the timer again
// cancels the time left.
void VireloApp::showSnack(const QString &text, const QColor &background, int durationMs, const QPixmap &icon)
{
    if (!m_snack)
        buildSnack();
    const QColor fill = background.isValid() ? background : Theme::snackBackground;
    m_snack->setStyleSheet(QStringLiteral("#snackMessage { background: %1; border-radius: 6px; }").arg(fill.name()));
    m_snackText->setText(text);
    m_snackIcon->setPixmap(icon);
    m_snackIcon->setVisible(!icon.isNull());
    // After the text and icon are set, because the height depends on both.
    placeSnack();
    m_snack->show();
    m_snack->raise();
    m_snackTimer->start(durationMs);
}

// Empty once the message is hidden, although the label still holds its last text.
QString VireloApp::snackText() const
{
    return m_snack && m_snack->isVisible() ? m_snackText->text() : QString();
}

void VireloApp::hideSnack()
{
    if (!m_snack)
        return;
    m_snackTimer->stop();
    m_snack->hide();
}

void VireloApp::placeSnack()
{
    const int margin = 16;
    const int snackWidth = std::min(width() - 2 * margin, 720);
    // The width is fixed first so that the height can follow from the wrapped text. A 1000 px
    // window gives a 720 px message at x = 140; a 400 px window gives 368 px at x = 16.
    m_snack->setFixedWidth(snackWidth);
    m_snack->adjustSize();
    m_snack->move((width() - snackWidth) / 2, height() - m_snack->height() - margin);
}

void VireloApp::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_snack && m_snack->isVisible())
        placeSnack();
    if (isVisible())
        m_placementTimer->start();
}

QString VireloApp::placementFile() const
{
    return m_context.dirs().localDir() + QStringLiteral("/window.json");
}

// The placement is applied before the base class shows the window, so it does not appear at one
// size and jump to another. m_placed limits this to the first show.
void VireloApp::setVisible(bool visible)
{
    if (visible && !m_placed) {
        m_placed = true;
        // A size given before the first show (tests, tools) is kept.
        if (!testAttribute(Qt::WA_Resized))
            applyFirstPlacement();
    }
    QMainWindow::setVisible(visible);
    // The native window exists only after the base call. If it is not exposed yet, the event
    // filter waits for it.
    if (visible && !m_exposed && windowHandle()) {
        if (windowHandle()->isExposed())
            noteOnScreen();
        else
            windowHandle()->installEventFilter(this);
    }
}

bool VireloApp::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        // Only the first exposure counts. The event itself still goes on to the window.
        windowHandle()->removeEventFilter(this);
        noteOnScreen();
    }
    return QMainWindow::eventFilter(watched, event);
}

// m_exposed is set at once and blocks a second call; m_onScreen follows one turn of the event loop
// later, with the signal.
void VireloApp::noteOnScreen()
{
    if (std::exchange(m_exposed, true))
        return;
    // After the painting that this exposure starts.
    QTimer::singleShot(0, this, [this] {
        m_onScreen = true;
        // Drawn from the vector logo in every size: not needed for the first
        // picture, so made once the window is there.
        setWindowIcon(AppLogo::icon());
        emit firstShownOnScreen();
    });
}

// Returns immediately if the window has already been shown. Callers must check that it still
// exists after the wait, as the constructor does.
QCoro::Task<void> VireloApp::shownOnScreen(int limitMs)
{
    if (m_onScreen)
        co_return;
    co_await signalOrGone(this, &VireloApp::firstShownOnScreen, std::chrono::milliseconds(limitMs));
}

void VireloApp::applyFirstPlacement()
{
    const std::optional<WindowPlacement::Remembered> remembered = WindowPlacement::load(placementFile());
    const QRect available = WindowPlacement::availableGeometry(
        remembered ? std::optional<QPoint>(remembered->geometry.center()) : std::nullopt);
    const WindowPlacement::Placement placement = WindowPlacement::firstPlacement(available, remembered);
    // The normal geometry is set before the maximized state, so the window has a size to return to
    // when restored.
    setGeometry(placement.geometry);
    if (placement.maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
    logInfo(QStringLiteral("Fenêtre : %1×%2%3 (zone disponible %4×%5)")
                .arg(placement.geometry.width())
                .arg(placement.geometry.height())
                .arg(placement.maximized ? QStringLiteral(", agrandie") : QString())
                .arg(available.width())
                .arg(available.height()));
}

void VireloApp::rememberPlacement()
{
    // Before the first placement, in full screen or minimized, the current geometry is not one to
    // reopen with, so the last saved one stays.
    if (!m_placed || isFullScreen() || isMinimized())
        return;
    const bool maximized = isMaximized();
    // For a maximized window, the size it would return to is saved along with the flag, not the
    // size of the screen.
    const QRect normal = maximized ? normalGeometry() : geometry();
    if (!normal.isValid())
        return;
    // Best effort: a window that opens at its first size next time is no harm.
    WindowPlacement::save(placementFile(), {normal, maximized});
}

void VireloApp::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    if (isVisible())
        m_placementTimer->start();
}

void VireloApp::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isVisible())
        m_placementTimer->start();
}

void VireloApp::closeEvent(QCloseEvent *event)
{
    // Saves now instead of leaving it to the timer, which might not fire before the program ends.
    m_placementTimer->stop();
    rememberPlacement();
    QMainWindow::closeEvent(event);
}

// Null when the widget is null or sits in another top-level window, such as a separate dialog.
VireloApp *VireloApp::of(const QWidget *widget)
{
    return widget ? qobject_cast<VireloApp *>(widget->window()) : nullptr;
}
