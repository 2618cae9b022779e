// The fake content server itself: that it speaks the content server's
// contract (one request per route, tokens checked, the update manifest), that
// its scripted faults (answers replaced, paced, stalled, cut) do what the
// other tests rely on, its TLS, and its restart on the same port. Its static
// files and byte ranges are in test_fake_server_files, the demo server in
// test_demo_server.

#include "fake_server.h"
#include "http_probe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

#include <memory>
#include <stdexcept>

using testing::Auth;
using testing::authHeaders;
using testing::HttpOutcome;
using testing::sendHttp;

namespace {

// The JSON value at "a/b/0/c" in an object.
QJsonValue valueAt(const QJsonObject &object, const QString &path)
{
    QJsonValue current = object;
    for (const QString &part : path.split(QLatin1Char('/'))) {
        bool isIndex = false;
        // A part made only of digits is taken as an array index, so a member whose name is a
        // number cannot be reached this way.
        const int index = part.toInt(&isIndex);
        // For "subjects/1/video_url" this takes the member subjects, then its second element, then
        // video_url. A missing member or an index past the end gives an undefined value, which the
        // parts after it pass on, so a wrong path never crashes.
        current = isIndex ? current.toArray().at(index) : current.toObject().value(part);
    }
    return current;
}

} // namespace

// Lets QTest keep a whole Script in a data column and QFETCH take it out again.
Q_DECLARE_METATYPE(fake::Script)

class TestFakeServer : public QObject, testing::FakeServerProbe {
    Q_OBJECT

private slots:
    void init()
    {
        // Runs before each test function and before each row of a data-driven one, so requests
        // recorded, scripts and changed content do not carry over to the next.
        start();

        // mina is set before francais, against the alphabet; memberOrderIsKept() needs this order
        // to prove anything.
        server->setSpecialSubjects(QStringLiteral("mina"), {{2, QStringLiteral("videos/mina/2.mp4")}});
        // The numbers 1 and 3 leave a gap, so that a subject's number cannot be confused with its
        // place in the list: the one at index 1 is number 3.
        server->setSpecialSubjects(QStringLiteral("francais"),
                                   {{1, QStringLiteral("videos/francais/1.mp4")}, {3, QStringLiteral("videos/francais/3.mp4")}});
        // A standard subject holds a full URL, which contains the server's address; it can
        // therefore only be built once the server has started.
        server->setStandardSubjects(QStringLiteral("francais"), {{1, server->storageUrl(QStringLiteral("cloud/francais/1.mp4"))}});
        // A count of -1 has the server count the images, which gives 1 here. Any other count is
        // sent as it stands, like the 5 beside a single image.
        server->setSignCategories({{QStringLiteral("panneaux_de_danger"), {QStringLiteral("panneaux/danger/1.png")}, -1},
                                   {QStringLiteral("interdiction"), {QStringLiteral("panneaux/interdiction/1.png")}, 5}});
    }
    void cleanup() { stop(); }

