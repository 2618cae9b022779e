// Fetching media into the encrypted store, against the fake content server
// (scripted faults) and a real nginx (Last-Modified from real files).
//
// One executable per module: these are the behaviours of the cache's download
// (scripts/test --sanitize=thread runs it whole among the tests with worker
// threads). Over 600 lines because each fault the server can script is
// checked with what it leaves in the cache.

#include "services/app_context.h"
#include "cache_profile.h"
#include "fake_server.h"
#include "nginx_server.h"
#include "platform/app_error.h"
#include "platform/preferences_store.h"
#include "services/media_cipher.h"
#include "services/secure_media_cache.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <csignal>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/resource.h>
#endif

Q_DECLARE_METATYPE(fake::Script)

using testing::runTask;

namespace {

const QString videoPath = QStringLiteral("videos/sujet1.mp4");
const QString cacheKey = QStringLiteral("special_FRANÇAIS_1");

// One learner's profile with the real preferences file and keychain.
struct Profile : testing::CacheProfile {
    bool init()
    {
        // A failed exchange fails the call here; the retries of a dropped
        // link have their own tests.
        return CacheProfile::init({.maxRetries = 0});
    }
    std::optional<QString> lastModified(const QString &url, const QString &key = {})
    {
        return preferences().getString(cache()._lastModifiedKey(url, key));
    }
    // (hidden ones too)
    QStringList filesInCache() const { return CacheProfile::filesInCache(QDir::Files | QDir::Hidden); }
};

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestSecureDownload : public QObject {
    Q_OBJECT

    fake::FakeContentServer server;
    QByteArray media = testing::randomBytes(300 * 1024 + 7, 42);

    QString url() const { return server.storageUrl(videoPath); }

private slots:
    void initTestCase()
    {
        server.start();
    }

    void init()
    {
        server.resetForNextTest();
        server.setStaticFile(videoPath, media, "video/mp4");
    }

    void firstDownloadStoresEncryptsAndRecords()
    {
        Profile p;
        QVERIFY(p.init());
        QList<double> progress;
        testing::LogCapture log;
        auto outcome = p.fetch(url(), {.cacheKey = cacheKey, .onProgress = [&](double f) { progress << f; }});
        QVERIFY2(outcome.ok(), qPrintable(outcome.errorText));
        const QString path = *outcome.value;
        QCOMPARE(path, p.cache().cacheDirectory() + QLatin1Char('/') + p.cache()._getEncryptedFileName(url(), cacheKey));

        // Byte for byte the store's format: the whole media, padded, encrypted.
        // (Closed before the file is replaced below: Windows keeps an open file in place.)
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), p.cache().encryptBytes(media, QFileInfo(path).fileName()));
        }
        QCOMPARE(p.filesInCache(), QStringList{QFileInfo(path).fileName()}); // no .tmp left

        // Progress: 0.0 first, rising, ending at exactly 1.0.
        QVERIFY(progress.size() >= 2);
        QCOMPARE(progress.first(), 0.0);
        QCOMPARE(progress.last(), 1.0);
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));

        QCOMPARE(p.lastModified(url(), cacheKey).value_or(QString()), QString::fromLatin1(server.lastModified(videoPath)));
        QCOMPARE(p.preferences().getStringList(QStringLiteral("panneau_cached_urls")).value_or(QStringList()), QStringList{url()});
        QVERIFY(log.contains(QStringLiteral("Téléchargement de: ") + url()));
        QVERIFY(log.contains(QStringLiteral("Fichier chiffré sauvegardé: ") + path));
        QVERIFY(log.contains(QStringLiteral("Fichier chiffré vérifié: %1 bytes").arg(MediaCipher::encryptedSize(media.size()))));
        QVERIFY(log.contains(QStringLiteral("[SecureMediaCache] last-modified sauvegardé: ")));
        QCOMPARE(server.requestCount("HEAD", QStringLiteral("/storage/") + videoPath), 1);
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/") + videoPath), 1);

        // Downloaded again (forced): the URL is not listed twice.
        QVERIFY(p.fetch(url(), {.cacheKey = cacheKey, .forceRefresh = true}).ok());
        QCOMPARE(p.preferences().getStringList(QStringLiteral("panneau_cached_urls"))->size(), 1);
    }

