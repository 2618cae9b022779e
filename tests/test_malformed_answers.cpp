// A corpus of bad answers on every JSON route: wrong types, truncated, huge,
// deeply nested, wrongly encoded. None may crash or hang the program, and each
// operation must end the way it always ends on a failure.

#include "services/app_context.h"
#include "context_setup.h"
#include "fake_server.h"
#include "models/update_info.h"
#include "platform/secure_store.h"
#include "services/auth_service.h"
#include "services/panneau_category_service.h"
#include "services/update_service.h"
#include "services/video_service.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using testing::runTask;

namespace {

// Serves bad bodies with status 200 on the routes of a fake server and checks how the service call
// behind each route ends. The data method crosses the route table with the common bodies and the
// route's own typed bodies, and stores the route as an index. The test method scripts that one
// answer, signs in through a new context and picks the service call from the path. Bodies, calls
// and expectations are tied together only by path text, so changing a path can move a route into
// another branch.
struct Route {
    const char *name;
    QByteArray method;
    QString path;
};

// The method and path are what the fake server is scripted with; the name only labels the test
// rows. A new entry needs a branch in typedBodies() and another in the test method, since a path
// that matches nothing there is treated as the manifest.
const QList<Route> routes = {
    {"login", "POST", QStringLiteral("/api/pc/login")},
    {"me", "GET", QStringLiteral("/api/pc/me")},
    {"special", "GET", QStringLiteral("/api/pc/subjects/lang/francais")},
    {"standard", "GET", QStringLiteral("/api/default-subjects/language/francais")},
    {"grouped", "GET", QStringLiteral("/api/pc/subjects/grouped")},
    {"grouped-standard", "GET", QStringLiteral("/api/default-subjects/grouped-by-language")},
    {"signs", "GET", QStringLiteral("/api/standardpicture")},
    {"manifest", "GET", QStringLiteral("/storage/exe/update_manifest.json")},
};

// Bad bodies any route may get.
QList<QPair<QByteArray, QByteArray>> commonBodies()
{
    // Opens 200,000 levels and closes none, so a parser that recurses without a depth limit would
    // run out of stack.
    QByteArray deep(200000, '[');
    QByteArray hugeString = "{\"success\":true,\"subjects\":\"" + QByteArray(8 * 1024 * 1024, 'a') + "\"}";
    QByteArray hugeArray = "{\"success\":true,\"subjects\":[";
    for (int i = 0; i < 200000; ++i)
        hugeArray += "{\"numero_sujet\":" + QByteArray::number(i) + ",\"video_url\":\"v.mp4\"},";
    // Each record was appended with a comma. The last comma has to go, or the body would be broken
    // JSON instead of sound JSON that is merely huge.
    hugeArray.chop(1);
    hugeArray += "]}";
    // The two bodies with zero bytes inside give their length, because a plain literal would be
    // cut at the first zero. For the UTF-16 one that is 2 bytes of mark plus 10 characters of 2
    // bytes, so 22; a changed text needs a new count.
    return {
        {"empty", ""},
        {"truncated", "{\"success\":true,\"subjects\":[{\"numero_sujet\":1,"},
        {"not json", "<html><body>502 Bad Gateway</body></html>"},
        {"deeply nested", deep},
        {"deeply nested object", QByteArray(100000, '{')},
        {"huge string", hugeString},
        {"huge array", hugeArray},
        {"invalid utf-8", "{\"success\":true,\"message\":\"\xff\xfe\xfd\"}"},
        {"utf-16", QByteArray("\xff\xfe{\0\"\0s\0\"\0:\0t\0r\0u\0e\0}\0", 22)},
        {"null", "null"},
        {"number", "42"},
        {"array", "[1,2,3]"},
        {"nul bytes", QByteArray("{\"success\":true\0}", 17)},
    };
}

// Bodies with the right shape and the wrong types, per route.
QList<QPair<QByteArray, QByteArray>> typedBodies(const QString &path)
{
    if (path.endsWith(QStringLiteral("/login")))
        return {{"token number", R"({"success":true,"token":12})"}, {"message object", R"({"success":false,"message":{}})"},
                {"success string", R"({"success":"yes","token":"t"})"}};
    if (path.endsWith(QStringLiteral("/me")))
        return {{"user array", R"({"success":true,"user":[]})"}, {"id object", R"({"success":true,"user":{"autoecole":{"id":{}}}})"},
                {"nom number", R"({"success":true,"user":{"autoecole":{"id":1,"nom":5}}})"}};
    // Has to come before the "subjects" check: both grouped paths contain that word too and would
    // otherwise get the bodies meant for the flat lists.
    if (path.contains(QStringLiteral("grouped")))
        return {{"subjects array", R"({"success":true,"subjects":[1]})"},
                {"record wrong", R"({"success":true,"subjects":{"fongbe":[{"numero_sujet":"x"}]}})"},
                {"subjects string", R"({"success":true,"subjects":"x"})"}};
    if (path.contains(QStringLiteral("subjects")))
        return {{"number text", R"({"success":true,"subjects":[{"numero_sujet":"1","video_url":"a"}]})"},
                {"url number", R"({"success":true,"subjects":[{"numero_sujet":1,"video_url":2,"video_cloud_url":3}]})"},
                {"record string", R"({"success":true,"subjects":["x"]})"}};
    if (path.contains(QStringLiteral("standardpicture")))
        return {{"data array", R"({"success":true,"data":[]})"}, {"count text", R"({"success":true,"data":{"a":{"count":"2","images":[]}}})"},
                {"images numbers", R"({"success":true,"data":{"a":{"count":2,"images":[1,2]}}})"}};
    // What remains is the manifest. Two of its bodies have a well-formed version and are wrong
    // elsewhere: a text for mandatory, or no downloadUrl and no mandatory at all.
    return {{"version number", R"({"version":2,"changelog":"","downloadUrl":"x","mandatory":false})"},
            {"mandatory text", R"({"version":"9.9.9","changelog":"","downloadUrl":"x","mandatory":"oui"})"},
            {"missing url", R"({"version":"9.9.9","changelog":""})"}};
}

} // namespace

