/*
 * Lays out one settings page in its constructor and turns what the user does on it into signals. A
 * fixed bar stays at the top; below it the whole body scrolls, and within the body the storage
 * section and the logout button have a scrolling list of their own. Leaving, signing out and short
 * messages are only asked for through signals, and whoever is connected carries them out. The
 * update check is a coroutine that may outlast the screen, so it tests for that after its wait.
 * The logout button's own state keeps the sign-out from being asked for twice.
 */
#include "screens/settings_screen.h"

#include "services/app_context.h"
#include "constants/theme.h"
#include "models/update_info.h"
#include "services/auth_service.h"
#include "services/update_service.h"
#include "widgets/icons.h"
#include "widgets/logout_button.h"
#include "widgets/start_detached.h"
#include "widgets/storage_section.h"
#include "widgets/update_dialog.h"
#include "widgets/user_info_card.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The bar at the top: the back arrow and the title, white on the primary colour.
class AppBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppColors::primary);
    }
};

// A tappable row: an icon at its start, a title with a subtitle, a chevron at
// its end, on a light grey rounded background.
class ActionRow : public QAbstractButton {
public:
    ActionRow(const QPixmap &icon, const QString &title, const QString &subtitle, QWidget *parent = nullptr)
        : QAbstractButton(parent)
    {
        // The title is shown by a label and never set as the button's text(), so a screen reader
        // needs the name given here.
        setAccessibleName(title);
        setAccessibleDescription(subtitle);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Repaints the row when the pointer enters or leaves, so paintEvent() can follow
        // underMouse().
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(16);
        auto *iconLabel = new QLabel;
        iconLabel->setPixmap(icon);
        iconLabel->setFixedWidth(40); // the width of the logout row's tile: the titles line up
        iconLabel->setAlignment(Qt::AlignCenter);
        row->addWidget(iconLabel);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *titleLabel = new QLabel(title);
        titleLabel->setStyleSheet(Theme::styled(QStringLiteral("font-size: 15px; font-weight: 600; color: @textTitle; background: transparent;")));
        texts->addWidget(titleLabel);
        auto *subtitleLabel = new QLabel(subtitle);
        subtitleLabel->setStyleSheet(Theme::styled(QStringLiteral("font-size: 13px; color: @textMuted; background: transparent;")));
        texts->addWidget(subtitleLabel);
        row->addLayout(texts, 1);
        auto *chevron = new QLabel;
        chevron->setPixmap(Icons::pixmap(Icons::Shape::ChevronRight, Theme::textMuted, 20));
        row->addWidget(chevron);
        // Comes after addLayout(), which is what makes the two text labels children of the row;
        // before it, findChildren() would miss them. With the labels transparent, a press on them
        // reaches the button.
        for (QLabel *label : findChildren<QLabel *>())
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Pressed wins over hovered, and hovered over idle; the focus shows only in the outline.
        const QColor fill = isDown() ? Theme::tilePressed : underMouse() ? Theme::tileHover : Theme::surfaceMuted;
        p.setPen(hasFocus() ? QPen(AppColors::primary, 1.5) : Qt::NoPen);
        p.setBrush(fill);
        // Half of the 1.5 outline is taken off, or its outer half would be cut at the widget's
        // edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
    }
};

QLabel *sectionHeading(const QString &text)
{
    auto *label = new QLabel(text);
    label->setStyleSheet(Theme::styled(QStringLiteral("font-size: 13px; font-weight: 700; color: @textMuted; background: transparent;")));
    return label;
}

// Content wider than this looks lost on a large window: it stays centred.
constexpr int maxContentWidth = 760;

} // namespace

