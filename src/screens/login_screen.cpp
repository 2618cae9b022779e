// The login screen: the form, its checks, the remembered account filled in,
// the sign-in and what a failure says. Its painted pieces (background, logo
// circle, card) are in widgets/login_parts.h; what is remembered, and how,
// is the account service's; where a signed-in learner goes is the
// navigator's.

#include "screens/login_screen.h"

#include "services/app_context.h"
#include "constants/theme.h"
#include "platform/app_error.h"
#include "platform/link_launcher.h"
#include "platform/log.h"
#include "platform/secure_store.h"
#include "services/auth_service.h"
#include "widgets/icons.h"
#include "widgets/login_parts.h"
#include "widgets/message_dialog.h"
#include "widgets/spinner.h"
#include "widgets/start_detached.h"

#include <QAction>
#include <QCheckBox>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

const QString supportMessage = QStringLiteral(
    "Bonjour chez Virelo. Nous avons oublié le mot de passe pour accéder à Virelo logiciel. "
    "Veuillez nous aider à le réinitialiser. ");

} // namespace

QWidget *LoginScreen::backdrop()
{
    auto *page = new GradientPage;
    page->setObjectName(QStringLiteral("loginBackdrop"));
    return page;
}

LoginScreen::LoginScreen(AppContext &context, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("loginScreen"));
    setAccessibleName(QStringLiteral("Connexion"));

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page scrolls with the wheel and follows the focus; the keyboard
    // goes from field to field, never to the page itself.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);

    auto *page = new GradientPage;
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->addStretch(1);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("loginContent"));
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_slide = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_column->addSpacerItem(m_slide);
    m_arrangement = new QBoxLayout(QBoxLayout::TopToBottom);
    m_arrangement->setContentsMargins(0, 0, 0, 0);
    m_arrangement->setSpacing(28);
    m_column->addLayout(m_arrangement);
    m_brand = buildLogo();
    m_arrangement->addWidget(m_brand, 0, Qt::AlignCenter);

    m_form = new QWidget;
    m_form->setObjectName(QStringLiteral("loginForm"));
    auto *formColumn = new QVBoxLayout(m_form);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(8);
    formColumn->addWidget(buildCard(), 0, Qt::AlignHCenter);

    m_forgot = new QPushButton(QStringLiteral("Mot de passe oublié ?"));
    m_forgot->setObjectName(QStringLiteral("forgotPasswordButton"));
    m_forgot->setAccessibleName(QStringLiteral("Mot de passe oublié ?"));
    m_forgot->setCursor(Qt::PointingHandCursor);
    m_forgot->setFlat(true);
    m_forgot->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: transparent; border: none; font-size: 14px; padding: 8px 16px; }"
        "QPushButton:hover { text-decoration: underline; }"));
    connect(m_forgot, &QPushButton::clicked, this, &LoginScreen::_openWhatsApp);
    formColumn->addWidget(m_forgot, 0, Qt::AlignHCenter);
    m_arrangement->addWidget(m_form, 0, Qt::AlignCenter);

    outer->addWidget(m_content, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    scroll->setWidget(page);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    _setupAnimations();
    auto loading = [](QPointer<LoginScreen> self) -> QCoro::Task<void> {
        try {
            // The keychain (its libraries, a D-Bus exchange) is not needed
            // for the first picture: it is read once the window is on screen.
            co_await windowOnScreen(self);
            if (self)
                co_await self->_loadSavedCredentials();
        } catch (...) {
        }
    };
    loading(this);
}

