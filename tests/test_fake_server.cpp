// The fake content server itself: that it speaks the content server's
// contract (one request per route, tokens checked, files with HEAD and a
// Last-Modified that follows every change) and that its scripted faults do
// what the other tests rely on.

#include "fake_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace {

// Which bearer header a request carries.
enum class Auth { None, Valid, Unknown };

struct Outcome {
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    bool sawPartialProgress = false; // 0 < received < total at some point

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
    bool hasHeader(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Sends one request and waits for its end.
Outcome send(QNetworkAccessManager &manager, const QByteArray &method, const QString &url,
             const QList<QPair<QByteArray, QByteArray>> &headers = {}, const QByteArray &body = {},
             int transferTimeoutMs = 0, const std::optional<QSslConfiguration> &ssl = std::nullopt)
{
    QNetworkRequest request{QUrl(url)};
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    if (ssl)
        request.setSslConfiguration(*ssl);
    QNetworkReply *reply = nullptr;
    if (method == "HEAD")
        reply = manager.head(request);
    else if (method == "POST")
        reply = manager.post(request, body);
    else
        reply = manager.sendCustomRequest(request, method, body);
    std::unique_ptr<QNetworkReply> owner(reply);

    Outcome outcome;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64 total) {
        if (received > 0 && total > 0 && received < total)
            outcome.sawPartialProgress = true;
    });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    outcome.finished = reply->isFinished() || finished.wait(20000);
    outcome.error = reply->error();
    outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->isOpen())
        outcome.body = reply->readAll();
    outcome.headers = reply->rawHeaderPairs();
    return outcome;
}

QList<QPair<QByteArray, QByteArray>> authHeaders(Auth auth)
{
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
    if (auth == Auth::Valid)
        headers.append({"Authorization", "Bearer " + fake::FakeContentServer::defaultAccount().token.toUtf8()});
    else if (auth == Auth::Unknown)
        headers.append({QByteArray("Authorization"), QByteArray("Bearer jeton-inconnu")});
    return headers;
}

// The JSON value at "a/b/0/c" in an object.
QJsonValue valueAt(const QJsonObject &object, const QString &path)
{
    QJsonValue current = object;
    for (const QString &part : path.split(QLatin1Char('/'))) {
        bool isIndex = false;
        const int index = part.toInt(&isIndex);
        current = isIndex ? current.toArray().at(index) : current.toObject().value(part);
    }
    return current;
}

// The status of a GET sent as raw bytes, the path exactly as given.
int rawStatus(int port, const QByteArray &path)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return -1;
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (!answer.contains("\r\n") && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
    return statusLine.size() >= 2 ? statusLine[1].toInt() : -1;
}

QDateTime parseHttpDate(const QByteArray &text)
{
    QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    date.setTimeSpec(Qt::UTC);
    return date;
}

// The demo server run as a process, until it prints its address.
struct DemoRun {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray output;
    QString base;

    bool start(const QStringList &arguments)
    {
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(VIRELO_DEMO_SERVER_BINARY), arguments);
        if (!process->waitForStarted(10000))
            return false;
        static const QRegularExpression address(QStringLiteral("Adresse du serveur : (http://127\\.0\\.0\\.1:[0-9]+)"));
        QDeadlineTimer deadline(240000); // the first start makes the videos
        while (!deadline.hasExpired() && process->state() == QProcess::Running) {
            process->waitForReadyRead(500);
            output += process->readAll();
            const auto match = address.match(QString::fromUtf8(output));
            if (match.hasMatch() && output.contains("Ctrl+C")) { // the whole banner is out
                base = match.captured(1);
                return true;
            }
        }
        output += process->readAll();
        return false;
    }
    ~DemoRun()
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    // Stops it as the demo script does; true when it ends cleanly.
    bool stop()
    {
        process->terminate();
        const bool ended = process->waitForFinished(20000);
        output += process->readAll();
        return ended && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    }
};

} // namespace

Q_DECLARE_METATYPE(Auth)
Q_DECLARE_METATYPE(fake::Script)

class TestFakeServer : public QObject {
    Q_OBJECT

    std::unique_ptr<fake::FakeContentServer> server;
    std::unique_ptr<QNetworkAccessManager> manager;

