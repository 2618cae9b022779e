// The login screen driven as a learner would, by object name, against the
// fake content server with the real preferences file and keychain.

#include "services/app_context.h"
#include "app/virelo_app.h"
#include "fake_server.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "recording_launcher.h"
#include "screen_profiles.h"
#include "screens/login_screen.h"
#include "widgets/app_logo.h"
#include "test_support.h"
#include "widgets/message_dialog.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#ifdef VIRELO_LOGO_SVG
#include <QSvgRenderer>
#endif
#include <QTest>

using testing::runTask;

class TestLoginScreen : public QObject {
    Q_OBJECT

    fake::FakeContentServer server;
    testing::ScreenProfiles profiles;
    AppContext *context = nullptr;
    std::unique_ptr<VireloApp> app;
    testing::RecordingLauncher *launcher = nullptr;
    const fake::Account account = fake::FakeContentServer::defaultAccount();

    template <typename T>
    T *find(const QString &name)
    {
        return app->findChild<T *>(name);
    }
    void openApp()
    {
        app = std::make_unique<VireloApp>(*context, false);
        app->show();
        // Remembered credentials come from the keychain: let them arrive.
        testing::spinUntil([] { return false; }, 150);
    }
    void signIn(const QString &username, const QString &password, bool remember)
    {
        find<QLineEdit>(QStringLiteral("usernameField"))->setText(username);
        find<QLineEdit>(QStringLiteral("passwordField"))->setText(password);
        find<QCheckBox>(QStringLiteral("rememberMeCheckBox"))->setChecked(remember);
        QTest::mouseClick(find<QPushButton>(QStringLiteral("loginButton")), Qt::LeftButton);
    }
    std::optional<QString> secret(const QString &key)
    {
        return *runTask(context->secureStore().read(key)).value;
    }
    static QString accessibleName(QObject *object)
    {
        return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
    }
    MessageDialog *waitForDialog(const QString &name)
    {
        MessageDialog *dialog = nullptr;
        testing::spinUntil([&] { return (dialog = app->findChild<MessageDialog *>(name)) != nullptr; }, 10000);
        return dialog;
    }

    // The button that shows the password's eye.
    QToolButton *eyeButton()
    {
        auto *password = find<QLineEdit>(QStringLiteral("passwordField"));
        auto *toggle = password->findChild<QAction *>(QStringLiteral("passwordVisibilityToggle"));
        for (QToolButton *button : password->findChildren<QToolButton *>()) {
            if (toggle && button->defaultAction() == toggle)
                return button;
        }
        return nullptr;
    }

private slots:
    void initTestCase() { server.start(); }
    void init()
    {
        server.clearRequests();
        context = &profiles.start(server.baseUrl());
        launcher = testing::recordLinks(*context);
        openApp();
    }
    void cleanup()
    {
        app.reset();
        profiles.retire();
        context = nullptr;
    }

