// Downloads that survive a flaky link: a cut or a stall is tried again from
// where it stopped, a killed program resumes at its next start, and a server
// that changed the file or ignores ranges gets the media downloaded whole.

#include "services/app_context.h"
#include "cache_profile.h"
#include "fake_server.h"
#include "nginx_server.h"
#include "platform/app_error.h"
#include "platform/http_client.h"
#include "services/download_record.h"
#include "services/media_cipher.h"
#include "services/secure_media_cache.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using testing::runTask;

namespace {

const QString videoPath = QStringLiteral("videos/longue.mp4");
const QString cacheKey = QStringLiteral("standard_MINA_7");

struct Profile : testing::CacheProfile {
    bool init()
    {
        // Retries come quickly here; the growing waits are the same code.
        return CacheProfile::init({.maxRetries = 8, .firstRetryDelayMs = 20, .maxRetryDelayMs = 200});
    }
    testing::TaskOutcome<QString> fetch(const QString &url, SecureFetchOptions options = {})
    {
        return CacheProfile::fetch(url, std::move(options), 60000);
    }
    QString storedPath(const QString &url) const
    {
        return context->mediaCache().cacheDirectory() + QLatin1Char('/') + context->mediaCache()._getEncryptedFileName(url, cacheKey);
    }
};

QList<QByteArray> rangesAsked(const fake::FakeContentServer &server, const QString &path)
{
    QList<QByteArray> ranges;
    for (const auto &request : server.requests()) {
        if (request.method == "GET" && request.path == QStringLiteral("/storage/") + path)
            ranges << request.header("range").value_or(QByteArray());
    }
    return ranges;
}

} // namespace

class TestResumeDownload : public QObject {
    Q_OBJECT

    fake::FakeContentServer server;
    QByteArray media = testing::randomBytes(6 * 1024 * 1024 + 5, 17);

    QString url() const { return server.storageUrl(videoPath); }

private slots:
    void initTestCase() { server.start(); }
    void init()
    {
        server.clearScripts();
        server.clearRequests();
        server.setCutEvery(0);
        server.setRangesSupported(true);
        server.setRangeCap(0);
        server.setIfRangeIgnored(false);
        server.setStorageRate(0);
        server.setStaticFile(videoPath, media, "video/mp4");
    }