#ifdef Q_OS_WIN
    // Another program (an antivirus, a backup) holds the stored lesson open,
    // without letting it be replaced, while a new copy arrives: the new copy
    // takes its place once the file is free. If it never is, the download
    // fails and the stored lesson stays as it was.
    void lockedStoredFileIsReplacedOnceFree_data()
    {
        QTest::addColumn<int>("heldMs");
        QTest::newRow("free again after 1.5 s") << 1500;
        QTest::newRow("held throughout") << -1;
    }
    void lockedStoredFileIsReplacedOnceFree()
    {
        QFETCH(int, heldMs);
        Profile p;
        QVERIFY(p.init());
        auto first = p.fetch(url(), {.cacheKey = cacheKey});
        QVERIFY2(first.ok(), qPrintable(first.errorText));
        const QString path = *first.value;
        const QString name = QFileInfo(path).fileName();

        HANDLE held = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);
        const auto release = qScopeGuard([&] {
            if (held != INVALID_HANDLE_VALUE)
                CloseHandle(held);
        });
        if (heldMs >= 0) {
            QTimer::singleShot(heldMs, [&] {
                CloseHandle(held);
                held = INVALID_HANDLE_VALUE;
            });
        }
        const QByteArray newer = testing::randomBytes(200 * 1024 + 3, 43);
        server.setStaticFile(videoPath, newer, "video/mp4");
        auto forced = p.fetch(url(), {.cacheKey = cacheKey, .forceRefresh = true});
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
            held = INVALID_HANDLE_VALUE;
        }
        QFile stored(path);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        if (heldMs >= 0) {
            QVERIFY2(forced.ok(), qPrintable(forced.errorText));
            QCOMPARE(stored.readAll(), p.cache().encryptBytes(newer, name));
        } else {
            QVERIFY(!forced.ok());
            QVERIFY2(forced.errorText.contains(QStringLiteral("Impossible de mettre le fichier en place")),
                     qPrintable(forced.errorText));
            QCOMPARE(stored.readAll(), p.cache().encryptBytes(media, name));
        }
    }