QWidget *LoginScreen::buildLogo()
{
    auto *block = new QWidget;
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new LogoCircle, 0, Qt::AlignHCenter);
    layout->addSpacing(18);
    auto *title = new QLabel(QStringLiteral("Virelo"));
    title->setObjectName(QStringLiteral("loginTitle"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 38px; font-weight: 700;"));
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto *version = new QLabel(QStringLiteral("Version PC"));
    version->setStyleSheet(Theme::styled(QStringLiteral("color: @onBrandVersion; font-size: 16px; font-weight: 300;")));
    layout->addWidget(version, 0, Qt::AlignHCenter);
    return block;
}

QWidget *LoginScreen::buildCard()
{
    auto *card = new LoginCard;
    card->setObjectName(QStringLiteral("loginCard"));
    card->setMaximumWidth(450 + 2 * LoginCard::shadow);
    card->setMinimumWidth(340 + 2 * LoginCard::shadow);

    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(28 + LoginCard::shadow, 22 + LoginCard::shadow / 2, 28 + LoginCard::shadow, 24 + LoginCard::shadow * 3 / 2);
    layout->setSpacing(4);

    auto *heading = new QLabel(QStringLiteral("Connexion"));
    heading->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: 700; color: %1;").arg(AppColors::primary.name()));
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    auto field = [&](const QString &label, const QString &hint, Icons::Shape shape, QLineEdit *&edit, QLabel *&error,
                     const QString &name) {
        auto *caption = new QLabel(label);
        caption->setStyleSheet(Theme::styled(QStringLiteral("font-size: 13px; font-weight: 600; color: @textCaption;")));
        layout->addWidget(caption);
        edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setAccessibleName(label);
        edit->setPlaceholderText(hint);
        edit->addAction(Icons::icon(shape, Theme::fieldIcon, 20), QLineEdit::LeadingPosition);
        layout->addWidget(edit);
        error = new QLabel;
        error->setObjectName(name + QStringLiteral("Error"));
        error->setStyleSheet(Theme::styled(QStringLiteral("color: @fieldError; font-size: 12px; padding-left: 14px;")));
        error->hide();
        layout->addWidget(error);
        layout->addSpacing(6);
    };
    field(QStringLiteral("Nom d'utilisateur"), QStringLiteral("Entrez votre nom d'utilisateur"), Icons::Shape::Person,
          m_username, m_usernameError, QStringLiteral("usernameField"));
    field(QStringLiteral("Mot de passe"), QStringLiteral("Entrez votre mot de passe"), Icons::Shape::Lock, m_password,
          m_passwordError, QStringLiteral("passwordField"));
    m_password->setEchoMode(QLineEdit::Password);
    m_eye = m_password->addAction(Icons::icon(Icons::Shape::Eye, Theme::fieldIcon, 20), QLineEdit::TrailingPosition);
    m_eye->setObjectName(QStringLiteral("passwordVisibilityToggle"));
    // The line edit's icon buttons take no focus: this one is also for the
    // keyboard (Tab after the password, Espace), and shows when it has it.
    for (QToolButton *button : m_password->findChildren<QToolButton *>()) {
        if (button->defaultAction() == m_eye)
            m_eyeButton = button;
    }
    if (m_eyeButton) {
        m_eyeButton->setFocusPolicy(Qt::TabFocus);
        m_eyeButton->installEventFilter(this);
    }
    setPasswordShown(false);
    connect(m_eye, &QAction::triggered, this, [this] { setPasswordShown(!m_passwordShown); });
    // Entrée in the name goes on to the password, or signs in when the
    // password is there already.
    connect(m_username, &QLineEdit::returnPressed, this, [this] {
        if (m_password->text().isEmpty())
            m_password->setFocus(Qt::TabFocusReason);
        else if (!m_loading)
            m_submit->click();
    });
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        if (!m_loading)
            m_submit->click();
    });

    m_remember = new QCheckBox(QStringLiteral("Se souvenir de moi"));
    m_remember->setObjectName(QStringLiteral("rememberMeCheckBox"));
    m_remember->setAccessibleName(QStringLiteral("Se souvenir de moi"));
    m_remember->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_remember);
    layout->addSpacing(12);

    m_keychainWarning = new QLabel;
    m_keychainWarning->setObjectName(QStringLiteral("keychainWarning"));
    m_keychainWarning->setAccessibleName(QStringLiteral("Trousseau sécurisé introuvable"));
    m_keychainWarning->setTextFormat(Qt::PlainText);
    m_keychainWarning->setWordWrap(true);
    m_keychainWarning->setStyleSheet(Theme::styled(QStringLiteral(
        "background: @errorBannerFill; color: @errorBannerText; border-radius: 10px; padding: 10px 12px; font-size: 13px;")));
    m_keychainWarning->hide();
    layout->addWidget(m_keychainWarning);
    layout->addSpacing(8);

    m_submit = new QPushButton(QStringLiteral("Se connecter"));
    m_submit->setObjectName(QStringLiteral("loginButton"));
    m_submit->setAccessibleName(QStringLiteral("Se connecter"));
    m_submit->setFixedHeight(56);
    m_submit->setCursor(Qt::PointingHandCursor);
    m_submit->setStyleSheet(QStringLiteral(
        "QPushButton { background: %1; color: white; border: none; border-radius: 14px; font-size: 16px;"
        " font-weight: 700; padding: 0 24px; }"
        "QPushButton:hover { background: %2; }"
        "QPushButton:disabled { background: %3; color: white; }")
                                .arg(AppColors::primary.name(), AppColors::primary.lighter(115).name(),
                                     AppColors::primary.lighter(140).name()));
    m_submitSpinner = new Spinner(22, Qt::white, m_submit);
    m_submitSpinner->hide();
    connect(m_submit, &QPushButton::clicked, this, [this] {
        startDetached(this, &LoginScreen::_handleLogin);
    });
    layout->addWidget(m_submit);
    return card;
}

void LoginScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void LoginScreen::arrange()
{
    // (the page's viewport follows only later, in the scroll area's own layout)
    const QSize room = size();
    const QMargins margins = m_content->parentWidget()->layout()->contentsMargins();
    const int brandHeight = m_brand->sizeHint().height();
    const int formHeight = m_form->sizeHint().height();
    const int stackedHeight = brandHeight + 28 + formHeight + margins.top() + margins.bottom();
    const int besideWidth = m_brand->sizeHint().width() + 48 + m_form->minimumSizeHint().width() + margins.left() + margins.right();
    const bool sideBySide = room.height() < stackedHeight && room.width() >= besideWidth;
    if (sideBySide == m_sideBySide)
        return;
    m_sideBySide = sideBySide;
    m_arrangement->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_arrangement->setSpacing(sideBySide ? 48 : 28);
}

void LoginScreen::_setupAnimations()
{
    // 1500 ms, once: fade in over the first half, slide up from 0.3 of the
    // content's height between 0.3 and 1.0 of the timeline, both ease-out.
    auto *opacity = new QGraphicsOpacityEffect(m_content);
    opacity->setOpacity(0.0);
    m_content->setGraphicsEffect(opacity);
    m_entrance = new QVariantAnimation(this);
    m_entrance->setDuration(1500);
    m_entrance->setStartValue(0.0);
    m_entrance->setEndValue(1.0);
    const QEasingCurve easeOut(QEasingCurve::OutCubic);
    connect(m_entrance, &QVariantAnimation::valueChanged, this, [this, opacity, easeOut](const QVariant &value) {
        const double t = value.toDouble();
        opacity->setOpacity(easeOut.valueForProgress(std::clamp(t / 0.5, 0.0, 1.0)));
        const double slide = 1.0 - easeOut.valueForProgress(std::clamp((t - 0.3) / 0.7, 0.0, 1.0));
        // The content is centred: a spacer of twice the distance above it
        // moves it by the distance. Only within the free room of the page, so
        // that the slide never makes the page scroll.
        const int own = m_content->sizeHint().height() - m_slide->sizeHint().height();
        const QMargins margins = m_content->parentWidget()->layout()->contentsMargins();
        const int room = std::max(0, height() - margins.top() - margins.bottom() - own);
        m_slide->changeSize(0, std::min(int(2 * slide * 0.3 * own), room), QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_column->invalidate();
    });
    // Done: the effect goes, and with it the off-screen picture of the
    // content it drew from.
    connect(m_entrance, &QVariantAnimation::finished, this, [this] { m_content->setGraphicsEffect(nullptr); });
    m_entrance->start();
}

QCoro::Task<void> LoginScreen::_loadSavedCredentials()
{
    QPointer<LoginScreen> self(this);
    std::optional<SavedCredentials> saved;
    bool keychainFailed = false;
    try {
        saved = co_await m_context.authService().savedCredentials();
    } catch (...) {
        keychainFailed = true;
    }
    if (self && keychainFailed) {
        if (const std::optional<QString> missing = missingKeychain())
            self->showMissingKeychain(*missing);
    }
    if (!self || !saved)
        co_return;
    m_username->setText(saved->username);
    m_password->setText(saved->password);
    m_remember->setChecked(true);
    // The name is there: the cursor waits in the password, unless the
    // learner has gone elsewhere already.
    if (window()->focusWidget() == m_username || !isAncestorOf(window()->focusWidget()))
        placeCursor();
}

void LoginScreen::placeCursor()
{
    QLineEdit *field = m_username->text().isEmpty() ? m_username : m_password;
    field->setFocus(Qt::OtherFocusReason);
}

// The cursor is placed when the screen shows and again when its window is
// activated: a window manager may activate the window late, or a window may
// have come up with nothing focused (the first picture of the program is the
// screen's background alone). Where the learner has put the focus on one of
// the screen's controls, it stays.
void LoginScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!hasControlFocus())
        placeCursor();
}

bool LoginScreen::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate && isVisible() && !hasControlFocus())
        placeCursor();
    return QWidget::event(event);
}

bool LoginScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_eyeButton && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        drawEye();
    return QWidget::eventFilter(watched, event);
}

void LoginScreen::drawEye()
{
    const QColor colour = m_eyeButton && m_eyeButton->hasFocus() ? AppColors::primary : Theme::fieldIcon;
    m_eye->setIcon(Icons::icon(m_passwordShown ? Icons::Shape::EyeOff : Icons::Shape::Eye, colour, 20));
}

bool LoginScreen::hasControlFocus() const
{
    QWidget *focus = window()->focusWidget();
    for (QWidget *control :
         std::initializer_list<QWidget *>{m_username, m_password, m_eyeButton, m_remember, m_submit, m_forgot}) {
        if (focus == control)
            return true;
    }
    return false;
}

