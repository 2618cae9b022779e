// The settings screen, its user card and the logout, driven as a learner
// would (clicks reach the window through the platform, as real ones do),
// against the fake content server with the real preferences file and keychain.

#include "services/app_context.h"
#include "app/virelo_app.h"
#include "fake_server.h"
#include "platform/app_error.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "screens/settings_screen.h"
#include "services/update_service.h"
#include "test_support.h"
#include "widgets/logout_button.h"
#include "widgets/update_dialog.h"
#include "widgets/user_info_card.h"

#include <QAbstractButton>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWindow>

using testing::runTask;

namespace {

// The path under which the server is asked for the manifest. Tests use it both to script an answer
// and to count requests, so it must match the path the update check really requests.
const QString manifestRoute = QStringLiteral("/storage/exe/update_manifest.json");
const QString upToDate = QStringLiteral("✅ Application déjà à jour");

// Preferences whose reads can be made to fail.
class FailingPreferences : public MemoryPreferencesStore {
public:
    // Starts false so that a test can store values and build its context first, then switch the
    // failure on.
    bool failing = false;
    std::optional<QString> getString(const QString &key) const override
    {
        // Only string reads fail; the other operations keep the behaviour of the in-memory store.
        // The text thrown here reappears in the log line that userCardReadFailure expects, after
        // the prefix "Exception: ".
        if (failing)
            throw AppError(QStringLiteral("préférences illisibles"));
        return MemoryPreferencesStore::getString(key);
    }
};

} // namespace

// Opens the settings screen on top of a home or login screen in a real window, acts on it with
// clicks and keys, then checks the screen stack, the snack message, the preferences and the
// keychain. The server, the profile and the context last for the whole run, while init() empties
// what they store and cleanup() destroys the window after each test. A test therefore prepares its
// preferences and server answers first, calls openSettings(), and only then acts. Dialogs and
// screens go away asynchronously, so they are watched through QPointer and the QTRY macros.
class TestSettingsScreen : public QObject {
    Q_OBJECT

    fake::FakeContentServer server;
    const fake::Account account = fake::FakeContentServer::defaultAccount();
    // Members are destroyed in reverse order, so the app goes before the context it refers to, and
    // the context before its profile folder.
    std::unique_ptr<testing::TempProfile> dir;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<VireloApp> app;
    QPointer<QWidget> below; // the screen the settings were opened over
    // The app deletes a screen after it is popped. QPointer then turns null, which is how the
    // tests see that the screen is really gone.
    QPointer<SettingsScreen> settings;

    // Searches the whole widget tree of the window by object name and type, and returns null when
    // nothing matches.
    template <typename T>
    T *find(const QString &name)
    {
        return app->findChild<T *>(name);
    }

    // The program signed in (the home screen first) or not (the login screen
    // first, which sends nothing), with the settings opened on top.
    void openSettings(bool signedIn)
    {
        if (signedIn) {
            // A session consists of a token in the keychain plus a flag and a user name in the
            // preferences. They are stored before the app is built, so the home screen starts with
            // a complete session.
            QVERIFY(runTask(context->secureStore().write(QStringLiteral("auth_token"), account.token)).ok());
            context->preferences().setBool(QStringLiteral("is_logged_in"), true);
            context->preferences().setString(QStringLiteral("username"), account.username);
        }
        app = std::make_unique<VireloApp>(*context, signedIn);
        app->show();
        // Clicks and keys are sent to the window itself, so it has to be active before a test goes
        // on.
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        // Taken before the push, because currentScreen() returns the settings afterwards.
        below = app->currentScreen();
        settings = new SettingsScreen(*context);
        app->push(settings);
        QCOMPARE(app->currentScreen(), settings.data());
    }