#endif

    void storedFileIsReusedAndValidatedAcrossRuns()
    {
        testing::TempProfile dir;
        QString path;
        {
            AppContext context(dir.settings());
            QVERIFY(runTask(context.mediaCache().init()).ok());
            auto first = runTask(context.mediaCache().getSecureFile(url(), {.cacheKey = cacheKey}));
            QVERIFY(first.ok());
            path = *first.value;
        }
        server.clearRequests();
        server.stop(); // offline: the next run must not need the server
        AppContext context(dir.settings());
        QVERIFY(runTask(context.mediaCache().init()).ok());
        auto again = runTask(context.mediaCache().getSecureFile(url(), {.cacheKey = cacheKey}));
        QVERIFY2(again.ok(), qPrintable(again.errorText));
        QCOMPARE(*again.value, path);
        QCOMPARE(runTask(context.mediaCache().readSecureFile(path)).value.value_or(QByteArray()), media);
        // The same cache key with another query string is the same file.
        auto withQuery = runTask(context.mediaCache().getSecureFile(url() + QStringLiteral("?v=2"), {.cacheKey = cacheKey}));
        QVERIFY(withQuery.ok());
        QCOMPARE(*withQuery.value, path);
        QCOMPARE(server.requests().size(), 0);
    }

    // What happens with a stored file, by flags and server answers. A stored
    // file is only ever replaced by a complete new one: whatever fails on the
    // way (offline, an error answer, a cut) leaves it as it was.
    void storedFileTable_data()
    {
        QTest::addColumn<QString>("damage");      // how the stored file is spoilt first
        QTest::addColumn<bool>("smart");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("server");      // same-date, new-date, no-date, down, head-500, get-404, new-date-cut
        QTest::addColumn<int>("gets");            // GETs sent
        QTest::addColumn<QString>("expectedLine");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("replaced");       // the stored file is now the server's media again

        QTest::newRow("sound, no flag: validated, no request") << "" << false << false << "same-date" << 0 << "" << false << true;
        QTest::newRow("smart, same date: kept, not even decrypted")
            << "corrupt-middle" << true << false << "same-date" << 0 << "[SecureMediaCache] Fichier inchangé, cache conservé: " << false << false;
        QTest::newRow("smart, server changed the file") << "" << true << false << "new-date" << 1
                                                         << "[SecureMediaCache] Fichier modifié sur serveur: " << false << true;
        QTest::newRow("smart, no Last-Modified: kept") << "corrupt-middle" << true << false << "no-date" << 0
                                                       << "[SecureMediaCache] Pas de Last-Modified du serveur, cache conservé pour " << false << false;
        QTest::newRow("smart, server down: kept without validation")
            << "corrupt-middle" << true << false << "down" << 0 << "[SecureMediaCache] HEAD échouée (" << false << false;
        QTest::newRow("smart, HEAD answered 500: kept")
            << "corrupt-middle" << true << false << "head-500" << 0 << "[SecureMediaCache] HEAD échouée (" << false << false;
        QTest::newRow("smart, changed but the new download is cut: old file kept")
            << "" << true << false << "new-date-cut" << -1 << "Erreur dans getSecureFile: " << true << true;
        QTest::newRow("smart and force on an unchanged file: nothing deleted")
            << "" << true << true << "same-date" << 0 << "[SecureMediaCache] Fichier inchangé, cache conservé: " << false << true;
        QTest::newRow("force: replaced by a new download") << "corrupt-middle" << false << true << "same-date" << 1
                                                           << "[SecureMediaCache] Force refresh: remplacement du cache pour special_FRANÇAIS_1" << false << true;
        QTest::newRow("force, server down: the stored file is kept") << "" << false << true << "down" << 0 << "Erreur dans getSecureFile: " << true << true;
        QTest::newRow("force, server answers 404: the stored file is kept")
            << "" << false << true << "get-404" << 1 << "Fichier introuvable sur le serveur (erreur 404)." << true << true;
        QTest::newRow("bad padding: dropped and downloaded again")
            << "corrupt-end" << false << false << "same-date" << 1 << "[SecureMediaCache] Fichier invalide, suppression et re-téléchargement: " << false << true;
        QTest::newRow("truncated to a block: dropped and downloaded again")
            << "truncate-16" << false << false << "same-date" << 1 << "Erreur dans readSecureFile: " << false << true;
        QTest::newRow("wrong key: dropped and downloaded again")
            << "other-key" << false << false << "same-date" << 1 << "[SecureMediaCache] Fichier invalide" << false << true;
        QTest::newRow("another file moved to its name: dropped and downloaded again")
            << "moved" << false << false << "same-date" << 1 << "[SecureMediaCache] Fichier invalide" << false << true;
        QTest::newRow("1 to 15 bytes: neither validated nor reused") << "truncate-15" << false << false << "same-date" << 1 << "Téléchargement de: " << false << true;
    }
    void storedFileTable()
    {
        QFETCH(QString, damage);
        QFETCH(bool, smart);
        QFETCH(bool, force);
        QFETCH(QString, server);
        QFETCH(int, gets);
        QFETCH(QString, expectedLine);
        QFETCH(bool, fails);
        QFETCH(bool, replaced);

        Profile p;
        QVERIFY(p.init());
        auto first = p.fetch(url(), {.cacheKey = cacheKey});
        QVERIFY(first.ok());
        const QString path = *first.value;
        const QString name = QFileInfo(path).fileName();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray stored = file.readAll();
        if (damage == QLatin1String("corrupt-middle"))
            stored[stored.size() / 2] = char(stored[stored.size() / 2] ^ 0x5A);
        else if (damage == QLatin1String("corrupt-end"))
            stored[stored.size() - 1] = char(stored[stored.size() - 1] ^ 0x5A);
        else if (damage == QLatin1String("truncate-16"))
            stored = stored.left(16);
        else if (damage == QLatin1String("truncate-15"))
            stored = stored.left(15);
        else if (damage == QLatin1String("other-key"))
            stored = MediaCipher(testing::randomBytes(32, 9), testing::randomBytes(16, 9)).encrypt(media);
        else if (damage == QLatin1String("moved")) {
            // Another lesson's file, sound under its own name. (Without an
            // authentication tag, one name in 256 would pass the padding
            // check by chance: take a name that does not.)
            const MediaCipher mine = p.cache().cipher().forFile(name);
            for (int n = 1;; ++n) {
                stored = p.cache().encryptBytes(media, QStringLiteral("%1.mp4.enc").arg(n));
                try {
                    mine.decrypt(stored);
                } catch (const AppError &) {
                    break;
                }
            }
        }
        file.resize(0);
        file.seek(0);
        file.write(stored);
        file.close();

        if (server == QLatin1String("new-date"))
            this->server.touchStaticFile(videoPath);
        else if (server == QLatin1String("new-date-cut")) {
            this->server.touchStaticFile(videoPath);
            this->server.script("GET", QStringLiteral("/storage/") + videoPath, {.cutAfterBytes = 100000});
        } else if (server == QLatin1String("no-date"))
            this->server.script("*", QStringLiteral("/storage/") + videoPath, {.headers = {{"Last-Modified", ""}}});
        else if (server == QLatin1String("head-500"))
            this->server.script("HEAD", QStringLiteral("/storage/") + videoPath, {.status = 500});
        else if (server == QLatin1String("get-404"))
            this->server.script("GET", QStringLiteral("/storage/") + videoPath, {.status = 404, .body = "<h1>404</h1>", .contentType = "text/html"});
        else if (server == QLatin1String("down"))
            this->server.stop();
        this->server.clearRequests();
        const std::optional<QString> dateBefore = p.lastModified(url(), cacheKey);

        testing::LogCapture log;
        auto outcome = p.fetch(url(), {.cacheKey = cacheKey, .forceRefresh = force, .smartRefresh = smart});
        if (!expectedLine.isEmpty())
            QVERIFY2(log.contains(expectedLine), qPrintable(log.lines().join('\n')));
        const int sent = this->server.isRunning() ? this->server.requestCount("GET", QStringLiteral("/storage/") + videoPath) : 0;
        if (gets >= 0)
            QCOMPARE(sent, gets);
        else
            QVERIFY(sent >= 1); // (Qt may send a GET cut short once more)
        QCOMPARE(outcome.ok(), !fails);
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(p.cache().getPathIfCached(cacheKey).value_or(QString()), path);
        if (!fails)
            QCOMPARE(*outcome.value, path);
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        if (replaced) {
            QCOMPARE(p.decrypted(path), media); // sound
        } else {
            QCOMPARE(after.readAll(), stored); // returned as it was, not decrypted
        }
        if (fails)
            QCOMPARE(p.lastModified(url(), cacheKey), dateBefore); // the kept file keeps its date
    }

    // Bodies that must not become a stored media.
    void failedDownloadsLeaveNothing_data()
    {
        QTest::addColumn<fake::Script>("script");
        QTest::addColumn<qint64>("fileSizeLimit"); // > 0: the disk takes no file larger than this
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("keepsWhatArrived"); // a cut link: kept to resume from
        const QByteArray page = "<html><body>Erreur</body></html>";
        for (int status : {404, 403, 500, 503, 204}) {
            const QString words = status == 404 ? QStringLiteral("Fichier introuvable sur le serveur (erreur 404).")
                : status == 403                 ? QStringLiteral("Le serveur refuse l'accès au fichier (erreur 403).")
                : status >= 500                 ? QStringLiteral("Le serveur a rencontré une erreur (erreur %1).").arg(status)
                                                : QStringLiteral("Le fichier téléchargé est vide");
            QTest::newRow(qPrintable(QStringLiteral("answered %1").arg(status)))
                << fake::Script{.status = status, .body = status == 204 ? QByteArray() : page, .contentType = "text/html"} << qint64(0) << words << false;
        }
        // Compressed although not asked for: cut, corrupt or a bomb, it is
        // never taken for the media.
        const QByteArray gzip = testing::gzipped(QByteArray(1 << 20, 'z'));
        QTest::newRow("gzip cut in half") << fake::Script{.body = gzip.left(gzip.size() / 2), .headers = {{"Content-Encoding", "gzip"}}}
                                          << qint64(0) << QStringLiteral("compressé (gzip)") << false;
        QTest::newRow("corrupt deflate") << fake::Script{.body = QByteArray(5000, '\x7f'), .headers = {{"Content-Encoding", "deflate"}}}
                                         << qint64(0) << QStringLiteral("compressé (deflate)") << false;
        QTest::newRow("gzip bomb") << fake::Script{.body = testing::gzipped(QByteArray(64 << 20, 0)), .headers = {{"Content-Encoding", "gzip"}}}
                                   << qint64(0) << QStringLiteral("compressé (gzip)") << false;
        QTest::newRow("endless body without length") << fake::Script{.body = QByteArray(3 << 20, 'e'), .chunked = true}
                                                     << qint64(0) << QStringLiteral("Réponse trop longue du serveur") << false;
        QTest::newRow("cut in the middle") << fake::Script{.cutAfterBytes = 100000} << qint64(0) << QStringLiteral("Erreur dans getSecureFile: ") << true;
        QTest::newRow("empty body") << fake::Script{.body = QByteArray()} << qint64(0) << QStringLiteral("Le fichier téléchargé est vide") << false;
        QTest::newRow("cut before any byte") << fake::Script{.cutAfterBytes = 0} << qint64(0) << QStringLiteral("Erreur dans getSecureFile: ") << false;
        // Far enough for flushes to the disk to be under way when it breaks.
        QTest::newRow("cut after 150 MiB") << fake::Script{.body = QByteArray(160 << 20, 'v'), .cutAfterBytes = 150 << 20} << qint64(0)
                                          << QStringLiteral("Erreur dans getSecureFile: ") << true;
        QTest::newRow("disk full") << fake::Script{.body = QByteArray(4 << 20, 'v')} << qint64(1 << 20)
                                   << QStringLiteral("Écriture impossible dans ") << false;
    }
    void failedDownloadsLeaveNothing()
    {
        QFETCH(fake::Script, script);
        QFETCH(qint64, fileSizeLimit);
        QFETCH(QString, error);
        QFETCH(bool, keepsWhatArrived);
        Profile p;
        QVERIFY(p.init());
        p.cache().setDownloadLimits({.maxUnannouncedBytes = 2 << 20, .maxRetries = 0});
        server.script("GET", QStringLiteral("/storage/") + videoPath, script);
        testing::LogCapture log;
        // A full disk, as the system reports it to the writer: a write that
        // cannot go past the limit fails (EFBIG instead of ENOSPC).
#ifdef Q_OS_WIN
        if (fileSizeLimit > 0)
            QSKIP("Windows has no limit on the size of a process's files: the Linux run fills the disk");
        auto outcome = p.fetch(url(), {.cacheKey = cacheKey});
#else
        rlimit unlimited{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &unlimited) == 0);
        if (fileSizeLimit > 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limited = unlimited;
            limited.rlim_cur = rlim_t(fileSizeLimit);
            QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
        }
        auto outcome = p.fetch(url(), {.cacheKey = cacheKey});
        setrlimit(RLIMIT_FSIZE, &unlimited);