class TestMalformedAnswers : public QObject {
    Q_OBJECT
    fake::FakeContentServer server;

private slots:
    void initTestCase() { server.start(); }

    void everyRouteSurvivesEveryBadBody_data()
    {
        // An index and not the Route itself, as a Qt Test column needs a type known to the
        // meta-type system.
        QTest::addColumn<int>("route");
        QTest::addColumn<QByteArray>("body");
        int cases = 0;
        for (int r = 0; r < routes.size(); ++r) {
            for (const auto &[name, body] : commonBodies() + typedBodies(routes[r].path)) {
                QTest::addRow("%s: %s", routes[r].name, name.constData()) << r << body;
                ++cases;
            }
        }
        // Eight routes with 13 common and 3 typed bodies each make 128 rows; the floor catches a
        // table that has lost most of its cases.
        QVERIFY(cases >= 50);
    }
    void everyRouteSurvivesEveryBadBody()
    {
        QFETCH(int, route);
        QFETCH(QByteArray, body);
        const Route &r = routes[route];
        // The server lives through all the rows, so the answer of the row before is dropped first.
        server.clearScripts();
        server.script(r.method, r.path, {.status = 200, .body = body, .contentType = "application/json"});

        // Declared before the context, so it is destroyed after it.
        testing::TempProfile profile;
        AppContext context(profile.settings(server.baseUrl()));
        QVERIFY(testing::signIn(context));
        const int limitMs = 20000;

        if (r.path.endsWith(QStringLiteral("/login"))) {
            auto result = runTask(context.authService().login(QStringLiteral("eleve"), QStringLiteral("motdepasse-eleve")), limitMs);
            QVERIFY(result.ok());
            // A sound object with success true is a sign-in (without a token).
            const QJsonDocument doc = QJsonDocument::fromJson(body);
            // The huge string body counts as accepted: it is an object, success is true, and an
            // absent token is not a number. With "success":"yes" or a token of 12 the result is
            // false.
            const bool accepted = doc.isObject() && doc.object().value(QStringLiteral("success")) == QJsonValue(true)
                && !doc.object().value(QStringLiteral("token")).isDouble();
            QCOMPARE(result.value->success, accepted);
            // signIn() succeeded just before, so a refused login must also end that earlier
            // session.
            QCOMPARE(context.authService().isLoggedIn(), accepted);
        } else if (r.path.endsWith(QStringLiteral("/me"))) {
            auto result = runTask(context.authService().getUserInfo(), limitMs);
            QVERIFY(result.ok());
            // A bad answer shows as an empty optional inside a successful result, not as an error.
            QVERIFY(!result.value->has_value());
        } else if (r.path.contains(QStringLiteral("grouped"))) {
            auto result = runTask(r.path.contains(QStringLiteral("default")) ? context.videoService().getGroupedDefaultSubjects()
                                                                             : context.videoService().getGroupedSubjects(),
                                  limitMs);
            QVERIFY(result.ok());
            // Nothing usable: empty, or only what parsed cleanly.
            for (const auto &entry : *result.value)
                QVERIFY(!entry.first.isEmpty());
            auto languages = runTask(context.videoService().getAvailableLanguages(), limitMs);
            QVERIFY(languages.ok());
            // The language list must keep at least five entries whatever the grouped route
            // answered.
            QVERIFY(languages.value->size() >= 5);
        } else if (r.path.contains(QStringLiteral("subjects"))) {
            // The lists are served offline first and never fail.
            auto result = runTask(context.videoService().getAllSubjectsForLanguage(QStringLiteral("FRANÇAIS")), limitMs);
            QVERIFY(result.ok());
        } else if (r.path.contains(QStringLiteral("standardpicture"))) {
            // Unlike the other branches, this one does not ask for ok(): both calls may end in an
            // error, but they have to end within the limit.
            auto result = runTask(context.panneauCategoryService().getCategoriesWithSource(), limitMs);
            QVERIFY(result.finished); // a refusal or a failure, never a hang
            auto categories = runTask(context.panneauCategoryService().getCategories(), limitMs);
            QVERIFY(categories.finished);
        } else {
            auto result = runTask(context.updateService().checkForUpdate(), limitMs);
            QVERIFY(result.ok());
            // No update is offered for any of the bodies, including those that announce version
            // 9.9.9.
            QVERIFY(!result.value->has_value());
        }
    }
};

QTEST_GUILESS_MAIN(TestMalformedAnswers)
#include "test_malformed_answers.moc"
