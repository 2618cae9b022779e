// The road-sign categories and pictures against the fake content server: the
// category fetch with its offline copy and revision flag, the labels, the
// pictures in the encrypted cache, the batched background download and the
// removal of pictures the server no longer lists.
//
// One executable per module: the road-sign services, categories and
// pictures, which the program uses together. About 600 lines because the
// category fetch has many cases (its failures, its offline copies), each a row
// of a table.

#include "services/app_context.h"
#include "context_setup.h"
#include "fake_server.h"
#include "platform/shared_answers.h"
#include "models/panneau.h"
#include "platform/app_error.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "services/panneau_category_service.h"
#include "services/panneau_image_service.h"
#include "services/secure_media_cache.h"
#include "test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using testing::runTask;

namespace {

// What the category fetch meets on the server.
enum class Situation {
    Categories,   // 200, success, one category
    Empty,        // 200, success, "data": {}
    Refuse401,
    Refuse403,
    NoToken,      // nothing in the keychain
    Status500,
    NotSuccess,   // 200 with "success": false
    NoConnection, // server stopped
    BadJson,      // 200 with a body that is not JSON
    WrongType,    // 200 with a count that is a text
};

// The stored revision decision has three states, because a missing key and a stored false must
// stay distinguishable: both make an unanswered getCategoriesWithSource refuse, but neither may be
// turned into the other by a failure.
enum class Flag { Absent, False, True };

// The words of this key are what the expected label "Panneaux De Danger" in failureTable is
// derived from, so the two change together.
const QString danger = QStringLiteral("panneaux_de_danger");

// Tells a denial from other failures by its C++ type rather than its text, which needs a rethrow
// because an exception_ptr cannot be inspected directly. The pointer must hold an exception, since
// rethrowing a null one is undefined. A denial with status 0 gives 0, while any other exception
// gives nullopt.
std::optional<int> deniedStatus(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ServerDeniedException &e) {
        return e.statusCode();
    } catch (...) {
        return std::nullopt;
    }
}

// The offline copy a test starts from.
QList<PanneauCategory> offlineCopy()
{
    // Key, label and URLs all differ from what arrange() publishes, so comparing lists shows which
    // source answered. It holds one category, hence the "1 catégories" in the expected log lines.
    return {{QStringLiteral("ancienne"), QStringLiteral("Ancienne"), 2,
             {QStringLiteral("https://ailleurs.example/a.png"), QStringLiteral("https://ailleurs.example/b.png")}}};
}

} // namespace

// QTest carries column values through the meta-type system, so addColumn and QFETCH need both
// enums declared. The macro specialises a template and has to stand at global scope, outside the
// anonymous namespace.
Q_DECLARE_METATYPE(Situation)
Q_DECLARE_METATYPE(Flag)

class TestPanneauServices : public QObject {
    Q_OBJECT

    fake::FakeContentServer server;
    // The context is built from settings of this profile, so it must go first: it is declared
    // after the profile, and cleanup() resets it before the next init() replaces the profile.
    std::unique_ptr<testing::TempProfile> dir;
    std::unique_ptr<AppContext> context;

    // These accessors go through the context at every call because init() builds a new one for
    // each test and data row; a reference kept from an earlier test would dangle.
    PanneauCategoryService &categories() { return context->panneauCategoryService(); }
    PanneauImageService &images() { return context->panneauImageService(); }
    PreferencesStore &preferences() { return context->preferences(); }
    QString token() const { return fake::FakeContentServer::defaultAccount().token; }

    // A failing QVERIFY returns from this helper alone. The caller carries on, though the test is
    // already marked as failed.
    void signIn() { QVERIFY(testing::signIn(*context)); }
    // Removes just the keychain entry. Preferences, offline copy and cached pictures stay, which
    // is what lets a test ask for them without a token.
    void signOut() { QVERIFY(runTask(context->secureStore().remove(QStringLiteral("auth_token"))).ok()); }

    void setFlag(Flag flag)
    {
        // Absent has to remove the key. Writing false instead would make the "flag absent" rows
        // identical to the "flag false" ones.
        if (flag == Flag::Absent)
            preferences().remove(QLatin1String(PanneauCategoryService::revisionAllowedKey));
        else
            preferences().setBool(QLatin1String(PanneauCategoryService::revisionAllowedKey), flag == Flag::True);
    }
    // Reads the preference directly instead of asking the service, so the check sees what was
    // really stored and can report a missing key.
    Flag flag() const
    {
        const auto value = context->preferences().getBool(QLatin1String(PanneauCategoryService::revisionAllowedKey));
        // The first test is on whether a value exists, the second on the value itself: a stored
        // false gives Flag::False, and no entry gives Flag::Absent.
        return !value ? Flag::Absent : (*value ? Flag::True : Flag::False);
    }
    // Returns the raw stored text, so that a test can compare it character for character. With
    // nothing stored it gives an empty string, and the rows without a copy then check that it is
    // still empty after the failure.
    QString storedCopy() const
    {
        return context->preferences().getString(QLatin1String(PanneauCategoryService::cacheKey)).value_or(QString());
    }

