// The HTTP client against a real loopback server: verbs, limits, streaming,
// charsets, and what it refuses to talk to.

#include "fake_server.h"
#include "platform/app_error.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"
#include "platform/shared_answers.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using testing::runTask;

namespace {

// Two asks of the same URL: started together (the second while the first is
// under way), or one after the other with `between` run in the middle.
QCoro::Task<QList<HttpResponse>> askTwice(SharedAnswers &shared, QUrl url, HttpHeaders first, HttpHeaders second, bool together,
                                 std::function<void()> between)
{
    // The URL and headers are taken by value, so they live in the coroutine's frame across
    // suspensions. The SharedAnswers is only referenced and must outlive the task.
    QList<HttpResponse> answers;
    if (together) {
        // A QCoro task starts running as soon as it is created, so both asks are under way before
        // the first co_await. Awaiting the first before creating the second would turn this into
        // the sequential case.
        auto a = shared.get(url, first);
        auto b = shared.get(url, second);
        const HttpResponse answerA = co_await std::move(a);
        const HttpResponse answerB = co_await std::move(b);
        answers << answerA << answerB;
        co_return answers;
    }
    const HttpResponse answerA = co_await shared.get(url, first);
    // Runs only after the first answer is complete, so it can let the window pass or forget the
    // answer before the second ask.
    between();
    const HttpResponse answerB = co_await shared.get(url, second);
    answers << answerA << answerB;
    co_return answers;
}

} // namespace

// The server and the client are shared by all tests. Scripts and recorded requests are cleared
// before each test and data row, but static files stay, so tests set the files they depend on.
class TestHttpClient : public QObject {
    Q_OBJECT
    fake::FakeContentServer server;
    HttpClient http;

private slots:
    void initTestCase() { server.start(); }
    void init()
    {
        server.clearScripts();
        // Tests count requests or take the first one recorded, so leftovers from an earlier row
        // would falsify them.
        server.clearRequests();
    }

    void verbsStatusesAndHeaders()
    {
        const QByteArray bytes = testing::randomBytes(10000, 3);
        server.setStaticFile(QStringLiteral("a.bin"), bytes);
        const QUrl url(server.storageUrl(QStringLiteral("a.bin")));

        auto get = runTask(http.get(url, {{"X-Essai", "1"}}));
        QVERIFY2(get.ok(), qPrintable(get.errorText));
        QCOMPARE(get.value->status, 200);
        QCOMPARE(get.value->body, bytes);
        QCOMPARE(get.value->contentLength, qint64(bytes.size()));
        // The header was sent as "X-Essai" and is looked up in lower case.
        QCOMPARE(server.requests().last().header("x-essai").value_or(QByteArray()), QByteArray("1"));

        auto head = runTask(http.head(url, {}, 2000));
        QVERIFY(head.ok());
        // A HEAD answer carries the headers only, although the file itself has 10000 bytes.
        QCOMPARE(head.value->body, QByteArray());
        QVERIFY(head.value->header("last-modified").has_value()); // any case
        QCOMPARE(head.value->header("LAST-MODIFIED"), head.value->header("Last-Modified"));

        // An HTTP error is an answer, with its body.
        server.script("GET", QStringLiteral("/api/x"), {.status = 503, .body = "{\"success\":false}"});
        auto unavailable = runTask(http.get(QUrl(server.apiBase() + QStringLiteral("/x"))));
        // ok() says the exchange was completed, not that the status is a success. Callers have to
        // look at the status themselves, as a 503 passes here.
        QVERIFY(unavailable.ok());
        QCOMPARE(unavailable.value->status, 503);
        QCOMPARE(unavailable.value->body, QByteArray("{\"success\":false}"));

        auto post = runTask(http.post(QUrl(server.apiBase() + QStringLiteral("/pc/login")),
                                      R"({"username":"x","password":"y"})", {{"Content-Type", "application/json"}}));
        QVERIFY(post.ok());
        // Either status will do: the point is that the body reached the server byte for byte,
        // checked next.
        QVERIFY(post.value->status == 401 || post.value->status == 200);
        QCOMPARE(server.requests().last().body, QByteArray(R"({"username":"x","password":"y"})"));
    }