bool LoginScreen::validate()
{
    bool valid = true;
    auto report = [&](QLabel *label, const QString &message) {
        label->setText(message);
        label->setVisible(!message.isEmpty());
        valid = valid && message.isEmpty();
    };
    report(m_usernameError, m_username->text().isEmpty() ? QStringLiteral("Veuillez entrer votre nom d'utilisateur") : QString());
    const QString password = m_password->text();
    report(m_passwordError, password.isEmpty() ? QStringLiteral("Veuillez entrer votre mot de passe")
                            : password.size() < 6 ? QStringLiteral("Le mot de passe doit contenir au moins 6 caractères")
                                                  : QString());
    return valid;
}

void LoginScreen::setLoading(bool loading)
{
    m_loading = loading;
    m_submit->setEnabled(!loading && !m_keychainMissing);
    m_submit->setText(loading ? QString() : QStringLiteral("Se connecter"));
    // (a progress circle in place of the label)
    m_submit->setAccessibleName(loading ? QStringLiteral("Connexion en cours") : QStringLiteral("Se connecter"));
    m_submitSpinner->move((m_submit->width() - m_submitSpinner->width()) / 2,
                          (m_submit->height() - m_submitSpinner->height()) / 2);
    m_submitSpinner->setVisible(loading);
}

// Without a keychain no session can be kept (and nothing is ever kept in a
// plain file instead): the learner is told what is missing and what to
// install, and no sign-in is offered.
void LoginScreen::showMissingKeychain(const QString &what)
{
    m_keychainMissing = true;
    m_keychainWarning->setText(
        QStringLiteral("Trousseau sécurisé introuvable : %1.\n"
                       "Virelo y garde votre session et la clé de vos vidéos, jamais dans un fichier en clair. "
                       "Installez le paquet « gnome-keyring » (ou KeePassXC, ou KWallet sous KDE), rouvrez votre "
                       "session de bureau, puis relancez Virelo.")
            .arg(what));
    m_keychainWarning->show();
    m_submit->setEnabled(false);
    logWarning(QStringLiteral("❌ Trousseau sécurisé introuvable : ") + what);
}

void LoginScreen::setPasswordShown(bool shown)
{
    m_passwordShown = shown;
    m_password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    drawEye();
    // The eye's text is not drawn: it names the button for screen readers.
    const QString what = shown ? QStringLiteral("Masquer le mot de passe") : QStringLiteral("Afficher le mot de passe");
    m_eye->setText(what);
    m_eye->setToolTip(what);
}

QCoro::Task<void> LoginScreen::_handleLogin()
{
    if (m_loading || m_keychainMissing || !validate())
        co_return;
    QPointer<LoginScreen> self(this);
    AppContext &context = m_context;
    const QString username = m_username->text();
    const QString password = m_password->text();
    const bool remember = m_remember->isChecked();
    setLoading(true);

    QString failure;
    try {
        const QString trimmed = username.trimmed();
        const LoginResult result = co_await context.authService().login(trimmed, password);
        if (result.success) {
            co_await _saveCredentials(username, password, remember);
            co_await context.authService().getUserInfo();
            // The home screen uses the encrypted store, made ready behind
            // this screen at start-up (nearly always done by now).
            co_await context.startedUp();
            if (self)
                emit signedIn();
            co_return;
        } else if (self) {
            _showErrorDialog(QStringLiteral("Échec de la connexion"), result.message);
        }
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self)
        co_return;
    if (!failure.isNull()) {
        _showErrorDialog(QStringLiteral("Erreur de connexion"),
                         QStringLiteral("Une erreur est survenue. Veuillez réessayer.\n\nDétails: ") + failure);
    }
    setLoading(false);
}

QCoro::Task<void> LoginScreen::_saveCredentials(QString username, QString password, bool remember)
{
    co_await m_context.authService().rememberCredentials(std::move(username), std::move(password), remember);
}

void LoginScreen::_showErrorDialog(const QString &title, const QString &message)
{
    MessageDialog::showMessage(this, title, message, MessageDialog::Kind::Error, QStringLiteral("errorDialog"));
}

QUrl LoginScreen::whatsAppLink(const QString &supportNumber)
{
    return QUrl(QStringLiteral("https://wa.me/") + supportNumber + QStringLiteral("?text=")
                    + QString::fromLatin1(QUrl::toPercentEncoding(supportMessage)),
                QUrl::StrictMode);
}

void LoginScreen::_openWhatsApp()
{
    try {
        const QUrl link = whatsAppLink(m_context.settings().supportNumber);
        LinkLauncher &launcher = m_context.linkLauncher();
        if (launcher.canLaunch(link) && launcher.launch(link))
            return;
        emit messageRequested({QStringLiteral("Impossible d'ouvrir WhatsApp"), Theme::warning});
    } catch (const std::exception &e) {
        emit messageRequested({QStringLiteral("Erreur: ") + errorText(e), Theme::error});
    }
}