#endif
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error);
        QVERIFY2(log.contains(error), qPrintable(log.lines().join('\n')));
        QVERIFY(!p.cache().getPathIfCached(cacheKey));
        // Never a stored media; what arrived over a link that dropped is
        // kept (with its record) for the next try to continue from.
        const QStringList left = p.filesInCache();
        QVERIFY2(left.isEmpty() == !keepsWhatArrived, qPrintable(left.join(' ')));
        for (const QString &name : left)
            QVERIFY2(name.endsWith(QLatin1String(".part")) || name.endsWith(QLatin1String(".part.json")), qPrintable(name));
        QVERIFY(!p.lastModified(url(), cacheKey));
        QVERIFY(!p.preferences().contains(QStringLiteral("panneau_cached_urls")));

        // The next call downloads it whole.
        server.clearScripts();
        auto retry = p.fetch(url(), {.cacheKey = cacheKey});
        QVERIFY2(retry.ok(), qPrintable(retry.errorText));
        QCOMPARE(p.decrypted(*retry.value), media);
    }

    void answersWithoutLength()
    {
        Profile p;
        QVERIFY(p.init());
        // No Content-Length: progress says 0.0 only, the media is stored whole.
        server.script("GET", QStringLiteral("/storage/") + videoPath, {.chunked = true});
        QList<double> progress;
        auto chunked = p.fetch(url(), {.cacheKey = cacheKey, .onProgress = [&](double f) { progress << f; }});
        QVERIFY2(chunked.ok(), qPrintable(chunked.errorText));
        QCOMPARE(progress, QList<double>{0.0});
        QCOMPARE(p.decrypted(*chunked.value), media);
        // Media are asked for uncompressed.
        QCOMPARE(server.requests().last().header("accept-encoding").value_or(QByteArray()), QByteArray("identity"));
    }

    // Too little room on the disk: the download does not start, says in
    // French how much to free, and leaves what is stored as it was. On a
    // small file system made for the test where this machine allows it,
    // else through the free-space seam.
    void tooLittleSpaceStartsNothing()
    {
        testing::TempProfile mountPoint;
        const bool mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                                         QStringLiteral("size=520m"), QStringLiteral("tmpfs"), mountPoint.dataDir()}) == 0;
        auto unmount = qScopeGuard([&] {
            if (mounted)
                QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint.dataDir()});
        });
        Settings settings = mountPoint.settings();
        AppContext context(settings);
        SecureMediaCache &cache = context.mediaCache();
        cache.setDownloadLimits({.maxRetries = 0});
        QVERIFY(runTask(cache.init()).ok());
        if (!mounted)
            cache.setFreeSpaceProbe([](const QString &) { return qint64(519) << 20; });
        auto small = runTask(cache.getSecureFile(url(), {.cacheKey = cacheKey}));
        QVERIFY2(small.ok(), qPrintable(small.errorText));
        const QByteArray before = [&] { QFile f(*small.value); f.open(QIODevice::ReadOnly); return f.readAll(); }();

        server.setStaticFile(QStringLiteral("videos/grande.mp4"), QByteArray(30 << 20, 'g'), "video/mp4");
        server.clearRequests();
        auto big = runTask(cache.getSecureFile(server.storageUrl(QStringLiteral("videos/grande.mp4")), {.cacheKey = QStringLiteral("special_FRANÇAIS_2")}));
        QVERIFY(big.finished && big.error);
        QVERIFY2(big.errorText.startsWith(QStringLiteral("Exception: Espace disque insuffisant : libérez au moins ")), qPrintable(big.errorText));
        QVERIFY2(big.errorText.endsWith(QStringLiteral(" Mo pour télécharger cette vidéo.")), qPrintable(big.errorText));
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/videos/grande.mp4")), 0); // not even started
        QCOMPARE(QDir(cache.cacheDirectory()).entryList(QDir::Files), QStringList{QFileInfo(*small.value).fileName()});
        QFile after(*small.value);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before);
        server.removeStaticFile(QStringLiteral("videos/grande.mp4"));
    }

    // A download that trickles along keeps the connection alive but would
    // never end: it counts as stalled.
    void tricklingDownloadIsStalled()
    {
        Profile p;
        QVERIFY(p.init());
        p.cache().setDownloadLimits({.stallWindowMs = 1000, .minBytesPerSecond = 1024, .maxRetries = 0});
        server.script("GET", QStringLiteral("/storage/") + videoPath, {.dripChunkBytes = 20, .dripDelayMs = 200});
        testing::LogCapture log;
        auto outcome = p.fetch(url(), {.cacheKey = cacheKey}, 10000);
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error);
        QVERIFY2(outcome.errorText.contains(QStringLiteral("Téléchargement bloqué")), qPrintable(outcome.errorText));
        QVERIFY(!p.cache().getPathIfCached(cacheKey));
    }

    // While a download runs, its file is not there for anybody: a lookup
    // sees nothing until the file is complete.
    void lookupDuringDownloadSeesNothing()
    {
        Profile p;
        QVERIFY(p.init());
        server.script("GET", QStringLiteral("/storage/") + videoPath, {.dripChunkBytes = 32 * 1024, .dripDelayMs = 40});
        double seen = 0;
        std::optional<QString> done;
        auto fetchIt = [&]() -> QCoro::Task<void> {
            SecureFetchOptions options{.cacheKey = cacheKey, .onProgress = [&](double f) { seen = f; }};
            done = co_await p.cache().getSecureFile(url(), std::move(options));
        };
        auto task = fetchIt();
        QVERIFY(testing::spinUntil([&] { return seen > 0.2; }, 10000));
        QVERIFY(!p.filesInCache().isEmpty()); // something is being written ...
        QVERIFY(!p.cache().getPathIfCached(cacheKey)); // ... and nobody is handed it
        QVERIFY(testing::spinUntil([&] { return done.has_value(); }, 20000));
        QCOMPARE(p.cache().getPathIfCached(cacheKey).value_or(QString()), *done);
    }

    void nothingStoredAndServerDown()
    {
        Profile p;
        QVERIFY(p.init());
        server.stop();
        testing::LogCapture log;
        auto outcome = p.fetch(url(), {.cacheKey = cacheKey});
        QVERIFY(outcome.finished && outcome.error);
        QVERIFY(outcome.errorText.startsWith(QStringLiteral("Exception: ")));
        QVERIFY(log.contains(QStringLiteral("Erreur dans getSecureFile: ")));
        QVERIFY(p.filesInCache().isEmpty());
    }

    void notInitialised()
    {
        Profile p;
        testing::LogCapture log;
        auto outcome = p.fetch(url());
        QCOMPARE(outcome.errorText, QStringLiteral("Exception: SecureMediaCache non initialisé. Appelez init() d'abord."));
        auto read = runTask(p.cache().readSecureFile(QStringLiteral("/nope.enc")));
        QCOMPARE(read.errorText, outcome.errorText);
        QVERIFY(log.lines().isEmpty());
        QCOMPARE(server.requests().size(), 0);
    }

    void bearerTokenGoesWithHeadAndGet()
    {
        Profile p;
        QVERIFY(p.init());
        QVERIFY(p.fetch(url(), {.token = QStringLiteral("jeton-123")}).ok());
        const auto requests = server.requests();
        QCOMPARE(requests.size(), 2);
        for (const auto &request : requests)
            QCOMPARE(request.header("authorization").value_or(QByteArray()), QByteArray("Bearer jeton-123"));
        // Without a token: no such header.
        server.clearRequests();
        QVERIFY(p.fetch(server.storageUrl(videoPath), {.cacheKey = QStringLiteral("autre"), .forceRefresh = true}).ok());
        for (const auto &request : server.requests())
            QVERIFY(!request.header("authorization"));
    }

    void concurrentCallsShareOneDownload()
    {
        Profile p;
        QVERIFY(p.init());
        server.script("GET", QStringLiteral("/storage/") + videoPath, {.dripChunkBytes = 64 * 1024, .dripDelayMs = 30});
        std::optional<QString> a, b;
        QList<double> progressA, progressB;
        int finished = 0;
        auto call = [&](std::optional<QString> &out, QList<double> &progress) -> QCoro::Task<void> {
            try {
                SecureFetchOptions options{.cacheKey = cacheKey, .onProgress = [&progress](double f) { progress << f; }};
                out = co_await p.cache().getSecureFile(url(), std::move(options));
            } catch (...) {
            }
            ++finished;
        };
        auto first = call(a, progressA);
        auto second = call(b, progressB);
        QVERIFY(testing::spinUntil([&] { return finished == 2; }, 20000));
        QVERIFY(a && b);
        QCOMPARE(*a, *b);
        QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/") + videoPath), 1);
        QCOMPARE(p.decrypted(*a), media);
        // The call that joined sees the same progress.
        QVERIFY(progressB.size() >= 2);
        QCOMPARE(progressB.last(), 1.0);
    }

    void stalledHeadGivesUpAfterEightSeconds()
    {
        Profile p;
        QVERIFY(p.init());
        QVERIFY(p.fetch(url(), {.cacheKey = cacheKey}).ok());
        server.script("HEAD", QStringLiteral("/storage/") + videoPath, {.stallMs = 12000});
        testing::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        auto outcome = p.fetch(url(), {.cacheKey = cacheKey, .smartRefresh = true});
        QVERIFY2(outcome.ok(), qPrintable(outcome.errorText));
        QVERIFY(clock.elapsed() >= 7500);
        QVERIFY(log.contains(QStringLiteral("[SecureMediaCache] HEAD échouée (")));
    }

    // Against a real static file server: its Last-Modified follows the file.
    void smartRefreshAgainstNginx()
    {
#ifdef Q_OS_WIN
        QSKIP("nginx runs on the Linux side only: the Linux run checks the download against it");
#endif
        testing::NginxServer nginx;
        QVERIFY2(nginx.start(), qPrintable(nginx.error()));
        const QString file = nginx.root() + QStringLiteral("/lecon.mp4");
        writeFile(file, media);
        QVERIFY(QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("2026-01-01 10:00:00"), file}) == 0);
        const QString lessonUrl = nginx.url(QStringLiteral("lecon.mp4"));

        Profile p;
        QVERIFY(p.init());
        auto first = p.fetch(lessonUrl, {.cacheKey = QStringLiteral("standard_DENDI_3")});
        QVERIFY2(first.ok(), qPrintable(first.errorText));
        // (nginx writes its log line just after the answer has gone.)
        QTRY_COMPARE(nginx.requests(), QStringList({QStringLiteral("HEAD /lecon.mp4"), QStringLiteral("GET /lecon.mp4")}));

        // Unchanged: one HEAD, no GET.
        auto unchanged = p.fetch(lessonUrl, {.cacheKey = QStringLiteral("standard_DENDI_3"), .smartRefresh = true});
        QVERIFY(unchanged.ok());
        QTRY_COMPARE(nginx.requests().size(), 3);
        QCOMPARE(nginx.requests().last(), QStringLiteral("HEAD /lecon.mp4"));

        // Changed on the server (new content, new date): downloaded again.
        const QByteArray newer = testing::randomBytes(5000, 77);
        writeFile(file, newer);
        QVERIFY(QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("2026-02-01 10:00:00"), file}) == 0);
        auto changed = p.fetch(lessonUrl, {.cacheKey = QStringLiteral("standard_DENDI_3"), .smartRefresh = true});
        QVERIFY(changed.ok());
        QTRY_COMPARE(nginx.requests().last(), QStringLiteral("GET /lecon.mp4"));
        QCOMPARE(p.decrypted(*changed.value), newer);

        // Server gone: the stored file is kept and returned.
        nginx.stop();
        auto offline = p.fetch(lessonUrl, {.cacheKey = QStringLiteral("standard_DENDI_3"), .smartRefresh = true});
        QVERIFY2(offline.ok(), qPrintable(offline.errorText));
        QCOMPARE(p.decrypted(*offline.value), newer);
    }
};

QTEST_GUILESS_MAIN(TestSecureDownload)
#include "test_secure_download.moc"
