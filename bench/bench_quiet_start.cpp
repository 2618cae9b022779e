// What a start with nothing new costs a learner on a metered link: the real
// program, signed in with every lesson and sign of the demo content stored,
// started again against the demo content server. Every byte between them
// passes through a relay here that counts it, so the figure is what the link
// carries (status lines and headers included), and the requests are read
// from what the program sent.
//
//   build/bin/bench_quiet_start   (needs a display and a keyring: scripts/bench provides both)

#include "bench_support.h"
#include "platform/app_dirs.h"
#include "platform/http_client.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

QString binary(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// Relays every connection to the server's port and counts what crosses it.
class CountingRelay : public QObject {
public:
    explicit CountingRelay(quint16 target) : m_target(target)
    {
        connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_listener.nextPendingConnection())
                relay(client);
        });
    }
    bool listen() { return m_listener.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_listener.serverPort(); }

    qint64 toProgram = 0;   // bytes the server sent
    QByteArray fromProgram; // what the program sent, whole

    void reset()
    {
        toProgram = 0;
        fromProgram.clear();
    }
    // Requests the program sent, by method and path (query left out).
    QMap<QString, int> requests() const
    {
        QMap<QString, int> counts;
        static const QRegularExpression line(QStringLiteral("(?:^|\\r\\n)(GET|HEAD|POST) ([^ ?]+)[^ ]* HTTP/1\\.1\\r\\n"));
        auto it = line.globalMatch(QString::fromLatin1(fromProgram));
        while (it.hasNext()) {
            const auto match = it.next();
            ++counts[match.captured(1) + QLatin1Char(' ') + match.captured(2)];
        }
        return counts;
    }

private:
    void relay(QTcpSocket *client)
    {
        auto *server = new QTcpSocket(client);
        server->connectToHost(QHostAddress::LocalHost, m_target);
        connect(client, &QTcpSocket::readyRead, server, [this, client, server] {
            const QByteArray bytes = client->readAll();
            fromProgram += bytes;
            server->write(bytes);
        });
        connect(server, &QTcpSocket::readyRead, client, [this, client, server] {
            const QByteArray bytes = server->readAll();
            toProgram += bytes.size();
            client->write(bytes);
        });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(server, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    }

    QTcpServer m_listener;
    quint16 m_target;
};

// Spins the event loop until `bytes` has not grown for `quietMs` (at least
// `minMs` in all, at most `maxMs`).
void waitForQuiet(const qint64 &bytes, int quietMs, int minMs, int maxMs)
{
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    qint64 seen = bytes;
    while (total.elapsed() < maxMs) {
        testing::spinUntil([] { return false; }, 200);
        if (bytes != seen) {
            seen = bytes;
            quiet.restart();
        }
        if (total.elapsed() >= minMs && quiet.elapsed() >= quietMs)
            return;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    // The demo content server, its content made once in a folder of ours.
    QTemporaryDir serverData;
    QProcess demo;
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(binary(QStringLiteral("virelo-demo-server")),
               {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), serverData.path(),
                QStringLiteral("--quiet")});
    QString console;
    QString base;
    testing::spinUntil(
        [&] {
            console += QString::fromUtf8(demo.readAll());
            const auto match = QRegularExpression(QStringLiteral("Adresse du serveur : (\\S+)")).match(console);
            base = match.hasMatch() ? match.captured(1) : QString();
            return !base.isEmpty() || demo.state() == QProcess::NotRunning;
        },
        300000);
    if (base.isEmpty()) {
        std::printf("the demo server did not start:\n%s\n", qPrintable(console));
        return 1;
    }
    CountingRelay relay(quint16(QUrl(base).port()));
    if (!relay.listen())
        return 1;
    const QString relayed = QStringLiteral("http://127.0.0.1:%1").arg(relay.port());

    // The demo account signed in, as the login screen leaves it.
    HttpClient http;
    const auto login = testing::runTask(http.post(QUrl(base + QStringLiteral("/api/pc/login")),
                                                  R"({"username":"demo","password":"demo1234"})",
                                                  {{"Content-Type", "application/json"}}));
    const QString token = login.ok() ? QJsonDocument::fromJson(login.value->body).object().value(QStringLiteral("token")).toString()
                                     : QString();
    if (token.isEmpty()) {
        std::printf("the demo account could not sign in\n");
        return 1;
    }
    testing::TempProfile profile;
    const AppDirs dirs(profile.dataDir());
    dirs.ensureExist();
    JsonPreferencesStore(dirs.preferencesFile()).setBool(QStringLiteral("is_logged_in"), true);
    KeychainSecureStore keychain(dirs.keychainService());
    if (!testing::runTask(keychain.write(QStringLiteral("auth_token"), token)).ok()) {
        std::printf("no secret service: run through scripts/bench\n");
        return 1;
    }

    auto run = [&](int minMs, int maxMs) {
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.setStandardOutputFile(QProcess::nullDevice());
        program.start(binary(QStringLiteral("virelo")),
                      {QStringLiteral("--server-base"), relayed, QStringLiteral("--data-dir"), profile.dataDir()});
        program.waitForStarted(10000);
        // Done when the link has been quiet for 8 s: the update checks of a
        // start come 4 and 5 s after the home screen opens.
        waitForQuiet(relay.toProgram, 8000, minMs, maxMs);
        program.terminate();
        if (!program.waitForFinished(10000))
            program.kill();
    };

    // First start: everything downloaded (the videos of the standard
    // subjects come from their own address, not through the relay).
    run(10000, 600000);
    std::printf("first start: %lld bytes through the relay\n", relay.toProgram);

    // The start measured: nothing new on the server.
    relay.reset();
    run(12000, 120000);
    const QMap<QString, int> requests = relay.requests();
    int total = 0;
    int askedTwice = 0;
    for (auto it = requests.cbegin(); it != requests.cend(); ++it) {
        std::printf("  %3d × %s\n", it.value(), qPrintable(it.key()));
        total += it.value();
        if (it.value() > 1 && it.key().contains(QLatin1String("/api/")))
            ++askedTwice;
    }
    const double kib = relay.toProgram / 1024.0;
    std::printf("start with nothing new: %d requests, %lld bytes received\n", total, relay.toProgram);
    bench::figure("start_nothing_new_bytes", kib, "KiB", 10.0, kib / 10.0, "<=10_KiB", kib <= 10.0);
    bench::figure("start_api_answers_asked_twice", askedTwice, "answers", 0.0, 0.0, "0", askedTwice == 0);

    demo.terminate();
    demo.waitForFinished(10000);
    return 0;
}
