// The encrypted store's key and IV in the real secret service, and its
// initialisation rules.

#include "services/app_context.h"
#include "platform/app_error.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "services/media_cipher.h"
#include "services/secure_media_cache.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

std::unique_ptr<AppContext> realContext(const testing::TempProfile &profile)
{
    return std::make_unique<AppContext>(profile.settings());
}

std::unique_ptr<AppContext> memoryContext(const testing::TempProfile &profile, MemorySecureStore *&secrets)
{
    auto store = std::make_unique<MemorySecureStore>();
    secrets = store.get();
    return std::make_unique<AppContext>(profile.settings(), std::make_unique<MemoryPreferencesStore>(), std::move(store));
}

QString stored(AppContext &context, const QString &entry)
{
    auto read = testing::runTask(context.secureStore().read(entry));
    return read.ok() && read.value->has_value() ? read.value->value() : QString();
}

} // namespace

class TestSecureMediaCache : public QObject {
    Q_OBJECT
private slots:
    void firstStartGeneratesAndSecondStartLoads()
    {
        testing::TempProfile profile;
        const QString fileName = QStringLiteral("example.mp4.enc");
        const QByteArray media = testing::randomBytes(1000, 5);
        QString key;
        {
            testing::LogCapture log;
            auto context = realContext(profile);
            SecureMediaCache &cache = context->mediaCache();
            QVERIFY_THROWS_EXCEPTION(AppError, cache.exportKeyBase64());
            auto outcome = testing::runTask(cache.init());
            QVERIFY2(outcome.ok(), qPrintable(outcome.errorText));
            QVERIFY(cache.isInitialized());
            QVERIFY(log.contains(QStringLiteral("Génération de nouvelles clés de chiffrement")));
            QVERIFY(log.contains(QStringLiteral("Clés de chiffrement sauvegardées")));
            QVERIFY(log.contains(QStringLiteral("SecureMediaCache initialisé avec succès")));
            QCOMPARE(cache.cacheDirectory(), profile.dataDir() + QStringLiteral("/support/encrypted_cache"));
            QVERIFY(QFileInfo(cache.cacheDirectory()).isDir());

            key = stored(*context, QStringLiteral("encryption_key"));
            const QString iv = stored(*context, QStringLiteral("encryption_iv"));
            QCOMPARE(key.size(), 44);
            QCOMPARE(iv.size(), 24);
            QCOMPARE(cache.exportKeyBase64(), key);
            QCOMPARE(cache.exportIVBase64(), iv);
            // No part of the key or IV ever reaches the log.
            for (const QString &line : log.lines()) {
                QVERIFY(!line.contains(key.left(8)));
                QVERIFY(!line.contains(iv.left(8)));
            }

            QFile file(cache.cacheDirectory() + QLatin1Char('/') + fileName);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(cache.encryptBytes(media, fileName));
            file.close();

            // A second init is a no-op.
            log.clear();
            QVERIFY(testing::runTask(cache.init()).ok());
            QVERIFY(log.lines().isEmpty());
        }
        testing::LogCapture log;
        auto context = realContext(profile);
        SecureMediaCache &cache = context->mediaCache();
        QVERIFY(testing::runTask(cache.init()).ok());
        QVERIFY(log.contains(QStringLiteral("Chargement des clés de chiffrement existantes")));
        QCOMPARE(cache.exportKeyBase64(), key);
        QFile file(cache.cacheDirectory() + QLatin1Char('/') + fileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(cache.decryptBytes(file.readAll(), fileName), media);
    }

    void oneMissingEntryRegeneratesBoth_data()
    {
        QTest::addColumn<QString>("surviving");
        QTest::newRow("only the IV left") << QStringLiteral("encryption_iv");
        QTest::newRow("only the key left") << QStringLiteral("encryption_key");
    }
    void oneMissingEntryRegeneratesBoth()
    {
        QFETCH(QString, surviving);
        testing::TempProfile profile;
        auto context = realContext(profile);
        const QString old = surviving == QLatin1String("encryption_iv") ? QString::fromLatin1(QByteArray(16, 'i').toBase64())
                                                                         : QString::fromLatin1(QByteArray(32, 'k').toBase64());
        QVERIFY(testing::runTask(context->secureStore().write(surviving, old)).ok());

        testing::LogCapture log;
        QVERIFY(testing::runTask(context->mediaCache().init()).ok());
        QVERIFY(log.contains(QStringLiteral("Génération de nouvelles clés de chiffrement")));
        const QString key = stored(*context, QStringLiteral("encryption_key"));
        const QString iv = stored(*context, QStringLiteral("encryption_iv"));
        QCOMPARE(key.size(), 44);
        QCOMPARE(iv.size(), 24);
        QVERIFY(key != old && iv != old);
        QCOMPARE(context->mediaCache().exportKeyBase64(), key);
        QCOMPARE(context->mediaCache().exportIVBase64(), iv);
    }

    // Files that the current keys cannot read (the keys were lost and made
    // anew, or replaced) or that an older layout wrote are removed at start,
    // with their entries, so that they are downloaded again. Lost or spoilt
    // preferences lose the check value, not the keys: the files that still
    // decrypt stay.
    void filesOfOtherKeysOrLayoutAreRemoved_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("entriesKept");
        QTest::addColumn<QString>("line");
        const QString purged = QStringLiteral("⚠️ [SecureMediaCache] Clés de chiffrement ou format du cache changés: 1 fichier(s) illisible(s) supprimé(s)");
        const QString tried = QStringLiteral("⚠️ [SecureMediaCache] Vérification des clés absente des préférences: %1 fichier(s) conservé(s), %2 illisible(s) supprimé(s)");
        QTest::newRow("same keys, same layout") << "none" << true << true << QString();
        QTest::newRow("key entry lost") << "lose-key" << false << false << purged;
        QTest::newRow("both entries replaced") << "replace" << false << false << purged;
        QTest::newRow("older layout") << "old-format" << false << false << purged;
        QTest::newRow("check value removed") << "no-check" << true << true << tried.arg(1).arg(0);
        QTest::newRow("preferences file removed") << "no-preferences" << true << false << tried.arg(1).arg(0);
        QTest::newRow("preferences spoilt") << "spoilt-preferences" << true << false << tried.arg(1).arg(0);
        QTest::newRow("check value removed, file of another counter") << "no-check-other-counter" << false << false << tried.arg(0).arg(1);
    }
    void filesOfOtherKeysOrLayoutAreRemoved()
    {
        QFETCH(QString, change);
        QFETCH(bool, kept);
        QFETCH(bool, entriesKept);
        QFETCH(QString, line);
        testing::TempProfile profile;
        const QString name = QStringLiteral("123456.mp4.enc");
        const QByteArray plain = testing::randomBytes(100, 1);
        QString path;
        QString preferencesFile;
        {
            auto context = realContext(profile);
            QVERIFY(testing::runTask(context->mediaCache().init()).ok());
            preferencesFile = context->dirs().preferencesFile();
            path = context->mediaCache().cacheDirectory() + QLatin1Char('/') + name;
            QByteArray bytes = context->mediaCache().encryptBytes(plain, name);
            if (change == QLatin1String("no-check-other-counter"))
                bytes = context->mediaCache().encryptBytes(plain, QStringLiteral("654321.mp4.enc"));
            testing::writeFile(path, bytes);
            context->preferences().setString(QStringLiteral("lm_123456"), QStringLiteral("Tue, 01 Dec 2026 10:00:00 GMT"));
            context->preferences().setStringList(QStringLiteral("panneau_cached_urls"), {QStringLiteral("https://s/p.png")});
            // The check value is no secret: no part of the key is in it.
            const QString check = context->preferences().getString(QStringLiteral("encrypted_cache_check")).value_or(QString());
            QVERIFY(!check.isEmpty());
            QVERIFY(!check.contains(QString::fromLatin1(QByteArray::fromBase64(context->mediaCache().exportKeyBase64().toLatin1()).toHex().left(8))));

            if (change == QLatin1String("lose-key"))
                QVERIFY(testing::runTask(context->secureStore().remove(QStringLiteral("encryption_key"))).ok());
            else if (change == QLatin1String("replace")) {
                QVERIFY(testing::runTask(context->secureStore().write(QStringLiteral("encryption_key"), QString::fromLatin1(QByteArray(32, 'k').toBase64()))).ok());
                QVERIFY(testing::runTask(context->secureStore().write(QStringLiteral("encryption_iv"), QString::fromLatin1(QByteArray(16, 'i').toBase64()))).ok());
            } else if (change.startsWith(QLatin1String("no-check"))) {
                context->preferences().remove(QStringLiteral("encrypted_cache_check"));
                context->preferences().remove(QStringLiteral("encrypted_cache_format"));
            } else if (change == QLatin1String("old-format"))
                context->preferences().setString(QStringLiteral("encrypted_cache_format"), QStringLiteral("1"));
        }
        if (change == QLatin1String("no-preferences"))
            QVERIFY(QFile::remove(preferencesFile));
        else if (change == QLatin1String("spoilt-preferences"))
            testing::writeFile(preferencesFile, "{");

        testing::LogCapture log;
        auto context = realContext(profile);
        QVERIFY(testing::runTask(context->mediaCache().init()).ok());
        QCOMPARE(QFileInfo::exists(path), kept);
        QCOMPARE(context->preferences().contains(QStringLiteral("lm_123456")), entriesKept);
        QCOMPARE(context->preferences().contains(QStringLiteral("panneau_cached_urls")), entriesKept);
        for (const QString &warning : {QStringLiteral("Clés de chiffrement ou format du cache changés"),
                                       QStringLiteral("Vérification des clés absente des préférences")}) {
            if (!line.contains(warning))
                QVERIFY2(!log.contains(warning), qPrintable(log.lines().join('\n')));
        }
        if (!line.isEmpty())
            QVERIFY2(log.contains(line), qPrintable(log.lines().join('\n')));
        QCOMPARE(context->preferences().getString(QStringLiteral("encrypted_cache_format")).value_or(QString()), QStringLiteral("2"));
        if (kept) // and still the lesson it was
            QCOMPARE(*testing::runTask(context->mediaCache().readSecureFile(path)).value, plain);

        // The start after that keeps what the current keys wrote, without trying again.
        testing::writeFile(path, context->mediaCache().encryptBytes(plain, name));
        context.reset();
        auto again = realContext(profile);
        QVERIFY(testing::runTask(again->mediaCache().init()).ok());
        QVERIFY(QFileInfo::exists(path));
        const QString trial = QStringLiteral("Vérification des clés absente des préférences");
        QCOMPARE(log.count(trial), line.contains(trial) ? 1 : 0);
    }

    void undecodableValueFailsAndKeepsStoredValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("iv");
        const QString goodKey = QString::fromLatin1(QByteArray(32, 'k').toBase64());
        const QString goodIv = QString::fromLatin1(QByteArray(16, 'i').toBase64());
        QTest::newRow("key not Base64") << QStringLiteral("@@@ pas du base64 @@@") << goodIv;
        QTest::newRow("IV not Base64") << goodKey << QStringLiteral("!!");
        QTest::newRow("key of the wrong size") << QString::fromLatin1(QByteArray(31, 'k').toBase64()) << goodIv;
    }
    void undecodableValueFailsAndKeepsStoredValues()
    {
        QFETCH(QString, key);
        QFETCH(QString, iv);
        testing::TempProfile profile;
        MemorySecureStore *secrets = nullptr;
        auto context = memoryContext(profile, secrets);
        secrets->values = {{QStringLiteral("encryption_key"), key}, {QStringLiteral("encryption_iv"), iv}};

        testing::LogCapture log;
        auto outcome = testing::runTask(context->mediaCache().init());
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error);
        QVERIFY(!context->mediaCache().isInitialized());
        QVERIFY(log.contains(QStringLiteral("❌ Erreur critique lors de l'initialisation du cache: Exception: ")));
        QCOMPARE(secrets->values.value(QStringLiteral("encryption_key")), key);
        QCOMPARE(secrets->values.value(QStringLiteral("encryption_iv")), iv);
        try {
            context->mediaCache().exportIVBase64();
            QFAIL("export before a successful init must fail");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), QStringLiteral("SecureMediaCache non initialisé. Appelez init() d'abord."));
        }

        // Repaired, the next init tries again from the start and succeeds.
        secrets->values.clear();
        QVERIFY(testing::runTask(context->mediaCache().init()).ok());
        QVERIFY(context->mediaCache().isInitialized());
    }

    void unavailableKeychainFailsInit()
    {
        testing::TempProfile profile;
        MemorySecureStore *secrets = nullptr;
        auto context = memoryContext(profile, secrets);
        secrets->failing = true;
        auto outcome = testing::runTask(context->mediaCache().init());
        QVERIFY(outcome.finished && outcome.error);
        QVERIFY(!context->mediaCache().isInitialized());
    }
};

QTEST_GUILESS_MAIN(TestSecureMediaCache)
#include "test_secure_media_cache.moc"
