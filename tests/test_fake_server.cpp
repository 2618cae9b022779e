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

#include <algorithm>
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

// An answer read from a raw connection until the server closes it.
struct RawAnswer {
    int status = -1;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;
    bool closed = false; // the server closed the connection

    QByteArray header(const QByteArray &lowerName) const
    {
        for (const auto &h : headers) {
            if (h.first == lowerName)
                return h.second;
        }
        return {};
    }
    bool hasHeader(const QByteArray &lowerName) const
    {
        return std::any_of(headers.cbegin(), headers.cend(), [&](const auto &h) { return h.first == lowerName; });
    }
};

// Sends one request as raw bytes and reads everything until the server
// closes: a body cut short stays visible as it is, nothing is retried.
RawAnswer rawRequest(int port, const QByteArray &method, const QByteArray &path, const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    RawAnswer answer;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return answer;
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto &h : headers)
        request += h.first + ": " + h.second + "\r\n";
    socket.write(request + "\r\n");
    QByteArray received;
    QDeadlineTimer deadline(20000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1000)));
        received += socket.readAll();
    }
    received += socket.readAll();
    answer.closed = socket.state() != QAbstractSocket::ConnectedState;

    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    const QList<QByteArray> lines = received.left(end).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    answer.status = statusLine.size() >= 2 ? statusLine[1].toInt() : -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            answer.headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    answer.body = received.mid(end + 4);
    return answer;
}

// Bytes that differ from one offset to the next, so that a shifted range shows.
QByteArray patterned(qsizetype size, int seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 251 + seed) & 0xff);
    return bytes;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("écriture impossible");
}

// Gives a file another modification time (the change time becomes now).
void setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(when, QFileDevice::FileModificationTime))
        throw std::runtime_error("date de modification impossible à changer");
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

// Which If-Range a request carries.
enum class IfRange { None, CurrentEtag, OtherEtag, WeakEtag, CurrentDate, OtherDate };