SettingsScreen::SettingsScreen(AppContext &context, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("settingsScreen"));
    setAccessibleName(QStringLiteral("Paramètres"));
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, Qt::white);
    setPalette(page);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // 1. The bar.
    auto *bar = new AppBar;
    bar->setObjectName(QStringLiteral("settingsAppBar"));
    bar->setFixedHeight(64);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 16, 0);
    barRow->setSpacing(8);
    auto *back = new QToolButton;
    back->setObjectName(QStringLiteral("settingsBackButton"));
    back->setAccessibleName(QStringLiteral("Retour"));
    back->setToolTip(QStringLiteral("Retour"));
    back->setIcon(QIcon(Icons::pixmap(Icons::Shape::ArrowBack, Qt::white, 24)));
    back->setIconSize(QSize(24, 24));
    back->setFixedSize(48, 48);
    back->setCursor(Qt::PointingHandCursor);
    back->setAutoRaise(true);
    back->setStyleSheet(Theme::styled(QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                                                     "QToolButton:hover { background: @onBrandHover; }"
                                                     "QToolButton:pressed { background: @onBrandPressed; }"
                                                     "QToolButton:focus { background: @onBrandFocus; }")));
    connect(back, &QToolButton::clicked, this, &SettingsScreen::goBack);
    barRow->addWidget(back);
    auto *title = new QLabel(QStringLiteral("Paramètres"));
    title->setObjectName(QStringLiteral("settingsTitle"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 21px; font-weight: 600; background: transparent;"));
    barRow->addWidget(title, 1);
    layout->addWidget(bar);

    // The page below the bar, its column centred.
    auto *body = new QWidget;
    auto *centring = new QHBoxLayout(body);
    centring->setContentsMargins(16, 0, 16, 0);
    auto *column = new QWidget;
    // In a body 1000 wide, the margins leave 968, the column takes 760 and 104 remain on either
    // side.
    column->setMaximumWidth(maxContentWidth);
    centring->addWidget(column);
    auto *content = new QVBoxLayout(column);
    content->setContentsMargins(0, 20, 0, 0);
    content->setSpacing(0);

    // 2. Who is signed in.
    m_card = new UserInfoCard(context.authService());
    content->addWidget(m_card);
    content->addSpacing(28);

    // 3, 4. The application: the update check.
    auto *applicationHeading = sectionHeading(QStringLiteral("Application"));
    applicationHeading->setObjectName(QStringLiteral("applicationSectionHeading"));
    content->addWidget(applicationHeading);
    content->addSpacing(10);
    auto *check = new ActionRow(Icons::pixmap(Icons::Shape::SystemUpdate, AppColors::primary, 24),
                                QStringLiteral("Vérifier les mises à jour"),
                                QStringLiteral("Rechercher une nouvelle version"));
    check->setObjectName(QStringLiteral("checkForUpdatesButton"));
    connect(check, &QAbstractButton::clicked, this, [this] {
        startDetached(this, &SettingsScreen::_checkForUpdate);
    });
    content->addWidget(check);
    content->addSpacing(28);

    // 5. The account, in a list that scrolls.
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("accountList"));
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 20);
    listLayout->setSpacing(10);
    // The lessons on this PC: sizes, languages kept offline, verification.
    m_storage = new StorageSection(context.videoService(), context.mediaCache());
    listLayout->addWidget(m_storage);
    listLayout->addSpacing(18);
    // A constructor cannot co_await, so the reload is started detached, with the section as its
    // object.
    startDetached(m_storage, &StorageSection::reload);

    auto *accountHeading = sectionHeading(QStringLiteral("Compte"));
    accountHeading->setObjectName(QStringLiteral("accountSectionHeading"));
    listLayout->addWidget(accountHeading);
    m_logout = new LogoutButton;
    connect(m_logout, &LogoutButton::signOutRequested, this, &SettingsScreen::_signOut);
    listLayout->addWidget(m_logout);
    listLayout->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsList"));
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The two child steps lead from the scroll area through its viewport to the list, so all three
    // are white.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: white; }"));
    // The stretch gives spare height to this list alone; the card and the update row keep their
    // own.
    content->addWidget(scroll, 1);

    // The whole page scrolls on a low window; its own list keeps a few lines.
    scroll->setMinimumHeight(120);
    auto *pageScroll = new QScrollArea;
    pageScroll->setObjectName(QStringLiteral("settingsPage"));
    pageScroll->setWidget(body);
    // The body fills the view while it fits. Once the window is lower than the body's minimum
    // height, the body keeps that height and scrolls.
    pageScroll->setWidgetResizable(true);
    pageScroll->setFrameShape(QFrame::NoFrame);
    pageScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A style sheet also reaches the widgets inside, so the object name limits these rules to the
    // outer scroll area.
    pageScroll->setStyleSheet(QStringLiteral("QScrollArea#settingsPage, QScrollArea#settingsPage > QWidget > QWidget { background: white; }"));
    layout->addWidget(pageScroll, 1);

    // The desktop's back keys, wherever the focus is (goBack acts only while
    // this screen is the one shown).
    for (const QKeySequence &keys : {QKeySequence(QKeySequence::Back), QKeySequence(Qt::Key_Escape)}) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &SettingsScreen::goBack);
    }
}

// The arrow, the keys and the mouse button all end here, so a change to leaving is made once.
void SettingsScreen::goBack()
{
    emit backRequested();
}

void SettingsScreen::mousePressEvent(QMouseEvent *event)
{
    // QWidget's handler ignores the event, which would pass it on to the parent; returning before
    // it keeps the press here.
    if (event->button() == Qt::BackButton) {
        goBack();
        return;
    }
    QWidget::mousePressEvent(event);
}

QCoro::Task<void> SettingsScreen::_checkForUpdate()
{
    // The screen may be deleted while the check waits for its answer, and the coroutine would then
    // resume with a dead this. The guarded pointer turns null in that case.
    QPointer<SettingsScreen> self(this);
    AppContext &context = m_context;
    const UpdateCheck check = co_await context.updateService().checkForUpdateOutcome();
    // Must come before anything that touches the screen, the signals included.
    if (!self)
        co_return;
    // Tested before info: a failed check that carries no info would otherwise be reported as up to
    // date.
    if (check.outcome == UpdateCheck::Outcome::Failed) {
        // Only an answer of the server says the program is up to date.
        emit messageRequested({QStringLiteral("Impossible de vérifier les mises à jour. Vérifiez votre connexion."),
                               Theme::error});
        co_return;
    }
    if (!check.info) {
        // The invalid colour asks for the usual strip, and the message stays 2 seconds instead of
        // the default 4.
        emit messageRequested({QStringLiteral("✅ Application déjà à jour"), QColor(), 2000});
        co_return;
    }
    // info is known to be set here, so it can be dereferenced.
    UpdateDialog::showFor(this, context.updateService(), *check.info);
}

void SettingsScreen::_signOut()
{
    // While the button shows the wait, a further request is dropped.
    if (m_logout->isSigningOut())
        return;
    // Set before the signal, so that a slot that leads back here finds the state already changed.
    // Nothing in this class clears it again; that is open to the receiver through logoutButton().
    m_logout->setSigningOut(true);
    emit signOutRequested();
}