    QString url(const QString &path) const { return server->baseUrl() + path; }

private slots:
    void init()
    {
        server = std::make_unique<fake::FakeContentServer>();
        server->start();
        manager = std::make_unique<QNetworkAccessManager>();
        manager->setProxy(QNetworkProxy::NoProxy);

        server->setSpecialSubjects(QStringLiteral("mina"), {{2, QStringLiteral("videos/mina/2.mp4")}});
        server->setSpecialSubjects(QStringLiteral("francais"),
                                   {{1, QStringLiteral("videos/francais/1.mp4")}, {3, QStringLiteral("videos/francais/3.mp4")}});
        server->setStandardSubjects(QStringLiteral("francais"), {{1, server->storageUrl(QStringLiteral("cloud/francais/1.mp4"))}});
        server->setSignCategories({{QStringLiteral("panneaux_de_danger"), {QStringLiteral("panneaux/danger/1.png")}, -1},
                                   {QStringLiteral("interdiction"), {QStringLiteral("panneaux/interdiction/1.png")}, 5}});
    }
    void cleanup()
    {
        manager.reset();
        server.reset();
    }

    // One request per route of the API, with and without a valid token.
    void apiRoutes_data()
    {
        const fake::Account account = fake::FakeContentServer::defaultAccount();
        const QByteArray goodLogin = QJsonDocument(QJsonObject{{"username", account.username}, {"password", account.password}}).toJson(QJsonDocument::Compact);
        const QByteArray badLogin = QJsonDocument(QJsonObject{{"username", account.username}, {"password", "faux"}}).toJson(QJsonDocument::Compact);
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
        QTest::newRow("login not JSON") << QByteArray("POST") << "/api/pc/login" << Auth::None << QByteArray("username=eleve") << 400 << "success" << QJsonValue(false);
        QTest::newRow("me") << QByteArray("GET") << "/api/pc/me" << Auth::Valid << QByteArray() << 200 << "user/autoecole/nom"
                            << fake::FakeContentServer::defaultAutoEcole().value("nom");
        QTest::newRow("me success") << QByteArray("GET") << "/api/pc/me" << Auth::Valid << QByteArray() << 200 << "success" << QJsonValue(true);
        QTest::newRow("special of a language") << QByteArray("GET") << "/api/pc/subjects/lang/francais" << Auth::Valid << QByteArray() << 200
                                               << "subjects/1/video_url" << QJsonValue("videos/francais/3.mp4");
        QTest::newRow("special numbers are integers") << QByteArray("GET") << "/api/pc/subjects/lang/francais" << Auth::Valid << QByteArray() << 200
                                                      << "subjects/1/numero_sujet" << QJsonValue(3);
        QTest::newRow("special of a language never set") << QByteArray("GET") << "/api/pc/subjects/lang/bariba" << Auth::Valid << QByteArray() << 200
                                                         << "subjects" << QJsonValue(QJsonArray());
        QTest::newRow("standard of a language") << QByteArray("GET") << "/api/default-subjects/language/francais" << Auth::Valid << QByteArray() << 200
                                                << "subjects/0/video_cloud_url" << QJsonValue("@storage/cloud/francais/1.mp4");
        QTest::newRow("grouped special") << QByteArray("GET") << "/api/pc/subjects/grouped" << Auth::Valid << QByteArray() << 200
                                         << "subjects/mina/0/numero_sujet" << QJsonValue(2);
        QTest::newRow("grouped standard") << QByteArray("GET") << "/api/default-subjects/grouped-by-language" << Auth::Valid << QByteArray() << 200
                                          << "subjects/francais/0/numero_sujet" << QJsonValue(1);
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
        for (const QString &path : guarded) {
            QTest::addRow("%s without token", qPrintable(path)) << QByteArray("GET") << path << Auth::None << QByteArray() << 401 << "success" << QJsonValue(false);
            QTest::addRow("%s unknown token", qPrintable(path)) << QByteArray("GET") << path << Auth::Unknown << QByteArray() << 401 << "success" << QJsonValue(false);
        }
        QTest::newRow("unknown route") << QByteArray("GET") << "/api/pc/inconnu" << Auth::Valid << QByteArray() << 404 << "success" << QJsonValue(false);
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

        const Outcome got = send(*manager, method, url(path), authHeaders(auth), body);
        QVERIFY(got.finished);
        QCOMPARE(got.status, status);
        QVERIFY2(got.header("Content-Type").startsWith("application/json"), got.header("Content-Type").constData());
        QVERIFY(got.hasHeader("Content-Length"));
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(got.body, &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), got.body.constData());
        if (value.isString() && value.toString().startsWith(QLatin1Char('@')))
            value = value.toString().replace(QStringLiteral("@storage"), server->storageBase());
        if (!member.isEmpty())
            QCOMPARE(valueAt(document.object(), member), value);
        QCOMPARE(server->requestCount(method, path), 1);
    }

    // The grouped lists and the sign categories keep the order the server
    // gives (the program shows them in that order), not the alphabetical one.
    void memberOrderIsKept()
    {
        const auto headers = authHeaders(Auth::Valid);
        const QByteArray grouped = send(*manager, "GET", url("/api/pc/subjects/grouped"), headers).body;
        QVERIFY(grouped.indexOf("\"mina\"") >= 0);
        QVERIFY(grouped.indexOf("\"mina\"") < grouped.indexOf("\"francais\""));

        server->setSignCategories({{QStringLiteral("zz_derniere"), {QStringLiteral("a.png")}, -1},
                                   {QStringLiteral("aa_premiere"), {QStringLiteral("b.png")}, -1}});
        const QByteArray signs = send(*manager, "GET", url("/api/standardpicture"), headers).body;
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
        const Outcome got = send(*manager, "GET", url("/api/standardpicture"), authHeaders(Auth::Valid));
        QCOMPARE(got.status, status);
        QCOMPARE(got.json().value("success"), QJsonValue(false));
        // the rest of the API stays open to the same learner
        QCOMPARE(send(*manager, "GET", url("/api/pc/me"), authHeaders(Auth::Valid)).status, 200);
    }

    // An invalidated token is refused; the account signs in again with a new one.
    void invalidatedToken()
    {
        const fake::Account account = fake::FakeContentServer::defaultAccount();
        const QString renewed = server->invalidateToken(account.token);
        QVERIFY(!renewed.isEmpty() && renewed != account.token);
        QCOMPARE(send(*manager, "GET", url("/api/pc/me"), authHeaders(Auth::Valid)).status, 401);

        const QByteArray login = QJsonDocument(QJsonObject{{"username", account.username}, {"password", account.password}}).toJson();
        const Outcome signedIn = send(*manager, "POST", url("/api/pc/login"), authHeaders(Auth::None), login);
        QCOMPARE(signedIn.json().value("token").toString(), renewed);
        const Outcome me = send(*manager, "GET", url("/api/pc/me"), {{"Authorization", "Bearer " + renewed.toUtf8()}});
        QCOMPARE(me.status, 200);
    }

    // An account with its own `user` gets it as it stands.
    void accountsAndProfile()
    {
        const QJsonObject user{{"id", 40}, {"username", "awa"}, {"nom", "Awa"}}; // no autoecole on purpose
        server->addAccount({QStringLiteral("awa"), QStringLiteral("secret"), QStringLiteral("jeton-awa"), user});
        const Outcome me = send(*manager, "GET", url("/api/pc/me"), {{"Authorization", "Bearer jeton-awa"}});
        QCOMPARE(me.status, 200);
        QCOMPARE(me.json().value("user").toObject(), user);

        QJsonObject school = fake::FakeContentServer::defaultAutoEcole();
        school.insert("nom", QJsonValue::Null);
        server->setAutoEcole(school);
        const Outcome defaultUser = send(*manager, "GET", url("/api/pc/me"), authHeaders(Auth::Valid));
        QCOMPARE(valueAt(defaultUser.json(), "user/autoecole/nom"), QJsonValue(QJsonValue::Null));
        QCOMPARE(server->accounts().size(), 2);
    }

    // What a test reads back about the requests it caused.
    void recordsRequests()
    {
        const QByteArray login = R"({"username":"eleve","password":"x"})";
        send(*manager, "POST", url("/api/pc/login"), {{"Content-Type", "application/json"}, {"X-Essai", "oui"}}, login);
        send(*manager, "HEAD", url("/storage/rien.mp4?v=2"));

        const QList<fake::RecordedRequest> requests = server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].path, QStringLiteral("/api/pc/login"));
        QCOMPARE(requests[0].body, login);
        QCOMPARE(requests[0].header("x-essai").value_or("<absent>"), QByteArray("oui"));
        QCOMPARE(requests[0].header("content-type").value_or("<absent>"), QByteArray("application/json"));
        QVERIFY(!requests[0].header("authorization"));
        QCOMPARE(requests[1].method, QByteArray("HEAD"));
        QCOMPARE(requests[1].path, QStringLiteral("/storage/rien.mp4"));
        QCOMPARE(requests[1].query, QStringLiteral("v=2"));
        QCOMPARE(server->requestCount("*", "*"), 2);
        QCOMPARE(server->requestCount("GET", "/storage/rien.mp4"), 0);

        server->clearRequests();
        QCOMPARE(server->requestCount("*", "*"), 0);
    }

    // HEAD and GET of a file answer its length and a Last-Modified that
    // changes with every change, even several in one second.
    void staticFileLastModified()
    {
        const QString path = QStringLiteral("videos/francais/1.mp4");
        const QByteArray bytes(5000, 'v');
        server->setStaticFile(path, bytes, "video/mp4");

        const Outcome head = send(*manager, "HEAD", server->storageUrl(path));
        QCOMPARE(head.status, 200);
        QVERIFY(head.body.isEmpty());
        QCOMPARE(head.header("Content-Length"), QByteArray::number(bytes.size()));
        const QByteArray first = head.header("Last-Modified");
        QVERIFY2(parseHttpDate(first).isValid(), first.constData());
        QCOMPARE(server->lastModified(path), first);

        const Outcome get = send(*manager, "GET", server->storageUrl(path));
        QCOMPARE(get.body, bytes);
        QCOMPARE(get.header("Content-Type"), QByteArray("video/mp4"));
        QCOMPARE(get.header("Last-Modified"), first);

        QList<QByteArray> seen{first};
        server->setStaticFile(path, bytes, "video/mp4"); // the same bytes again
        seen << send(*manager, "HEAD", server->storageUrl(path)).header("Last-Modified");
        server->touchStaticFile(path);
        seen << send(*manager, "HEAD", server->storageUrl(path)).header("Last-Modified");
        server->removeStaticFile(path);
        QCOMPARE(send(*manager, "HEAD", server->storageUrl(path)).status, 404);
        server->setStaticFile(path, "autre");
        seen << send(*manager, "HEAD", server->storageUrl(path)).header("Last-Modified");
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY2(parseHttpDate(seen[i]) > parseHttpDate(seen[i - 1]), seen[i].constData());

        QVERIFY(server->lastModified(QStringLiteral("absent.png")).isEmpty());
    }

    // Files of a directory: served under /storage/, Last-Modified follows
    // each rewrite; memory files win; nothing outside the directory.
    void storageDirectory()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("panneaux"));
        const QString file = dir.filePath("panneaux/stop.png");
        auto write = [&](const QByteArray &bytes) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        };
        write("premier");
        server->setStorageDirectory(dir.path());

        const Outcome got = send(*manager, "GET", server->storageUrl("panneaux/stop.png"));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, QByteArray("premier"));
        QCOMPARE(got.header("Content-Type"), QByteArray("image/png"));
        const QByteArray first = got.header("Last-Modified");
        QVERIFY(parseHttpDate(first).isValid());
        QCOMPARE(send(*manager, "HEAD", server->storageUrl("panneaux/stop.png")).header("Last-Modified"), first);

        write("second, plus long");
        const QByteArray second = send(*manager, "HEAD", server->storageUrl("panneaux/stop.png")).header("Last-Modified");
        QVERIFY2(parseHttpDate(second) > parseHttpDate(first), second.constData());

        server->setStaticFile("panneaux/stop.png", "en mémoire");
        QCOMPARE(send(*manager, "GET", server->storageUrl("panneaux/stop.png")).body, QByteArray("en mémoire"));

        // the same file reached through "..": refused (sent raw, since a URL
        // class would resolve the dots before sending)
        const QByteArray dirName = QFileInfo(dir.path()).fileName().toUtf8();
        QCOMPARE(rawStatus(server->port(), "/storage/../" + dirName + "/panneaux/stop.png"), 404);
        QCOMPARE(rawStatus(server->port(), "/storage/%2e%2e/" + dirName + "/panneaux/stop.png"), 404);
        QCOMPARE(rawStatus(server->port(), "/storage/panneaux/stop.png"), 200);
        QCOMPARE(send(*manager, "GET", url("/storage/panneaux")).status, 404);
    }

    void updateManifest()
    {
        const QString manifestUrl = server->storageUrl(QString::fromLatin1(fake::FakeContentServer::kUpdateManifestPath));
        QCOMPARE(send(*manager, "GET", manifestUrl).status, 404);
        const QJsonObject manifest{{"version", "9.9.9"}, {"changelog", "Corrections"}, {"downloadUrl", server->storageUrl("exe/setup.exe")}};
        server->setUpdateManifest(manifest);
        const Outcome got = send(*manager, "GET", manifestUrl);
        QCOMPARE(got.status, 200);
        QCOMPARE(got.json(), manifest);
        QVERIFY(got.header("Content-Type").startsWith("application/json"));
        server->removeUpdateManifest();
        QCOMPARE(send(*manager, "GET", manifestUrl).status, 404);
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

        fake::Script statusOnly;
        statusOnly.status = 403;
        QTest::newRow("status alone keeps the body") << QByteArray("GET") << statusOnly << 403 << QByteArray() << QByteArray() << QByteArray();

        fake::Script extra;
        extra.headers = {{"X-Essai", "1"}};
        QTest::newRow("extra header") << QByteArray("GET") << extra << 200 << QByteArray() << QByteArray("X-Essai") << QByteArray("1");

        fake::Script noDate;
        noDate.headers = {{"Last-Modified", ""}};
        QTest::newRow("no Last-Modified") << QByteArray("HEAD") << noDate << 200 << QByteArray() << QByteArray("Last-Modified") << QByteArray();

        fake::Script otherDate;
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
        script.remaining = 1;
        server->script(method, path, script);

        const Outcome scripted = send(*manager, method, url(path));
        QCOMPARE(scripted.status, status);
        if (method == "GET")
            QCOMPARE(scripted.body, body.isEmpty() ? QByteArray("image") : body);
        if (!headerName.isEmpty())
            QCOMPARE(scripted.header(headerName), headerValue);
        if (!headerName.isEmpty() && headerValue.isEmpty())
            QVERIFY(!scripted.hasHeader(headerName));

        // used up: the next request gets the normal answer
        const Outcome normal = send(*manager, method, url(path));
        QCOMPARE(normal.status, 200);
        QVERIFY(normal.hasHeader("Last-Modified"));
    }

    // Which requests a script applies to.
    void scriptScope()
    {
        const QString path = QStringLiteral("/api/pc/me");
        fake::Script refused;
        refused.status = 401;
        server->script("GET", path, refused); // until cleared

        const auto headers = authHeaders(Auth::Valid);
        QCOMPARE(send(*manager, "GET", url(path), headers).status, 401);
        QCOMPARE(send(*manager, "GET", url(path), headers).status, 401);
        QCOMPARE(send(*manager, "HEAD", url(path), headers).status, 200); // a GET script is not a HEAD one
        QCOMPARE(send(*manager, "GET", url("/api/pc/subjects/grouped"), headers).status, 200);

        fake::Script twice;
        twice.status = 502;
        twice.remaining = 2;
        server->clearScripts();
        server->script("*", path, twice);
        QCOMPARE(send(*manager, "HEAD", url(path), headers).status, 502);
        QCOMPARE(send(*manager, "GET", url(path), headers).status, 502);
        QCOMPARE(send(*manager, "GET", url(path), headers).status, 200);
    }

    // Bodies that arrive slowly, without length, or not whole.
    void scriptedDelivery_data()
    {
        QTest::addColumn<fake::Script>("script");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("hasLength");
        QTest::addColumn<bool>("partialProgress");

        fake::Script drip;
        drip.dripChunkBytes = 4000;
        drip.dripDelayMs = 40;
        QTest::newRow("drip") << drip << true << true << true;

        fake::Script chunked;
        chunked.chunked = true;
        QTest::newRow("chunked") << chunked << true << false << false;

        fake::Script chunkedDrip = chunked;
        chunkedDrip.dripChunkBytes = 4000;
        chunkedDrip.dripDelayMs = 20;
        QTest::newRow("chunked drip") << chunkedDrip << true << false << false;

        fake::Script cut;
        cut.cutAfterBytes = 10000;
        QTest::newRow("cut") << cut << false << true << false;

        fake::Script cutAtOnce;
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
        server->script("GET", path, script);

        const Outcome got = send(*manager, "GET", url(path));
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
            QCOMPARE(send(*manager, "HEAD", url(path)).header("Content-Length"), QByteArray::number(bytes.size()));
    }

    // A slow connection for the demo: static files come in pieces, whole.
    void storageRate()
    {
        const QString path = QStringLiteral("/storage/videos/lente.mp4");
        const QByteArray bytes(100000, 'v');
        server->setStaticFile(path, bytes, "video/mp4");
        server->setStorageRate(400 * 1024);
        QElapsedTimer paced;
        paced.start();
        const Outcome slow = send(*manager, "GET", url(path));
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
        stall.stallMs = 60000;
        server->script("HEAD", path, stall);

        QNetworkRequest request{QUrl(url(path))};
        std::unique_ptr<QNetworkReply> pending(manager->head(request));
        QTRY_COMPARE(server->requestCount("HEAD", path), 1);
        QVERIFY(!pending->isFinished());

        const Outcome limited = send(*manager, "HEAD", url(path), {}, {}, 300);
        QVERIFY(limited.finished);
        QVERIFY(limited.error != QNetworkReply::NoError);
        QCOMPARE(server->requestCount("HEAD", path), 2);

        // GET is not scripted
        QCOMPARE(send(*manager, "GET", url(path)).body, QByteArray("png"));

        server->stop(); // returns although two answers were stalled for a minute
        QVERIFY(!server->isRunning());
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
        options.https = true;
        options.certificateNames = names;
        fake::FakeContentServer tls(options);
        tls.start();
        QVERIFY(tls.baseUrl().startsWith("https://127.0.0.1:"));
        QVERIFY(QFile::exists(tls.certificatePath()));

        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        if (trusted) {
            const auto certificates = QSslCertificate::fromPath(tls.certificatePath());
            QCOMPARE(certificates.size(), 1);
            ssl.addCaCertificates(certificates);
        }
        QNetworkAccessManager own; // connections are kept per TLS setting
        own.setProxy(QNetworkProxy::NoProxy);
        const Outcome got = send(own, "GET", tls.apiBase() + "/pc/me", authHeaders(Auth::Valid), {}, 0, ssl);
        QVERIFY(got.finished);
        if (accepted) {
            QCOMPARE(got.error, QNetworkReply::NoError);
            QCOMPARE(got.status, 200);
        } else {
            QCOMPARE(got.error, QNetworkReply::SslHandshakeFailedError);
        }
    }

    // The demo server: content generated on first start, every listed file
    // served, the demo account; reused on the next start with other options.
    void demoServer()
    {
        QTemporaryDir data;
        DemoRun first;
        QVERIFY2(first.start({"--port", "0", "--data-dir", data.path(), "--quiet"}), first.output.constData());
        QVERIFY(first.output.contains("Compte de démonstration : demo / demo1234"));
        QVERIFY(first.output.contains("vidéo(s) à produire"));

        auto login = [&](const QString &base, const QString &user, const QString &password) {
            const QByteArray body = QJsonDocument(QJsonObject{{"username", user}, {"password", password}}).toJson();
            return send(*manager, "POST", base + "/api/pc/login", authHeaders(Auth::None), body);
        };
        const Outcome signedIn = login(first.base, "demo", "demo1234");
        QCOMPARE(signedIn.status, 200);
        const QByteArray token = signedIn.json().value("token").toString().toUtf8();
        QVERIFY(!token.isEmpty());
        const QList<QPair<QByteArray, QByteArray>> bearer{{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
        auto api = [&](const QString &path) { return send(*manager, "GET", first.base + "/api" + path, bearer).json(); };
        // every file the API names is there, with its type
        auto served = [&](const QString &fileUrl, const QByteArray &type) {
            const Outcome head = send(*manager, "HEAD", fileUrl);
            return head.status == 200 && head.header("Content-Type") == type && head.hasHeader("Last-Modified");
        };

        const QJsonObject school = api("/pc/me").value("user").toObject().value("autoecole").toObject();
        for (const char *field : {"nom", "logo", "contacts", "localisation"})
            QVERIFY2(!school.value(field).toString().isEmpty(), field);
        QVERIFY(served(first.base + "/storage/" + school.value("logo").toString(), "image/png"));

        const QJsonObject special = api("/pc/subjects/grouped").value("subjects").toObject();
        const QJsonObject standard = api("/default-subjects/grouped-by-language").value("subjects").toObject();
        QCOMPARE(standard.keys(), (QStringList{"dendi", "fongbe", "francais", "mina"}));
        QVERIFY(special.contains("francais") && special.contains("fongbe") && special.contains("mina"));
        for (const bool isStandard : {false, true}) {
            const QJsonObject grouped = isStandard ? standard : special;
            for (const QString &language : grouped.keys()) {
                const QJsonArray subjects = grouped.value(language).toArray();
                QVERIFY2(!subjects.isEmpty(), qPrintable(language));
                for (const QJsonValue &subject : subjects) {
                    const QJsonObject o = subject.toObject();
                    const QString link = isStandard ? o.value("video_cloud_url").toString()
                                                    : first.base + "/storage/" + o.value("video_url").toString();
                    if (isStandard)
                        QVERIFY2(link.startsWith(first.base + "/storage/"), qPrintable(link)); // absolute, same server
                    QVERIFY2(served(link, "video/mp4"), qPrintable(link));
                }
            }
        }
        QCOMPARE(api("/pc/subjects/lang/francais").value("subjects").toArray().size(), special.value("francais").toArray().size());
        const QByteArray video = send(*manager, "GET", first.base + "/storage/" + special.value("francais").toArray().at(0).toObject().value("video_url").toString()).body;
        QCOMPARE(video.mid(4, 4), QByteArray("ftyp")); // an MP4 file
        QVERIFY(video.size() < 200 * 1024);

        const QJsonObject categories = api("/standardpicture").value("data").toObject();
        QVERIFY(categories.size() >= 3 && categories.size() <= 4);
        int signs = 0;
        bool paged = false;
        for (const QString &key : categories.keys()) {
            const QJsonArray images = categories.value(key).toObject().value("images").toArray();
            QCOMPARE(categories.value(key).toObject().value("count").toInt(), int(images.size()));
            paged = paged || images.size() > 15;
            for (const QJsonValue &image : images) {
                QVERIFY2(served(first.base + "/storage/" + image.toString(), "image/png"), qPrintable(image.toString()));
                ++signs;
            }
        }
        QVERIFY(paged);
        QVERIFY2(signs >= 24 && signs <= 60, qPrintable(QString::number(signs)));

        const QJsonObject manifest = send(*manager, "GET", first.base + "/storage/exe/update_manifest.json").json();
        QCOMPARE(manifest.value("version").toString(), QStringLiteral(VIRELO_DEMO_PROGRAM_VERSION));
        QVERIFY2(first.stop(), first.output.constData());
        QVERIFY(first.output.contains("Arrêt du serveur de démonstration."));

        // Second start: nothing generated again; other account; an update.
        DemoRun second;
        QVERIFY2(second.start({"--port", "0", "--data-dir", data.path(), "--quiet", "--user", "awa:secret", "--offer-update", "9.9.9"}),
                 second.output.constData());
        QVERIFY2(!second.output.contains("à produire") && !second.output.contains("dessinée"), second.output.constData());
        QCOMPARE(login(second.base, "demo", "demo1234").status, 401);
        QCOMPARE(login(second.base, "awa", "secret").status, 200);
        const QJsonObject offer = send(*manager, "GET", second.base + "/storage/exe/update_manifest.json").json();
        QCOMPARE(offer.value("version").toString(), QStringLiteral("9.9.9"));
        QCOMPARE(offer.value("mandatory"), QJsonValue(false));
        QVERIFY(!offer.value("changelog").toString().isEmpty());
        QCOMPARE(send(*manager, "GET", offer.value("downloadUrl").toString()).status, 200);
        QVERIFY2(second.stop(), second.output.constData());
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
        QCOMPARE(server->port(), port);
        QCOMPARE(send(*manager, "GET", file).error, QNetworkReply::ConnectionRefusedError);
        server->start(server->port());
        QVERIFY(server->isRunning());
        QCOMPARE(server->storageUrl("a.png"), file);
        QCOMPARE(send(*manager, "GET", file).body, QByteArray("png"));

        // a port in use is refused, not shared
        fake::FakeContentServer second;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, second.start(port));
        QVERIFY(!second.isRunning());
    }
};

QTEST_GUILESS_MAIN(TestFakeServer)
#include "test_fake_server.moc"
