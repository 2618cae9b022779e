// Queries on the encrypted store and its start-up clean-up.

#include "services/app_context.h"
#include "context_setup.h"
#include "fake_server.h"
#include "platform/app_error.h"
#include "platform/cancellation.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "services/media_file_naming.h"
#include "services/secure_media_cache.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using testing::runTask;

namespace {

void writeBytes(const QString &path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

// One lesson of `size` random bytes on a fake server of its own, fetched into
// the cache of a fresh profile (real stores).
struct StoredLesson {
    fake::FakeContentServer server;
    testing::TempProfile dir;
    AppContext context{dir.settings()};
    QByteArray media;
    QString url;
    const QString key = QStringLiteral("special_FRANÇAIS_1");
    QString path; // the stored (encrypted) file

    // False when the cache could not start or the lesson was not stored.
    bool store(qint64 size, quint32 seed)
    {
        server.start();
        media = testing::randomBytes(size, seed);
        server.setStaticFile(QStringLiteral("videos/1.mp4"), media, "video/mp4");
        url = server.storageUrl(QStringLiteral("videos/1.mp4"));
        if (!runTask(context.mediaCache().init()).ok())
            return false;
        auto stored = runTask(context.mediaCache().getSecureFile(url, {.cacheKey = key}));
        if (!stored.ok())
            return false;
        path = *stored.value;
        return true;
    }
};

} // namespace

class TestCacheMaintenance : public QObject {
    Q_OBJECT
private slots:
    void cleanUpRemovesWhatCannotBeAnEncryptedFile()
    {
        testing::TempProfile dir;
        auto context = testing::memoryContext(dir.settings());
        SecureMediaCache &cache = context->mediaCache();
        QVERIFY(runTask(cache.init()).ok());
        const QString d = cache.cacheDirectory();

        {
            testing::LogCapture log;
            QCOMPARE(cache.cleanCorruptedFiles(), 0);
            QCOMPARE(log.lines(), QStringList{QStringLiteral("✅ Aucun fichier corrompu détecté")});
        }

        writeBytes(d + QStringLiteral("/1.mp4.enc"), 32);
        writeBytes(d + QStringLiteral("/2.mp4.enc"), 20);
        writeBytes(d + QStringLiteral("/3.png.enc"), 0);
        writeBytes(d + QStringLiteral("/4.mp4.enc.tmp"), 48);
        testing::LogCapture log;
        QCOMPARE(cache.cleanCorruptedFiles(), 2);
        QCOMPARE(QDir(d).entryList(QDir::Files), QStringList{QStringLiteral("1.mp4.enc")});
        QVERIFY(log.contains(QStringLiteral("Fichier corrompu détecté: ") + d + QStringLiteral("/2.mp4.enc")));
        QVERIFY(log.contains(QStringLiteral("Fichier corrompu détecté: ") + d + QStringLiteral("/3.png.enc")));
        QCOMPARE(log.lines().last(), QStringLiteral("✅ 2 fichiers corrompus supprimés (test léger)"));
    }

    void notInitialised()
    {
        testing::TempProfile dir;
        auto context = testing::memoryContext(dir.settings());
        SecureMediaCache &cache = context->mediaCache();
        testing::LogCapture log;
        QCOMPARE(cache.cleanCorruptedFiles(), 0);
        QVERIFY(!cache.getPathIfCached(QStringLiteral("special_FONGBE_1")));
        QVERIFY(!cache.isCached(QStringLiteral("https://s/p.png")));
        QVERIFY(log.contains(QStringLiteral("ATTENTION: SecureMediaCache non initialisé")));
        cache.deleteSecureFile(QStringLiteral("https://s/p.png"));
        QVERIFY(log.contains(QStringLiteral("[SecureMediaCache] Erreur suppression https://s/p.png: ")));
        QVERIFY_THROWS_EXCEPTION(AppError, cache.listCachedKeys());
    }

