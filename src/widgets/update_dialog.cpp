/*
 * Offers an update in a dialog, downloads it and starts the installer, while the window behind is
 * shaded and kept from taking input. showFor() builds the dialog and DialogBarrier::open() shows
 * it; the barrier is an event filter on the whole application that swallows the window's input and
 * turns a left click there into reject(). _startUpdate() carries one attempt through download and
 * installation, and reports through setState() and setProgress(), which redraw with render().
 * m_attempt links the two sides: done() and each new attempt raise it, and a download holding an
 * older number gives up.
 */
#include "widgets/update_dialog.h"
#include "constants/theme.h"
#include "widgets/button_styles.h"

#include "platform/app_error.h"
#include "services/update_service.h"
#include "widgets/icons.h"
#include "widgets/start_detached.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <functional>

namespace {

const QString preparingText = QStringLiteral("Préparation du téléchargement...");
const QString downloadFailedText = QStringLiteral("Échec du téléchargement. Vérifiez votre connexion.");
const QString launchingText = QStringLiteral("Lancement de l'installation...");
const QString refusedText = QStringLiteral("Installation refusée : la signature du fichier téléchargé n'est pas valide.");
const QString notStartedText = QStringLiteral("Impossible de lancer l'installation. Veuillez réessayer.");


// The shade over the window behind a dialog. Clicks go through it to the
// window, where the barrier meets them.
class Scrim : public QWidget {
public:
    explicit Scrim(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Theme::dialogScrim);
    }
};

// Cuts the dialog's window to a rounded rectangle (a mask needs no compositor).
void roundCorners(QWidget *dialog)
{
    constexpr qreal radius = 16;
    QPainterPath outline;
    outline.addRoundedRect(QRectF(dialog->rect()), radius, radius);
    // A mask is fixed to the size it was cut for, so eventFilter() calls this again at each resize
    // of the dialog.
    dialog->setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

} // namespace

// --- barrier ---------------------------------------------------------------------

DialogBarrier::DialogBarrier(QDialog *dialog)
    : QObject(dialog), m_dialog(dialog), m_window(dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr)
{
    if (m_window) {
        // After a click that closes the dialog the barrier has no parent for a moment, so the
        // window's end must remove it through this connection.
        connect(m_window, &QObject::destroyed, this, &QObject::deleteLater);
        m_scrim = new Scrim(m_window);
        m_scrim->setObjectName(QStringLiteral("dialogScrim"));
        m_scrim->hide();
    }
    // On the application the filter sees events for objects all over the program, which is why
    // eventFilter() sorts by type first and looks for the owner after that.
    qApp->installEventFilter(this);
}

DialogBarrier::~DialogBarrier()
{
    // The shade is a child of the window, not of the barrier, so it would stay there after the
    // dialog if not deleted here.
    delete m_scrim;
}

void DialogBarrier::showScrim(bool shown)
{
    if (!m_scrim || !m_window)
        return;
    if (shown) {
        m_scrim->setGeometry(m_window->rect());
        m_scrim->raise();
    }
    m_scrim->setVisible(shown);
}

void DialogBarrier::open(QDialog *dialog)
{
    Q_ASSERT(dialog->parentWidget());
    auto *barrier = new DialogBarrier(dialog);
    // No system frame repeating the title: a card with rounded corners.
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Modality would make Qt itself drop input for the window, and eventFilter() would not get the
    // click that closes the dialog.
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
    roundCorners(dialog);
    barrier->showScrim(dialog->isVisible());
    barrier->bringDialogForward();
}

void DialogBarrier::bringDialogForward()
{
    if (!m_dialog || !m_dialog->isVisible())
        return;
    m_dialog->raise();
    m_dialog->activateWindow();
}

bool DialogBarrier::belongsToBlockedWindow(QObject *object) const
{
    if (!m_window)
        return false;
    // Input reaches the native QWindow first and its widget after that, so both kinds of object
    // must be recognised.
    if (object->isWindowType())
        return object == m_window->windowHandle();
    // Widgets, and the shortcuts and actions they own.
    for (QObject *o = object; o; o = o->parent()) {
        // The nearest widget decides. A shortcut owned by a button of the main window leads to
        // that button, whose window() is m_window; a button in the dialog gives the dialog,
        // although that is a child of the window, so the dialog stays usable.
        if (o->isWidgetType())
            return static_cast<QWidget *>(o)->window() == m_window;
    }
    return false;
}

