// Sign-in, profile and sign-out against the fake content server, with the
// real preferences file and keychain.

#include "services/app_context.h"
#include "fake_server.h"
#include "platform/app_error.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "services/auth_service.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QTest>

using testing::runTask;

namespace {

// The real keychain, failing as one that went away would: on every call, or
// only on removals (after the token was read).
class FailingKeychain : public SecureStore {
public:
    // Holds a reference only, so the real store must outlive this one.
    FailingKeychain(SecureStore &real, bool readsFail) : m_real(real), m_readsFail(readsFail) {}
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // Since the body contains co_return, this is a coroutine: the exception is kept in the
        // task and reaches the caller at its co_await, as a failure of a real asynchronous read
        // would.
        if (m_readsFail)
            throw AppError(QStringLiteral("Le trousseau du système est inaccessible"));
        co_return co_await m_real.read(std::move(key));
    }
    QCoro::Task<void> write(QString key, QString value) override { co_await m_real.write(std::move(key), std::move(value)); }
    QCoro::Task<void> remove(QString) override
    {
        throw AppError(QStringLiteral("Le trousseau du système est inaccessible"));
        // Never reached, but it makes the function a coroutine. Without it the exception would
        // leave the call itself instead of the awaited task.
        co_return;
    }

private:
    SecureStore &m_real;
    bool m_readsFail;
};

} // namespace

// Each test function, and each row of a data-driven one, begins in init() with a new profile and
// context, signed out. The server alone is shared by them all. Results are checked from several
// sides: what the call returns, what the preferences and the keychain hold afterwards, which
// requests the server received and which lines were logged.
class TestAuthService : public QObject {
    Q_OBJECT

    fake::FakeContentServer server;
    std::unique_ptr<testing::TempProfile> dir;
    // Declared after dir, so it is destroyed first when the test object goes, while its data
    // directory still exists.
    std::unique_ptr<AppContext> context;

    AuthService &auth() { return context->authService(); }
    PreferencesStore &preferences() { return context->preferences(); }
    // Two optionals are nested here. The outer one is dereferenced, so the keychain read itself
    // must succeed; the inner one, returned, is empty when no token is stored, which differs from
    // a stored empty token.
    std::optional<QString> token() { return *runTask(context->secureStore().read(QStringLiteral("auth_token"))).value; }
    // The same default account that init() gives the server, so its name and password are accepted
    // and its token is the one to expect.
    const fake::Account account = fake::FakeContentServer::defaultAccount();

private slots:
    void initTestCase() { server.start(); }
    void init()
    {
        // Tests script answers, invalidate the token or even stop the server, so its state is set
        // again before each one, accounts and school included.
        server.resetForNextTest();
        server.setAccounts({fake::FakeContentServer::defaultAccount()});
        server.setAutoEcole(fake::FakeContentServer::defaultAutoEcole());
        dir = std::make_unique<testing::TempProfile>();
        context = std::make_unique<AppContext>(dir->settings(server.baseUrl()));
    }

    void signInKeepsTheSessionAndNeverLogsTheToken()
    {
        // Has to exist before the call, as only lines written during its life are captured.
        testing::LogCapture log;
        const auto result = runTask(auth().login(account.username, account.password));
        QVERIFY(result.value->success);
        QCOMPARE(token().value_or(QString()), account.token);
        QCOMPARE(auth().getUsername().value_or(QString()), account.username);
        QVERIFY(auth().isLoggedIn());
        QVERIFY(log.contains(QStringLiteral("Status code: 200")));
        for (const QString &line : log.lines())
            QVERIFY(!line.contains(account.token));
        // The token is nowhere in the preferences file.
        QFile file(context->dirs().preferencesFile());
        // The file is read from disk rather than through the preferences object, so the check
        // covers what was really written.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(account.token.toUtf8()));

        // The wire format: compact JSON, username then password.
        const auto request = server.requests().first();
        QCOMPARE(request.path, QStringLiteral("/api/pc/login"));
        QCOMPARE(request.header("content-type").value(), QByteArray("application/json"));
        // The body is compared as bytes: another key order or an added space fails the test,
        // though the JSON would mean the same.
        QCOMPARE(request.body, "{\"username\":\"" + account.username.toUtf8() + "\",\"password\":\"" + account.password.toUtf8() + "\"}");
    }