    // Pictures served under /storage/signs/<n>.png; those of `failing` break
    // off in the middle of their body, so that no download of them succeeds.
    QStringList publishPictures(int count, const QList<int> &failing = {})
    {
        QStringList urls;
        // Size and content both depend on i, so no two pictures are alike. Picture 0 is
        // randomBytes(200, 1), which the cache tests generate again to check what they read back.
        for (int i = 0; i < count; ++i) {
            const QString path = QStringLiteral("signs/%1.png").arg(i);
            server.setStaticFile(path, testing::randomBytes(200 + i, quint32(i + 1)), "image/png");
            if (failing.contains(i))
                breakDownloads(path);
            urls << server.storageUrl(path);
        }
        return urls;
    }
    void breakDownloads(const QString &path)
    {
        // Ten bytes is well short of the smallest published picture, 200 bytes, so the cut falls
        // inside the body. The scripted path needs the /storage/ prefix that setStaticFile does
        // without.
        server.script("GET", QStringLiteral("/storage/") + path, {.cutAfterBytes = 10});
    }

    // Puts the server or the keychain into the given situation. It runs after the flag and the
    // offline copy have been prepared and just before the call under test, and failureTable's
    // expected list must match the list set here.
    void arrange(Situation situation)
    {
        // A valid list is in place first, so in the failing situations the failure comes from the
        // one thing changed below and not from an empty server. The Empty case replaces it again.
        server.setSignCategories({{danger, {QStringLiteral("p/1.png"), QStringLiteral("p/2.png")}}});
        switch (situation) {
        case Situation::Categories:
            break;
        case Situation::Empty:
            server.setSignCategories({});
            break;
        case Situation::Refuse401:
            // This status holds for later requests too, until init() sets it back to 200.
            server.setSignAccessStatus(401);
            break;
        case Situation::Refuse403:
            server.setSignAccessStatus(403);
            break;
        case Situation::NoToken:
            signOut();
            break;
        case Situation::Status500:
            // The body is well-formed JSON, so the status alone must cause the failure and give
            // the text "Erreur serveur: 500".
            server.script("GET", QStringLiteral("/api/standardpicture"), {.status = 500, .body = QByteArray("{}")});
            break;
        case Situation::NotSuccess:
            // The data holds a complete category, so a service that skipped the success member
            // would return a list and fail the row.
            server.script("GET", QStringLiteral("/api/standardpicture"),
                          {.body = QByteArray(R"({"success":false,"data":{"a":{"count":1,"images":["x.png"]}}})")});
            break;
        case Situation::NoConnection:
            server.stop();
            break;
        case Situation::BadJson:
            server.script("GET", QStringLiteral("/api/standardpicture"), {.body = QByteArray("<html>panne</html>")});
            break;
        case Situation::WrongType:
            // The count is the text "3" instead of a number. The category is called "a" because
            // the expected message, "catégorie a invalide", names it.
            server.script("GET", QStringLiteral("/api/standardpicture"),
                          {.body = QByteArray(R"({"success":true,"data":{"a":{"count":"3","images":["x.png"]}}})")});
            break;
        }
    }

private slots:
    // Runs once for the whole executable. The server is shared by the tests, which is why init()
    // has to put its state back before each one.
    void initTestCase() { server.start(); }

    // Runs before each test function and before each data row, so a row starts with its own
    // profile, preferences and picture cache. The server is reset first, the context is then built
    // on its address, and signing in comes last because it needs that context. If something fails
    // here, QTest does not run the test function.
    void init()
    {
        server.resetForNextTest();
        server.setSignAccessStatus(200);
        server.setSignCategories({});
        dir = std::make_unique<testing::TempProfile>();
        context = testing::memoryContext(dir->settings(server.baseUrl()));
        // Each call here meets the server's answer of that moment: answers
        // kept for the other parts of a start have tests of their own
        // (test_http_client, test_home_background).
        context->http().shared().setKeepMs(0);
        QVERIFY(testing::initMediaCacheWithoutRetries(*context));
        signIn();
    }

    // QTest calls this after a failed test as well, so the old context is gone before init()
    // replaces the profile it was built on.
    void cleanup() { context.reset(); }

    // --- categories ---------------------------------------------------------------------