bool DialogBarrier::eventFilter(QObject *watched, QEvent *event)
{
    // The shade follows the dialog and the size of the window.
    if (watched == m_dialog && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        showScrim(event->type() == QEvent::Show);
        return false;
    }
    if (watched == m_dialog && event->type() == QEvent::Resize) {
        roundCorners(m_dialog);
        return false;
    }
    if (watched == m_window && event->type() == QEvent::Resize && m_scrim && m_scrim->isVisible()) {
        m_scrim->setGeometry(m_window->rect());
        return false;
    }

    // Types not listed here, such as painting, timers and layout, pass untouched, so the window
    // goes on drawing behind the shade.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::NativeGesture:
    case QEvent::WindowActivate:
        break;
    default:
        return false;
    }
    if (!belongsToBlockedWindow(watched))
        return false;

    const bool shown = m_dialog && m_dialog->isVisible();
    switch (event->type()) {
    case QEvent::WindowActivate:
        // The learner brought the window forward: the dialog stays on top of it.
        if (shown && watched == m_window)
            QTimer::singleShot(0, this, &DialogBarrier::bringDialogForward);
        return false;
    case QEvent::MouseButtonRelease:
        // This release belongs to a press that was swallowed; passed on, it would reach a widget
        // that saw no press. If a mandatory update refused to close, the dialog is still shown and
        // the barrier stays.
        if (m_swallowRelease) {
            m_swallowRelease = false;
            if (!shown)
                deleteLater(); // the dialog is gone: nothing left to guard
            return true;
        }
        return shown;
    case QEvent::MouseButtonPress: {
        // Cleared first, so that a release that did not arrive does not cost the next click its
        // own.
        m_swallowRelease = false;
        // With the dialog gone, a barrier without a parent was still waiting for a release that
        // did not come: it removes itself and the click goes through. One that has a parent is
        // left to its dialog.
        if (!shown) {
            if (!parent())
                deleteLater();
            return false;
        }
        // A left press works in steps: reject() closes the dialog, which is then deleted with its
        // children; the barrier detaches itself to escape that, stays for the release, and goes.
        // Were it deleted with the dialog, the release would land in the window. Other buttons are
        // swallowed without closing anything.
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_swallowRelease = true;
            if (auto *dialog = qobject_cast<QDialog *>(m_dialog))
                dialog->reject();
            // Closed: stay a moment longer, for the release of this click.
            if (!m_dialog || !m_dialog->isVisible())
                setParent(nullptr);
        }
        return true;
    }
    default:
        // Keys, wheel, touch and drags stop here while the dialog is shown and go through once it
        // is not.
        return shown;
    }
}

// --- dialog ------------------------------------------------------------------------

UpdateDialog *UpdateDialog::showFor(QWidget *parent, UpdateService &service, const UpdateInfo &updateInfo)
{
    // The search starts at the top-level window, so that callers in different parts of it share
    // one dialog. Hidden ones are passed over: a closed dialog remains a child until its deferred
    // deletion.
    const QList<UpdateDialog *> existing = parent->window()->findChildren<UpdateDialog *>();
    for (UpdateDialog *dialog : existing) {
        if (dialog->isVisible()) {
            dialog->raise();
            dialog->activateWindow();
            return dialog;
        }
    }
    auto *dialog = new UpdateDialog(service, updateInfo, parent);
    // The pointer returned to the caller is valid until the dialog closes; holding it longer needs
    // a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    DialogBarrier::open(dialog);
    return dialog;
}

UpdateDialog::UpdateDialog(UpdateService &service, UpdateInfo updateInfo, QWidget *parent)
    : QDialog(parent), m_service(service), m_info(std::move(updateInfo))
{
    const QString title = QStringLiteral("Mise à jour ") + m_info.version;
    setObjectName(QStringLiteral("updateDialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    if (m_info.mandatory) {
        // No close button in its title bar (where the window manager obeys).
        setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) & ~Qt::WindowCloseButtonHint);
    }
    setStyleSheet(QStringLiteral("UpdateDialog { background: white; }"));

    auto *layout = new QVBoxLayout(this);
    // The dialog follows its contents: when render() shows or hides a part the window is resized,
    // and the Resize event has the barrier cut the corners anew.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(16);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    auto *icon = new QLabel;
    icon->setPixmap(Icons::pixmap(Icons::Shape::SystemUpdate, Theme::danger, 26));
    titleRow->addWidget(icon);
    auto *titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("updateDialogTitle"));
    titleLabel->setTextFormat(Qt::PlainText); // holds the manifest's version
    titleLabel->setStyleSheet(Theme::styled(QStringLiteral("font-size: 19px; font-weight: 600; color: @textTitle;")));
    titleRow->addWidget(titleLabel, 1);
    layout->addLayout(titleRow);

    layout->addWidget(buildBody());

    m_actions = new QWidget;
    m_actions->setObjectName(QStringLiteral("updateActions"));
    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 4, 0, 0);
    actions->setSpacing(8);
    actions->addStretch();
    m_later = new QPushButton(QStringLiteral("Plus tard"));
    m_later->setObjectName(QStringLiteral("updateLaterButton"));
    m_later->setAccessibleName(QStringLiteral("Plus tard"));
    m_later->setCursor(Qt::PointingHandCursor);
    m_later->setFixedHeight(40);
    m_later->setStyleSheet(ButtonStyles::text());
    connect(m_later, &QPushButton::clicked, this, &UpdateDialog::reject);
    actions->addWidget(m_later);
    m_main = new QPushButton;
    m_main->setObjectName(QStringLiteral("updateNowButton"));
    m_main->setCursor(Qt::PointingHandCursor);
    m_main->setDefault(true);
    m_main->setIconSize(QSize(18, 18));
    m_main->setFixedHeight(40);
    m_main->setStyleSheet(ButtonStyles::filled(Theme::danger));
    connect(m_main, &QPushButton::clicked, this, &UpdateDialog::startAttempt);
    actions->addWidget(m_main);
    layout->addWidget(m_actions);

    render();
    m_main->setFocus();
}

