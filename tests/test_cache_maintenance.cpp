// Queries on the encrypted store and its start-up clean-up.

#include "app/app_context.h"
#include "fake_server.h"
#include "platform/app_error.h"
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

std::unique_ptr<AppContext> memoryContext(const testing::TempProfile &dir)
{
    return std::make_unique<AppContext>(dir.settings(), std::make_unique<MemoryPreferencesStore>(),
                                        std::make_unique<MemorySecureStore>());
}

} // namespace

class TestCacheMaintenance : public QObject {
    Q_OBJECT
private slots:
    void cleanUpRemovesWhatCannotBeAnEncryptedFile()
    {
        testing::TempProfile dir;
        auto context = memoryContext(dir);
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
        auto context = memoryContext(dir);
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
        auto context = memoryContext(dir);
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
};

QTEST_GUILESS_MAIN(TestCacheMaintenance)
#include "test_cache_maintenance.moc"