    // "server": the server's list (and the offline copy replaced by it);
    // "copy": the offline copy; anything else: the failure's text (a final
    // "*" makes it a prefix).
    void failureTable_data()
    {
        // The values streamed into a row must follow the order and the types of these columns, and
        // failureTable() fetches them by these names.
        QTest::addColumn<Situation>("situation");
        QTest::addColumn<bool>("withSource");
        QTest::addColumn<Flag>("flagBefore");
        QTest::addColumn<bool>("withCopy");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<Flag>("flagAfter");

        // Within this function the name hides the fixture's fake server; here it is just the
        // outcome word compared in failureTable().
        const QString server = QStringLiteral("server");
        const QString copy = QStringLiteral("copy");
        // Status 0 stands for a refusal made without a server decision: the request brought no
        // usable answer and the stored flag is not true.
        const QString denied0 = QStringLiteral("ServerDeniedException: HTTP 0");
        const QString noToken = QStringLiteral("Exception: Aucun token trouvé");
        const QString status500 = QStringLiteral("Exception: Erreur serveur: 500");
        const QString notSuccess = QStringLiteral("Exception: Réponse invalide du serveur");
        // The star leaves the rest of the message open. The leading "Exception: " still separates
        // these failures from a ServerDeniedException.
        const QString anyFailure = QStringLiteral("Exception: *");
        const QString wrongType = QStringLiteral("Exception: catégorie a invalide*");
        using S = Situation;

        // getCategories: server first, else the copy whatever the server decided; never touches the flag.
        QTest::newRow("get: categories") << S::Categories << false << Flag::False << true << server << Flag::False;
        // An empty list is a valid answer, so it wins over the existing copy and replaces it with
        // "[]".
        QTest::newRow("get: empty list") << S::Empty << false << Flag::True << true << server << Flag::True;
        QTest::newRow("get: 401, copy") << S::Refuse401 << false << Flag::True << true << copy << Flag::True;
        QTest::newRow("get: 403, copy") << S::Refuse403 << false << Flag::Absent << true << copy << Flag::Absent;
        // With no copy to fall back on, the first failure comes through unchanged, status
        // included.
        QTest::newRow("get: 401, no copy") << S::Refuse401 << false << Flag::True << false << QStringLiteral("ServerDeniedException: HTTP 401") << Flag::True;
        QTest::newRow("get: 403, no copy") << S::Refuse403 << false << Flag::Absent << false << QStringLiteral("ServerDeniedException: HTTP 403") << Flag::Absent;
        QTest::newRow("get: no token, copy") << S::NoToken << false << Flag::Absent << true << copy << Flag::Absent;
        // A missing token is an ordinary failure here and not a denial, so deniedStatus() must
        // find nothing.
        QTest::newRow("get: no token, no copy") << S::NoToken << false << Flag::Absent << false << noToken << Flag::Absent;
        QTest::newRow("get: 500, copy") << S::Status500 << false << Flag::False << true << copy << Flag::False;
        QTest::newRow("get: 500, no copy") << S::Status500 << false << Flag::False << false << status500 << Flag::False;
        QTest::newRow("get: not success, copy") << S::NotSuccess << false << Flag::Absent << true << copy << Flag::Absent;
        QTest::newRow("get: not success, no copy") << S::NotSuccess << false << Flag::Absent << false << notSuccess << Flag::Absent;
        QTest::newRow("get: no connection, copy") << S::NoConnection << false << Flag::True << true << copy << Flag::True;
        QTest::newRow("get: no connection, no copy") << S::NoConnection << false << Flag::True << false << anyFailure << Flag::True;
        QTest::newRow("get: bad JSON, copy") << S::BadJson << false << Flag::Absent << true << copy << Flag::Absent;
        QTest::newRow("get: bad JSON, no copy") << S::BadJson << false << Flag::Absent << false << anyFailure << Flag::Absent;
        QTest::newRow("get: wrong type, no copy") << S::WrongType << false << Flag::Absent << false << wrongType << Flag::Absent;

        // getCategoriesWithSource: the server's answer sets the flag; without an answer the flag decides.
        QTest::newRow("source: categories") << S::Categories << true << Flag::Absent << false << server << Flag::True;
        // A list with content overwrites an earlier no, so the decision can turn back to yes
        // without any other step.
        QTest::newRow("source: categories, flag was false") << S::Categories << true << Flag::False << true << server << Flag::True;
        // The call succeeds, yet the flag goes from true to false: an answer without categories
        // counts as a no.
        QTest::newRow("source: empty list") << S::Empty << true << Flag::True << true << server << Flag::False;
        // A copy exists and the flag was true, but an explicit refusal beats both: the error is
        // thrown, the flag becomes false and the copy stays stored without being served.
        QTest::newRow("source: 401") << S::Refuse401 << true << Flag::True << true << QStringLiteral("ServerDeniedException: HTTP 401") << Flag::False;
        QTest::newRow("source: 403") << S::Refuse403 << true << Flag::True << true << QStringLiteral("ServerDeniedException: HTTP 403") << Flag::False;
        // The refusal writes false even where nothing was stored before.
        QTest::newRow("source: 403, flag absent") << S::Refuse403 << true << Flag::Absent << false << QStringLiteral("ServerDeniedException: HTTP 403") << Flag::False;
        // An absent flag counts as a no, so the existing copy is withheld and status 0 is thrown.
        // The flag must still be absent afterwards, because the server has decided nothing.
        QTest::newRow("source: no token, flag absent") << S::NoToken << true << Flag::Absent << true << denied0 << Flag::Absent;
        QTest::newRow("source: no token, flag false") << S::NoToken << true << Flag::False << true << denied0 << Flag::False;
        // The earlier yes is what opens the copy. Compared with the two rows above, the flag is
        // the one thing that changes.
        QTest::newRow("source: no token, flag true, copy") << S::NoToken << true << Flag::True << true << copy << Flag::True;
        // The yes allows the copy but there is none, so the original failure is reported in place
        // of a denial with status 0.
        QTest::newRow("source: no token, flag true, no copy") << S::NoToken << true << Flag::True << false << noToken << Flag::True;
        QTest::newRow("source: 500, flag false") << S::Status500 << true << Flag::False << true << denied0 << Flag::False;
        QTest::newRow("source: 500, flag true, copy") << S::Status500 << true << Flag::True << true << copy << Flag::True;
        QTest::newRow("source: 500, flag true, no copy") << S::Status500 << true << Flag::True << false << status500 << Flag::True;
        // An answer with "success": false is treated like no answer: it leaves the flag as it was
        // and lets the flag decide.
        QTest::newRow("source: not success, flag absent") << S::NotSuccess << true << Flag::Absent << true << denied0 << Flag::Absent;
        QTest::newRow("source: not success, flag true, copy") << S::NotSuccess << true << Flag::True << true << copy << Flag::True;
        QTest::newRow("source: not success, flag true, no copy") << S::NotSuccess << true << Flag::True << false << notSuccess << Flag::True;
        QTest::newRow("source: no connection, flag false, copy") << S::NoConnection << true << Flag::False << true << denied0 << Flag::False;
        QTest::newRow("source: no connection, flag true, copy") << S::NoConnection << true << Flag::True << true << copy << Flag::True;
        QTest::newRow("source: no connection, flag true, no copy") << S::NoConnection << true << Flag::True << false << anyFailure << Flag::True;
        QTest::newRow("source: bad JSON, flag absent") << S::BadJson << true << Flag::Absent << true << denied0 << Flag::Absent;
        QTest::newRow("source: bad JSON, flag true, copy") << S::BadJson << true << Flag::True << true << copy << Flag::True;
        QTest::newRow("source: bad JSON, flag true, no copy") << S::BadJson << true << Flag::True << false << anyFailure << Flag::True;
        // A malformed category makes the whole answer unusable, and the fallback is the same as
        // for a lost connection.
        QTest::newRow("source: wrong type, flag true, copy") << S::WrongType << true << Flag::True << true << copy << Flag::True;
    }
    void failureTable()
    {
        QFETCH(Situation, situation);
        QFETCH(bool, withSource);
        QFETCH(Flag, flagBefore);
        QFETCH(bool, withCopy);
        QFETCH(QString, outcome);
        QFETCH(Flag, flagAfter);

        // Flag and copy are written while nothing has been disturbed yet; arrange() may then stop
        // the server or remove the token.
        setFlag(flagBefore);
        if (withCopy)
            categories()._saveToCache(offlineCopy());
        // Taken after the copy is saved and before the call, so that any change the call makes to
        // the stored text shows up.
        const QString copyBefore = storedCopy();
        arrange(situation);

        // What the service must make of arrange()'s list: relative image paths become full storage
        // URLs, the key becomes a label, and the count is the number of images, 2. The rows that
        // expect a copy or a failure do not use it.
        const QList<PanneauCategory> fromServer =
            situation == Situation::Empty
                ? QList<PanneauCategory>()
                : QList<PanneauCategory>{{danger, QStringLiteral("Panneaux De Danger"), 2,
                                          {this->server.storageUrl(QStringLiteral("p/1.png")),
                                           this->server.storageUrl(QStringLiteral("p/2.png"))}}};

        testing::LogCapture log;
        QList<PanneauCategory> list;
        std::exception_ptr error;
        QString errorText;
        // The two calls return different types, one wrapping the list and the other being the
        // list, so both are brought down to the same three variables before the checks.
        if (withSource) {
            auto result = runTask(categories().getCategoriesWithSource());
            // Checked apart from the error, so that a call that does not end is not mistaken for
            // one that failed as expected.
            QVERIFY(result.finished);
            error = result.error;
            errorText = result.errorText;
            if (result.value)
                list = result.value->categories;
        } else {
            auto result = runTask(categories().getCategories());
            QVERIFY(result.finished);
            error = result.error;
            errorText = result.errorText;
            if (result.value)
                list = *result.value;
        }

        // The outcome word picks the branch; any other text is taken as the expected error.
        if (outcome == QLatin1String("server")) {
            QVERIFY2(!error, qPrintable(errorText));
            QCOMPARE(list, fromServer);
            // Compares the exact JSON text, member order included. For the empty list that text is
            // "[]".
            QCOMPARE(storedCopy(), QString::fromUtf8(PanneauCategory::listToJsonText(fromServer)));
        } else if (outcome == QLatin1String("copy")) {
            QVERIFY2(!error, qPrintable(errorText));
            QCOMPARE(list, offlineCopy());
            QCOMPARE(storedCopy(), copyBefore);
            // The list alone would not show where it was read; this line confirms that the cache
            // path was taken.
            QVERIFY(log.contains(QStringLiteral("PanneauCategoryService: 1 catégories chargées depuis le cache offline")));
        } else {
            QVERIFY(error);
            // chopped(1) drops the star, so "Exception: *" is tested as the prefix "Exception: ".
            if (outcome.endsWith(QLatin1Char('*')))
                QVERIFY2(errorText.startsWith(outcome.chopped(1)), qPrintable(errorText));
            else
                QCOMPARE(errorText, outcome);
            // The expected status is the last word of the outcome: "ServerDeniedException: HTTP
            // 401" gives 401. The fallback -1 matches none of the statuses in the table, so an
            // exception of another type with the same text fails.
            if (outcome.startsWith(QLatin1String("ServerDeniedException")))
                QCOMPARE(deniedStatus(error).value_or(-1), outcome.section(QLatin1Char(' '), -1).toInt());
            else
                QVERIFY(!deniedStatus(error));
            QCOMPARE(storedCopy(), copyBefore); // a failure never touches the copy
        }
        // Stands outside the branches because the flag has to be right for every outcome,
        // including the calls that must leave it alone.
        QCOMPARE(flag(), flagAfter);
    }