    // A click on the main window where `widget` is, delivered as the platform
    // delivers a real one.
    void clickOnWindowAt(QWidget *widget, Qt::MouseButton button = Qt::LeftButton)
    {
        // The position is the centre of the widget in window coordinates, and the event goes to
        // the window, not to the widget. A dialog that covers the widget therefore gets in the
        // way, as it would for a learner; the tests that click behind a dialog depend on this.
        QTest::mouseClick(app->windowHandle(), button, {}, widget->mapTo(app.get(), widget->rect().center()));
    }
    void clickOnWindowAt(const QString &objectName, Qt::MouseButton button = Qt::LeftButton)
    {
        QWidget *widget = find<QWidget>(objectName);
        QVERIFY2(widget, qPrintable(objectName));
        clickOnWindowAt(widget, button);
    }

    // Waits up to 15 seconds for a visible dialog of type T below the main window and returns null
    // if none appears, so callers check the result before using it.
    template <typename T>
    T *waitForDialog()
    {
        T *dialog = nullptr;
        testing::spinUntil(
            [&] {
                // A dialog object can exist while hidden, so finding one is not enough; only a
                // visible one ends the wait.
                for (T *d : app->findChildren<T *>()) {
                    if (d->isVisible())
                        dialog = d;
                }
                return dialog != nullptr;
            },
            15000);
        return dialog;
    }

    // The task result is an optional that holds another optional: the outer one for the task, the
    // inner one for the entry. value_or flattens them, so a failed read and an absent token both
    // come back as nullopt.
    std::optional<QString> token() { return runTask(context->secureStore().read(QStringLiteral("auth_token"))).value.value_or(std::nullopt); }

