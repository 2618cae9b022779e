/*
 * Asks the learner to confirm a logout and passes on only a yes. A click on the row runs
 * _handleLogout, which opens a new dialog through DialogBarrier; accepting that dialog emits
 * signOutRequested, while rejecting it has no effect here. The row ends no session itself. The
 * flag set through setSigningOut is tested at the click and again at the confirmation, so a
 * request already under way is not repeated.
 */
#include "widgets/logout_button.h"

#include "constants/theme.h"
#include "widgets/button_styles.h"

#include "widgets/icons.h"
#include "widgets/update_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The light red rounded square that holds the red logout icon.
class IconTile : public QWidget {
public:
    explicit IconTile(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::dangerPale);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        const int icon = 22;
        // (40 - 22) / 2 leaves 9 pixels on each side. The pixmap is requested for this screen's
        // pixel ratio, so the icon stays sharp on a scaled display.
        p.drawPixmap(QPointF((width() - icon) / 2.0, (height() - icon) / 2.0),
                     Icons::pixmap(Icons::Shape::Logout, Theme::danger, icon, devicePixelRatioF()));
    }
};

} // namespace

// --- confirmation ------------------------------------------------------------------

LogoutConfirmDialog::LogoutConfirmDialog(QWidget *parent)
    : QDialog(parent)
{
    const QString title = QStringLiteral("Déconnexion");
    setObjectName(QStringLiteral("logoutConfirmDialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    // The type selector keeps the white background to the dialog; a bare rule would also reach its
    // labels and buttons.
    setStyleSheet(QStringLiteral("LogoutConfirmDialog { background: white; }"));

    auto *layout = new QVBoxLayout(this);
    // The dialog takes the layout's size hint and cannot be resized, so its width follows from the
    // contents.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(16);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    auto *icon = new QLabel;
    icon->setPixmap(Icons::pixmap(Icons::Shape::Logout, Theme::caution, 26));
    titleRow->addWidget(icon);
    auto *titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    titleLabel->setStyleSheet(Theme::styled(QStringLiteral("font-size: 19px; font-weight: 600; color: @textTitle;")));
    titleRow->addWidget(titleLabel, 1);
    layout->addLayout(titleRow);

    auto *bodyLabel = new QLabel(QStringLiteral("Voulez-vous vraiment vous déconnecter ?"));
    bodyLabel->setObjectName(QStringLiteral("dialogBody"));
    bodyLabel->setWordWrap(true);
    // The side margins add 24 + 24 to these 332 pixels. Without a minimum, a wrapping label could
    // settle for a narrower column.
    bodyLabel->setMinimumWidth(332); // the dialog fits its content: at least 380 wide
    bodyLabel->setStyleSheet(Theme::styled(QStringLiteral("font-size: 14px; color: @textBody;")));
    layout->addWidget(bodyLabel);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 6, 0, 0);
    actions->setSpacing(8);
    actions->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Annuler"));
    cancel->setObjectName(QStringLiteral("logoutCancelButton"));
    cancel->setAccessibleName(QStringLiteral("Annuler"));
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setFixedHeight(40);
    cancel->setStyleSheet(ButtonStyles::text());
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(cancel);
    auto *confirm = new QPushButton(QStringLiteral("Déconnexion"));
    confirm->setObjectName(QStringLiteral("logoutConfirmButton"));
    confirm->setAccessibleName(QStringLiteral("Déconnexion"));
    confirm->setCursor(Qt::PointingHandCursor);
    confirm->setFixedHeight(40);
    confirm->setStyleSheet(ButtonStyles::filled(Theme::danger));
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(confirm);
    layout->addLayout(actions);

    // Nothing happens on Enter alone: the learner chooses.
    cancel->setAutoDefault(false);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then click the
    // focused one.
    confirm->setAutoDefault(false);
    // Focus starts on the answer that changes nothing: Space pressed straight away cancels.
    cancel->setFocus();
}

QString LogoutConfirmDialog::title() const
{
    // Must use the object name the constructor gives the label, since findChild finds nothing
    // under another name. The same holds for body().
    return findChild<QLabel *>(QStringLiteral("dialogTitle"))->text();
}

QString LogoutConfirmDialog::body() const
{
    return findChild<QLabel *>(QStringLiteral("dialogBody"))->text();
}

// --- the row ------------------------------------------------------------------------

LogoutButton::LogoutButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("logoutButton"));
    setAccessibleName(QStringLiteral("Déconnexion"));
    setAccessibleDescription(QStringLiteral("Se déconnecter de l'application"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Repaints the row when the pointer enters or leaves, which keeps the underMouse() test in
    // paintEvent up to date.
    setAttribute(Qt::WA_Hover);
    // The row takes the width offered but keeps the height of sizeHint(), which comes from the
    // layout.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    row->addWidget(new IconTile);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("Déconnexion"));
    title->setStyleSheet(Theme::styled(QStringLiteral("font-size: 15px; font-weight: 600; color: @textTitle; background: transparent;")));
    texts->addWidget(title);
    auto *subtitle = new QLabel(QStringLiteral("Se déconnecter de l'application"));
    subtitle->setStyleSheet(Theme::styled(QStringLiteral("font-size: 13px; color: @textMuted; background: transparent;")));
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    auto *arrow = new QLabel;
    arrow->setPixmap(Icons::pixmap(Icons::Shape::ChevronRight, Theme::textFaint, 16));
    row->addWidget(arrow);
    // Mouse events over the texts and the arrow then go to the row itself, so the whole surface
    // acts as one button. The loop must come after the labels have joined the layout, because that
    // is what makes them children of the row.
    for (QLabel *label : findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(this, &QAbstractButton::clicked, this, &LogoutButton::_handleLogout);
}

QSize LogoutButton::sizeHint() const
{
    return layout()->sizeHint();
}

void LogoutButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path; the half-pixel inset keeps a 1 pixel outline inside the widget
    // instead of cutting off its outer half.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Pressed wins over hovered, since the pointer is normally over the row during a press as
    // well.
    const QColor fill = isDown() ? Theme::dangerPale : underMouse() ? Theme::hoverOnWhite : Qt::white;
    p.setPen(QPen(hasFocus() ? Theme::danger : Theme::quietOutline, hasFocus() ? 1.5 : 1.0));
    p.setBrush(fill);
    p.drawRoundedRect(box, 12, 12);
}

void LogoutButton::_handleLogout()
{
    if (m_signingOut)
        return;
    // The dialog is a child of the row, so it also goes if the row is destroyed while the question
    // is open.
    auto *dialog = new LogoutConfirmDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Only a "yes", and only while this screen is still there (the
    // connection ends with it).
    connect(dialog, &QDialog::accepted, this, [this] {
        // The flag may have been set after the dialog opened, so the test made at the click is not
        // enough.
        if (m_signingOut)
            return;
        emit signOutRequested();
    });
    // The answer arrives later, through the connection above; nothing after this call may assume
    // that the learner has chosen.
    DialogBarrier::open(dialog);
}
