// The demo server, the program that serves generated lessons for the demo
// and the screenshots: content made on its first start and every listed file
// served, the demo account, reuse on the next start with other options, the
// flaky link it can simulate, and the options it refuses.

#include "http_probe.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

using testing::Auth;
using testing::authHeaders;
using testing::HttpOutcome;
using testing::sendHttp;
using testing::rawRequest;
using testing::RawAnswer;

namespace {

// The demo server run as a process, until it prints its address.
struct DemoRun {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    // Everything printed so far, kept whole because the address is searched in it and failed
    // checks show it.
    QByteArray output;
    // Filled only when start() returns true, without a final slash.
    QString base;

    bool start(const QStringList &arguments)
    {
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(VIRELO_DEMO_SERVER_BINARY), arguments);
        if (!process->waitForStarted(10000))
            return false;
        // The port is read from the banner because the tests ask for port 0, by convention any
        // free port.
        static const QRegularExpression address(QStringLiteral("Adresse du serveur : (http://127\\.0\\.0\\.1:[0-9]+)"));
        QDeadlineTimer deadline(240000); // the first start makes the videos
        // A process that ends early stops the loop at once instead of using up the four minutes.
        while (!deadline.hasExpired() && process->state() == QProcess::Running) {
            // Waits at most 500 ms, so that the deadline and the state of the process are looked
            // at again even when nothing is printed.
            process->waitForReadyRead(500);
            output += process->readAll();
            // The search covers all the output, not just the new piece: a line can arrive split
            // over two reads.
            const auto match = address.match(QString::fromUtf8(output));
            if (match.hasMatch() && output.contains("Ctrl+C")) { // the whole banner is out
                base = match.captured(1);
                return true;
            }
        }
        // Collects what was printed after the last read, such as the reason of an early end, for
        // the caller's failure message.
        output += process->readAll();
        return false;
    }
    ~DemoRun()
    {
        // A failed check returns from the test before stop() is reached; the kill here keeps the
        // server from outliving the test.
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
        // The exit code means something only after a normal exit, so both are checked, and a
        // server that had to be waited for too long counts as a failure.
        return ended && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    }
};

} // namespace

// Each DemoRun is a real server process that the tests talk to over HTTP. The long test runs three
// of them one after the other on a single data directory: the first fills it, and the next two
// must find their content there. The other test checks that a bad option ends the program before
// it writes anything.
class TestDemoServer : public QObject {
    Q_OBJECT

    std::unique_ptr<QNetworkAccessManager> manager;

private slots:
    // A new manager for each test, so that no connection kept open passes from one to the next.
    void init() { manager = testing::directManager(); }
    void cleanup() { manager.reset(); }