    // Checks the wording of both fallbacks. The two methods log different lines, because one tries
    // the copy at once while the other consults the stored decision first.
    void fallbackLines()
    {
        categories()._saveToCache(offlineCopy());
        server.setSignAccessStatus(403);
        testing::LogCapture log;
        // Succeeds in spite of the 403 because getCategories serves the copy whatever the server
        // decided.
        QVERIFY(runTask(categories().getCategories()).ok());
        QVERIFY2(log.contains(QStringLiteral("PanneauCategoryService: API indisponible (ServerDeniedException: HTTP 403), "
                                             "tentative cache offline...")),
                 qPrintable(log.lines().join('\n')));

        // The access status is still 403, but the scripted answer takes precedence; the expected
        // log below names the 500.
        server.script("GET", QStringLiteral("/api/standardpicture"), {.status = 500, .body = QByteArray("{}")});
        // Without the yes, the second call would end in a denial and the line about the loaded
        // copy would be missing.
        setFlag(Flag::True);
        // The comparison below is on the complete list of lines, so those of the first call have
        // to go.
        log.clear();
        QVERIFY(runTask(categories().getCategoriesWithSource()).ok());
        QCOMPARE(log.lines(), QStringList({
            QStringLiteral("PanneauCategoryService: API indisponible (Exception: Erreur serveur: 500), lecture décision persistée..."),
            QStringLiteral("PanneauCategoryService: 1 catégories chargées depuis le cache offline"),
        }));
    }

