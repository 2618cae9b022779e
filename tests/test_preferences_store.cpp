// The preferences file: typed values, any key, atomic writes, a damaged file
// set aside rather than lost.

#include "platform/app_error.h"
#include "platform/preferences_store.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// Exercises JsonPreferencesStore against real files, each test working in its own temporary folder
// that is deleted when the test returns. Because a store also holds its values in memory, what
// reached the disk is checked through a second store built on the same file. The damage test runs
// once per row of its data table. The failure test compares three views after a refused write: the
// exception, the live store and the file.
class TestPreferencesStore : public QObject {
    Q_OBJECT
private slots:
    // The inner block stands for the first run of the program: its store is destroyed at the
    // closing brace, so the second store can know only what the file holds.
    void valuesSurviveARestart()
    {
        QTemporaryDir dir;
        // The folder "sub" does not exist yet, so the first write has to create it.
        const QString path = dir.filePath(QStringLiteral("sub/preferences.json"));
        {
            JsonPreferencesStore store(path);
            store.setBool(QStringLiteral("is_logged_in"), true);
            store.setString(QStringLiteral("lm_12345"), QStringLiteral("Wed, 21 Oct 2026 07:28:00 GMT"));
            store.setStringList(QStringLiteral("panneau_cached_urls"), {QStringLiteral("https://a/1.png"), QStringLiteral("https://a/2.png")});
            store.setString(QStringLiteral("cached_subjects_FRANÇAIS"), QStringLiteral("[]"));
            // The slash is part of the key, not a path into nested groups; the next two keys
            // differ only in case and must not overwrite each other.
            store.setString(QStringLiteral("a/b"), QStringLiteral("slash"));
            store.setString(QStringLiteral("Key"), QStringLiteral("upper"));
            store.setString(QStringLiteral("key"), QStringLiteral("lower"));
            store.setStringList(QStringLiteral("empty"), {});
            store.setString(QStringLiteral("removed"), QStringLiteral("x"));
            store.remove(QStringLiteral("removed"));
        }
        JsonPreferencesStore store(path);
        QCOMPARE(store.getBool(QStringLiteral("is_logged_in")), std::optional<bool>(true));
        QCOMPARE(store.getString(QStringLiteral("lm_12345")).value(), QStringLiteral("Wed, 21 Oct 2026 07:28:00 GMT"));
        QCOMPARE(store.getStringList(QStringLiteral("panneau_cached_urls")).value(),
                 QStringList({QStringLiteral("https://a/1.png"), QStringLiteral("https://a/2.png")}));
        QCOMPARE(store.getString(QStringLiteral("cached_subjects_FRANÇAIS")).value(), QStringLiteral("[]"));
        QCOMPARE(store.getString(QStringLiteral("a/b")).value(), QStringLiteral("slash"));
        QCOMPARE(store.getString(QStringLiteral("Key")).value(), QStringLiteral("upper"));
        QCOMPARE(store.getString(QStringLiteral("key")).value(), QStringLiteral("lower"));
        // An empty list is stored as a value: if it came back absent, value() would throw here
        // instead of returning an empty list.
        QCOMPARE(store.getStringList(QStringLiteral("empty")).value(), QStringList());
        QVERIFY(!store.contains(QStringLiteral("removed")));
        // A value read as another type is absent, not converted.
        QVERIFY(!store.getString(QStringLiteral("is_logged_in")).has_value());
        QVERIFY(!store.getBool(QStringLiteral("lm_12345")).has_value());
        QVERIFY(!store.getBool(QStringLiteral("missing")).has_value());
        // Only the file itself remains: no temporary file left behind.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("sub"))).entryList(QDir::Files), QStringList{QStringLiteral("preferences.json")});
    }

    void damagedFileIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"is_logged_in\": tr");
        // Valid JSON, but an array at the top: parsing without error is not enough for a file to
        // be accepted.
        QTest::newRow("not an object") << QByteArray("[1,2,3]");
        // The length is given because the first byte is zero and would otherwise end the string at
        // once. The 12 bytes are 3 escaped ones, 8 for " garbage" and the literal's closing zero.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
    }
    void damagedFileIsSetAside()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        // Capturing starts before the store is built, so that a message logged while it loads the
        // file is not missed.
        testing::LogCapture log;
        JsonPreferencesStore store(path);
        QVERIFY(store.keys().isEmpty());
        QVERIFY(log.contains(QStringLiteral("[Préférences] Fichier illisible")));
        // The end of the set-aside name varies, hence the pattern; exactly one match is expected.
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("preferences.json.corrompu-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);

        // The program goes on: the next write makes a new, sound file.
        store.setBool(QStringLiteral("remember_me"), true);
        QCOMPARE(JsonPreferencesStore(path).getBool(QStringLiteral("remember_me")), std::optional<bool>(true));
    }

    void failedWriteKeepsMemoryAndDiskInStep()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p/preferences.json"));
        JsonPreferencesStore store(path);
        store.setString(QStringLiteral("a"), QStringLiteral("1"));
        // The folder moves away and a plain file takes its place: nothing can
        // be written there any more.
        QVERIFY(QDir(dir.path()).rename(QStringLiteral("p"), QStringLiteral("moved")));
        QFile blocker(dir.filePath(QStringLiteral("p")));
        // Opening for writing creates the empty file "p", so the store's path now runs through
        // something that is not a folder.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QVERIFY_THROWS_EXCEPTION(AppError, store.setString(QStringLiteral("b"), QStringLiteral("2")));
        // The refused value must not stay in memory, or the program would use a setting that is
        // gone at the next start.
        QVERIFY(!store.contains(QStringLiteral("b")));
        QCOMPARE(store.getString(QStringLiteral("a")).value(), QStringLiteral("1"));
        QCOMPARE(JsonPreferencesStore(dir.filePath(QStringLiteral("moved/preferences.json"))).getString(QStringLiteral("a")).value(),
                 QStringLiteral("1"));
    }
};

QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "test_preferences_store.moc"