    // The demo server: content generated on first start, every listed file
    // served, the demo account; reused on the next start with other options.
    void demoServer()
    {
        QTemporaryDir data;
        DemoRun first;
        QVERIFY2(first.start({"--port", "0", "--data-dir", data.path(), "--quiet"}), first.output.constData());
        QVERIFY(first.output.contains("Compte de démonstration : demo / demo1234"));
        QVERIFY(first.output.contains("vidéo(s) à produire"));

        // The address is a parameter because the second server is signed in to as well, with an
        // account that works and one that must be refused.
        auto login = [&](const QString &base, const QString &user, const QString &password) {
            const QByteArray body = QJsonDocument(QJsonObject{{"username", user}, {"password", password}}).toJson();
            return sendHttp(*manager, "POST", base + "/api/pc/login", authHeaders(Auth::None), body);
        };
        const HttpOutcome signedIn = login(first.base, "demo", "demo1234");
        QCOMPARE(signedIn.status, 200);
        const QByteArray token = signedIn.json().value("token").toString().toUtf8();
        QVERIFY(!token.isEmpty());
        const QList<QPair<QByteArray, QByteArray>> bearer{{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
        // Returns only the JSON: an answer that was refused lacks the members looked for, and the
        // checks on them fail.
        auto api = [&](const QString &path) { return sendHttp(*manager, "GET", first.base + "/api" + path, bearer).json(); };
        // every file the API names is there, with its type
        auto served = [&](const QString &fileUrl, const QByteArray &type) {
            // HEAD gives the headers without fetching the file. ETag, Last-Modified and
            // Accept-Ranges are what a client needs to resume a download and to see that a file
            // has changed.
            const HttpOutcome head = sendHttp(*manager, "HEAD", fileUrl);
            return head.status == 200 && head.header("Content-Type") == type && head.hasHeader("Last-Modified")
                   && head.header("ETag").startsWith('"') && head.header("Accept-Ranges") == "bytes";
        };

        // A missing member gives an undefined value and then an empty object, so a wrong answer
        // ends in a failed check below and not in a crash.
        const QJsonObject school = api("/pc/me").value("user").toObject().value("autoecole").toObject();
        for (const char *field : {"nom", "logo", "contacts", "localisation"})
            QVERIFY2(!school.value(field).toString().isEmpty(), field);
        QVERIFY(served(first.base + "/storage/" + school.value("logo").toString(), "image/png"));

        const QJsonObject special = api("/pc/subjects/grouped").value("subjects").toObject();
        const QJsonObject standard = api("/default-subjects/grouped-by-language").value("subjects").toObject();
        // QJsonObject sorts its keys, so the expected list is alphabetical whatever order the
        // server sent.
        QCOMPARE(standard.keys(), (QStringList{"dendi", "fongbe", "francais", "mina"}));
        QVERIFY(special.contains("francais") && special.contains("fongbe") && special.contains("mina"));
        for (const bool isStandard : {false, true}) {
            const QJsonObject grouped = isStandard ? standard : special;
            for (const QString &language : grouped.keys()) {
                const QJsonArray subjects = grouped.value(language).toArray();
                QVERIFY2(!subjects.isEmpty(), qPrintable(language));
                for (const QJsonValue &subject : subjects) {
                    const QJsonObject o = subject.toObject();
                    // The two lists name their files differently: a standard subject carries a
                    // full URL, a special one a path to be put after /storage/.
                    const QString link = isStandard ? o.value("video_cloud_url").toString()
                                                    : first.base + "/storage/" + o.value("video_url").toString();
                    if (isStandard)
                        QVERIFY2(link.startsWith(first.base + "/storage/"), qPrintable(link)); // absolute, same server
                    QVERIFY2(served(link, "video/mp4"), qPrintable(link));
                }
            }
        }
        // The route for one language must agree with the grouped one, at least in the number of
        // subjects.
        QCOMPARE(api("/pc/subjects/lang/francais").value("subjects").toArray().size(), special.value("francais").toArray().size());
        // Kept until the end of the test: the flaky server's pieces are compared with these bytes.
        const QByteArray video = sendHttp(*manager, "GET", first.base + "/storage/" + special.value("francais").toArray().at(0).toObject().value("video_url").toString()).body;
        // An MP4 file opens with a box: four bytes of length, then four of type, which is ftyp for
        // the first one.
        QCOMPARE(video.mid(4, 4), QByteArray("ftyp")); // an MP4 file
        QVERIFY(video.size() < 200 * 1024);

        const QJsonObject categories = api("/standardpicture").value("data").toObject();
        QVERIFY(categories.size() >= 3 && categories.size() <= 4);
        int signs = 0;
        bool paged = false;
        for (const QString &key : categories.keys()) {
            const QJsonArray images = categories.value(key).toObject().value("images").toArray();
            QCOMPARE(categories.value(key).toObject().value("count").toInt(), int(images.size()));
            // One category with more than 15 images is enough; a set of small categories would
            // fail the check after the loop.
            paged = paged || images.size() > 15;
            for (const QJsonValue &image : images) {
                QVERIFY2(served(first.base + "/storage/" + image.toString(), "image/png"), qPrintable(image.toString()));
                ++signs;
            }
        }
        QVERIFY(paged);
        QVERIFY2(signs >= 24 && signs <= 60, qPrintable(QString::number(signs)));

        const QJsonObject manifest = sendHttp(*manager, "GET", first.base + "/storage/exe/update_manifest.json").json();
        // Without --offer-update the manifest names this build's own version; the second start
        // below replaces it.
        QCOMPARE(manifest.value("version").toString(), QStringLiteral(VIRELO_DEMO_PROGRAM_VERSION));
        // Stopped before the next start, because both use the same data directory.
        QVERIFY2(first.stop(), first.output.constData());
        QVERIFY(first.output.contains("Arrêt du serveur de démonstration."));

        // Second start: nothing generated again; other account; an update.
        DemoRun second;
        QVERIFY2(second.start({"--port", "0", "--data-dir", data.path(), "--quiet", "--user", "awa:secret", "--offer-update", "9.9.9"}),
                 second.output.constData());
        // The first start announced videos still to be made; with the directory already filled,
        // that line must not come back.
        QVERIFY2(!second.output.contains("à produire") && !second.output.contains("dessinée"), second.output.constData());
        // The account given with --user replaces the built-in one instead of being added to it.
        QCOMPARE(login(second.base, "demo", "demo1234").status, 401);
        QCOMPARE(login(second.base, "awa", "secret").status, 200);
        const QJsonObject offer = sendHttp(*manager, "GET", second.base + "/storage/exe/update_manifest.json").json();
        QCOMPARE(offer.value("version").toString(), QStringLiteral("9.9.9"));
        // Compared as a JSON value on purpose: toBool() would also give false for a member that is
        // missing.
        QCOMPARE(offer.value("mandatory"), QJsonValue(false));
        QVERIFY(!offer.value("changelog").toString().isEmpty());
        // The offer has to lead to a file that can really be downloaded.
        QCOMPARE(sendHttp(*manager, "GET", offer.value("downloadUrl").toString()).status, 200);
        QVERIFY2(second.stop(), second.output.constData());

        // A flaky link: every file stops after 0.01 Mio (10486 bytes) and resumes.
        DemoRun flaky;
        // The size is rounded to a whole byte: 0.01 × 1048576 = 10485.76, hence 10486.
        QVERIFY2(flaky.start({"--port", "0", "--data-dir", data.path(), "--quiet", "--cut-every", "0.01"}), flaky.output.constData());
        QVERIFY2(flaky.output.contains("Coupure de la connexion : après chaque tranche de 0.01 Mio (10486 octets) d'un fichier"),
                 flaky.output.constData());
        const int flakyPort = QUrl(flaky.base).port();
        const QByteArray videoPath = "/storage/" + special.value("francais").toArray().at(0).toObject().value("video_url").toString().toUtf8();
        // Two slices are 20972 bytes. A shorter video would arrive whole on the second request,
        // and the cut of a resumed answer would not be seen.
        QVERIFY(video.size() > 2 * 10486);
        const RawAnswer cut = rawRequest(flakyPort, "GET", videoPath);
        QCOMPARE(cut.status, 200);
        // The full length is announced although only the first 10486 bytes come; that is how a
        // client can tell that the body is short.
        QCOMPARE(cut.header("content-length"), QByteArray::number(video.size()));
        QCOMPARE(cut.body, video.left(10486));
        // Resumes at the first byte not received: bytes 0 to 10485 are there. If-Range asks for
        // the rest only if the file still has the same ETag; otherwise the whole file would come
        // with status 200.
        const RawAnswer resumed = rawRequest(flakyPort, "GET", videoPath,
                                             {{"Range", "bytes=10486-"}, {"If-Range", cut.header("etag")}});
        QCOMPARE(resumed.status, 206);
        // The last position counts from 0, hence the - 1: a file of 50000 bytes would give "bytes
        // 10486-49999/50000".
        QCOMPARE(resumed.header("content-range"), "bytes 10486-" + QByteArray::number(video.size() - 1) + "/" + QByteArray::number(video.size()));
        // The range promises all the rest, but this answer is cut after one slice as well, so it
        // holds bytes 10486 to 20971.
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
        // A decimal comma is refused rather than read as 0 or 5.
        QTest::newRow("cut every with a comma") << QStringList{"--cut-every", "0,5"} << QByteArray("coupure invalide : 0,5");
        QTest::newRow("cut every too large") << QStringList{"--cut-every", "1e12"} << QByteArray("coupure invalide : 1e12");
        // 0.0000001 Mio is about 0.1 byte: above zero as a number, yet no slice could be made of
        // it.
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
        // The port and the directory are good, so the option of the row is the only reason left to
        // refuse.
        process.start(QStringLiteral(VIRELO_DEMO_SERVER_BINARY), QStringList{"--port", "0", "--data-dir", data.path()} + arguments);
        // The program must end by itself; one that accepted the option would go on serving and
        // fail here after 30 s.
        QVERIFY(process.waitForFinished(30000));
        const QByteArray output = process.readAll();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 2);
        QVERIFY2(output.contains("virelo-demo-server : " + message), output.constData());
        QVERIFY2(QDir(data.path()).isEmpty(), "nothing prepared"); // refused before the content is made
    }
};

QTEST_GUILESS_MAIN(TestDemoServer)
#include "test_demo_server.moc"