Q_DECLARE_METATYPE(Auth)
Q_DECLARE_METATYPE(IfRange)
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

    // Byte ranges of a file, kept in memory or on disk: 206 with exactly the
    // bytes asked for, 416 past the end, the whole file when If-Range names
    // another version or when the server ignores ranges.
    void ranges_data()
    {
        QTest::addColumn<QByteArray>("range"); // empty: no Range header
        QTest::addColumn<IfRange>("ifRange");
        QTest::addColumn<bool>("rangesOn");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("first"); // the bytes expected: [first, last]
        QTest::addColumn<qint64>("last");  // -1 with 416: none
        QTest::addColumn<QByteArray>("contentRange"); // empty: must be absent

        // a file of 10000 bytes
        QTest::newRow("no range") << QByteArray() << IfRange::None << true << 200 << 0LL << 9999LL << QByteArray();
        QTest::newRow("from N") << QByteArray("bytes=1000-") << IfRange::None << true << 206 << 1000LL << 9999LL << QByteArray("bytes 1000-9999/10000");
        QTest::newRow("N to M") << QByteArray("bytes=1000-1999") << IfRange::None << true << 206 << 1000LL << 1999LL << QByteArray("bytes 1000-1999/10000");
        QTest::newRow("one byte") << QByteArray("bytes=5-5") << IfRange::None << true << 206 << 5LL << 5LL << QByteArray("bytes 5-5/10000");
        QTest::newRow("M past the end") << QByteArray("bytes=9000-20000") << IfRange::None << true << 206 << 9000LL << 9999LL << QByteArray("bytes 9000-9999/10000");
        QTest::newRow("last byte") << QByteArray("bytes=9999-") << IfRange::None << true << 206 << 9999LL << 9999LL << QByteArray("bytes 9999-9999/10000");
        QTest::newRow("from 0") << QByteArray("bytes=0-") << IfRange::None << true << 206 << 0LL << 9999LL << QByteArray("bytes 0-9999/10000");
        QTest::newRow("last N bytes") << QByteArray("bytes=-100") << IfRange::None << true << 206 << 9900LL << 9999LL << QByteArray("bytes 9900-9999/10000");
        QTest::newRow("N is the size") << QByteArray("bytes=10000-") << IfRange::None << true << 416 << 0LL << -1LL << QByteArray("bytes */10000");
        QTest::newRow("N past the size") << QByteArray("bytes=20000-30000") << IfRange::None << true << 416 << 0LL << -1LL << QByteArray("bytes */10000");
        QTest::newRow("several ranges: whole") << QByteArray("bytes=0-9,20-29") << IfRange::None << true << 200 << 0LL << 9999LL << QByteArray();

        QTest::newRow("If-Range current ETag") << QByteArray("bytes=1000-") << IfRange::CurrentEtag << true << 206 << 1000LL << 9999LL << QByteArray("bytes 1000-9999/10000");
        QTest::newRow("If-Range other ETag") << QByteArray("bytes=1000-") << IfRange::OtherEtag << true << 200 << 0LL << 9999LL << QByteArray();
        QTest::newRow("If-Range weak ETag") << QByteArray("bytes=1000-") << IfRange::WeakEtag << true << 200 << 0LL << 9999LL << QByteArray();
        QTest::newRow("If-Range current date") << QByteArray("bytes=1000-") << IfRange::CurrentDate << true << 206 << 1000LL << 9999LL << QByteArray("bytes 1000-9999/10000");
        QTest::newRow("If-Range other date") << QByteArray("bytes=1000-") << IfRange::OtherDate << true << 200 << 0LL << 9999LL << QByteArray();
        QTest::newRow("If-Range other ETag, past the end") << QByteArray("bytes=20000-") << IfRange::OtherEtag << true << 200 << 0LL << 9999LL << QByteArray();
        QTest::newRow("If-Range current ETag, past the end") << QByteArray("bytes=20000-") << IfRange::CurrentEtag << true << 416 << 0LL << -1LL << QByteArray("bytes */10000");

        QTest::newRow("ranges off") << QByteArray("bytes=1000-") << IfRange::None << false << 200 << 0LL << 9999LL << QByteArray();
        QTest::newRow("ranges off, If-Range current") << QByteArray("bytes=1000-1999") << IfRange::CurrentEtag << false << 200 << 0LL << 9999LL << QByteArray();
        QTest::newRow("ranges off, past the end") << QByteArray("bytes=20000-") << IfRange::None << false << 200 << 0LL << 9999LL << QByteArray();
    }
    void ranges()
    {
        QFETCH(QByteArray, range);
        QFETCH(IfRange, ifRange);
        QFETCH(bool, rangesOn);
        QFETCH(int, status);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        QFETCH(QByteArray, contentRange);

        const QByteArray bytes = patterned(10000);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeFile(dir.filePath("disque.mp4"), bytes);
        server->setStorageDirectory(dir.path());
        server->setStaticFile("memoire.mp4", bytes, "video/mp4");
        server->setRangesSupported(rangesOn);

        for (const QString &path : {QStringLiteral("memoire.mp4"), QStringLiteral("disque.mp4")}) {
            const QByteArray etag = server->etag(path);
            const QByteArray date = server->lastModified(path);
            QVERIFY2(etag.size() > 2 && etag.startsWith('"') && etag.endsWith('"'), etag.constData());

            QList<QPair<QByteArray, QByteArray>> headers;
            if (!range.isEmpty())
                headers.append({"Range", range});
            switch (ifRange) {
            case IfRange::None: break;
            case IfRange::CurrentEtag: headers.append({"If-Range", etag}); break;
            case IfRange::OtherEtag: headers.append({QByteArray("If-Range"), QByteArray("\"10-0-0000000000000000\"")}); break;
            case IfRange::WeakEtag: headers.append({"If-Range", "W/" + etag}); break;
            case IfRange::CurrentDate: headers.append({"If-Range", date}); break;
            case IfRange::OtherDate: headers.append({QByteArray("If-Range"), QByteArray("Mon, 01 Jan 2024 00:00:00 GMT")}); break;
            }

            const Outcome got = send(*manager, "GET", server->storageUrl(path), headers);
            QVERIFY(got.finished);
            QCOMPARE(got.status, status);
            const QByteArray expected = last < 0 ? QByteArray() : bytes.mid(first, last - first + 1);
            QCOMPARE(got.body.size(), expected.size());
            QVERIFY2(got.body == expected, qPrintable(path));
            QCOMPARE(got.header("Content-Length"), QByteArray::number(expected.size()));
            QCOMPARE(got.hasHeader("Content-Range"), !contentRange.isEmpty());
            QCOMPARE(got.header("Content-Range"), contentRange);
            QCOMPARE(got.header("Accept-Ranges"), rangesOn ? QByteArray("bytes") : QByteArray("none"));
            // the validators come with every answer, partial or not
            QCOMPARE(got.header("ETag"), etag);
            QCOMPARE(got.header("Last-Modified"), date);
        }
    }

    // Only static files serve ranges: the API answers whole, and so does a
    // file answer whose status a script replaces.
    void rangesOnlyForFiles()
    {
        const Outcome me = send(*manager, "GET", url("/api/pc/me"), authHeaders(Auth::Valid) + QList<QPair<QByteArray, QByteArray>>{{"Range", "bytes=5-"}});
        QCOMPARE(me.status, 200);
        QVERIFY(!me.hasHeader("Content-Range"));
        QCOMPARE(me.json().value("success"), QJsonValue(true));

        const Outcome missing = send(*manager, "GET", server->storageUrl("absent.mp4"), {{"Range", "bytes=5-"}});
        QCOMPARE(missing.status, 404);
        QVERIFY(!missing.hasHeader("Content-Range"));
        QVERIFY(missing.body.contains("404"));

        server->setStaticFile("erreur.mp4", patterned(1000), "video/mp4");
        fake::Script failing;
        failing.status = 503;
        failing.body = "indisponible";
        failing.contentType = "application/octet-stream";
        server->script("GET", "/storage/erreur.mp4", failing);
        const Outcome scripted = send(*manager, "GET", server->storageUrl("erreur.mp4"), {{"Range", "bytes=5-"}});
        QCOMPARE(scripted.status, 503);
        QVERIFY(!scripted.hasHeader("Content-Range"));
        QCOMPARE(scripted.body, QByteArray("indisponible"));
    }

    // HEAD carries the validators and Accept-Ranges and ignores Range.
    void headValidators_data()
    {
        QTest::addColumn<bool>("rangesOn");
        QTest::newRow("ranges on") << true;
        QTest::newRow("ranges off") << false;
    }
    void headValidators()
    {
        QFETCH(bool, rangesOn);
        QTemporaryDir dir;
        writeFile(dir.filePath("disque.png"), "disque");
        server->setStorageDirectory(dir.path());
        server->setStaticFile("memoire.png", "memoire");
        server->setRangesSupported(rangesOn);
        for (const QString &path : {QStringLiteral("memoire.png"), QStringLiteral("disque.png")}) {
            const Outcome head = send(*manager, "HEAD", server->storageUrl(path), {{"Range", "bytes=2-"}});
            QCOMPARE(head.status, 200);
            QCOMPARE(head.header("Content-Length"), QByteArray::number(path.startsWith(QLatin1String("memoire")) ? 7 : 6));
            QVERIFY(!head.hasHeader("Content-Range"));
            QCOMPARE(head.header("Accept-Ranges"), rangesOn ? QByteArray("bytes") : QByteArray("none"));
            QCOMPARE(head.header("ETag"), server->etag(path));
            QVERIFY(parseHttpDate(head.header("Last-Modified")).isValid());
            // the same validators on the next request: nothing changed
            QCOMPARE(send(*manager, "HEAD", server->storageUrl(path)).header("ETag"), head.header("ETag"));
        }
        QVERIFY(server->etag("absent.png").isEmpty());
    }

    // The ETag changes with the bytes and with the date, for both kinds of
    // file; a resume with the old one gets the new file whole.
    void etagFollowsChanges()
    {
        const QString memory = QStringLiteral("videos/memoire.mp4");
        const QByteArray v1 = patterned(5000, 1);
        const QByteArray v2 = patterned(5000, 2); // same size, other bytes
        auto allDiffer = [](const QList<QByteArray> &seen) {
            for (int i = 0; i < seen.size(); ++i) {
                for (int j = 0; j < i; ++j) {
                    if (seen[i].isEmpty() || seen[i] == seen[j]) {
                        qWarning("ETag %d = %d : %s", i, j, seen[i].constData());
                        return false;
                    }
                }
            }
            return true;
        };

        server->setStaticFile(memory, v1, "video/mp4");
        QList<QByteArray> inMemory{server->etag(memory)};
        server->setStaticFile(memory, v1, "video/mp4"); // the same bytes, set again: a new date
        inMemory << server->etag(memory);
        server->touchStaticFile(memory);
        inMemory << server->etag(memory);
        server->setStaticFile(memory, v2, "video/mp4");
        inMemory << server->etag(memory);
        QVERIFY(allDiffer(inMemory));

        QTemporaryDir dir;
        const QString file = dir.filePath("disque.mp4");
        writeFile(file, v1);
        server->setStorageDirectory(dir.path());
        QList<QByteArray> onDisk{server->etag("disque.mp4")};
        writeFile(file, v2); // at once, same size: only the bytes differ
        onDisk << server->etag("disque.mp4");
        writeFile(file, v1 + "x");
        onDisk << server->etag("disque.mp4");
        setModified(file, QDateTime::currentDateTimeUtc().addSecs(-3600)); // same bytes, another date
        onDisk << server->etag("disque.mp4");
        QVERIFY(allDiffer(onDisk));
        QCOMPARE(send(*manager, "HEAD", server->storageUrl("disque.mp4")).header("ETag"), onDisk.last());

        // a resume that names the version replaced gets the new one whole
        const Outcome memoryResume = send(*manager, "GET", server->storageUrl(memory), {{"Range", "bytes=2000-"}, {"If-Range", inMemory[2]}});
        QCOMPARE(memoryResume.status, 200);
        QCOMPARE(memoryResume.body, v2);
        const Outcome diskResume = send(*manager, "GET", server->storageUrl("disque.mp4"), {{"Range", "bytes=2000-"}, {"If-Range", onDisk[1]}});
        QCOMPARE(diskResume.status, 200);
        QCOMPARE(diskResume.body, v1 + "x");
    }

    // A file on disk left alone keeps its validators, read once or many times.
    void diskValidatorsStable()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("stable.mp4");
        writeFile(file, patterned(3000));
        setModified(file, QDateTime::currentDateTimeUtc().addSecs(-60));
        server->setStorageDirectory(dir.path());
        const QByteArray etag = server->etag("stable.mp4");
        const QByteArray date = server->lastModified("stable.mp4");
        QTest::qWait(150); // past the moment a fresh file is read again at every request
        for (int i = 0; i < 3; ++i) {
            const Outcome got = send(*manager, "GET", server->storageUrl("stable.mp4"), {{"Range", "bytes=100-"}, {"If-Range", etag}});
            QCOMPARE(got.status, 206);
            QCOMPARE(got.header("ETag"), etag);
            QCOMPARE(got.header("Last-Modified"), date);
        }
    }

    // Scripts on top of a range: pacing and cuts apply to the range's body;
    // a scripted status answers whole; scripted validators are what
    // If-Range is compared with.
    void scriptsOnRanges_data()
    {
        QTest::addColumn<fake::Script>("script");
        QTest::addColumn<QByteArray>("ifRange");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("bodySize"); // bytes received
        QTest::addColumn<bool>("complete");

        fake::Script drip;
        drip.dripChunkBytes = 3000;
        drip.dripDelayMs = 5;
        QTest::newRow("drip") << drip << QByteArray() << 206 << 30000LL << true;
        fake::Script cut;
        cut.cutAfterBytes = 7000;
        QTest::newRow("cut counts the range's bytes") << cut << QByteArray() << 206 << 7000LL << false;
        fake::Script chunked;
        chunked.chunked = true;
        QTest::newRow("chunked") << chunked << QByteArray() << 206 << 30000LL << true;
        fake::Script status;
        status.status = 200;
        QTest::newRow("scripted status: whole") << status << QByteArray() << 200 << 40000LL << true;
        fake::Script otherTag;
        otherTag.headers = {{"ETag", "\"autre\""}};
        QTest::newRow("scripted ETag matched") << otherTag << QByteArray("\"autre\"") << 206 << 30000LL << true;
        fake::Script noTag;
        noTag.headers = {{"ETag", ""}};
        QTest::newRow("ETag removed: the real one no longer matches") << noTag << QByteArray("@etag") << 200 << 40000LL << true;
    }
    void scriptsOnRanges()
    {
        QFETCH(fake::Script, script);
        QFETCH(QByteArray, ifRange);
        QFETCH(int, status);
        QFETCH(qint64, bodySize);
        QFETCH(bool, complete);

        const QString path = QStringLiteral("/storage/videos/range.mp4");
        const QByteArray bytes = patterned(40000);
        server->setStaticFile(path, bytes, "video/mp4");
        if (ifRange == "@etag")
            ifRange = server->etag(path);
        server->script("GET", path, script);
        QList<QPair<QByteArray, QByteArray>> headers{{"Range", "bytes=10000-"}};
        if (!ifRange.isEmpty())
            headers.append({"If-Range", ifRange});

        const RawAnswer got = rawRequest(server->port(), "GET", path.toUtf8(), headers);
        QCOMPARE(got.status, status);
        QVERIFY(got.closed);
        const qint64 announced = status == 206 ? 30000 : 40000;
        if (script.chunked) {
            QCOMPARE(got.header("transfer-encoding"), QByteArray("chunked"));
        } else {
            QCOMPARE(got.header("content-length"), QByteArray::number(announced));
            QCOMPARE(got.body.size(), bodySize);
            QCOMPARE(got.body, bytes.mid(40000 - announced, bodySize));
        }
        QCOMPARE(got.body.size() == announced, complete && !script.chunked);
        QTRY_COMPARE(server->storageBytesSent(), bodySize);
    }

    // A flaky link: every answer under /storage/ stops after so many body
    // bytes, with the full length announced; shorter bodies come whole.
    void cutEvery_data()
    {
        QTest::addColumn<qint64>("cutEvery");
        QTest::addColumn<qint64>("scriptCut"); // -1: no script
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("delivered");

        QTest::newRow("whole file") << 30000LL << -1LL << QByteArray() << 100000LL << 0LL << 30000LL;
        QTest::newRow("range") << 30000LL << -1LL << QByteArray("bytes=30000-") << 70000LL << 30000LL << 30000LL;
        QTest::newRow("range shorter than the cut") << 30000LL << -1LL << QByteArray("bytes=90000-") << 10000LL << 90000LL << 10000LL;
        QTest::newRow("range as long as the cut") << 30000LL << -1LL << QByteArray("bytes=70000-") << 30000LL << 70000LL << 30000LL;
        QTest::newRow("script cut smaller") << 30000LL << 5000LL << QByteArray() << 100000LL << 0LL << 5000LL;
        QTest::newRow("cut every smaller") << 30000LL << 50000LL << QByteArray() << 100000LL << 0LL << 30000LL;
        QTest::newRow("off") << 0LL << -1LL << QByteArray() << 100000LL << 0LL << 100000LL;
    }
    void cutEvery()
    {
        QFETCH(qint64, cutEvery);
        QFETCH(qint64, scriptCut);
        QFETCH(QByteArray, range);
        QFETCH(qint64, announced);
        QFETCH(qint64, first);
        QFETCH(qint64, delivered);

        const QString path = QStringLiteral("/storage/videos/coupee.mp4");
        const QByteArray bytes = patterned(100000);
        server->setStaticFile(path, bytes, "video/mp4");
        server->setCutEvery(cutEvery);
        if (scriptCut >= 0) {
            fake::Script cut;
            cut.cutAfterBytes = scriptCut;
            server->script("GET", path, cut);
        }
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!range.isEmpty())
            headers.append({"Range", range});

        const RawAnswer got = rawRequest(server->port(), "GET", path.toUtf8(), headers);
        QCOMPARE(got.status, range.isEmpty() ? 200 : 206);
        QVERIFY(got.closed);
        QCOMPARE(got.header("content-length"), QByteArray::number(announced));
        QCOMPARE(got.body.size(), delivered);
        QCOMPARE(got.body, bytes.mid(first, delivered));
        QTRY_COMPARE(server->storageBytesSent(), delivered);

        // HEAD and the API send no body counted, and are never cut
        QCOMPARE(rawRequest(server->port(), "HEAD", path.toUtf8()).header("content-length"), QByteArray::number(bytes.size()));
        QCOMPARE(send(*manager, "GET", url("/api/pc/me"), authHeaders(Auth::Valid)).status, 200);
        QCOMPARE(server->storageBytesSent(), delivered);
        server->clearRequests();
        QCOMPARE(server->storageBytesSent(), 0);
    }

    // A client that resumes after every cut gets the file whole, and the
    // server has sent each byte once.
    void resumeAcrossCuts()
    {
        const QString path = QStringLiteral("/storage/videos/longue.mp4");
        const QByteArray bytes = patterned(250000);
        server->setStaticFile(path, bytes, "video/mp4");
        server->setCutEvery(64 * 1024);
        const QByteArray etag = server->etag(path);

        QByteArray received;
        int requests = 0;
        while (received.size() < bytes.size() && requests < 20) {
            QList<QPair<QByteArray, QByteArray>> headers;
            if (!received.isEmpty())
                headers = {{"Range", "bytes=" + QByteArray::number(received.size()) + "-"}, {"If-Range", etag}};
            const RawAnswer got = rawRequest(server->port(), "GET", path.toUtf8(), headers);
            ++requests;
            QCOMPARE(got.status, received.isEmpty() ? 200 : 206);
            QCOMPARE(got.header("etag"), etag);
            received += got.body;
        }
        QCOMPARE(received, bytes);
        QCOMPARE(requests, 4); // 64 Kio, 64 Kio, 64 Kio, the last 53392 bytes
        QTRY_COMPARE(server->storageBytesSent(), qint64(bytes.size()));
        server->resetStorageBytesSent();
        QCOMPARE(server->storageBytesSent(), 0);
        QCOMPARE(server->requestCount("GET", path), 4); // resetting the bytes keeps the requests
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
            return head.status == 200 && head.header("Content-Type") == type && head.hasHeader("Last-Modified")
                   && head.header("ETag").startsWith('"') && head.header("Accept-Ranges") == "bytes";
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

        // A flaky link: every file stops after 0.01 Mio (10486 bytes) and resumes.
        DemoRun flaky;
        QVERIFY2(flaky.start({"--port", "0", "--data-dir", data.path(), "--quiet", "--cut-every", "0.01"}), flaky.output.constData());
        QVERIFY2(flaky.output.contains("Coupure de la connexion : après chaque tranche de 0.01 Mio (10486 octets) d'un fichier"),
                 flaky.output.constData());
        const int flakyPort = QUrl(flaky.base).port();
        const QByteArray videoPath = "/storage/" + special.value("francais").toArray().at(0).toObject().value("video_url").toString().toUtf8();
        QVERIFY(video.size() > 2 * 10486);
        const RawAnswer cut = rawRequest(flakyPort, "GET", videoPath);
        QCOMPARE(cut.status, 200);
        QCOMPARE(cut.header("content-length"), QByteArray::number(video.size()));
        QCOMPARE(cut.body, video.left(10486));
        const RawAnswer resumed = rawRequest(flakyPort, "GET", videoPath,
                                             {{"Range", "bytes=10486-"}, {"If-Range", cut.header("etag")}});
        QCOMPARE(resumed.status, 206);
        QCOMPARE(resumed.header("content-range"), "bytes 10486-" + QByteArray::number(video.size() - 1) + "/" + QByteArray::number(video.size()));
        QCOMPARE(resumed.body, video.mid(10486, 10486));
        QVERIFY2(flaky.stop(), flaky.output.constData());
    }

    // Options the demo server refuses before preparing anything.
    void demoServerRefuses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("cut every 0") << QStringList{"--cut-every", "0"} << QByteArray("coupure invalide : 0 (attendu : un nombre de Mio");
        QTest::newRow("cut every negative") << QStringList{"--cut-every", "-3"} << QByteArray("coupure invalide : -3");
        QTest::newRow("cut every not a number") << QStringList{"--cut-every", "vingt"} << QByteArray("coupure invalide : vingt");
        QTest::newRow("cut every with a comma") << QStringList{"--cut-every", "0,5"} << QByteArray("coupure invalide : 0,5");
        QTest::newRow("cut every too large") << QStringList{"--cut-every", "1e12"} << QByteArray("coupure invalide : 1e12");
        QTest::newRow("cut every too small to be a byte") << QStringList{"--cut-every", "0.0000001"} << QByteArray("coupure invalide : 0.0000001");
        QTest::newRow("debit 0") << QStringList{"--debit", "0"} << QByteArray("débit invalide : 0");
    }
    void demoServerRefuses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        QTemporaryDir data;
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VIRELO_DEMO_SERVER_BINARY), QStringList{"--port", "0", "--data-dir", data.path()} + arguments);
        QVERIFY(process.waitForFinished(30000));
        const QByteArray output = process.readAll();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 2);
        QVERIFY2(output.contains("virelo-demo-server : " + message), output.constData());
        QVERIFY2(QDir(data.path()).isEmpty(), "nothing prepared"); // refused before the content is made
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