    // A link cut every MiB: one call still brings the whole lesson, asking
    // each time for the rest only, and progress never falls back.
    void linkCutEveryMiBCompletesInOneCall()
    {
        Profile p;
        QVERIFY(p.init());
        server.setCutEvery(1024 * 1024);
        QList<double> progress;
        testing::LogCapture log;
        auto outcome = p.fetch(url(), {.cacheKey = cacheKey, .onProgress = [&](double f) { progress << f; }});
        QVERIFY2(outcome.ok(), qPrintable(outcome.errorText));
        QCOMPARE(p.decrypted(*outcome.value), media);
        // Byte for byte what one uninterrupted download writes.
        QFile stored(*outcome.value);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), p.cache().encryptBytes(media, QFileInfo(*outcome.value).fileName()));
        QCOMPARE(p.filesInCache(), QStringList{QFileInfo(*outcome.value).fileName()});

        // Each try asked for the rest. (Qt itself sends a request once more,
        // Range and all, when the kept-alive connection it went out on had
        // been closed by the server before any answer.)
        const auto ranges = rangesAsked(server, videoPath);
        QCOMPARE(ranges.first(), QByteArray());
        const auto resumed = std::count_if(ranges.cbegin(), ranges.cend(), [](const QByteArray &r) { return r.startsWith("bytes="); });
        QVERIFY2(resumed >= 6, ranges.join(' ').constData());
        // (The 5 % bound of a link cut every 20 MiB is bench_resume's; with a
        // cut every MiB, a try that Qt restarts on its own costs up to a MiB.)
        QVERIFY2(server.storageBytesSent() <= qint64(media.size()) * 2, QByteArray::number(server.storageBytesSent()).constData());
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QCOMPARE(progress.last(), 1.0);
        QVERIFY(log.contains(QStringLiteral("⚠️ [SecureMediaCache] Connexion interrompue (")));
    }

    // What a second attempt does with what the first one left, against a
    // server that may have changed the file, or that does not answer a range
    // as asked. Whatever it does, the stored file is what it serves now.
    void secondAttempt_data()
    {
        QTest::addColumn<QString>("between"); // what happens between the two attempts
        QTest::addColumn<bool>("replaced");   // the server serves another file now
        QTest::addColumn<int>("gets");        // GET requests of the second attempt (-1: not counted)
        QTest::newRow("same file: the rest only") << "nothing" << false << 1;
        QTest::newRow("file changed on the server: whole new file") << "changed" << true << 1;
        QTest::newRow("server ignores ranges: whole file") << "no-ranges" << false << 1;
        QTest::newRow("server caps its ranges: the rest piece by piece") << "capped" << false << -1;
        QTest::newRow("proxy ignores If-Range: range of the replaced file refused") << "if-range-ignored" << true << 2;
        QTest::newRow("range with another total: start over") << "other-total" << true << 2;
        QTest::newRow("whole file of another length") << "other-length" << true << 1;
        QTest::newRow("busy (503, Retry-After) then the rest") << "busy" << false << 2;
        QTest::newRow("too many requests (429) then the rest") << "too-many" << false << 2;
    }
    void secondAttempt()
    {
        QFETCH(QString, between);
        QFETCH(bool, replaced);
        QFETCH(int, gets);
        Profile p;
        QVERIFY(p.init());
        p.cache().setDownloadLimits({.maxRetries = 0});
        server.script("GET", QStringLiteral("/storage/") + videoPath, {.cutAfterBytes = 3 * 1024 * 1024 + 100, .remaining = 1});
        auto first = p.fetch(url(), {.cacheKey = cacheKey});
        QVERIFY(first.finished && first.error);
        const QString stored = p.storedPath(url());
        QVERIFY(!QFileInfo::exists(stored));
        QVERIFY(QFileInfo::exists(DownloadRecord::workingPath(stored)));
        const auto record = DownloadRecord::readSound(stored);
        QVERIFY(record.has_value());
        QVERIFY(record->plain > 0 && record->plain <= 3 * 1024 * 1024 + 100);
        QCOMPARE(record->total, qint64(media.size()));
        QVERIFY(!p.cache().getPathIfCached(cacheKey)); // never a lesson while incomplete

        const QString route = QStringLiteral("/storage/") + videoPath;
        const QByteArray oldEtag = server.etag(videoPath);
        const QByteArray oldDate = server.lastModified(videoPath);
        QByteArray expected = media;
        if (between == QLatin1String("changed")) {
            expected = testing::randomBytes(media.size(), 99); // same length, other content
        } else if (between == QLatin1String("if-range-ignored")) {
            expected = testing::randomBytes(media.size(), 98);
            server.setIfRangeIgnored(true);
        } else if (between == QLatin1String("other-total")) {
            // Announced as the version we hold, but not of its length.
            expected = testing::randomBytes(media.size() + 4096, 97);
            server.script("GET", route, {.headers = {{"ETag", oldEtag}, {"Last-Modified", oldDate}}, .remaining = 1});
        } else if (between == QLatin1String("other-length")) {
            expected = testing::randomBytes(media.size() - 1000, 96);
        } else if (between == QLatin1String("no-ranges")) {
            server.setRangesSupported(false);
        } else if (between == QLatin1String("capped")) {
            server.setRangeCap(1024 * 1024);
        } else if (between == QLatin1String("busy") || between == QLatin1String("too-many")) {
            server.script("GET", route,
                          {.status = between == QLatin1String("busy") ? 503 : 429, .body = QByteArray("Revenez plus tard"),
                           .headers = {{"Retry-After", "1"}}, .remaining = 1});
            p.cache().setDownloadLimits({.maxRetries = 2, .firstRetryDelayMs = 20, .maxRetryDelayMs = 5000});
        }
        if (expected != media)
            server.setStaticFile(videoPath, expected, "video/mp4");
        server.clearRequests();
        testing::LogCapture log;
        auto second = p.fetch(url(), {.cacheKey = cacheKey});
        server.setIfRangeIgnored(false);
        server.setRangeCap(0);
        QVERIFY2(second.ok(), qPrintable(second.errorText));
        QCOMPARE(p.decrypted(*second.value), expected);
        QCOMPARE(p.filesInCache(), QStringList{QFileInfo(stored).fileName()});
        QCOMPARE(QFileInfo(*second.value).size(), MediaCipher::encryptedSize(expected.size()));
        QVERIFY(log.contains(QStringLiteral("[SecureMediaCache] Reprise du téléchargement à %1 octets").arg(record->plain)));

        const auto ranges = rangesAsked(server, videoPath);
        QCOMPARE(ranges.first(), QByteArray("bytes=") + QByteArray::number(record->plain) + '-');
        const qint64 cap = 1024 * 1024;
        QCOMPARE(int(ranges.size()), gets >= 0 ? gets : int((media.size() - record->plain + cap - 1) / cap));
        if (between == QLatin1String("nothing") || between == QLatin1String("capped"))
            QCOMPARE(server.storageBytesSent(), qint64(media.size()) - record->plain);
        if (between == QLatin1String("capped")) {
            QCOMPARE(ranges.value(1), QByteArray("bytes=") + QByteArray::number(record->plain + cap) + '-');
            QVERIFY(log.contains(QStringLiteral("[SecureMediaCache] Réponse partielle (")));
        }
        if (replaced && gets == 2) {
            QCOMPARE(ranges.value(1), QByteArray()); // from the start, without a range
            QVERIFY(log.contains(QStringLiteral("[SecureMediaCache] Reprise impossible (")));
        }
        if (between == QLatin1String("busy") || between == QLatin1String("too-many")) {
            QCOMPARE(ranges.value(1), ranges.value(0)); // what was kept stayed
            QVERIFY(log.contains(QStringLiteral("⚠️ [SecureMediaCache] Serveur occupé (erreur %1), nouvel essai 1/2 dans 1 s")
                                     .arg(between == QLatin1String("busy") ? 503 : 429)));
        }
    }

    // A server that stays busy longer than we wait, or that has lost the
    // file: the first keeps what arrived for the next attempt, the second not.
    void failedResumeKeepsOnlyWhatMayContinue_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("message");
        QTest::newRow("503 for an hour") << 503 << QByteArray("3600") << true
                                         << "Le serveur a rencontré une erreur (erreur 503). Réessayez plus tard.";
        QTest::newRow("429 until a date far off") << 429 << QByteArray("Fri, 31 Dec 2100 23:59:59 GMT") << true
                                                  << "Le serveur reçoit trop de demandes (erreur 429). Réessayez plus tard.";
        QTest::newRow("404: the file is gone") << 404 << QByteArray() << false
                                               << "Fichier introuvable sur le serveur (erreur 404).";
    }
    void failedResumeKeepsOnlyWhatMayContinue()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(bool, kept);
        QFETCH(QString, message);
        Profile p;
        QVERIFY(p.init());
        p.cache().setDownloadLimits({.maxRetries = 0});
        const QString route = QStringLiteral("/storage/") + videoPath;
        server.script("GET", route, {.cutAfterBytes = 2 * 1024 * 1024, .remaining = 1});
        QVERIFY(p.fetch(url(), {.cacheKey = cacheKey}).error);
        const QString stored = p.storedPath(url());
        const auto record = DownloadRecord::readSound(stored);
        QVERIFY(record.has_value());

        p.cache().setDownloadLimits({.maxRetries = 3, .firstRetryDelayMs = 20, .maxRetryDelayMs = 200});
        fake::Script refusal{.status = status, .body = QByteArray("Non"), .remaining = 1};
        if (!retryAfter.isEmpty())
            refusal.headers = {{"Retry-After", retryAfter}};
        server.script("GET", route, refusal);
        auto refused = p.fetch(url(), {.cacheKey = cacheKey});
        QVERIFY(refused.finished && refused.error);
        QCOMPARE(refused.errorText, QStringLiteral("Exception: ") + message);
        QCOMPARE(QFileInfo::exists(DownloadRecord::workingPath(stored)), kept);
        QCOMPARE(DownloadRecord::readSound(stored).has_value(), kept);
        if (kept)
            QCOMPARE(DownloadRecord::readSound(stored)->plain, record->plain);

        server.clearRequests();
        auto again = p.fetch(url(), {.cacheKey = cacheKey});
        QVERIFY2(again.ok(), qPrintable(again.errorText));
        QCOMPARE(p.decrypted(*again.value), media);
        QCOMPARE(rangesAsked(server, videoPath).first().isEmpty(), !kept);
    }

    // The working file's record, as the start-up finds it.
    void workingRecordTable_data()
    {
        QTest::addColumn<QString>("spoil");
        QTest::addColumn<bool>("kept");
        QTest::newRow("sound") << "" << true;
        QTest::newRow("record cut short") << "truncated" << false;
        QTest::newRow("working file shorter than recorded") << "short" << false;
        QTest::newRow("count not a multiple of 16") << "odd" << false;
        QTest::newRow("length beyond any file") << "huge" << false;
        QTest::newRow("another media's record") << "foreign" << false;
        QTest::newRow("older than 7 days") << "old" << false;
        QTest::newRow("record without working file") << "no-part" << false;
    }
    void workingRecordTable()
    {
        QFETCH(QString, spoil);
        QFETCH(bool, kept);
        Profile p;
        QVERIFY(p.init());
        p.cache().setDownloadLimits({.maxRetries = 0});
        server.script("GET", QStringLiteral("/storage/") + videoPath, {.cutAfterBytes = 4 * 1024 * 1024, .remaining = 1});
        QVERIFY(p.fetch(url(), {.cacheKey = cacheKey}).error);
        const QString stored = p.storedPath(url());
        const QString recordPath = DownloadRecord::recordPath(stored);
        QFile file(recordPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        QByteArray text = QJsonDocument(json).toJson();
        if (spoil == QLatin1String("truncated"))
            text = text.left(text.size() / 2);
        else if (spoil == QLatin1String("short"))
            QVERIFY(QFile::resize(DownloadRecord::workingPath(stored), json.value(QLatin1String("plain")).toDouble() - 16));
        else if (spoil == QLatin1String("odd"))
            json[QStringLiteral("plain")] = json.value(QLatin1String("plain")).toDouble() - 3;
        else if (spoil == QLatin1String("huge"))
            json[QStringLiteral("total")] = 3e42;
        else if (spoil == QLatin1String("foreign"))
            json[QStringLiteral("cache_key")] = QStringLiteral("standard_MINA_8");
        else if (spoil == QLatin1String("old"))
            json[QStringLiteral("saved")] = QDateTime::currentDateTimeUtc().addDays(-8).toString(Qt::ISODate);
        else if (spoil == QLatin1String("no-part"))
            QFile::remove(DownloadRecord::workingPath(stored));
        if (spoil != QLatin1String("truncated"))
            text = QJsonDocument(json).toJson();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();

        // The next start keeps a sound one and removes the others (not
        // counted as corrupt files); lookups never see either.
        SecureMediaCache restarted(p.context->dirs(), p.context->secureStore(), p.context->preferences(), p.context->http());
        QVERIFY(runTask(restarted.init()).ok());
        QCOMPARE(restarted.cleanCorruptedFiles(), 0);
        QCOMPARE(QFileInfo::exists(DownloadRecord::workingPath(stored)), kept);
        QCOMPARE(QFileInfo::exists(recordPath), kept);
        QVERIFY(!restarted.getPathIfCached(cacheKey));

        server.clearRequests();
        auto again = runTask(restarted.getSecureFile(url(), {.cacheKey = cacheKey}), 30000);
        QVERIFY2(again.ok(), qPrintable(again.errorText));
        QCOMPARE(p.decrypted(*again.value), media);
        QCOMPARE(rangesAsked(server, videoPath).first().isEmpty(), !kept);
    }

    // A program killed in the middle of a download (SIGKILL: nothing runs on
    // the way out) resumes at its next start.
    void killedProgramResumes()
    {
        testing::TempProfile dir;
        // A longer lesson (about 6 s), so that some flushes reached the disk
        // before the kill.
        const QByteArray longer = testing::randomBytes(12 * 1024 * 1024 + 3, 23);
        server.setStaticFile(videoPath, longer, "video/mp4");
        server.setStorageRate(2 * 1024 * 1024);
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool.start(QCoreApplication::applicationDirPath() + QStringLiteral("/secure_fetch_tool"),
                   {dir.dataDir(), url(), cacheKey});
        QVERIFY(tool.waitForStarted(10000));
        double fraction = 0;
        QVERIFY(testing::spinUntil([&] {
            while (tool.canReadLine()) {
                const QByteArray line = tool.readLine().trimmed();
                if (line.startsWith("progress "))
                    fraction = line.mid(9).toDouble();
            }
            return fraction > 0.75 || tool.state() == QProcess::NotRunning;
        }, 30000));
        QVERIFY(tool.state() == QProcess::Running);
        tool.kill();
        QVERIFY(tool.waitForFinished(10000));
        // The server may still be sending a piece to the killed program (under
        // Wine its socket closes a moment after the process): what it sends
        // then is not the resume's.
        for (qint64 sent = -1, waits = 0; sent != server.storageBytesSent() && waits < 30; ++waits) {
            sent = server.storageBytesSent();
            QTest::qWait(300);
        }

        server.setStorageRate(0);
        server.clearRequests();
        AppContext context(dir.settings());
        QVERIFY(runTask(context.mediaCache().init()).ok());
        context.mediaCache().cleanCorruptedFiles();
        auto outcome = runTask(context.mediaCache().getSecureFile(url(), {.cacheKey = cacheKey}), 30000);
        QVERIFY2(outcome.ok(), qPrintable(outcome.errorText));
        QCOMPARE(runTask(context.mediaCache().readSecureFile(*outcome.value)).value.value_or(QByteArray()), longer);
        const auto ranges = rangesAsked(server, videoPath);
        QCOMPARE(ranges.size(), 1);
        QVERIFY2(ranges.first().startsWith("bytes="), ranges.first().constData());
        // Only the rest was sent: at most the last flush step was lost.
        const qint64 from = ranges.first().mid(6, ranges.first().size() - 7).toLongLong();
        QVERIFY(from > 0);
        QVERIFY(from >= qint64(longer.size()) * 75 / 100 - SecureMediaCache::resumableFlushStep - 2 * 1024 * 1024);
        QCOMPARE(server.storageBytesSent(), qint64(longer.size()) - from);
    }

    // Against a real static file server, which serves ranges on its own.
    void resumesAgainstNginx()
    {
#ifdef Q_OS_WIN
        QSKIP("nginx runs on the Linux side only: the Linux run checks the download against it");
#endif
        testing::NginxServer nginx;
        QVERIFY2(nginx.start(), qPrintable(nginx.error()));
        const QString file = nginx.root() + QStringLiteral("/lecon.mp4");
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(media);
        }
        const QString lessonUrl = nginx.url(QStringLiteral("lecon.mp4"));
        Profile p;
        QVERIFY(p.init());
        // What a cut first attempt would have left: the first 2 MiB,
        // encrypted, with nginx's own validator in the record.
        auto head = runTask(p.context->http().head(QUrl(lessonUrl)));
        QVERIFY(head.ok());
        const QString stored = p.context->mediaCache().cacheDirectory() + QLatin1Char('/')
            + p.cache()._getEncryptedFileName(lessonUrl, cacheKey);
        const qint64 plain = 2 * 1024 * 1024;
        {
            QFile part(DownloadRecord::workingPath(stored));
            QVERIFY(part.open(QIODevice::WriteOnly));
            part.write(p.cache().cipher().forFile(QFileInfo(stored).fileName()).encryptor()->update(media.left(plain)));
        }
        DownloadRecord record{.url = lessonUrl, .cacheKey = cacheKey,
                              .validator = QString::fromLatin1(head.value->header("ETag").value_or(QByteArray())),
                              .total = media.size(), .plain = plain};
        record.write(stored);

        auto outcome = p.fetch(lessonUrl, {.cacheKey = cacheKey});
        QVERIFY2(outcome.ok(), qPrintable(outcome.errorText));
        QCOMPARE(p.decrypted(*outcome.value), media);
        // One GET, answered 206 with the rest only.
        const QString last = nginx.accessLines().last();
        QVERIFY2(last.contains(QStringLiteral("\"GET /lecon.mp4 HTTP/1.1\" 206 %1 ").arg(media.size() - plain)), qPrintable(last));
    }
};

QTEST_GUILESS_MAIN(TestResumeDownload)
#include "test_resume_download.moc"