    // What asks the server again and what is served the answer of a moment ago.
    void sharedAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("together");
        QTest::addColumn<QString>("between"); // "", "wait" (past the window), "forget"
        QTest::addColumn<bool>("otherLearner");
        QTest::addColumn<int>("requests");
        // The last column counts the requests that reach the server. One means that the second ask
        // was served from the first, either while it was under way or within the window.
        QTest::newRow("asked together") << 200 << true << QString() << false << 1;
        QTest::newRow("asked again at once") << 200 << false << QString() << false << 1;
        QTest::newRow("asked again after the window") << 200 << false << QStringLiteral("wait") << false << 2;
        QTest::newRow("forgotten in between") << 200 << false << QStringLiteral("forget") << false << 2;
        // Both asks run together for the same URL but carry different Authorization headers. They
        // must not share an answer, or one learner would be given another's data.
        QTest::newRow("another learner") << 200 << true << QString() << true << 2;
        // Two askers waiting on the same exchange share even its error, but once it is over the
        // error is dropped and the next ask goes to the server. The next row checks that second
        // half.
        QTest::newRow("an error, asked together") << 503 << true << QString() << false << 1;
        QTest::newRow("an error is not kept") << 503 << false << QString() << false << 2;
    }
    void sharedAnswers()
    {
        QFETCH(int, status);
        QFETCH(bool, together);
        QFETCH(QString, between);
        QFETCH(bool, otherLearner);
        QFETCH(int, requests);
        // Each row gets its own path from its name: "asked together" becomes
        // /api/liste-asked-together. Its count therefore covers only its own requests.
        const QString path = QStringLiteral("/api/liste-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        server.script("GET", path, {.status = status, .body = "{\"success\":true}", .contentType = "application/json"});
        // Answers are kept for 300 ms. The "wait" row pauses for 400 ms, which takes its second
        // ask past that window.
        SharedAnswers shared(http, 300);
        const HttpHeaders learner{{"Authorization", "Bearer a"}};
        const HttpHeaders other{{"Authorization", "Bearer b"}};
        auto outcome = runTask(askTwice(shared, QUrl(server.baseUrl() + path), learner, otherLearner ? other : learner,
                                        together, [&] {
                                            if (between == QLatin1String("wait"))
                                                QTest::qWait(400);
                                            else if (between == QLatin1String("forget"))
                                                shared.forget();
                                        }));
        QVERIFY2(outcome.ok(), qPrintable(outcome.errorText));
        // Every asker gets the whole answer, the last one too.
        for (const HttpResponse &answer : *outcome.value) {
            QCOMPARE(answer.status, status);
            QCOMPARE(answer.body, QByteArray("{\"success\":true}"));
        }
        QCOMPARE(server.requestCount("GET", path), requests);
    }

    void streamedBodiesArriveInPieces()
    {
        // 2 MiB plus 5 bytes is not a multiple of the 256 KiB chunk: eight full chunks leave 5
        // bytes over, so a lost tail would show.
        const QByteArray bytes = testing::randomBytes(2 * 1024 * 1024 + 5, 4);
        server.setStaticFile(QStringLiteral("big.bin"), bytes);
        server.script("GET", QStringLiteral("/storage/big.bin"), {.dripChunkBytes = 256 * 1024, .dripDelayMs = 10});
        QByteArray received;
        int pieces = 0;
        auto outcome = runTask(http.getStreamed(QUrl(server.storageUrl(QStringLiteral("big.bin"))), {},
                                                [&](const QByteArray &chunk, const HttpResponse &head) {
                                                    // Relies on the handler receiving the response head
                                                    // along with each piece; a negative length would
                                                    // mean that it was still unknown.
                                                    QCOMPARE_GE(head.contentLength, 0); // known before the first piece
                                                    received += chunk;
                                                    ++pieces;
                                                }));
        QVERIFY2(outcome.ok(), qPrintable(outcome.errorText));
        QCOMPARE(received.size(), bytes.size());
        QVERIFY(received == bytes);
        // The exact number of pieces depends on how the network delivers them, so the test asks
        // only for more than one.
        QVERIFY(pieces > 1);
        // Streamed bytes go to the handler alone. Keeping them in the response as well would hold
        // a large file in memory.
        QVERIFY(outcome.value->body.isEmpty());

        // A handler that throws ends the exchange with its own error.
        auto refused = runTask(http.getStreamed(QUrl(server.storageUrl(QStringLiteral("big.bin"))), {},
                                                [](const QByteArray &, const HttpResponse &) { throw AppError(QStringLiteral("disque plein")); }));
        // The handler's own message comes through behind the "Exception: " prefix, not replaced by
        // a network error text.
        QCOMPARE(refused.errorText, QStringLiteral("Exception: disque plein"));
    }

    // A cancellation fired once the exchange has ended (its reply not yet
    // deleted) reaches nothing of it: the sanitizer build catches the use of
    // a finished frame.
    void cancellingAfterTheEndTouchesNothing()
    {
        server.setStaticFile(QStringLiteral("petit.bin"), testing::randomBytes(1000, 8));
        // The outcome depends on timing between the end of the exchange and the deletion of its
        // reply, so it is tried twenty times.
        for (int round = 0; round < 20; ++round) {
            auto cancel = std::make_shared<Cancellation>();
            StreamLimits limits;
            limits.cancel = cancel;
            bool done = false;
            // The lambda stays in a named variable because its coroutine reaches the captures
            // through it, even after a suspension. Calling a temporary lambda would leave them
            // dangling.
            auto exchange = [&]() -> QCoro::Task<void> {
                co_await http.getStreamed(QUrl(server.storageUrl(QStringLiteral("petit.bin"))), {},
                                          [](const QByteArray &, const HttpResponse &) {}, limits);
                done = true;
                // Fired in the very step that resumes after the exchange, before control goes back
                // to the event loop.
                cancel->cancel(); // the reply is still there, its frame is not
            };
            // The coroutine starts here at once. The task is kept until the end of the round,
            // while the loop below drives it to completion.
            auto task = exchange();
            QVERIFY(testing::spinUntil([&] { return done; }, 10000));
            // Lets events already queued be handled while this round's locals still exist.
            QCoreApplication::processEvents();
        }
    }

    // Every failed exchange is a NetworkError whose text is French; the
    // library's own words go to the log only.
    void failuresAreNetworkErrors_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("connectivity");
        QTest::addColumn<QString>("message"); // what the learner may read
        QTest::addColumn<QString>("logged");  // what the log keeps
        // A "|" separates alternative messages: depending on how the cut is noticed, either text
        // is accepted. Each is compared as a beginning, not as the whole message.
        QTest::newRow("cut body") << "cut" << true << "La connexion avec le serveur a été coupée.|Réponse incomplète du serveur" << "/storage/f.bin";
        QTest::newRow("stalled beyond the limit") << "stall" << true << "Le serveur ne répond pas (délai dépassé)." << "Délai dépassé (0.5 s)";
        QTest::newRow("silent beyond the idle limit") << "idle" << true << "Le serveur ne répond pas (délai dépassé)." << "Délai dépassé";
        QTest::newRow("silent API server, default limit") << "silent" << true << "Le serveur ne répond pas (délai dépassé)." << "Délai dépassé";
        QTest::newRow("trickle below the minimum rate") << "trickle" << true << "Téléchargement bloqué" << "Téléchargement bloqué";
        // An answer that is too long is not a connectivity failure: the server was reached and did
        // answer. The certificate row is false as well, while timeouts, cuts and refusals are
        // true.
        QTest::newRow("endless API answer") << "endless-api" << false << "Réponse trop longue du serveur" << "Réponse trop longue";
        QTest::newRow("endless media body") << "endless-media" << false << "Réponse trop longue du serveur" << "Réponse trop longue";
        QTest::newRow("nobody listening") << "refused" << true << "Le serveur a refusé la connexion." << "Connection refused";
        QTest::newRow("self-signed certificate") << "tls" << false
                                                 << "Connexion sécurisée impossible : le certificat du serveur n'est pas valide."
                                                 << "SSL handshake failed";
    }
    void failuresAreNetworkErrors()
    {
        QFETCH(QString, kind);
        QFETCH(bool, connectivity);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        server.setStaticFile(QStringLiteral("f.bin"), testing::randomBytes(50000, 5));
        QUrl url(server.storageUrl(QStringLiteral("f.bin")));
        const auto ignore = [](const QByteArray &, const HttpResponse &) {};
        // Declared outside the branches so that the HTTPS server lives until the checks are done;
        // it is created only for the "tls" row.
        std::unique_ptr<fake::FakeContentServer> tls;
        testing::TaskOutcome<HttpResponse> outcome;
        // Has to exist before the request is made, or the line that the last check looks for would
        // be missed.
        testing::LogCapture log;
        if (kind == QLatin1String("cut")) {
            // The connection is dropped after 1000 of the file's 50000 bytes, so the body ends
            // short of its announced length.
            server.script("GET", QStringLiteral("/storage/f.bin"), {.cutAfterBytes = 1000});
            outcome = runTask(http.get(url));
        } else if (kind == QLatin1String("stall")) {
            server.script("GET", QStringLiteral("/storage/f.bin"), {.stallMs = 3000});
            // The limit of 500 ms runs out well before the 3000 ms stall, and the log must then
            // show it as "0.5 s".
            outcome = runTask(http.get(url, {}, 500));
        } else if (kind == QLatin1String("idle")) {
            // Data does start to arrive, 1000 bytes at a time, but each pause of 2000 ms exceeds
            // the idle limit of 500 ms.
            server.script("GET", QStringLiteral("/storage/f.bin"), {.dripChunkBytes = 1000, .dripDelayMs = 2000});
            outcome = runTask(http.getStreamed(url, {}, ignore, 500));
        } else if (kind == QLatin1String("silent")) {
            // A server that accepts and never answers: no call waits forever.
            server.script("POST", QStringLiteral("/api/pc/login"), {.stallMs = 4000});
            // A client of its own, so the shorter default does not leak into the shared one. The
            // call passes no limit, so the default of 600 ms has to end it before the 4000 ms
            // stall does.
            HttpClient client;
            client.setIdleTimeoutMs(600);
            outcome = runTask(client.post(QUrl(server.apiBase() + QStringLiteral("/pc/login")), "{}"));
        } else if (kind == QLatin1String("trickle")) {
            // Alive, but far too slow to ever bring the file: stalled.
            server.script("GET", QStringLiteral("/storage/f.bin"), {.dripChunkBytes = 10, .dripDelayMs = 100});
            // 10 bytes every 100 ms make about 80 bytes per 800 ms window, far below the 1024
            // required. The gaps are well under the idle limit of 5000 ms, so only the minimum
            // rate can stop this transfer.
            StreamLimits limits{.idleTimeoutMs = 5000, .minBytesPerWindow = 1024, .windowMs = 800};
            outcome = runTask(http.getStreamed(url, {}, ignore, limits));
        } else if (kind == QLatin1String("endless-api")) {
            // One KiB more than the client keeps in memory. The size comes from the client's own
            // constant, so the row follows if that limit changes.
            server.setStaticFile(QStringLiteral("big.json"), QByteArray(HttpClient::maxKeptBodyBytes + 1024, ' '));
            outcome = runTask(http.get(QUrl(server.storageUrl(QStringLiteral("big.json")))));
        } else if (kind == QLatin1String("endless-media")) {
            // A chunked answer announces no length, so the limit has to be enforced by counting
            // bytes as they arrive: 50000 are on offer and 20000 allowed.
            server.script("GET", QStringLiteral("/storage/f.bin"), {.chunked = true});
            StreamLimits limits{.maxBytes = 20000};
            outcome = runTask(http.getStreamed(url, {}, ignore, limits));
        } else if (kind == QLatin1String("refused")) {
            // Relies on nothing listening on port 1 of this machine, which makes the system refuse
            // the connection at once.
            url.setPort(1);
            outcome = runTask(http.get(url));
        } else {
            tls = std::make_unique<fake::FakeContentServer>(fake::FakeContentServer::Options{.https = true});
            tls->start();
            tls->setStaticFile(QStringLiteral("f.bin"), "x");
            outcome = runTask(http.get(QUrl(tls->storageUrl(QStringLiteral("f.bin")))));
        }
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error);
        try {
            // Rethrowing the stored exception is the way to examine its type. Anything other than
            // a NetworkError ends in the last handler and fails the row.
            std::rethrow_exception(outcome.error);
        } catch (const NetworkError &e) {
            QCOMPARE(e.isConnectivityFailure(), connectivity);
            if (kind == QLatin1String("tls"))
                QCOMPARE(e.code(), QNetworkReply::SslHandshakeFailedError);
            const QStringList expected = message.split(QLatin1Char('|'));
            QVERIFY2(std::any_of(expected.cbegin(), expected.cend(), [&](const QString &m) { return e.message().startsWith(m); }),
                     qPrintable(e.message()));
        } catch (...) {
            QFAIL(qPrintable(outcome.errorText));
        }
        // The learner's text and the log line are checked separately: the technical wording, such
        // as "Connection refused", belongs in the log.
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
    }

    // Redirects: each hop passes the same rule as the first address, and a
    // bearer token never reaches another server.
    void redirectsAreCheckedAndKeepTheTokenHome_data()
    {
        QTest::addColumn<QString>("target"); // where the redirect points
        QTest::addColumn<bool>("followed");
        QTest::addColumn<bool>("tokenArrives");
        QTest::newRow("same server") << "same" << true << true;
        QTest::newRow("another server on this machine") << "other" << true << false;
        QTest::newRow("http to another machine") << "http-remote" << false << false;
        QTest::newRow("a file on this machine") << "file" << false << false;
        // Here a.bin redirects to itself, so the client must give up by itself. The token does
        // arrive again, because every hop stays on the server it was meant for.
        QTest::newRow("endless loop on the same server") << "loop" << false << true;
    }
    void redirectsAreCheckedAndKeepTheTokenHome()
    {
        QFETCH(QString, target);
        QFETCH(bool, followed);
        QFETCH(bool, tokenArrives);
        // A second server on the same machine differs by its port, and that alone must be enough
        // to withhold the token.
        fake::FakeContentServer other;
        other.start();
        // The same file name with different contents on each server shows which one really
        // answered.
        other.setStaticFile(QStringLiteral("b.bin"), "autre");
        server.setStaticFile(QStringLiteral("b.bin"), "meme");

        QByteArray location;
        if (target == QLatin1String("same"))
            location = "/storage/b.bin";
        else if (target == QLatin1String("other"))
            location = other.storageUrl(QStringLiteral("b.bin")).toUtf8();
        else if (target == QLatin1String("http-remote"))
            location = "http://contenu.exemple.bj/storage/b.bin";
        else if (target == QLatin1String("file"))
            location = "file:///etc/passwd";
        else
            location = "/storage/a.bin";
        server.script("GET", QStringLiteral("/storage/a.bin"), {.status = 302, .body = "", .headers = {{"Location", location}}});

        const HttpHeaders headers{{"Authorization", "Bearer jeton-secret"}};
        auto outcome = runTask(http.get(QUrl(server.storageUrl(QStringLiteral("a.bin"))), headers));
        QCOMPARE(outcome.ok(), followed);
        if (followed) {
            QCOMPARE(outcome.value->status, 200);
            QCOMPARE(outcome.value->body, target == QLatin1String("same") ? QByteArray("meme") : QByteArray("autre"));
        } else {
            // The learner may see this text, so it must not contain the library's English wording
            // about redirects.
            QVERIFY2(!outcome.errorText.contains(QStringLiteral("Redirect")), qPrintable(outcome.errorText));
        }
        // The main server's requests come first in the joined list, so the one removed next is the
        // original request for a.bin. In the rows refused at the first hop nothing remains, and no
        // token is seen.
        QList<fake::RecordedRequest> arrived = server.requests() + other.requests();
        arrived.removeFirst(); // the first request, which did carry it
        const bool sawToken = std::any_of(arrived.cbegin(), arrived.cend(), [](const fake::RecordedRequest &r) {
            return r.header("authorization").has_value();
        });
        QCOMPARE(sawToken, tokenArrives);
    }

    void plainHttpOnlyToThisMachine_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https anywhere") << "https://contenu.exemple.bj/a" << true;
        QTest::newRow("http loopback") << "http://127.0.0.1:8080/a" << true;
        QTest::newRow("http localhost") << "http://localhost/a" << true;
        QTest::newRow("http elsewhere") << "http://contenu.exemple.bj/a" << false;
        QTest::newRow("http LAN") << "http://10.0.0.2/a" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("ftp") << "ftp://exemple.bj/a" << false;
    }
    void plainHttpOnlyToThisMachine()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        bool passed = true;
        try {
            // Checks the address alone and opens no connection, so the hosts in the rows need not
            // exist. It returns normally when the address is allowed and throws otherwise.
            HttpClient::checkAllowed(QUrl(url));
        } catch (const AppError &e) {
            passed = false;
            QVERIFY(e.message().startsWith(QStringLiteral("Adresse refusée")));
        }
        QCOMPARE(passed, allowed);
    }

    void jsonBodiesFollowTheirCharset_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("UTF-8 by default") << QByteArray("{\"nom\":\"Auto-école Étoile\"}") << QByteArray("application/json");
        // The three bytes EF BB BF are the UTF-8 byte order mark. They must be dropped before
        // parsing, since JSON text cannot begin with them.
        QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF{\"nom\":\"Auto-école Étoile\"}") << QByteArray("application/json; charset=utf-8");
        // In Latin-1 the accented letters are single bytes, é being E9, which are not valid UTF-8
        // in this text. The name comes out right only if the declared charset is followed.
        QTest::newRow("Latin-1") << QString::fromUtf8("{\"nom\":\"Auto-école Étoile\"}").toLatin1()
                                 << QByteArray("application/json; charset=ISO-8859-1");
        // The same bytes, with the charset in quotes and in lower case: both spellings are legal
        // in a Content-Type header.
        QTest::newRow("quoted charset") << QString::fromUtf8("{\"nom\":\"Auto-école Étoile\"}").toLatin1()
                                        << QByteArray("application/json; charset=\"iso-8859-1\"");
    }
    void jsonBodiesFollowTheirCharset()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        HttpResponse response;
        response.body = body;
        response.headers = {{"Content-Type", contentType}};
        QCOMPARE(response.json().object().value(QStringLiteral("nom")).toString(), QStringLiteral("Auto-école Étoile"));
        // A body cut off in mid-object must raise an AppError. Returning an empty document would
        // make it look like an answer without a name.
        response.body = "{\"nom\": ";
        QVERIFY_THROWS_EXCEPTION(AppError, response.json());
    }
};

// No widgets are involved, so a QCoreApplication without a GUI is enough; the network code still
// needs it for its event loop.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