    void lookupsByKeyAndUrl()
    {
        testing::TempProfile dir;
        auto context = testing::memoryContext(dir.settings());
        SecureMediaCache &cache = context->mediaCache();
        QVERIFY(runTask(cache.init()).ok());
        const QString d = cache.cacheDirectory();
        const QString key = QStringLiteral("special_FONGBE_12");
        const QString h = QString::number(MediaFileNaming::hash30(key));

        // Found whatever the extension; too short a file does not count, nor
        // does a file still being written, whatever its length.
        writeBytes(d + QLatin1Char('/') + h + QStringLiteral(".webm.enc"), 15);
        writeBytes(d + QLatin1Char('/') + h + QStringLiteral(".mp4.enc.tmp"), 4096);
        writeBytes(d + QLatin1Char('/') + h + QStringLiteral(".mp4.enc.part"), 4096);
        QVERIFY(!cache.getPathIfCached(key));
        // A name that only starts with the same digits is another key's.
        writeBytes(d + QLatin1Char('/') + h + QStringLiteral("7.mp4.enc"), 64);
        QVERIFY(!cache.getPathIfCached(QStringLiteral("autre")));

        // The lookups answer from an index of the directory made once; files
        // put there while the program was stopped are found at the next start.
        writeBytes(d + QLatin1Char('/') + h + QStringLiteral(".mp4.enc"), 64);
        SecureMediaCache restarted(context->dirs(), context->secureStore(), context->preferences(), context->http());
        QVERIFY(runTask(restarted.init()).ok());
        QCOMPARE(restarted.getPathIfCached(key).value_or(QString()), d + QLatin1Char('/') + h + QStringLiteral(".mp4.enc"));
        QVERIFY(!restarted.getPathIfCached(QStringLiteral("autre")));
        // ... and a file removed meanwhile is not.
        QFile::remove(d + QLatin1Char('/') + h + QStringLiteral(".mp4.enc"));
        QVERIFY(!restarted.getPathIfCached(key));

        const QString url = QStringLiteral("https://s/storage/panneaux/stop.png");
        QVERIFY(!cache.isCached(url));
        writeBytes(d + QLatin1Char('/') + cache._getEncryptedFileName(url), 16);
        QVERIFY(cache.isCached(url));
    }

    void deleteAndListKeepTheIndexTrue()
    {
        fake::FakeContentServer server;
        server.start();
        server.setStaticFile(QStringLiteral("panneaux/stop.png"), testing::randomBytes(700, 1), "image/png");
        server.setStaticFile(QStringLiteral("panneaux/cedez.png"), testing::randomBytes(900, 2), "image/png");
        server.setStaticFile(QStringLiteral("videos/1.mp4"), testing::randomBytes(2000, 3), "video/mp4");

        testing::TempProfile dir;
        AppContext context(dir.settings());
        SecureMediaCache &cache = context.mediaCache();
        QVERIFY(runTask(cache.init()).ok());
        const QString stop = server.storageUrl(QStringLiteral("panneaux/stop.png"));
        const QString cedez = server.storageUrl(QStringLiteral("panneaux/cedez.png"));
        const QString video = server.storageUrl(QStringLiteral("videos/1.mp4"));
        QVERIFY(runTask(cache.getSecureFile(stop)).ok());
        QVERIFY(runTask(cache.getSecureFile(video, {.cacheKey = QStringLiteral("special_FRANÇAIS_1")})).ok());
        QVERIFY(runTask(cache.getSecureFile(cedez)).ok());
        const QString key = QStringLiteral("panneau_cached_urls");
        QCOMPARE(context.preferences().getStringList(key).value(), QStringList({stop, video, cedez}));

        // Offline, a stored picture is still known.
        server.stop();
        QVERIFY(cache.isCached(stop));

        // Videos are stored under their cache key: the listing drops their URL.
        QCOMPARE(cache.listCachedKeys(), QStringList({stop, cedez}));
        QCOMPARE(context.preferences().getStringList(key).value(), QStringList({stop, cedez}));

        testing::LogCapture log;
        cache.deleteSecureFile(stop);
        QVERIFY(!cache.isCached(stop));
        QVERIFY(!context.preferences().contains(cache._lastModifiedKey(stop)));
        QCOMPARE(context.preferences().getStringList(key).value(), QStringList{cedez});
        QVERIFY(log.contains(QStringLiteral("[SecureMediaCache] Fichier supprimé: ") + cache._getEncryptedFileName(stop)));

        // A URL never stored: nothing printed, its entries still go.
        log.clear();
        const QString never = QStringLiteral("https://s/storage/jamais.png");
        context.preferences().setString(cache._lastModifiedKey(never), QStringLiteral("x"));
        context.preferences().setStringList(key, {cedez, never});
        cache.deleteSecureFile(never);
        QVERIFY(log.lines().isEmpty());
        QVERIFY(!context.preferences().contains(cache._lastModifiedKey(never)));
        QCOMPARE(context.preferences().getStringList(key).value(), QStringList{cedez});
    }
    // Only a file that decrypts to its end and proves wrong is damaged and
    // deleted. One that cannot be opened or read, a cipher that cannot be
    // had or a check cut short reports an error and deletes nothing, both
    // when a lesson is fetched and in "Vérifier les fichiers".
    void onlyDamageDeletes_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("padding wrong") << "padding" << true;
        QTest::newRow("length not whole blocks") << "length" << true;
#ifdef Q_OS_LINUX
        QTest::newRow("too many open files") << "no-descriptor" << false;
#endif
#ifdef Q_OS_WIN
        QTest::newRow("locked by another program") << "locked" << false;
#endif
        QTest::newRow("crypto library missing") << "no-crypto" << false;
        QTest::newRow("check cut short") << "cancelled" << false;
    }
    void onlyDamageDeletes()
    {
        QFETCH(QString, fault);
        QFETCH(bool, damaged);
        StoredLesson lesson;
        QVERIFY(lesson.store(100000, 5));
        auto &[server, dir, context, media, url, key, path] = lesson;
        SecureMediaCache &cache = context.mediaCache();
        QByteArray bytes = testing::readFile(path);
        if (fault == QLatin1String("padding"))
            bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x5a);
        else if (fault == QLatin1String("length"))
            bytes.chop(3);
        testing::writeFile(path, bytes);