    void validation_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("usernameError");
        QTest::addColumn<QString>("passwordError");
        QTest::newRow("both empty") << "" << "" << "Veuillez entrer votre nom d'utilisateur" << "Veuillez entrer votre mot de passe";
        QTest::newRow("5 characters") << "eleve" << "12345" << "" << "Le mot de passe doit contenir au moins 6 caractères";
        QTest::newRow("6 characters pass") << "eleve" << "123456" << "" << "";
        QTest::newRow("spaces only pass") << "   " << "123456" << "" << "";
    }
    void validation()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, usernameError);
        QFETCH(QString, passwordError);
        signIn(username, password, false);
        auto *userError = find<QLabel>(QStringLiteral("usernameFieldError"));
        auto *passError = find<QLabel>(QStringLiteral("passwordFieldError"));
        QCOMPARE(userError->isVisible() ? userError->text() : QString(), usernameError);
        QCOMPARE(passError->isVisible() ? passError->text() : QString(), passwordError);
        const bool valid = usernameError.isEmpty() && passwordError.isEmpty();
        if (!valid) {
            QCOMPARE(server.requests().size(), 0);
            return;
        }
        // Valid: under way, the button shows a progress circle and says so.
        auto *button = find<QPushButton>(QStringLiteral("loginButton"));
        QCOMPARE(accessibleName(button), QStringLiteral("Connexion en cours"));
        // Sent (trimmed), refused by the server, reported in a dialog.
        MessageDialog *dialog = waitForDialog(QStringLiteral("errorDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), QStringLiteral("Échec de la connexion"));
        QCOMPARE(dialog->body(), QStringLiteral("Nom d'utilisateur ou mot de passe incorrect"));
        // The look of every dialog: no system frame, rounded corners, the window dimmed behind.
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(!dialog->mask().isEmpty());
        QVERIFY(!dialog->mask().contains(QPoint(0, 0))); // the corner is cut
        QVERIFY(dialog->mask().contains(dialog->rect().center()));
        QVERIFY(app->findChild<QWidget *>(QStringLiteral("dialogScrim"))->isVisible());
        QCOMPARE(server.requests().first().body,
                 "{\"username\":\"" + username.trimmed().toUtf8() + "\",\"password\":\"" + password.toUtf8() + "\"}");
        QTRY_VERIFY(find<QPushButton>(QStringLiteral("loginButton"))->isEnabled());
        QCOMPARE(find<QPushButton>(QStringLiteral("loginButton"))->text(), QStringLiteral("Se connecter"));
        QCOMPARE(accessibleName(button), QStringLiteral("Se connecter"));
        // The fields keep what was typed.
        QCOMPARE(find<QLineEdit>(QStringLiteral("passwordField"))->text(), password);
    }

    void logoAndWindowIcon()
    {
#ifdef VIRELO_LOGO_SVG // Qt SVG is not built for Windows: the Linux run compares.
        // The program's own logo, not a stand-in: the picture of the vector
        // file installed as the desktop icon, at a few sizes.
        QSvgRenderer vector(QStringLiteral(VIRELO_LOGO_SVG));
        QVERIFY(vector.isValid());
        for (int size : {16, 64, 128}) {
            const QImage drawn = AppLogo::pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
            QImage expected(size, size, QImage::Format_ARGB32);
            expected.fill(Qt::transparent);
            {
                QPainter painter(&expected);
                painter.setRenderHint(QPainter::Antialiasing);
                vector.render(&painter, QRectF(0, 0, size, size));
            }
            QCOMPARE(drawn.size(), expected.size());
            qint64 difference = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const QColor a = drawn.pixelColor(x, y), b = expected.pixelColor(x, y);
                    difference += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
                        + std::abs(a.blue() - b.blue()) + std::abs(a.alpha() - b.alpha());
                }
            }
            // Anti-aliasing may differ at the edges, not the shapes or colours.
            const double perPixel = double(difference) / (size * size * 4);
            QVERIFY2(perPixel < 3, qPrintable(QStringLiteral("%1 px: %2 per channel").arg(size).arg(perPixel)));
        }