    void signInAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        // A missing token does not turn an accepted sign-in into a failure, and the service
        // supplies its own message when the server gives none.
        QTest::newRow("accepted, no token, no message") << 200 << QByteArray(R"({"success":true})") << true << "Connexion réussie";
        QTest::newRow("accepted with a message") << 200 << QByteArray(R"({"success":true,"token":"t","message":"Bienvenue"})") << true << "Bienvenue";
        // Only a JSON true counts as success: the text "true" here and the number 1 below are both
        // refused, the latter even with a token beside it.
        QTest::newRow("success as text") << 200 << QByteArray(R"({"success":"true","message":"Compte suspendu"})") << false << "Compte suspendu";
        QTest::newRow("success false, no message") << 200 << QByteArray(R"({"success":false})") << false << "Échec de la connexion";
        QTest::newRow("success as number") << 200 << QByteArray(R"({"success":1,"token":"t"})") << false << "Échec de la connexion";
        // The server's own message is dropped on a 401 in favour of a fixed text. Other error
        // statuses, 500 and 403 below, share a more general one.
        QTest::newRow("401") << 401 << QByteArray(R"({"message":"non"})") << false << "Nom d'utilisateur ou mot de passe incorrect";
        QTest::newRow("500") << 500 << QByteArray("panne") << false << "Erreur de connexion. Veuillez réessayer.";
        QTest::newRow("403") << 403 << QByteArray() << false << "Erreur de connexion. Veuillez réessayer.";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false << "Erreur de connexion: Exception: Réponse JSON invalide";
        QTest::newRow("JSON array") << 200 << QByteArray("[true]") << false << "Erreur de connexion: Exception: Réponse JSON invalide";
        // Only the start of the message is given for wrongly typed fields, which is why the test
        // compares with startsWith().
        QTest::newRow("token not text") << 200 << QByteArray(R"({"success":true,"token":42})") << false << "Erreur de connexion: Exception: ";
        QTest::newRow("message not text") << 200 << QByteArray(R"({"success":false,"message":["a"]})") << false << "Erreur de connexion: Exception: ";
    }
    void signInAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        QFETCH(QString, message);
        server.script("POST", QStringLiteral("/api/pc/login"), {.status = status, .body = body});
        testing::LogCapture log;
        const auto result = runTask(auth().login(QStringLiteral("x"), QStringLiteral("y")));
        // Whatever the server answers, login() must end without an exception: failures are told in
        // the result's success and message.
        QVERIFY(result.ok());
        QCOMPARE(result.value->success, success);
        QVERIFY2(result.value->message.startsWith(message), qPrintable(result.value->message));
        QCOMPARE(auth().isLoggedIn(), success);
        // The colon and space single out the rows where an exception was caught. "Erreur de
        // connexion. Veuillez réessayer." (500 and 403) has a full stop there, so no such log line
        // is asked of them.
        if (message.startsWith(QStringLiteral("Erreur de connexion: ")))
            QVERIFY(log.contains(QStringLiteral("Erreur dans login: ")));
        if (!success && !message.contains(QStringLiteral("token")))
            QVERIFY(!token().has_value());
    }

    void signInWithoutServer()
    {
        // With nothing listening, the request fails before any HTTP status exists. The failure
        // must still come back as a result, with the exception's text in its message.
        server.stop();
        const auto result = runTask(auth().login(account.username, account.password));
        QVERIFY(!result.value->success);
        QVERIFY(result.value->message.startsWith(QStringLiteral("Erreur de connexion: Exception: ")));
        QVERIFY(!auth().isLoggedIn());
    }

    void profileStoresTheSchool()
    {
        QCOMPARE(auth().getAutoEcoleInfo(), AutoEcoleInfo{}); // nothing stored: all null
        QVERIFY(runTask(auth().login(account.username, account.password)).value->success);
        QJsonObject school = fake::FakeContentServer::defaultAutoEcole();
        // A null name checks that a field sent without a value is still stored, as empty text.
        school.insert(QStringLiteral("nom"), QJsonValue::Null);
        server.setAutoEcole(school);
        const auto user = runTask(auth().getUserInfo());
        QVERIFY(user.value->has_value());
        // The profile request must carry the token obtained at sign-in.
        QCOMPARE(server.requests().last().header("authorization").value(), "Bearer " + account.token.toUtf8());
        const AutoEcoleInfo info = auth().getAutoEcoleInfo();
        QCOMPARE(info.id.value_or(QString()), QStringLiteral("12"));
        // The fallback "absent" tells the two cases apart: a field never stored would yield it and
        // fail, while one stored empty equals QString(). The logo is checked the same way.
        QCOMPARE(info.nom.value_or(QStringLiteral("absent")), QString()); // null stored as ""
        QCOMPARE(info.contacts.value_or(QString()), school.value(QStringLiteral("contacts")).toString());
        QCOMPARE(info.logo.value_or(QStringLiteral("absent")), QString());
    }

    // The school's id as the server sends it → the text kept.
    void schoolIdKeptAsText_data()
    {
        QTest::addColumn<QJsonValue>("id");
        QTest::addColumn<QString>("kept");
        // JSON numbers are held as doubles, yet a whole one must be kept without a decimal part:
        // 27 gives "27", not "27.0".
        QTest::newRow("whole number") << QJsonValue(27) << "27";
        QTest::newRow("text") << QJsonValue(QStringLiteral("AE-27")) << "AE-27";
        QTest::newRow("fraction") << QJsonValue(12.5) << "12.5";
        QTest::newRow("negative") << QJsonValue(-3) << "-3";
        // This is -2^63, which a double holds exactly and a signed 64-bit integer can still take,
        // so its digits are written out in full. The next row is far beyond that range and keeps
        // its exponent.
        QTest::newRow("lowest 64-bit") << QJsonValue(-9223372036854775808.0) << "-9223372036854775808";
        QTest::newRow("beyond 64 bits") << QJsonValue(2.2e77) << "2.2e+77";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "";
    }
    void schoolIdKeptAsText()
    {
        QFETCH(QJsonValue, id);
        QFETCH(QString, kept);
        // Called directly, without a server exchange, so the values reach the conversion exactly
        // as the row gives them.
        auth()._saveAutoEcoleInfo(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("nom"), QStringLiteral("École")}});
        QCOMPARE(auth().getAutoEcoleInfo().id.value_or(QStringLiteral("absent")), kept);
        QCOMPARE(auth().getAutoEcoleInfo().nom.value_or(QString()), QStringLiteral("École"));
    }

    void profileFailures_data()
    {
        QTest::addColumn<QByteArray>("body");
        // The log line to expect; empty where none is asked for, as with "success false", an
        // answer that is refused without being malformed.
        QTest::addColumn<QString>("line");
        QTest::newRow("no autoecole") << QByteArray(R"({"success":true,"user":{"nom":"x"}})") << "Erreur dans getUserInfo: ";
        QTest::newRow("not JSON") << QByteArray("{") << "Erreur dans getUserInfo: ";
        QTest::newRow("success false") << QByteArray(R"({"success":false,"user":{"autoecole":{"id":1}}})") << "";
        QTest::newRow("contacts not text")
            << QByteArray(R"({"success":true,"user":{"autoecole":{"id":7,"nom":"Neuve","logo":"l.png","contacts":5}}})")
            << "Erreur dans getUserInfo: ";
    }
    void profileFailures()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, line);
        QVERIFY(runTask(auth().login(account.username, account.password)).value->success);
        // A complete school is stored first. Otherwise the values before and after could both be
        // empty, and an unwanted overwrite would go unseen.
        QVERIFY(runTask(auth().getUserInfo()).value->has_value());
        const AutoEcoleInfo before = auth().getAutoEcoleInfo();
        server.script("GET", QStringLiteral("/api/pc/me"), {.body = body});
        testing::LogCapture log;
        QVERIFY(!runTask(auth().getUserInfo()).value->has_value());
        if (!line.isEmpty())
            QVERIFY(log.contains(line));
        const AutoEcoleInfo after = auth().getAutoEcoleInfo();
        // The fields are stored one after another, with no rollback: the id and the logo are
        // already the new ones when contacts, the number 5, makes the save fail.
        if (QTest::currentDataTag() == QLatin1String("contacts not text")) {
            // Written up to the field that failed, the rest as it was.
            QCOMPARE(after.id.value(), QStringLiteral("7"));
            QCOMPARE(after.logo.value(), QStringLiteral("l.png"));
            QCOMPARE(after.contacts, before.contacts);
            QCOMPARE(after.localisation, before.localisation);
        } else {
            QCOMPARE(after, before);
        }
        // A bad profile answer leaves the session open, unlike the refused token in
        // expiredSessionSignsOut().
        QVERIFY(auth().isLoggedIn());
    }

    void expiredSessionSignsOut()
    {
        QVERIFY(runTask(auth().login(account.username, account.password)).value->success);
        QVERIFY(runTask(auth().getUserInfo()).value->has_value());
        // The token stays in the keychain, but the server no longer accepts it, so the expiry
        // shows only at the next request.
        server.invalidateToken(account.token);
        QVERIFY(!runTask(auth().getUserInfo()).value->has_value());
        QVERIFY(!auth().isLoggedIn());
        QVERIFY(!token().has_value());
        QCOMPARE(auth().getAutoEcoleInfo(), AutoEcoleInfo{});
        // The flag must be stored as false, not removed: a missing key would give an empty
        // optional, which does not equal one holding false.
        QCOMPARE(preferences().getBool(QStringLiteral("is_logged_in")), std::optional<bool>(false));
    }

    // An expired session while the keychain fails: the call still ends with
    // nothing, its failure logged, and nothing escapes.
    void expiredSessionWithAFailingKeychain_data()
    {
        QTest::addColumn<bool>("readsFail");
        QTest::newRow("removal fails") << false;
        QTest::newRow("everything fails") << true;
    }
    void expiredSessionWithAFailingKeychain()
    {
        QFETCH(bool, readsFail);
        // Signing in goes through the working keychain, so a token is there to be read when only
        // the removal fails.
        QVERIFY(runTask(auth().login(account.username, account.password)).value->success);
        server.invalidateToken(account.token);
        // Wraps the same real store, and is declared before the service so that it outlives it.
        FailingKeychain keychain(context->secureStore(), readsFail);
        AuthService withFailingKeychain(preferences(), keychain, context->http(), context->settings());
        testing::LogCapture log;
        const auto outcome = runTask(withFailingKeychain.getUserInfo());
        QVERIFY2(outcome.ok(), qPrintable(outcome.errorText));
        QVERIFY(!outcome.value->has_value());
        // Exactly one line: the failure must be neither swallowed nor logged again on its way out.
        QCOMPARE(log.count(QStringLiteral("Erreur dans getUserInfo: Exception: Le trousseau du système est inaccessible")), 1);
        // When reads fail, there is no token to send and the server is never asked. When only the
        // removal fails, the request goes out once, is refused, and the error comes while signing
        // out.
        QCOMPARE(server.requestCount("GET", QStringLiteral("/api/pc/me")), readsFail ? 0 : 1);
    }

    void emptyTokenAsksNothing()
    {
        server.script("POST", QStringLiteral("/api/pc/login"), {.status = 200, .body = R"({"success":true})"});
        QVERIFY(runTask(auth().login(QStringLiteral("x"), QStringLiteral("y"))).value->success);
        // The answer had no token, so an empty one is stored. "absent" would appear here if
        // nothing had been written at all.
        QCOMPARE(token().value_or(QStringLiteral("absent")), QString());
        // Forgets the sign-in request, so that the count of 0 below concerns getUserInfo() alone.
        server.clearRequests();
        testing::LogCapture log;
        QVERIFY(!runTask(auth().getUserInfo()).value->has_value());
        QVERIFY(log.contains(QStringLiteral("Aucun token trouvé")));
        QCOMPARE(server.requests().size(), 0);
    }

    void logoutKeepsWhatOutlivesASession()
    {
        QVERIFY(runTask(auth().logout()).ok()); // nothing stored: fine
        // Signing out writes the flag even when no session was ever opened.
        QCOMPARE(preferences().getBool(QStringLiteral("is_logged_in")), std::optional<bool>(false));

        QVERIFY(runTask(auth().login(account.username, account.password)).value->success);
        QVERIFY(runTask(auth().getUserInfo()).value->has_value());
        // Neither key belongs to the session: a preference of the user and a cached list. Both
        // must survive, so signing out cannot simply empty the whole store.
        preferences().setBool(QStringLiteral("remember_me"), true);
        preferences().setString(QStringLiteral("cached_subjects_FRANÇAIS"), QStringLiteral("[]"));
        QVERIFY(runTask(auth().logout()).ok());
        QVERIFY(!auth().isLoggedIn());
        QVERIFY(!auth().getUsername());
        QVERIFY(!token());
        QCOMPARE(auth().getAutoEcoleInfo(), AutoEcoleInfo{});
        QVERIFY(preferences().contains(QStringLiteral("remember_me")));
        QVERIFY(preferences().contains(QStringLiteral("cached_subjects_FRANÇAIS")));
        // Signing out stays local: the last request the server saw is not one to a logout address.
        QVERIFY(server.requests().last().path != QStringLiteral("/api/pc/logout"));
    }
};

// Runs on a QCoreApplication, so no display is needed, while runTask() still gets the event loop
// it waits on.
QTEST_GUILESS_MAIN(TestAuthService)
#include "test_auth_service.moc"