    // Publishes a manifest whose download address points back at the same test server, so nothing
    // reaches beyond it.
    void offerVersion(const QString &version, bool mandatory)
    {
        server.setUpdateManifest(QJsonObject{{"version", version},
                                             {"changelog", "Nouveaux sujets"},
                                             {"downloadUrl", server.storageUrl(QStringLiteral("exe/virelo_setup.exe"))},
                                             {"mandatory", mandatory}});
    }

private slots:
    // One profile for the run: the home screen's background work may still be
    // under way when a test ends, and the context must outlive it, as it
    // outlives every screen in the program.
    void initTestCase()
    {
        // The server has to run first, because its base address goes into the settings from which
        // the context is built.
        server.start();
        dir = std::make_unique<testing::TempProfile>();
        context = std::make_unique<AppContext>(dir->settings(server.baseUrl()));
    }
    void init()
    {
        // The server and the context are shared by all tests, so both are emptied here. With the
        // manifest removed, a test that offers no version gets the "no manifest" situation without
        // further setup.
        server.resetForNextTest();
        server.removeUpdateManifest();
        PreferencesStore &preferences = context->preferences();
        for (const QString &key : preferences.keys())
            preferences.remove(key);
        // Removing an entry that does not exist also counts as success, so this holds for tests
        // that never signed in.
        QVERIFY(runTask(context->secureStore().remove(QStringLiteral("auth_token"))).ok());
    }
    void cleanup()
    {
        // The app holds a reference to the context and must go first. Objects handed to
        // deleteLater() are normally freed by a running event loop; the next line frees them now,
        // so they do not live on into the next test.
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Runs after the last cleanup(), when no window uses the context any more and the profile
    // folder still exists.
    void cleanupTestCase() { context.reset(); }

    // --- what it shows --------------------------------------------------------------

    void layout()
    {
        openSettings(false);
        QCOMPARE(find<QLabel>(QStringLiteral("settingsTitle"))->text(), QStringLiteral("Paramètres"));
        QVERIFY(find<QToolButton>(QStringLiteral("settingsBackButton"))->isVisible());
        QCOMPARE(find<QLabel>(QStringLiteral("applicationSectionHeading"))->text(), QStringLiteral("Application"));
        QCOMPARE(find<QLabel>(QStringLiteral("accountSectionHeading"))->text(), QStringLiteral("Compte"));
        auto *check = find<QAbstractButton>(QStringLiteral("checkForUpdatesButton"));
        QCOMPARE(check->accessibleName(), QStringLiteral("Vérifier les mises à jour"));
        QCOMPARE(check->accessibleDescription(), QStringLiteral("Rechercher une nouvelle version"));
        auto *logout = find<QAbstractButton>(QStringLiteral("logoutButton"));
        QCOMPARE(logout->accessibleName(), QStringLiteral("Déconnexion"));
        QCOMPARE(logout->accessibleDescription(), QStringLiteral("Se déconnecter de l'application"));
        // Top to bottom: the card, the update row, the logout row.
        auto y = [&](QWidget *w) { return w->mapTo(app.get(), QPoint(0, 0)).y(); };
        // The rows may have different parents, so their positions are compared only after mapping
        // each to window coordinates.
        QVERIFY(y(settings->userInfoCard()) < y(check));
        QVERIFY(y(check) < y(logout));
    }

    // The rows tell a null string from an empty one: null leaves the key unset, while "" stores an
    // empty value. A missing name falls back to "Utilisateur", a missing school hides its line,
    // and a school stored as "" still shows its line.
    void userCard_data()
    {
        QTest::addColumn<QString>("username"); // null: not stored
        QTest::addColumn<QString>("school");   // null: not stored
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<bool>("schoolShown");

        QTest::newRow("user and school") << "eleve1" << "Auto-École Le Volant" << "eleve1" << true;
        QTest::newRow("no school stored") << "eleve1" << QString() << "eleve1" << false;
        QTest::newRow("no user name stored") << QString() << "Auto-École Le Volant" << "Utilisateur" << true;
        QTest::newRow("school stored empty") << "eleve1" << "" << "eleve1" << true;
        QTest::newRow("nothing stored") << QString() << QString() << "Utilisateur" << false;
    }

    void userCard()
    {
        QFETCH(QString, username);
        QFETCH(QString, school);
        QFETCH(QString, shownName);
        QFETCH(bool, schoolShown);
        // Preferences are written before the screen opens, because the card reads them while it is
        // being set up. The settings are opened signed out because the signed-in path would
        // overwrite the user name with the account's own.
        if (!username.isNull())
            context->preferences().setString(QStringLiteral("username"), username);
        if (!school.isNull())
            context->preferences().setString(QStringLiteral("autoecole_nom"), school);
        openSettings(false);

        UserInfoCard *card = settings->userInfoCard();
        // There is no waiting step after openSettings(), so the card must have finished loading by
        // the time the screen has been pushed.
        QVERIFY(!card->isLoading());
        QVERIFY(!find<QWidget>(QStringLiteral("userInfoLoading"))->isVisible());
        QCOMPARE(find<QLabel>(QStringLiteral("userInfoName"))->text(), shownName);
        auto *schoolLabel = find<QLabel>(QStringLiteral("userInfoSchool"));
        QCOMPARE(schoolLabel->isVisible(), schoolShown);
        if (schoolShown) {
            QCOMPARE(schoolLabel->text(), school);
            QVERIFY(schoolLabel->height() > 0); // an empty name still takes its line
        }
    }

    void userCardReadFailure()
    {
        auto preferences = std::make_unique<FailingPreferences>();
        // Ownership moves into the context on the next line. This raw pointer is kept to reach the
        // store afterwards and is valid only as long as the context.
        FailingPreferences *failing = preferences.get();
        AppContext failingContext(dir->settings(server.baseUrl()), std::move(preferences),
                                  std::make_unique<MemorySecureStore>());
        // A name is stored before reads start to fail. Without it, "Utilisateur" would appear
        // merely because nothing was stored, and the test would prove nothing about the failure.
        failing->setString(QStringLiteral("username"), QStringLiteral("eleve1"));
        failing->failing = true;
        // The capture must start before the screen is built, since the card loads during
        // construction or display. The screen is declared after the context and so is destroyed
        // before it.
        testing::LogCapture log;
        SettingsScreen screen(failingContext);
        screen.show();

        QCOMPARE(log.count(QStringLiteral("Erreur lors du chargement des infos utilisateur: Exception: préférences illisibles")), 1);
        UserInfoCard *card = screen.userInfoCard();
        QVERIFY(!card->isLoading());
        QCOMPARE(card->userName(), std::nullopt);
        QCOMPARE(screen.findChild<QLabel *>(QStringLiteral("userInfoName"))->text(), QStringLiteral("Utilisateur"));
        // The screen was shown above, so this result is about the label itself and not about a
        // hidden parent.
        QVERIFY(!screen.findChild<QLabel *>(QStringLiteral("userInfoSchool"))->isVisible());
    }

    // --- back ----------------------------------------------------------------------------

    void back_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("back arrow") << "arrow";
        QTest::newRow("Alt+Left") << "alt-left";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("mouse back button") << "mouse";
    }