    void fetchBuildsCategoriesInTheServersOrder()
    {
        // The optional third member sets a count that differs from the number of images. The first
        // entry announces 2 with five images and keeps all five URLs; "vide" announces 0 and is
        // left out despite its images; the last has no explicit count and gets 1 for its single
        // image.
        server.setSignCategories({
            {QStringLiteral("zone_de_travaux"), {QStringLiteral("a/1.png"), QStringLiteral("a/2.png"), QStringLiteral("a/3.png"),
                                                 QStringLiteral("a/4.png"), QStringLiteral("a/5.png")}, 2},
            {QStringLiteral("vide"), {QStringLiteral("b/1.png"), QStringLiteral("b/2.png"), QStringLiteral("b/3.png"),
                                      QStringLiteral("b/4.png"), QStringLiteral("b/5.png")}, 0},
            {QStringLiteral("ARRÊT_et_stationnement"), {QStringLiteral("d/1.png")}},
        });
        // Opened before the fetch, since the test ends by comparing the complete sequence of log
        // lines.
        testing::LogCapture log;
        const auto outcome = runTask(categories().getCategoriesWithSource());
        QVERIFY2(outcome.ok(), qPrintable(outcome.errorText));
        const QList<PanneauCategory> expected = {
            {QStringLiteral("zone_de_travaux"), QStringLiteral("Zone De Travaux"), 2,
             {server.storageUrl(QStringLiteral("a/1.png")), server.storageUrl(QStringLiteral("a/2.png")),
              server.storageUrl(QStringLiteral("a/3.png")), server.storageUrl(QStringLiteral("a/4.png")),
              server.storageUrl(QStringLiteral("a/5.png"))}},
            {QStringLiteral("ARRÊT_et_stationnement"), QStringLiteral("Arrêt Et Stationnement"), 1,
             {server.storageUrl(QStringLiteral("d/1.png"))}},
        };
        QCOMPARE(outcome.value->categories, expected);

        // Nothing else has been requested since the fetch, so the last request is the one for the
        // categories.
        const auto request = server.requests().last();
        QCOMPARE(request.path, QStringLiteral("/api/standardpicture"));
        QCOMPARE(request.header("authorization").value(), "Bearer " + token().toUtf8());
        QCOMPARE(request.header("content-type").value(), QByteArray("application/json"));

        // The copy keeps the members in the order key, label, count, imageUrls.
        QVERIFY(storedCopy().startsWith(
            QStringLiteral("[{\"key\":\"zone_de_travaux\",\"label\":\"Zone De Travaux\",\"count\":2,\"imageUrls\":[\"")));
        // This read also produces the third log line expected below, so it must stay between the
        // fetch and the comparison.
        QCOMPARE(categories()._loadFromCache().value(), expected);
        QCOMPARE(log.lines(), QStringList({
            QStringLiteral("PanneauCategoryService: révision autorisée sauvegardée = true"),
            QStringLiteral("PanneauCategoryService: 2 catégories sauvegardées en cache"),
            QStringLiteral("PanneauCategoryService: 2 catégories chargées depuis le cache offline"),
        }));
        // No secret in the log.
        QVERIFY(!log.lines().join('\n').contains(token()));

        // A negative count counts as none; other members are ignored.
        server.script("GET", QStringLiteral("/api/standardpicture"),
                      {.body = QByteArray(R"({"success":true,"extra":1,"data":{"b":{"count":-3,"images":["x.png"]},)"
                                          R"("a":{"count":1,"images":["y.png"],"extra":"z"}}})"),
                       .remaining = 1});
        // Calls the fetch step directly, without the fallback around it. Category "b" with -3 is
        // dropped like one with 0, "a" remains, and the unknown members "extra" cause no error.
        const auto negative = runTask(categories()._fetchFromApi());
        QCOMPARE(negative.value.value(),
                 QList<PanneauCategory>({{QStringLiteral("a"), QStringLiteral("A"), 1, {server.storageUrl(QStringLiteral("y.png"))}}}));
    }