QWidget *UpdateDialog::buildBody()
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("updateBody"));
    body->setFixedWidth(420);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *headline = new QLabel(QStringLiteral("Une nouvelle version est disponible !"));
    headline->setObjectName(QStringLiteral("updateHeadline"));
    headline->setWordWrap(true);
    headline->setStyleSheet(Theme::styled(QStringLiteral("font-size: 15px; font-weight: 700; color: @textTitle;")));
    layout->addWidget(headline);

    auto *notesHeading = new QLabel(QStringLiteral("Nouveautés :"));
    notesHeading->setObjectName(QStringLiteral("updateNotesHeading"));
    notesHeading->setStyleSheet(Theme::styled(QStringLiteral("font-size: 14px; color: @textBody;")));
    layout->addWidget(notesHeading);

    // The notes as they stand, in a light grey box; long ones scroll.
    auto *changelog = new QLabel(m_info.changelog);
    changelog->setObjectName(QStringLiteral("updateChangelog"));
    changelog->setAccessibleName(QStringLiteral("Nouveautés"));
    changelog->setTextFormat(Qt::PlainText);
    changelog->setWordWrap(true);
    changelog->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    changelog->setTextInteractionFlags(Qt::TextSelectableByMouse);
    changelog->setStyleSheet(Theme::styled(QStringLiteral("font-size: 14px; color: @textBody; background: transparent;")));
    changelog->setContentsMargins(12, 10, 12, 10);
    auto *box = new QScrollArea;
    box->setObjectName(QStringLiteral("updateChangelogBox"));
    box->setWidget(changelog);
    box->setWidgetResizable(true);
    box->setFrameShape(QFrame::NoFrame);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setStyleSheet(Theme::styled(QStringLiteral("#updateChangelogBox { background: @surfaceMuted; border-radius: 8px; }"
                                                    "#updateChangelogBox > QWidget { background: transparent; }")));
    box->viewport()->setAutoFillBackground(false);
    // The style's 14px font must be in force before the text is measured. A height of 120 is kept,
    // 600 is cut to 240 and scrolls, and 10 is raised to 40.
    changelog->ensurePolished();
    const int notesHeight = changelog->heightForWidth(420);
    box->setFixedHeight(std::clamp(notesHeight, 40, 240));
    layout->addWidget(box);

    m_progressArea = new QWidget;
    m_progressArea->setObjectName(QStringLiteral("updateProgressArea"));
    auto *progress = new QVBoxLayout(m_progressArea);
    progress->setContentsMargins(0, 6, 0, 0);
    progress->setSpacing(8);
    m_progressBar = new QProgressBar;
    m_progressBar->setObjectName(QStringLiteral("updateProgressBar"));
    m_progressBar->setAccessibleName(QStringLiteral("Progression du téléchargement"));
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(6);
    m_progressBar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                                "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                                     .arg(Theme::dangerSoft.name(), Theme::danger.name()));
    progress->addWidget(m_progressBar);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("updateStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    progress->addWidget(m_status);
    layout->addWidget(m_progressArea);
    return body;
}

// A running download may be left, but not an installation; a mandatory update cannot be dismissed
// at any stage.
bool UpdateDialog::isDismissible() const
{
    return !m_info.mandatory && !m_installing;
}

// Escape, the window's close request, "Plus tard" and a click on the shade all arrive here, so
// this one test covers them.
void UpdateDialog::reject()
{
    if (!isDismissible())
        return;
    QDialog::reject();
}