    void back()
    {
        QFETCH(QString, how);
        // Signed in, so that the screen underneath is the home screen, as checked below.
        openSettings(true);
        if (how == QLatin1String("arrow"))
            clickOnWindowAt(QStringLiteral("settingsBackButton"));
        else if (how == QLatin1String("alt-left"))
            QTest::keyClick(app->windowHandle(), Qt::Key_Left, Qt::AltModifier);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(app->windowHandle(), Qt::Key_Escape);
        else
            clickOnWindowAt(settings->userInfoCard(), Qt::BackButton);
        QCOMPARE(app->currentScreen(), below.data());
        QCOMPARE(below->objectName(), QStringLiteral("homeScreen"));
        QCOMPARE(app->depth(), 1);
        // The screen leaves the stack at once, but its deletion may need the event loop, hence the
        // retrying check.
        QTRY_VERIFY(!settings);
    }

    // --- the manual update check -------------------------------------------------------

    // "Up to date" only when the server answered with nothing newer; a check
    // that failed says so.
    void nothingNewer_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        const QString failed = QStringLiteral("Impossible de vérifier les mises à jour. Vérifiez votre connexion.");
        QTest::newRow("same version") << "same" << upToDate;
        QTest::newRow("older version") << "older" << upToDate;
        QTest::newRow("no manifest") << "404" << failed;
        QTest::newRow("server error") << "500" << failed;
        QTest::newRow("manifest not JSON") << "json" << failed;
        QTest::newRow("server down") << "down" << failed;
    }

    void nothingNewer()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        // The "404" row has no branch because init() already removed the manifest, and "down" is
        // handled once the screen is open. The "json" row answers with status 200 and an HTML
        // page, so a successful status alone must not count as an answer.
        if (situation == QLatin1String("same"))
            offerVersion(UpdateService::localVersion(), false);
        else if (situation == QLatin1String("older"))
            offerVersion(QStringLiteral("0.0.1"), false);
        else if (situation == QLatin1String("500"))
            server.script("GET", manifestRoute, fake::Script{.status = 500, .body = "erreur"});
        else if (situation == QLatin1String("json"))
            server.script("GET", manifestRoute, fake::Script{.status = 200, .body = "<html>portail captif</html>"});
        openSettings(false);
        // Stopped only after the screen is open, so that the manual check is what meets the dead
        // server.
        if (situation == QLatin1String("down"))
            server.stop();
        clickOnWindowAt(QStringLiteral("checkForUpdatesButton"));
        QTRY_COMPARE_WITH_TIMEOUT(app->snackText(), message, 15000);
        // Hidden dialogs would be found too, so this shows that none was created and left in the
        // window.
        QVERIFY(app->findChildren<UpdateDialog *>().isEmpty());
        QCOMPARE(app->currentScreen(), settings.data());
    }

    // Taps are not held back while a check runs: each runs its own.
    void eachTapRunsItsOwnCheck()
    {
        const QString versionLine = QStringLiteral("[Update] Version locale: ");
        offerVersion(UpdateService::localVersion(), false);
        openSettings(false);
        // Set after the screen is open and limited to one request, so the first tap gets the 3
        // second delay and the second is answered normally.
        server.script("GET", manifestRoute, fake::Script{.stallMs = 3000, .remaining = 1});
        testing::LogCapture log;
        clickOnWindowAt(QStringLiteral("checkForUpdatesButton"));
        clickOnWindowAt(QStringLiteral("checkForUpdatesButton"));
        // The second is answered while the first still waits for its answer.
        QTRY_COMPARE_WITH_TIMEOUT(app->snackText(), upToDate, 15000);
        // Both requests have arrived, yet only one version line is logged: a check writes that
        // line once it has its answer, which makes the count of lines the count of finished
        // checks.
        QCOMPARE(server.requestCount("GET", manifestRoute), 2);
        QCOMPARE(log.count(versionLine), 1);
        // Then the first ends the same way.
        QTRY_COMPARE_WITH_TIMEOUT(log.count(versionLine), 2, 15000);
        QCOMPARE(app->snackText(), upToDate);
    }

    void newerVersionOpensTheDialog_data()
    {
        QTest::addColumn<bool>("mandatory");
        QTest::newRow("optional") << false;
        QTest::newRow("mandatory") << true;
    }

    void newerVersionOpensTheDialog()
    {
        QFETCH(bool, mandatory);
        offerVersion(QStringLiteral("99.0.0"), mandatory);
        openSettings(true);
        clickOnWindowAt(QStringLiteral("checkForUpdatesButton"));
        // Held in a QPointer because the optional dialog is deleted on closing, and a raw pointer
        // would dangle in the checks below.
        QPointer<UpdateDialog> dialog = waitForDialog<UpdateDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->updateInfo().version, QStringLiteral("99.0.0"));
        QCOMPARE(dialog->updateInfo().mandatory, mandatory);
        // A newer version is announced by the dialog alone, without a snack message.
        QCOMPARE(app->snackText(), QString());

        // A click outside it, here on the back arrow behind it.
        clickOnWindowAt(QStringLiteral("settingsBackButton"));
        QCOMPARE(app->currentScreen(), settings.data()); // the arrow was out of reach
        if (mandatory) {
            QTest::keyClick(app->windowHandle(), Qt::Key_Escape);
            // That something does not happen cannot be awaited, so the test leaves 50 ms in which
            // a wrong close would take effect. The check after it tests the pointer before using
            // it, in case the dialog was deleted.
            QTest::qWait(50);
            QVERIFY(dialog && dialog->isVisible());
            QCOMPARE(app->currentScreen(), settings.data());
        } else {
            QTRY_VERIFY(!dialog);
            // Closed, the screen is in reach again.
            clickOnWindowAt(QStringLiteral("settingsBackButton"));
            // For an optional update the first click outside only closes the dialog, and it takes
            // a second click on the same arrow to leave the screen.
            QCOMPARE(app->currentScreen(), below.data());
        }
    }

    // --- logout ------------------------------------------------------------------------------

    void logoutDeclined_data()
    {
        // The three ways to refuse must all end alike: the dialog is gone, the settings are still
        // on top of the home screen, and the session is whole.
        QTest::addColumn<QString>("how");
        QTest::newRow("Annuler") << "cancel";
        QTest::newRow("click outside") << "outside";
        QTest::newRow("Escape") << "escape";
    }

    void logoutDeclined()
    {
        QFETCH(QString, how);
        openSettings(true);
        clickOnWindowAt(QStringLiteral("logoutButton"));
        QPointer<LogoutConfirmDialog> dialog = waitForDialog<LogoutConfirmDialog>();
        QVERIFY(dialog);
        if (how == QLatin1String("cancel"))
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("logoutCancelButton")), Qt::LeftButton);
        else if (how == QLatin1String("outside"))
            clickOnWindowAt(QStringLiteral("settingsTitle"));
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!dialog);

        QCOMPARE(app->currentScreen(), settings.data());
        QCOMPARE(app->depth(), 2);
        // The flag, the user name and the token are checked separately because they live in two
        // stores, and a logout that had begun could have cleared only some of them.
        QCOMPARE(context->preferences().getBool(QStringLiteral("is_logged_in")), std::optional<bool>(true));
        QCOMPARE(context->preferences().getString(QStringLiteral("username")), std::optional<QString>(account.username));
        QCOMPARE(token(), std::optional<QString>(account.token));
    }

    void logoutLeavesNoWayBack()
    {
        // Both values are stored before the logout so that the checks below can tell what is
        // erased, the school name, from what is kept, the remember_me choice.
        context->preferences().setString(QStringLiteral("autoecole_nom"), QStringLiteral("Auto-École Le Volant"));
        context->preferences().setBool(QStringLiteral("remember_me"), true);
        openSettings(true);
        QPointer<QWidget> home = below;
        clickOnWindowAt(QStringLiteral("logoutButton"));
        LogoutConfirmDialog *dialog = waitForDialog<LogoutConfirmDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), QStringLiteral("Déconnexion"));
        QCOMPARE(dialog->body(), QStringLiteral("Voulez-vous vraiment vous déconnecter ?"));
        auto *confirm = dialog->findChild<QPushButton *>(QStringLiteral("logoutConfirmButton"));
        QCOMPARE(confirm->text(), QStringLiteral("Déconnexion"));
        QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("logoutCancelButton"))->text(), QStringLiteral("Annuler"));
        QTest::mouseClick(confirm, Qt::LeftButton);

        // Logging out includes keychain work that runs asynchronously, so the login screen is
        // awaited for up to 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(app->currentScreen()->objectName(), QStringLiteral("loginScreen"), 10000);
        // A depth of 1 means the login screen took the place of the whole stack instead of being
        // pushed on top of the home screen.
        QCOMPARE(app->depth(), 1);
        QTRY_VERIFY(!home && !settings);

        // Signed out; what the login screen remembers stays.
        QCOMPARE(context->preferences().getBool(QStringLiteral("is_logged_in")), std::optional<bool>(false));
        // The keys must be gone, not merely empty, whereas is_logged_in stays present with the
        // value false.
        QVERIFY(!context->preferences().contains(QStringLiteral("username")));
        QVERIFY(!context->preferences().contains(QStringLiteral("autoecole_nom")));
        QCOMPARE(token(), std::nullopt);
        QCOMPARE(context->preferences().getBool(QStringLiteral("remember_me")), std::optional<bool>(true));

        // No way back.
        QWidget *login = app->currentScreen();
        // Tries each way back in turn: both keyboard shortcuts, the mouse back button, and a
        // direct pop(), which must leave the last remaining screen in place.
        QTest::keyClick(app->windowHandle(), Qt::Key_Left, Qt::AltModifier);
        QTest::keyClick(app->windowHandle(), Qt::Key_Escape);
        QTest::mouseClick(app->windowHandle(), Qt::BackButton, {}, QPoint(20, 20));
        app->pop();
        QCOMPARE(app->currentScreen(), login);
        QCOMPARE(app->depth(), 1);
    }

    // The learner confirms and goes back at once, before the session is
    // closed: the login screen still comes, above no screen that needs one.
    void logoutGoesOnWhenTheSettingsAreLeft()
    {
        openSettings(true);
        QPointer<QWidget> home = below;
        clickOnWindowAt(QStringLiteral("logoutButton"));
        LogoutConfirmDialog *dialog = waitForDialog<LogoutConfirmDialog>();
        QVERIFY(dialog);
        // Both clicks go straight to the buttons with no waiting step between them, so the learner
        // leaves the settings before the logout can finish.
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("logoutConfirmButton")), Qt::LeftButton);
        QTest::mouseClick(find<QWidget>(QStringLiteral("settingsBackButton")), Qt::LeftButton);
        QCOMPARE(app->currentScreen(), home.data()); // left while the keychain still held the session
        QTRY_VERIFY(!settings);

        // The settings screen is already deleted here, so the rest of the logout must not depend
        // on it. The login screen also has to replace the home screen, which was on top at that
        // moment.
        QTRY_COMPARE_WITH_TIMEOUT(app->currentScreen()->objectName(), QStringLiteral("loginScreen"), 10000);
        QCOMPARE(app->depth(), 1);
        QTRY_VERIFY(!home);
        QCOMPARE(context->preferences().getBool(QStringLiteral("is_logged_in")), std::optional<bool>(false));
        QCOMPARE(token(), std::nullopt);
    }
};

// Widgets need a full QApplication, so this main is used instead of the guiless one, and the test
// needs a platform on which a window can become active.
QTEST_MAIN(TestSettingsScreen)
#include "test_settings_screen.moc"