    void emptyAnswerIsStoredButIsNoCopy()
    {
        // init() has already set an empty list, so no arrangement is needed. The call returns
        // normally with no categories.
        QCOMPARE(runTask(categories().getCategoriesWithSource()).value->categories, QList<PanneauCategory>());
        QCOMPARE(storedCopy(), QStringLiteral("[]"));
        QCOMPARE(flag(), Flag::False);
        // While the server answers, an empty list is a result and not a failure.
        QVERIFY(runTask(categories().getCategories()).value->isEmpty());

        // Later, with the server gone, "[]" is no usable copy.
        server.stop();
        // The stored "[]" reads as no copy at all. The next call therefore reports the lost
        // connection instead of passing off an empty list as the answer.
        QVERIFY(!categories()._loadFromCache());
        QVERIFY(runTask(categories().getCategories()).error);
    }

    // Follows one stored decision through a yes, a lost connection, a refusal and another lost
    // connection. The server restarts on its former port because the context keeps the address it
    // was given in init().
    void decisionAcrossAnswers()
    {
        server.setSignCategories({{danger, {QStringLiteral("p/1.png")}}});
        QVERIFY(runTask(categories().getCategoriesWithSource()).ok());
        QVERIFY(categories().loadRevisionAllowed());

        // Unreachable: the yes is kept and the copy served.
        server.stop();
        // The single category can come from nowhere but the copy saved by the first call.
        QCOMPARE(runTask(categories().getCategoriesWithSource()).value->categories.size(), 1);
        QVERIFY(categories().loadRevisionAllowed());

        // A refusal, then the server unreachable again: refused with 0 although a copy exists.
        server.start(server.port());
        server.setSignAccessStatus(403);
        QCOMPARE(deniedStatus(runTask(categories().getCategoriesWithSource()).error).value_or(-1), 403);
        // The refusal has replaced the stored yes, and this is what changes the outcome of the
        // next offline call.
        QVERIFY(!categories().loadRevisionAllowed());
        server.stop();
        const auto offline = runTask(categories().getCategoriesWithSource());
        // The status is 0 and not the earlier 403: the flag records a yes or a no, not the status
        // that led to it.
        QCOMPARE(deniedStatus(offline.error).value_or(-1), 0);
        QCOMPARE(offline.errorText, QStringLiteral("ServerDeniedException: HTTP 0"));
        // The copy outlives the refusal. It is withheld by the decision, not deleted.
        QVERIFY(categories()._loadFromCache());
        // getCategories still serves the copy.
        QCOMPARE(runTask(categories().getCategories()).value->size(), 1);
    }