        using Step = SecureMediaCache::CheckStep;
        std::function<void()> undo = [] {};
        if (fault == QLatin1String("no-crypto")) {
            cache.setCheckHook([](const QString &, Step step) {
                if (step == Step::OpenTried)
                    throw AppError(QStringLiteral("Bibliothèque de chiffrement introuvable"));
            });
        } else if (fault == QLatin1String("cancelled")) {
            cache.setCheckHook([](const QString &, Step step) {
                if (step == Step::OpenTried)
                    throw CancelledError();
            });
#ifdef Q_OS_LINUX
        } else if (fault == QLatin1String("no-descriptor")) {
            // No descriptor left while the check opens the file (EMFILE).
            auto release = std::make_shared<std::function<void()>>();
            cache.setCheckHook([release](const QString &, Step step) {
                if (step == Step::Opening)
                    *release = testing::exhaustFileDescriptors();
                else if (*release)
                    (*release)();
            });
#endif
#ifdef Q_OS_WIN
        } else if (fault == QLatin1String("locked")) {
            undo = testing::lockFileExclusively(path);
#endif
        }

        server.clearRequests();
        const auto fetched = runTask(cache.getSecureFile(url, {.cacheKey = key}));
        const auto verified = runTask(cache.verifyStoredFiles());
        undo();
        cache.setCheckHook({});
        const bool kept = QFileInfo::exists(path) && testing::readFile(path) == bytes;

        if (damaged) {
            // Dropped and downloaded again when fetched.
            QVERIFY2(fetched.ok(), qPrintable(fetched.errorText));
            QCOMPARE(server.requestCount("GET", QStringLiteral("/storage/videos/1.mp4")), 1);
            QCOMPARE(*runTask(cache.readSecureFile(path)).value, media);
        } else {
            QVERIFY(fetched.finished && fetched.error);
            QVERIFY(kept);
            QCOMPARE(server.requestCount("GET", "*"), 0);
            QVERIFY(verified.ok() && verified.value->damaged.isEmpty());
            QCOMPARE(verified.value->unreadable, QStringList{QFileInfo(path).fileName()});
        }
    }

    // "Vérifier les fichiers" while the file is replaced under it: the file
    // it read was damaged, the one there now is not, and it stays. A file
    // being downloaded again is not checked at all.
    void verificationNeverDeletesAReplacedFile()
    {
        StoredLesson lesson;
        QVERIFY(lesson.store(300000, 6));
        auto &[server, dir, context, media, url, key, path] = lesson;
        SecureMediaCache &cache = context.mediaCache();
        const QByteArray sound = testing::readFile(path);
        QByteArray damaged = sound;
        damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x5a);
        testing::writeFile(path, damaged);

#ifndef Q_OS_WIN
        // Replaced once the check has opened the damaged one. (Windows lets
        // no one replace a file open for reading: a download waits for the
        // check to close it, and replaceFile() retries meanwhile.)
        cache.setCheckHook([&](const QString &opened, SecureMediaCache::CheckStep step) {
            if (step != SecureMediaCache::CheckStep::OpenTried)
                return;
            testing::writeFile(opened + QStringLiteral(".nouveau"), sound);
            QFile::remove(opened);
            QFile::rename(opened + QStringLiteral(".nouveau"), opened);
        });
        testing::LogCapture log;
        auto report = runTask(cache.verifyStoredFiles());
        cache.setCheckHook({});
        QVERIFY(report.ok() && report.value->damaged.isEmpty());
        QCOMPARE(testing::readFile(path), sound);
        QVERIFY(log.contains(QStringLiteral("[SecureMediaCache] Fichier remplacé pendant sa vérification, conservé: ")));
#endif

        // Damaged again, and being downloaded again (slowly) meanwhile.
        testing::writeFile(path, damaged);
        server.setStorageRate(200000);
        auto repair = [&]() -> QCoro::Task<QString> { co_return co_await cache.getSecureFile(url, {.cacheKey = key, .forceRefresh = true}); }();
        QVERIFY(testing::spinUntil([&] { return server.requestCount("GET", QStringLiteral("/storage/videos/1.mp4")) >= 2; }, 10000));
        const auto during = runTask(cache.verifyStoredFiles());
        QVERIFY(during.ok() && during.value->damaged.isEmpty() && during.value->unreadable.isEmpty());
        const auto repaired = runTask(std::move(repair), 20000);
        QVERIFY2(repaired.ok(), qPrintable(repaired.errorText));
        QCOMPARE(*runTask(cache.readSecureFile(path)).value, media);
    }
};

QTEST_GUILESS_MAIN(TestCacheMaintenance)
#include "test_cache_maintenance.moc"