#endif
        QVERIFY(AppLogo::pixmap(0).isNull());
        auto *circle = find<QWidget>(QStringLiteral("loginLogo"));
        QVERIFY(circle->isVisible());
        const QImage shown = circle->grab().toImage();
        const QPoint centre = shown.rect().center();
        QVERIFY2(shown.pixelColor(centre.x() - 40, centre.y()).blue() > 150
                     && shown.pixelColor(centre.x() - 40, centre.y()).red() < 120,
                 "the logo's blue tile is not drawn in the circle");
        QVERIFY(!app->windowIcon().isNull());
        QVERIFY(!app->windowIcon().pixmap(32).isNull());
    }

    void rememberedCredentialsRoundTrip()
    {
        // A trailing space is kept in what is remembered, not in what is sent.
        signIn(account.username + QLatin1Char(' '), account.password, true);
        QTRY_COMPARE_WITH_TIMEOUT(app->currentScreen()->objectName(), QStringLiteral("homeScreen"), 10000);
        QCOMPARE(app->depth(), 1); // the login screen is not in the history
        QCOMPARE(context->preferences().getString(QStringLiteral("saved_username")).value(), account.username + QLatin1Char(' '));
        QCOMPARE(context->preferences().getBool(QStringLiteral("remember_me")), std::optional<bool>(true));
        QCOMPARE(secret(QStringLiteral("saved_password")).value_or(QString()), account.password);
        QVERIFY(!context->preferences().contains(QStringLiteral("saved_password"))); // never in the preferences file
        // The profile was fetched before the home screen opened.
        QVERIFY(context->preferences().contains(QStringLiteral("autoecole_nom")));

        // Next opening: the fields are filled and the box ticked.
        openApp();
        QTRY_COMPARE(find<QLineEdit>(QStringLiteral("usernameField"))->text(), account.username + QLatin1Char(' '));
        QCOMPARE(find<QLineEdit>(QStringLiteral("passwordField"))->text(), account.password);
        QVERIFY(find<QCheckBox>(QStringLiteral("rememberMeCheckBox"))->isChecked());

        // Signed in again with the box unticked: everything remembered goes.
        signIn(account.username, account.password, false);
        QTRY_COMPARE_WITH_TIMEOUT(app->currentScreen()->objectName(), QStringLiteral("homeScreen"), 10000);
        QVERIFY(!context->preferences().contains(QStringLiteral("saved_username")));
        QVERIFY(!secret(QStringLiteral("saved_password")));
        QCOMPARE(context->preferences().getBool(QStringLiteral("remember_me")), std::optional<bool>(false));
        openApp();
        QCOMPARE(find<QLineEdit>(QStringLiteral("usernameField"))->text(), QString());
        QVERIFY(!find<QCheckBox>(QStringLiteral("rememberMeCheckBox"))->isChecked());
    }

    // At the program's start the encrypted store is made ready behind the
    // login screen: a sign-in that ends before that waits for it, then opens
    // the home screen.
    void signInWaitsForTheStartUp()
    {
        context->beginStartUp();
        signIn(account.username, account.password, false);
        QTRY_VERIFY_WITH_TIMEOUT(context->preferences().contains(QStringLiteral("autoecole_nom")), 10000);
        QTest::qWait(300);
        QCOMPARE(app->currentScreen()->objectName(), QStringLiteral("loginScreen"));
        context->endStartUp();
        QTRY_COMPARE_WITH_TIMEOUT(app->currentScreen()->objectName(), QStringLiteral("homeScreen"), 10000);
    }

    void failedSignInStoresNothing()
    {
        context->preferences().setString(QStringLiteral("saved_username"), QStringLiteral("ancien"));
        context->preferences().setBool(QStringLiteral("remember_me"), true);
        QVERIFY(runTask(context->secureStore().write(QStringLiteral("saved_password"), QStringLiteral("ancien-mdp"))).ok());
        openApp();
        signIn(account.username, QStringLiteral("mauvais-mot-de-passe"), false);
        QVERIFY(waitForDialog(QStringLiteral("errorDialog")));
        QCOMPARE(context->preferences().getString(QStringLiteral("saved_username")).value(), QStringLiteral("ancien"));
        QCOMPARE(secret(QStringLiteral("saved_password")).value_or(QString()), QStringLiteral("ancien-mdp"));
        QCOMPARE(app->currentScreen()->objectName(), QStringLiteral("loginScreen"));
    }

    void rememberedFlagWithoutPasswordShowsEmptyFields()
    {
        context->preferences().setString(QStringLiteral("saved_username"), QStringLiteral("eleve"));
        context->preferences().setBool(QStringLiteral("remember_me"), true);
        openApp();
        QCOMPARE(find<QLineEdit>(QStringLiteral("usernameField"))->text(), QString());
        QVERIFY(!find<QCheckBox>(QStringLiteral("rememberMeCheckBox"))->isChecked());
    }

    void serverDownShowsTheConnectionError()
    {
        server.stop();
        signIn(account.username, account.password, false);
        MessageDialog *dialog = waitForDialog(QStringLiteral("errorDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), QStringLiteral("Échec de la connexion"));
        QVERIFY(dialog->body().startsWith(QStringLiteral("Erreur de connexion: ")));
        server.start(server.port());
    }

    // The server's refusal message is shown as it is: markup stays text, and
    // nothing it names (a local picture, a link) is loaded or offered.
    void refusalMessageIsPlainText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("heading") << "<h1>Compte bloqué</h1>";
        QTest::newRow("local picture") << "<img src=/tmp/x.png>Refusé";
        QTest::newRow("link") << "<a href=\"https://exemple.invalid/\">Cliquez ici</a>";
        QTest::newRow("style and entity") << "<b style='color:red'>Refusé</b> &amp; <i>bloqué</i>";
    }
    void refusalMessageIsPlainText()
    {
        QFETCH(QString, message);
        QVERIFY(Qt::mightBeRichText(message));
        QJsonObject answer{{QStringLiteral("success"), false}, {QStringLiteral("message"), message}};
        server.script("POST", QStringLiteral("/api/pc/login"),
                      {.status = 200, .body = QJsonDocument(answer).toJson(QJsonDocument::Compact)});
        signIn(account.username, account.password, false);
        MessageDialog *dialog = waitForDialog(QStringLiteral("errorDialog"));
        QVERIFY(dialog);
        server.clearScripts();
        QCOMPARE(dialog->body(), message);
        for (auto *label : dialog->findChildren<QLabel *>()) {
            if (label->text() == message)
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("dialogBody"))->textFormat(), Qt::PlainText);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"))->textFormat(), Qt::PlainText);
    }

    // Without a keychain (no secret service on the desktop: run with no
    // session bus by the ctest test_login_screen_no_keychain) the screen says
    // what is missing and what to install, offers no sign-in, and nothing is
    // written anywhere in its place. With one, none of this shows.
    void missingKeychainIsExplained()
    {
        auto *warning = find<QLabel>(QStringLiteral("keychainWarning"));
        QVERIFY(warning);
        if (!qEnvironmentVariableIsSet("VIRELO_EXPECT_NO_KEYCHAIN")) {
            QVERIFY(!warning->isVisible());
            QVERIFY(find<QPushButton>(QStringLiteral("loginButton"))->isEnabled());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(warning->isVisible(), 10000);
        QVERIFY2(warning->text().startsWith(QStringLiteral("Trousseau sécurisé introuvable : ")), qPrintable(warning->text()));
        QVERIFY(warning->text().contains(QStringLiteral("D-Bus")));
        QVERIFY(warning->text().contains(QStringLiteral("« gnome-keyring »")));
        QVERIFY(!warning->text().contains(QStringLiteral("Exception")));
        QVERIFY(!find<QPushButton>(QStringLiteral("loginButton"))->isEnabled());

        // Enter in the password field does not sign in either.
        const QString password = QStringLiteral("mot-de-passe-secret");
        find<QLineEdit>(QStringLiteral("usernameField"))->setText(account.username);
        find<QLineEdit>(QStringLiteral("passwordField"))->setText(password);
        find<QCheckBox>(QStringLiteral("rememberMeCheckBox"))->setChecked(true);
        QTest::keyClick(find<QLineEdit>(QStringLiteral("passwordField")), Qt::Key_Return);
        testing::spinUntil([] { return false; }, 500);
        QCOMPARE(server.requestCount("POST", QStringLiteral("/api/pc/login")), 0);
        QVERIFY(!find<QPushButton>(QStringLiteral("loginButton"))->isEnabled());
        QCOMPARE(app->currentScreen()->objectName(), QStringLiteral("loginScreen"));
        // Nothing in the profile holds the password or a token.
        QDirIterator files(profiles.profile().dataDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray content = file.readAll();
            QVERIFY2(!content.contains(password.toUtf8()), qPrintable(file.fileName()));
            QVERIFY2(!content.contains(account.token.toUtf8()), qPrintable(file.fileName()));
        }
    }

    void forgottenPasswordOpensTheSupportChat()
    {
        QTest::mouseClick(find<QPushButton>(QStringLiteral("forgotPasswordButton")), Qt::LeftButton);
        QCOMPARE(launcher->launched.size(), 1);
        const QString link = launcher->launched.first().toString(QUrl::FullyEncoded);
        QVERIFY2(link.startsWith(QStringLiteral("https://wa.me/") + context->settings().supportNumber
                                 + QStringLiteral("?text=Bonjour%20chez%20Virelo.%20Nous%20avons%20oubli%C3%A9%20le%20mot")),
                 qPrintable(link));
        QVERIFY(link.endsWith(QStringLiteral("r%C3%A9initialiser.%20")));

        launcher->canLaunchAnswer = false;
        QTest::mouseClick(find<QPushButton>(QStringLiteral("forgotPasswordButton")), Qt::LeftButton);
        QCOMPARE(app->snackText(), QStringLiteral("Impossible d'ouvrir WhatsApp"));
        QCOMPARE(launcher->launched.size(), 1);
    }

    // The eye is heard as what it does now.
    void passwordVisibilityToggles()
    {
        auto *password = find<QLineEdit>(QStringLiteral("passwordField"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        auto *toggle = password->findChild<QAction *>(QStringLiteral("passwordVisibilityToggle"));
        QVERIFY(toggle);
        QToolButton *eye = eyeButton();
        QVERIFY(eye);
        QCOMPARE(accessibleName(eye), QStringLiteral("Afficher le mot de passe"));
        toggle->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QCOMPARE(accessibleName(eye), QStringLiteral("Masquer le mot de passe"));
        toggle->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(accessibleName(eye), QStringLiteral("Afficher le mot de passe"));
    }

    // The window is ready for the keyboard, also when it is activated only
    // once the screen is up (as some window managers do): the cursor in the
    // name, Tab to the password, Tab to its eye (Espace shows the password,
    // the eye turns to the accent colour while it has the focus), Entrée
    // signs in. With the name remembered, the cursor waits in the password.
    void readyForTheKeyboard()
    {
        // (no window manager on the test display: the window shown is
        // activated only here)
        const auto activate = [this] {
            app->activateWindow();
            return QTest::qWaitForWindowActive(app.get());
        };
        const auto type = [](const QString &text) {
            QTest::keyClicks(QApplication::focusWidget(), text);
        };
        if (!activate()) {
#ifdef Q_OS_WIN
            QSKIP("Wine does not activate the window on request: the Linux run presses the keys");
#endif
            QFAIL("the window is not activated");
        }
        auto *username = find<QLineEdit>(QStringLiteral("usernameField"));
        auto *password = find<QLineEdit>(QStringLiteral("passwordField"));
        QCOMPARE(QApplication::focusWidget(), username);
        type(account.username);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), password);
        type(account.password);
        const QImage eyeUnfocused = eyeButton()->icon().pixmap(20).toImage();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), eyeButton());
        QVERIFY(eyeButton()->icon().pixmap(20).toImage() != eyeUnfocused);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QCOMPARE(accessibleName(eyeButton()), QStringLiteral("Masquer le mot de passe"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), find<QCheckBox>(QStringLiteral("rememberMeCheckBox")));
        QVERIFY(eyeButton()->icon().pixmap(20).toImage() == eyeUnfocused);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), password);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(app->currentScreen()->objectName(), QStringLiteral("homeScreen"), 10000);
        QCOMPARE(context->preferences().getString(QStringLiteral("saved_username")).value_or(QString()), account.username);

        openApp();
        QVERIFY(activate());
        QTRY_COMPARE(find<QLineEdit>(QStringLiteral("usernameField"))->text(), account.username);
        QCOMPARE(QApplication::focusWidget(), find<QLineEdit>(QStringLiteral("passwordField")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(app->currentScreen()->objectName(), QStringLiteral("homeScreen"), 10000);
    }
};

QTEST_MAIN(TestLoginScreen)
#include "test_login_screen.moc"