    // One request per route of the API, with and without a valid token.
    void apiRoutes_data()
    {
        // QTest calls a data function once, before init() of its rows, so no server is up here.
        // The rows are built from static functions and fixed text only.
        const fake::Account account = fake::FakeContentServer::defaultAccount();
        const QByteArray goodLogin = QJsonDocument(QJsonObject{{"username", account.username}, {"password", account.password}}).toJson(QJsonDocument::Compact);
        const QByteArray badLogin = QJsonDocument(QJsonObject{{"username", account.username}, {"password", "faux"}}).toJson(QJsonDocument::Compact);
        // The password is a good one for another account, so this row fails on the name alone.
        const QByteArray strangerLogin = QJsonDocument(QJsonObject{{"username", "inconnu"}, {"password", account.password}}).toJson(QJsonDocument::Compact);

        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Auth>("auth");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("member"); // path into the answer, empty: none checked
        QTest::addColumn<QJsonValue>("value");

        QTest::newRow("login") << QByteArray("POST") << "/api/pc/login" << Auth::None << goodLogin << 200 << "token" << QJsonValue(account.token);
        QTest::newRow("login gives a message") << QByteArray("POST") << "/api/pc/login" << Auth::None << goodLogin << 200 << "message" << QJsonValue("Connexion réussie");
        QTest::newRow("login wrong password") << QByteArray("POST") << "/api/pc/login" << Auth::None << badLogin << 401 << "success" << QJsonValue(false);
        QTest::newRow("login unknown user") << QByteArray("POST") << "/api/pc/login" << Auth::None << strangerLogin << 401 << "success" << QJsonValue(false);
        // A body that cannot be read is a bad request, 400, and not a refused sign-in, 401.
        QTest::newRow("login not JSON") << QByteArray("POST") << "/api/pc/login" << Auth::None << QByteArray("username=eleve") << 400 << "success" << QJsonValue(false);
        QTest::newRow("me") << QByteArray("GET") << "/api/pc/me" << Auth::Valid << QByteArray() << 200 << "user/autoecole/nom"
                            << fake::FakeContentServer::defaultAutoEcole().value("nom");
        QTest::newRow("me success") << QByteArray("GET") << "/api/pc/me" << Auth::Valid << QByteArray() << 200 << "success" << QJsonValue(true);
        QTest::newRow("special of a language") << QByteArray("GET") << "/api/pc/subjects/lang/francais" << Auth::Valid << QByteArray() << 200
                                               << "subjects/1/video_url" << QJsonValue("videos/francais/3.mp4");
        // The comparison is between JSON values, so the text "3" would fail where the number 3
        // passes.
        QTest::newRow("special numbers are integers") << QByteArray("GET") << "/api/pc/subjects/lang/francais" << Auth::Valid << QByteArray() << 200
                                                      << "subjects/1/numero_sujet" << QJsonValue(3);
        // A language without subjects is not an error: the answer is 200 with an empty list.
        QTest::newRow("special of a language never set") << QByteArray("GET") << "/api/pc/subjects/lang/bariba" << Auth::Valid << QByteArray() << 200
                                                         << "subjects" << QJsonValue(QJsonArray());
        // The address is not known yet, so "@storage" stands in its place; apiRoutes() puts the
        // real one in before comparing.
        QTest::newRow("standard of a language") << QByteArray("GET") << "/api/default-subjects/language/francais" << Auth::Valid << QByteArray() << 200
                                                << "subjects/0/video_cloud_url" << QJsonValue("@storage/cloud/francais/1.mp4");
        QTest::newRow("grouped special") << QByteArray("GET") << "/api/pc/subjects/grouped" << Auth::Valid << QByteArray() << 200
                                         << "subjects/mina/0/numero_sujet" << QJsonValue(2);
        QTest::newRow("grouped standard") << QByteArray("GET") << "/api/default-subjects/grouped-by-language" << Auth::Valid << QByteArray() << 200
                                          << "subjects/francais/0/numero_sujet" << QJsonValue(1);
        // init() gives mina special subjects only. Undefined means that the member must be absent,
        // which an empty list would not satisfy.
        QTest::newRow("grouped standard leaves out what has none") << QByteArray("GET") << "/api/default-subjects/grouped-by-language" << Auth::Valid
                                                                   << QByteArray() << 200 << "subjects/mina" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("sign categories") << QByteArray("GET") << "/api/standardpicture" << Auth::Valid << QByteArray() << 200
                                         << "data/panneaux_de_danger/images/0" << QJsonValue("panneaux/danger/1.png");
        QTest::newRow("sign count as set") << QByteArray("GET") << "/api/standardpicture" << Auth::Valid << QByteArray() << 200
                                           << "data/interdiction/count" << QJsonValue(5);
        QTest::newRow("sign count from images") << QByteArray("GET") << "/api/standardpicture" << Auth::Valid << QByteArray() << 200
                                                << "data/panneaux_de_danger/count" << QJsonValue(1);

        const QStringList guarded{"/api/pc/me", "/api/pc/subjects/lang/francais", "/api/default-subjects/language/francais",
                                  "/api/pc/subjects/grouped", "/api/default-subjects/grouped-by-language", "/api/standardpicture"};
        // Each path gives two rows, no token and an unknown one, and both must be refused in the
        // same way.
        for (const QString &path : guarded) {
            QTest::addRow("%s without token", qPrintable(path)) << QByteArray("GET") << path << Auth::None << QByteArray() << 401 << "success" << QJsonValue(false);
            QTest::addRow("%s unknown token", qPrintable(path)) << QByteArray("GET") << path << Auth::Unknown << QByteArray() << 401 << "success" << QJsonValue(false);
        }
        // Sent with a valid token, so that the 404 comes from the path and not from the sign-in
        // check.
        QTest::newRow("unknown route") << QByteArray("GET") << "/api/pc/inconnu" << Auth::Valid << QByteArray() << 404 << "success" << QJsonValue(false);
        // The path exists but takes POST only, hence 405 and not 404. With no member named, just
        // the status and the form of the answer are checked.
        QTest::newRow("login by GET") << QByteArray("GET") << "/api/pc/login" << Auth::None << QByteArray() << 405 << QString() << QJsonValue();
    }
    void apiRoutes()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(Auth, auth);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);

        const HttpOutcome got = sendHttp(*manager, method, url(path), authHeaders(auth), body);
        QVERIFY(got.finished);
        QCOMPARE(got.status, status);
        // Holds for every row, refusals included: even a 401, 404 or 405 answer is a JSON object
        // with its length announced.
        QVERIFY2(got.header("Content-Type").startsWith("application/json"), got.header("Content-Type").constData());
        QVERIFY(got.hasHeader("Content-Length"));
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(got.body, &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), got.body.constData());
        // "@storage/cloud/francais/1.mp4" becomes the server's storage base followed by
        // /cloud/francais/1.mp4.
        if (value.isString() && value.toString().startsWith(QLatin1Char('@')))
            value = value.toString().replace(QStringLiteral("@storage"), server->storageBase());
        if (!member.isEmpty())
            QCOMPARE(valueAt(document.object(), member), value);
        // The request is recorded once under its method and path, whatever the answer was.
        QCOMPARE(server->requestCount(method, path), 1);
    }

    // The grouped lists and the sign categories keep the order the server
    // gives (the program shows them in that order), not the alphabetical one.
    void memberOrderIsKept()
    {
        const auto headers = authHeaders(Auth::Valid);
        // Read as raw bytes because QJsonObject sorts its keys: once parsed, the order sent would
        // be lost.
        const QByteArray grouped = sendHttp(*manager, "GET", url("/api/pc/subjects/grouped"), headers).body;
        // indexOf() gives -1 for a name that is not there, and -1 would pass the comparison below;
        // hence this check first.
        QVERIFY(grouped.indexOf("\"mina\"") >= 0);
        QVERIFY(grouped.indexOf("\"mina\"") < grouped.indexOf("\"francais\""));

        // Replaces the categories from init() with two in reverse alphabetical order.
        server->setSignCategories({{QStringLiteral("zz_derniere"), {QStringLiteral("a.png")}, -1},
                                   {QStringLiteral("aa_premiere"), {QStringLiteral("b.png")}, -1}});
        const QByteArray signs = sendHttp(*manager, "GET", url("/api/standardpicture"), headers).body;
        QVERIFY(signs.indexOf("zz_derniere") >= 0);
        QVERIFY(signs.indexOf("zz_derniere") < signs.indexOf("aa_premiere"));
    }

    void signAccessRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("403") << 403;
    }
    void signAccessRefused()
    {
        QFETCH(int, status);
        server->setSignAccessStatus(status);
        // The token is valid: the refusal comes from the status set above and not from the sign-in
        // check.
        const HttpOutcome got = sendHttp(*manager, "GET", url("/api/standardpicture"), authHeaders(Auth::Valid));
        QCOMPARE(got.status, status);
        QCOMPARE(got.json().value("success"), QJsonValue(false));
        // the rest of the API stays open to the same learner
        QCOMPARE(sendHttp(*manager, "GET", url("/api/pc/me"), authHeaders(Auth::Valid)).status, 200);
    }

    // An invalidated token is refused; the account signs in again with a new one.
    void invalidatedToken()
    {
        const fake::Account account = fake::FakeContentServer::defaultAccount();
        // Returns the token that takes the old one's place; from this call on the old one gets
        // 401.
        const QString renewed = server->invalidateToken(account.token);
        QVERIFY(!renewed.isEmpty() && renewed != account.token);
        QCOMPARE(sendHttp(*manager, "GET", url("/api/pc/me"), authHeaders(Auth::Valid)).status, 401);

        const QByteArray login = QJsonDocument(QJsonObject{{"username", account.username}, {"password", account.password}}).toJson();
        const HttpOutcome signedIn = sendHttp(*manager, "POST", url("/api/pc/login"), authHeaders(Auth::None), login);
        QCOMPARE(signedIn.json().value("token").toString(), renewed);
        // The header is written by hand because authHeaders(Auth::Valid) still sends the token
        // that has just been refused.
        const HttpOutcome me = sendHttp(*manager, "GET", url("/api/pc/me"), {{"Authorization", "Bearer " + renewed.toUtf8()}});
        QCOMPARE(me.status, 200);
    }

    // An account with its own `user` gets it as it stands.
    void accountsAndProfile()
    {
        const QJsonObject user{{"id", 40}, {"username", "awa"}, {"nom", "Awa"}}; // no autoecole on purpose
        server->addAccount({QStringLiteral("awa"), QStringLiteral("secret"), QStringLiteral("jeton-awa"), user});
        const HttpOutcome me = sendHttp(*manager, "GET", url("/api/pc/me"), {{"Authorization", "Bearer jeton-awa"}});
        QCOMPARE(me.status, 200);
        // The whole object is compared, so a school added by the server to fill the gap would
        // fail.
        QCOMPARE(me.json().value("user").toObject(), user);

        QJsonObject school = fake::FakeContentServer::defaultAutoEcole();
        // The name stays in the object as a JSON null, which is not the same as leaving it out;
        // valueAt() tells the two apart, as Null and Undefined.
        school.insert("nom", QJsonValue::Null);
        server->setAutoEcole(school);
        const HttpOutcome defaultUser = sendHttp(*manager, "GET", url("/api/pc/me"), authHeaders(Auth::Valid));
        QCOMPARE(valueAt(defaultUser.json(), "user/autoecole/nom"), QJsonValue(QJsonValue::Null));
        // The default account and the one added above.
        QCOMPARE(server->accounts().size(), 2);
    }

    // What a test reads back about the requests it caused.
    void recordsRequests()
    {
        const QByteArray login = R"({"username":"eleve","password":"x"})";
        sendHttp(*manager, "POST", url("/api/pc/login"), {{"Content-Type", "application/json"}, {"X-Essai", "oui"}}, login);
        // Nothing was put at this path, yet the request must be recorded like any other.
        sendHttp(*manager, "HEAD", url("/storage/rien.mp4?v=2"));

        const QList<fake::RecordedRequest> requests = server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].path, QStringLiteral("/api/pc/login"));
        QCOMPARE(requests[0].body, login);
        // Looked up in lower case although it was sent as X-Essai: header names do not depend on
        // case. An absent header gives "<absent>", so the failure message says what happened.
        QCOMPARE(requests[0].header("x-essai").value_or("<absent>"), QByteArray("oui"));
        QCOMPARE(requests[0].header("content-type").value_or("<absent>"), QByteArray("application/json"));
        QVERIFY(!requests[0].header("authorization"));
        QCOMPARE(requests[1].method, QByteArray("HEAD"));
        // The query is split off the path, so requests can be counted by path whatever parameters
        // they carry.
        QCOMPARE(requests[1].path, QStringLiteral("/storage/rien.mp4"));
        QCOMPARE(requests[1].query, QStringLiteral("v=2"));
        // "*" matches any method or any path. The HEAD request is not counted as a GET, as the
        // next check shows.
        QCOMPARE(server->requestCount("*", "*"), 2);
        QCOMPARE(server->requestCount("GET", "/storage/rien.mp4"), 0);

        server->clearRequests();
        QCOMPARE(server->requestCount("*", "*"), 0);
    }

    void updateManifest()
    {
        const QString manifestUrl = server->storageUrl(QString::fromLatin1(fake::FakeContentServer::kUpdateManifestPath));
        // Until a manifest is set the file does not exist, as on a server with nothing published.
        QCOMPARE(sendHttp(*manager, "GET", manifestUrl).status, 404);
        const QJsonObject manifest{{"version", "9.9.9"}, {"changelog", "Corrections"}, {"downloadUrl", server->storageUrl("exe/setup.exe")}};
        server->setUpdateManifest(manifest);
        // Sent without a token: the manifest is a storage file and not one of the guarded API
        // routes.
        const HttpOutcome got = sendHttp(*manager, "GET", manifestUrl);
        QCOMPARE(got.status, 200);
        QCOMPARE(got.json(), manifest);
        QVERIFY(got.header("Content-Type").startsWith("application/json"));
        server->removeUpdateManifest();
        QCOMPARE(sendHttp(*manager, "GET", manifestUrl).status, 404);
    }

    // Replacing an answer: status, body, type, headers; for a number of
    // requests or until cleared.
    void scriptedAnswer_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<fake::Script>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");       // expected; empty: the route's own
        QTest::addColumn<QByteArray>("headerName"); // checked when not empty
        QTest::addColumn<QByteArray>("headerValue"); // empty: must be absent

        fake::Script error;
        error.status = 500;
        error.body = "<html>panne</html>";
        error.contentType = "text/html";
        QTest::newRow("error page") << QByteArray("GET") << error << 500 << QByteArray("<html>panne</html>") << QByteArray("Content-Type") << QByteArray("text/html");

        // Fields left unset in a Script leave that part of the normal answer alone: here the
        // status changes while the file's body still comes.
        fake::Script statusOnly;
        statusOnly.status = 403;
        QTest::newRow("status alone keeps the body") << QByteArray("GET") << statusOnly << 403 << QByteArray() << QByteArray() << QByteArray();

        fake::Script extra;
        extra.headers = {{"X-Essai", "1"}};
        QTest::newRow("extra header") << QByteArray("GET") << extra << 200 << QByteArray() << QByteArray("X-Essai") << QByteArray("1");

        fake::Script noDate;
        // An empty value takes the header out of the answer instead of sending it empty.
        noDate.headers = {{"Last-Modified", ""}};
        QTest::newRow("no Last-Modified") << QByteArray("HEAD") << noDate << 200 << QByteArray() << QByteArray("Last-Modified") << QByteArray();

        fake::Script otherDate;
        // Written in lower case and read back as Last-Modified: the scripted value takes the place
        // of the normal one.
        otherDate.headers = {{"last-modified", "Mon, 01 Jan 2024 00:00:00 GMT"}};
        QTest::newRow("another Last-Modified") << QByteArray("HEAD") << otherDate << 200 << QByteArray() << QByteArray("Last-Modified")
                                               << QByteArray("Mon, 01 Jan 2024 00:00:00 GMT");
    }
    void scriptedAnswer()
    {
        QFETCH(QByteArray, method);
        QFETCH(fake::Script, script);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, headerName);
        QFETCH(QByteArray, headerValue);

        const QString path = QStringLiteral("/storage/img/a.png");
        server->setStaticFile(path, "image", "image/png");
        // Good for one request only, so the second request below shows the normal answer coming
        // back.
        script.remaining = 1;
        server->script(method, path, script);

        const HttpOutcome scripted = sendHttp(*manager, method, url(path));
        QCOMPARE(scripted.status, status);
        // An answer to HEAD has no body, so only GET rows can compare one.
        if (method == "GET")
            QCOMPARE(scripted.body, body.isEmpty() ? QByteArray("image") : body);
        if (!headerName.isEmpty())
            QCOMPARE(scripted.header(headerName), headerValue);
        // An absent header and an empty one both read as empty bytes above; only hasHeader() shows
        // that it was really left out.
        if (!headerName.isEmpty() && headerValue.isEmpty())
            QVERIFY(!scripted.hasHeader(headerName));

        // used up: the next request gets the normal answer
        const HttpOutcome normal = sendHttp(*manager, method, url(path));
        QCOMPARE(normal.status, 200);
        // Shows for the Last-Modified rows that the script changed one answer and not the file
        // itself.
        QVERIFY(normal.hasHeader("Last-Modified"));
    }

    // Which requests a script applies to.
    void scriptScope()
    {
        const QString path = QStringLiteral("/api/pc/me");
        // remaining is left at its default, so the script goes on for as long as it is not
        // cleared.
        fake::Script refused;
        refused.status = 401;
        server->script("GET", path, refused); // until cleared

        const auto headers = authHeaders(Auth::Valid);
        QCOMPARE(sendHttp(*manager, "GET", url(path), headers).status, 401);
        QCOMPARE(sendHttp(*manager, "GET", url(path), headers).status, 401);
        QCOMPARE(sendHttp(*manager, "HEAD", url(path), headers).status, 200); // a GET script is not a HEAD one
        QCOMPARE(sendHttp(*manager, "GET", url("/api/pc/subjects/grouped"), headers).status, 200);

        fake::Script twice;
        twice.status = 502;
        // The count is shared by all methods the script matches: the HEAD uses the first, the GET
        // the second, and the third request is answered normally.
        twice.remaining = 2;
        // Without this the lasting 401 script for GET would still be there beside the new one.
        server->clearScripts();
        server->script("*", path, twice);
        QCOMPARE(sendHttp(*manager, "HEAD", url(path), headers).status, 502);
        QCOMPARE(sendHttp(*manager, "GET", url(path), headers).status, 502);
        QCOMPARE(sendHttp(*manager, "GET", url(path), headers).status, 200);
    }

    // Bodies that arrive slowly, without length, or not whole.
    void scriptedDelivery_data()
    {
        QTest::addColumn<fake::Script>("script");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("hasLength");
        // True asks for progress seen before the end; false means that it is not checked, not that
        // it must be missing.
        QTest::addColumn<bool>("partialProgress");

        fake::Script drip;
        // The body is 40000 bytes, so it comes in ten pieces with a pause of 40 ms between them,
        // enough for the client to report progress on the way.
        drip.dripChunkBytes = 4000;
        drip.dripDelayMs = 40;
        QTest::newRow("drip") << drip << true << true << true;

        fake::Script chunked;
        // A chunked answer carries no Content-Length, so the client has no total to measure
        // progress against.
        chunked.chunked = true;
        QTest::newRow("chunked") << chunked << true << false << false;

        fake::Script chunkedDrip = chunked;
        chunkedDrip.dripChunkBytes = 4000;
        chunkedDrip.dripDelayMs = 20;
        QTest::newRow("chunked drip") << chunkedDrip << true << false << false;

        fake::Script cut;
        // The client is told 40000 bytes and gets at most 10000 before the connection closes.
        cut.cutAfterBytes = 10000;
        QTest::newRow("cut") << cut << false << true << false;

        fake::Script cutAtOnce;
        // 0 is a real value here and does not mean "no cut": the headers go out with the full
        // length and the body never starts.
        cutAtOnce.cutAfterBytes = 0;
        QTest::newRow("cut before the body") << cutAtOnce << false << true << false;

        fake::Script cutChunked;
        cutChunked.chunked = true;
        cutChunked.cutAfterBytes = 10000;
        QTest::newRow("cut chunked") << cutChunked << false << false << false;
    }
    void scriptedDelivery()
    {
        QFETCH(fake::Script, script);
        QFETCH(bool, complete);
        QFETCH(bool, hasLength);
        QFETCH(bool, partialProgress);

        const QString path = QStringLiteral("/storage/videos/long.mp4");
        QByteArray bytes(40000, Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);
        server->setStaticFile(path, bytes, "video/mp4");
        // For GET only, so the HEAD at the end of the test gets the normal answer.
        server->script("GET", path, script);

        const HttpOutcome got = sendHttp(*manager, "GET", url(path));
        // Even a cut answer must come to an end for the client and not leave it waiting.
        QVERIFY(got.finished);
        QCOMPARE(got.hasHeader("Content-Length"), hasLength);
        if (hasLength)
            QCOMPARE(got.header("Content-Length"), QByteArray::number(bytes.size()));
        else
            QCOMPARE(got.header("Transfer-Encoding"), QByteArray("chunked"));
        if (complete) {
            QCOMPARE(got.error, QNetworkReply::NoError);
            QCOMPARE(got.body, bytes);
        } else {
            // Only "shorter" is asked: how many bytes reach the client before the close may vary.
            QVERIFY(got.body.size() < bytes.size());
            // With a length announced the client knows the body is short. A
            // chunked body cut between two chunks may end like a complete one
            // for the client (Qt takes the close for the end).
            if (hasLength)
                QVERIFY2(got.error != QNetworkReply::NoError, "a cut body must end in an error");
        }
        if (partialProgress)
            QVERIFY(got.sawPartialProgress);

        // HEAD still says how long the file is
        if (hasLength)
            QCOMPARE(sendHttp(*manager, "HEAD", url(path)).header("Content-Length"), QByteArray::number(bytes.size()));
    }

    // A slow connection for the demo: static files come in pieces, whole.
    void storageRate()
    {
        const QString path = QStringLiteral("/storage/videos/lente.mp4");
        const QByteArray bytes(100000, 'v');
        server->setStaticFile(path, bytes, "video/mp4");
        // At 409600 bytes a second the 100000 bytes take about 244 ms; the lower bound checked
        // below leaves room for timers that fire a little early.
        server->setStorageRate(400 * 1024);
        QElapsedTimer paced;
        paced.start();
        const HttpOutcome slow = sendHttp(*manager, "GET", url(path));
        // Read before anything else is done, so that only the download is measured.
        const qint64 pacedMs = paced.elapsed();
        server->setStorageRate(0);
        QCOMPARE(slow.error, QNetworkReply::NoError);
        QCOMPARE(slow.body, bytes);
        QVERIFY(slow.sawPartialProgress);
        QVERIFY2(pacedMs >= 180, qPrintable(QString::number(pacedMs))); // 6 pauses of 40 ms at least
    }

    // A stalled answer: the request is recorded at once, the answer waits;
    // a client with a time limit gives up; stopping the server ends the wait.
    void stall()
    {
        const QString path = QStringLiteral("/storage/lent.png");
        server->setStaticFile(path, "png", "image/png");
        fake::Script stall;
        // Far longer than the test itself, so no answer can arrive by the delay running out.
        stall.stallMs = 60000;
        server->script("HEAD", path, stall);

        QNetworkRequest request{QUrl(url(path))};
        // Sent directly because sendHttp() waits for the answer, and this one must stay open while
        // the test goes on.
        std::unique_ptr<QNetworkReply> pending(manager->head(request));
        // Keeps the event loop running until the server has the request: it is recorded on
        // arrival, not when the answer leaves.
        QTRY_COMPARE(server->requestCount("HEAD", path), 1);
        QVERIFY(!pending->isFinished());

        // The client gives up after 300 ms. The request still counts on the server, which makes
        // two.
        const HttpOutcome limited = sendHttp(*manager, "HEAD", url(path), {}, {}, 300);
        QVERIFY(limited.finished);
        QVERIFY(limited.error != QNetworkReply::NoError);
        QCOMPARE(server->requestCount("HEAD", path), 2);

        // GET is not scripted
        QCOMPARE(sendHttp(*manager, "GET", url(path)).body, QByteArray("png"));

        server->stop(); // returns although two answers were stalled for a minute
        QVERIFY(!server->isRunning());
        // Stopping closes the connection, so the first request ends too instead of waiting out its
        // minute.
        QTRY_VERIFY(pending->isFinished());
    }

    // TLS with the certificate made at start: refused unless trusted, and
    // refused for a name the certificate does not carry.
    void https_data()
    {
        QTest::addColumn<QByteArray>("names");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("trusted") << QByteArray("IP:127.0.0.1,DNS:localhost") << true << true;
        QTest::newRow("not trusted") << QByteArray("IP:127.0.0.1,DNS:localhost") << false << false;
        QTest::newRow("trusted, other host name") << QByteArray("DNS:ailleurs.example") << true << false;
    }
    void https()
    {
        QFETCH(QByteArray, names);
        QFETCH(bool, trusted);
        QFETCH(bool, accepted);

        fake::FakeContentServer::Options options;
        // A server of its own, apart from the plain HTTP one that init() started.
        options.https = true;
        options.certificateNames = names;
        fake::FakeContentServer tls(options);
        tls.start();
        QVERIFY(tls.baseUrl().startsWith("https://127.0.0.1:"));
        QVERIFY(QFile::exists(tls.certificatePath()));

        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        if (trusted) {
            const auto certificates = QSslCertificate::fromPath(tls.certificatePath());
            // An unreadable file gives an empty list and no error; without this check the
            // handshake would fail later for a less clear reason.
            QCOMPARE(certificates.size(), 1);
            ssl.addCaCertificates(certificates);
        }
        QNetworkAccessManager own; // connections are kept per TLS setting
        // A proxy set on the PC would otherwise come between the client and the local server.
        own.setProxy(QNetworkProxy::NoProxy);
        const HttpOutcome got = sendHttp(own, "GET", tls.apiBase() + "/pc/me", authHeaders(Auth::Valid), {}, 0, ssl);
        QVERIFY(got.finished);
        if (accepted) {
            QCOMPARE(got.error, QNetworkReply::NoError);
            QCOMPARE(got.status, 200);
        } else {
            // An unknown certificate and a wrong name end in the same error, before any HTTP
            // status exists.
            QCOMPARE(got.error, QNetworkReply::SslHandshakeFailedError);
        }
    }

    // Stopped, the address refuses connections; started again on the same
    // port, the same URLs work again with the same content.
    void restartOnTheSamePort()
    {
        server->setStaticFile("a.png", "png");
        const QString file = server->storageUrl("a.png");
        const int port = server->port();
        QVERIFY(port > 0);
        server->stop();
        QVERIFY(!server->isRunning());
        // The port is remembered after the stop, which lets the start below ask for the same one
        // and keeps the URLs already given out valid.
        QCOMPARE(server->port(), port);
        // With nothing listening the connection must be refused at once, and not accepted and left
        // without an answer.
        QCOMPARE(sendHttp(*manager, "GET", file).error, QNetworkReply::ConnectionRefusedError);
        server->start(server->port());
        QVERIFY(server->isRunning());
        QCOMPARE(server->storageUrl("a.png"), file);
        // The files set before the stop are still served: stopping closes the connections and does
        // not empty the server.
        QCOMPARE(sendHttp(*manager, "GET", file).body, QByteArray("png"));

        // a port in use is refused, not shared
        fake::FakeContentServer second;
        // The failure comes as an exception, so a caller cannot go on by mistake with a server
        // that is not listening; the check below shows that it does not count as running either.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, second.start(port));
        QVERIFY(!second.isRunning());
    }
};

QTEST_GUILESS_MAIN(TestFakeServer)
#include "test_fake_server.moc"