    // Each underscore becomes one space, even when doubled or at either end, so "a__b" gives "A",
    // two spaces and "B". Each word gets a capital first letter and lower case for the rest,
    // accented letters included: "été_ÉCOLE" gives "Été École".
    void toLabel_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("two words") << "abc_DEF" << "Abc Def";
        QTest::newRow("one word, case only") << "sTOP" << "Stop";
        QTest::newRow("lower case") << "panneaux_de_danger" << "Panneaux De Danger";
        QTest::newRow("double underscore") << "a__b" << "A  B";
        QTest::newRow("leading underscore") << "_x" << " X";
        QTest::newRow("trailing underscore") << "fin_" << "Fin ";
        // A space already in the key starts a new word too, so "mots" is capitalised although no
        // underscore precedes it.
        QTest::newRow("spaces kept as separators") << "deux mots_trois" << "Deux Mots Trois";
        QTest::newRow("accents") << "été_ÉCOLE" << "Été École";
        QTest::newRow("digits") << "zone_30" << "Zone 30";
        QTest::newRow("empty") << "" << "";
    }
    void toLabel()
    {
        QFETCH(QString, key);
        QFETCH(QString, label);
        QCOMPARE(PanneauCategoryService::_toLabel(key), label);
    }

    void unusableCopies_data()
    {
        QTest::addColumn<QString>("stored");
        // Separates a copy that is merely empty, which is a normal state, from one that cannot be
        // read and must leave a trace in the log.
        QTest::addColumn<bool>("logsAnError");
        QTest::newRow("empty array") << "[]" << false;
        QTest::newRow("not JSON") << "{oops" << true;
        QTest::newRow("an object") << R"({"key":"a"})" << true;
        QTest::newRow("count as text") << R"([{"key":"a","label":"A","count":"2","imageUrls":[]}])" << true;
        // JSON has a single number type, so a whole count has to be checked for: 2.5 makes the
        // copy unusable instead of being rounded.
        QTest::newRow("fractional count") << R"([{"key":"a","label":"A","count":2.5,"imageUrls":[]}])" << true;
        QTest::newRow("label missing") << R"([{"key":"a","count":2,"imageUrls":[]}])" << true;
        QTest::newRow("url not a text") << R"([{"key":"a","label":"A","count":2,"imageUrls":[3]}])" << true;
        QTest::newRow("an element not an object") << R"([1])" << true;
    }
    void unusableCopies()
    {
        QFETCH(QString, stored);
        QFETCH(bool, logsAnError);
        // Written straight into the preferences, because _saveToCache takes categories and could
        // not produce these malformed texts.
        preferences().setString(QLatin1String(PanneauCategoryService::cacheKey), stored);
        testing::LogCapture log;
        QVERIFY(!categories()._loadFromCache());
        // The count must be exact: one line for an unreadable copy and none for "[]".
        QCOMPARE(log.count(QStringLiteral("PanneauCategoryService: Erreur lecture cache: ")), logsAnError ? 1 : 0);
    }

    void categoryJson()
    {
        const PanneauCategory category{QStringLiteral("a_\"b\""), QStringLiteral("A \"b\""), 7,
                                       {QStringLiteral("https://x/é.png"), QStringLiteral("https://x/2.png")}};
        // The text is compared literally because the member order matters here. The comparison
        // with toJson() further down cannot see it, as QJsonObject keeps its keys sorted.
        QCOMPARE(category.toJsonText(),
                 QByteArray("{\"key\":\"a_\\\"b\\\"\",\"label\":\"A \\\"b\\\"\",\"count\":7,"
                            "\"imageUrls\":[\"https://x/é.png\",\"https://x/2.png\"]}"));
        const QJsonDocument doc = QJsonDocument::fromJson(category.toJsonText());
        QCOMPARE(doc.object(), category.toJson());
        // Closes the round trip: writing a category and reading it back must give an equal one,
        // quotes and accent included.
        QCOMPARE(PanneauCategory::fromJson(doc.object()), category);
        QCOMPARE(ServerDeniedException(401).what(), "ServerDeniedException: HTTP 401");
    }

    // --- pictures -------------------------------------------------------------------------

    void pictureComesFromTheCacheOnceFetched()
    {
        // Fetches one picture, then asks again with neither server nor token. The second call can
        // succeed only from the cache.
        const QStringList urls = publishPictures(1);
        const auto first = runTask(images().getImagePathFromUrl(urls.first()));
        QVERIFY2(first.ok(), qPrintable(first.errorText));
        const auto request = server.requests().last();
        QCOMPARE(request.header("authorization").value(), "Bearer " + token().toUtf8());
        // The returned path leads to an encrypted file, so the content is read through the cache,
        // which decrypts it, and compared with the published bytes.
        QCOMPARE(runTask(context->mediaCache().readSecureFile(*first.value)).value.value(), testing::randomBytes(200, 1));

        // Server gone, no token: the same file, the same picture.
        server.stop();
        signOut();
        const auto again = runTask(images().getImagePathFromUrl(urls.first()));
        QVERIFY2(again.ok(), qPrintable(again.errorText));
        // The same path, not just equal content: a second request must not create another file.
        QCOMPARE(*again.value, *first.value);
        QCOMPARE(runTask(context->mediaCache().readSecureFile(*again.value)).value.value(), testing::randomBytes(200, 1));
    }

    void withoutTokenPicturesAreAskedPlainly()
    {
        // Picture requests do not depend on the token, unlike the category fetch, which fails
        // without one.
        signOut();
        const QStringList urls = publishPictures(2, {1});
        QVERIFY(runTask(images().getImagePathFromUrl(urls.at(0))).ok());
        // The header must be missing altogether, not sent with an empty token.
        QVERIFY(!server.requests().last().header("authorization"));

        const auto failed = runTask(images().getImagePathFromUrl(urls.at(1)));
        QVERIFY(failed.error);
        // The ten bytes received before the break must not be left behind as a cached picture.
        QVERIFY(!context->mediaCache().isCached(urls.at(1)));
    }

    void damagedCopyThatCannotBeFetchedAgainFails()
    {
        const QStringList urls = publishPictures(1);
        // The first download must succeed, as it provides the file that is damaged next.
        // breakDownloads() comes later for that reason.
        const QString path = *runTask(images().getImagePathFromUrl(urls.first())).value;
        {
            // A sound length whose padding cannot be right: the last block,
            // all 0x10 once decrypted, now ends in 0x30.
            QByteArray damaged = context->mediaCache().encryptBytes(QByteArray(32, 'a'), QFileInfo(path).fileName());
            // 32 bytes fill whole blocks of 16, so the padding is a full extra block of 0x10.
            // Flipping bit 0x20 in the last byte gives 0x10 ^ 0x20 = 0x30, or 48, more than a
            // block can hold, while the file length stays valid.
            damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x20);
            // The file object ends with this block, which closes it and writes out the damaged
            // bytes before the picture is asked for again.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(damaged);
        }
        breakDownloads(QStringLiteral("signs/0.png"));
        const auto outcome = runTask(images().getImagePathFromUrl(urls.first()));
        QVERIFY(outcome.error);
        // The damaged file must no longer count as cached; otherwise later requests would keep
        // being given its path.
        QVERIFY(!context->mediaCache().isCached(urls.first()));
    }

    void preloadInBatchesOfTen()
    {
        // One failure in each batch: 3 in 0 to 9, 12 in 10 to 19, and 24 in the short last batch,
        // 20 to 24.
        const QList<int> failing = {3, 12, 24};
        const QStringList urls = publishPictures(25, failing);
        // The first picture answers late: progress follows the order in which pictures end.
        server.script("GET", QStringLiteral("/storage/signs/0.png"), {.stallMs = 1500, .remaining = 1});

        QList<QPair<int, int>> calls;
        QList<int> highestRequestedAtCall;
        // Gives the highest picture number the server has been asked for so far, or -1 if none.
        // "/storage/signs/12.png" is cut to "12.png" and then to 12, and compared as a number
        // because as text "9" would come after "12".
        auto highestRequested = [&] {
            int highest = -1;
            for (const auto &request : server.requests()) {
                const QString name = request.path.section(QLatin1Char('/'), -1);
                if (request.path.startsWith(QLatin1String("/storage/signs/")))
                    highest = std::max(highest, name.section(QLatin1Char('.'), 0, 0).toInt());
            }
            return highest;
        };
        testing::LogCapture log;
        // The callback runs as each picture ends, so the server's request list is sampled at that
        // moment; looking at it after the run would show all 25 requests.
        const auto outcome = runTask(images().preloadImages(urls, [&](int done, int total) {
            calls << qMakePair(done, total);
            highestRequestedAtCall << highestRequested();
        }));
        QVERIFY(outcome.ok());

        // 25 calls for 22 stored pictures: failed ones count as done, so progress still reaches
        // the total.
        QCOMPARE(calls.size(), 25);
        for (int i = 0; i < calls.size(); ++i)
            QCOMPARE(calls.at(i), qMakePair(i + 1, 25));
        // While a batch runs, nothing of the next batch has been asked for:
        // the d-th picture to end belongs to the batch that holds URLs below 10 × ⌈d/10⌉.
        for (int i = 0; i < highestRequestedAtCall.size(); ++i) {
            // The integer division rounds up: for done = 10, (10 + 9) / 10 is 1 and the limit is
            // 10; for done = 11 it is 2 and the limit is 20. Picture 10 may therefore be requested
            // only once ten pictures have ended.
            const int done = i + 1;
            QVERIFY2(highestRequestedAtCall.at(i) < 10 * ((done + 9) / 10),
                     qPrintable(QStringLiteral("call %1 saw picture %2 requested").arg(done).arg(highestRequestedAtCall.at(i))));
        }
        // A whole batch is asked for at once: the late first picture ends its batch.
        QVERIFY(log.indexOf(QStringLiteral("Erreur préchargement image ") + urls.at(3) + QStringLiteral(": ")) >= 0);
        // Picture 3 fails before picture 0 is saved. Had the batch been loaded one by one, the
        // delayed picture 0 would have come first in the log.
        QVERIFY(log.indexOf(QStringLiteral("Erreur préchargement image ") + urls.at(3))
                < log.indexOf(QStringLiteral("Fichier chiffré sauvegardé: ")
                              + context->mediaCache().cacheDirectory() + QLatin1Char('/')
                              + context->mediaCache()._getEncryptedFileName(urls.at(0))));
        // A failure stops neither the rest of its batch nor the batches after it, and leaves no
        // cached file.
        for (int i = 0; i < urls.size(); ++i)
            QCOMPARE(context->mediaCache().isCached(urls.at(i)), !failing.contains(i));
        QCOMPARE(log.count(QStringLiteral("Erreur préchargement image ")), failing.size());
    }

    void preloadOfNothing()
    {
        int calls = 0;
        // An empty list completes normally without reporting progress, so a caller cannot count on
        // a final call with 0 of 0.
        QVERIFY(runTask(images().preloadImages({}, [&](int, int) { ++calls; })).ok());
        QCOMPARE(calls, 0);
    }

    void orphanCleanUpKeepsCurrentPictures()
    {
        const QStringList urls = publishPictures(4);
        for (const QString &url : urls)
            QVERIFY(runTask(images().getImagePathFromUrl(url)).ok());
        // Leaves out picture 1, which becomes the orphan, and adds one that was never fetched. The
        // clean-up must accept a listed picture that is not in the cache.
        const QStringList current = {urls.at(0), urls.at(2), urls.at(3), server.storageUrl(QStringLiteral("signs/new.png"))};

        testing::LogCapture log;
        QVERIFY(runTask(images().cleanOrphanCache(current)).ok());
        QVERIFY(log.contains(QStringLiteral("🗑️ Cache orphelin supprimé: ") + urls.at(1)));
        // Exactly one line: a removal too many would be noticed even if the checks on single
        // pictures missed it.
        QCOMPARE(log.count(QStringLiteral("🗑️ Cache orphelin supprimé: ")), 1);
        QVERIFY(!context->mediaCache().isCached(urls.at(1)));
        for (int i : {0, 2, 3})
            QVERIFY(context->mediaCache().isCached(urls.at(i)));
        // The cache lists its entries by URL, which is what lets the clean-up compare them with
        // the server's list. The new picture is not among them, so cleaning does not download it.
        QCOMPARE(context->mediaCache().listCachedKeys(), QStringList({urls.at(0), urls.at(2), urls.at(3)}));

        // Again: nothing more to remove.
        log.clear();
        // Running it twice with the same list must be harmless, with no second removal reported
        // for picture 1.
        QVERIFY(runTask(images().cleanOrphanCache(current)).ok());
        QCOMPARE(log.count(QStringLiteral("🗑️ Cache orphelin supprimé: ")), 0);
    }

    void initializeReportsTheCachesFailure()
    {
        // The store is set to fail before it is handed over, because the context takes ownership
        // of it.
        auto store = std::make_unique<MemorySecureStore>();
        store->failing = true;
        // A second context with its own stores, so the failure does not reach the fixture's
        // context, which the last check still needs.
        AppContext broken(dir->settings(server.baseUrl()), std::make_unique<MemoryPreferencesStore>(), std::move(store));
        // The picture service must pass the cache's failure on to its caller rather than finish as
        // if it were ready.
        QVERIFY(runTask(broken.panneauImageService().initialize()).error);
        QVERIFY(runTask(images().initialize()).ok()); // the working one: at once
    }
};

// The guiless main creates a QCoreApplication, which gives an event loop without needing a
// display. The .moc include that follows is required because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestPanneauServices)
#include "test_panneau_services.moc"