// If attempt 1 is under way, m_attempt becomes 2, and at its next progress report the download
// finds that 1 is no longer current.
void UpdateDialog::done(int result)
{
    // A download under way is abandoned: its progress is shown nowhere and
    // nothing is installed.
    ++m_attempt;
    QDialog::done(result);
}

void UpdateDialog::startAttempt()
{
    startDetached(this, &UpdateDialog::_startUpdate);
}

QCoro::Task<void> UpdateDialog::_startUpdate()
{
    // Stays true through the installation as well, so a second attempt cannot start during either
    // phase.
    if (m_downloading)
        co_return;
    QPointer<UpdateDialog> self(this);
    UpdateService &service = m_service;
    // Copied, as is the service reference above, because the dialog may be deleted while the
    // download waits.
    const UpdateInfo info = m_info;
    const int attempt = ++m_attempt;
    // A new attempt starts from nothing: the bar of a failed one is not shown again.
    m_progress = 0;
    setState(true, false, preparingText);

    // Stops the download at once when the dialog was closed meanwhile.
    std::function<void(double)> onProgress = [self, attempt](double fraction) {
        if (!self || self->m_attempt != attempt)
            throw AppError(QStringLiteral("Téléchargement abandonné : la fenêtre de mise à jour a été fermée"));
        self->setProgress(fraction);
    };
    // The callback's exception may come out of this co_await, where startDetached() swallows it;
    // if a result is returned instead, the test below ends the attempt.
    const UpdateDownload download = co_await service.downloadUpdate(info, onProgress);
    if (!self || m_attempt != attempt)
        co_return;
    if (!download.path) {
        // What went wrong, in the learner's words; a connection that failed
        // is the usual case and keeps its advice.
        setState(false, true, download.error.isEmpty() ? downloadFailedText
                                                       : QStringLiteral("Échec du téléchargement : %1").arg(download.error));
        co_return;
    }
    const std::optional<QString> &path = download.path;

    // Set before setState(), whose stateChanged() may lead a slot to ask isDismissible(). It is
    // cleared in the same order after a failure; on success it stays set, so reject() cannot close
    // the dialog while the program ends.
    m_installing = true;
    setState(true, false, launchingText);
    QString failure;
    try {
        // Ends the program once the installer has started.
        co_await service.installUpdate(*path, info.version);
        co_return;
    } catch (const InstallError &e) {
        failure = e.reason() == InstallError::Reason::SignatureRefused ? refusedText : notStartedText;
    } catch (...) {
        failure = notStartedText;
    }
    if (!self)
        co_return;
    m_installing = false;
    setState(false, true, failure);
}

void UpdateDialog::setProgress(double fraction)
{
    m_progress = fraction;
    // Rounded, not cut: 0.999 already reads 100 %.
    m_statusText = QStringLiteral("Téléchargement... %1%").arg(std::lround(fraction * 100));
    render();
    emit stateChanged();
}

void UpdateDialog::setState(bool downloading, bool failed, const QString &statusText)
{
    // m_progress is left as it is, so the bar still shows the last download figure while the
    // installer starts.
    m_downloading = downloading;
    m_failed = failed;
    m_statusText = statusText;
    render();
    emit stateChanged();
}

// What is shown follows from the stored state, so the fields must be set before the call. Idle
// shows the buttons without the progress area; downloading shows bar and status without buttons;
// failed shows the status in red and the buttons, the main one reading "Réessayer".
void UpdateDialog::render()
{
    m_actions->setVisible(!m_downloading);
    m_later->setVisible(!m_info.mandatory);
    const QString mainText = m_failed ? QStringLiteral("Réessayer") : QStringLiteral("Mettre à jour maintenant");
    m_main->setText(mainText);
    m_main->setAccessibleName(mainText);
    m_main->setIcon(QIcon(Icons::pixmap(m_failed ? Icons::Shape::Refresh : Icons::Shape::DownloadTray, Qt::white, 18)));

    m_progressArea->setVisible(m_downloading || m_failed);
    m_progressBar->setVisible(m_downloading);
    // A fraction of 0.426 becomes 426 of 1000, finer steps than whole percents. At 0 the bar stays
    // busy until the first progress above zero arrives.
    if (m_progress > 0) {
        m_progressBar->setRange(0, 1000);
        m_progressBar->setValue(int(std::lround(std::clamp(m_progress, 0.0, 1.0) * 1000)));
    } else {
        m_progressBar->setRange(0, 0); // indeterminate
    }
    m_status->setText(m_statusText);
    m_status->setStyleSheet(
        QStringLiteral("font-size: 12px; color: %1;").arg(m_failed ? Theme::danger.name() : Theme::textMuted.name()));
}

