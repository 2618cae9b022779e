// How media URLs and cache keys become encrypted file names.

#include "services/media_file_naming.h"

#include <QTest>

using namespace MediaFileNaming;

// Pins the naming scheme from the bottom up: the hash, then the extension, then the file name
// joined from both. Qt Test runs each *_data() slot first and calls its partner once per row, so a
// new case is a new row.
class TestMediaFileNaming : public QObject {
    Q_OBJECT
private slots:
    // Values from an independent implementation of the 30-bit one-at-a-time
    // hash over UTF-16 code units.
    void hash_data()
    {
        // QFETCH finds a column by this name and type at run time, so a rename here has to be
        // repeated in hash().
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("expected");
        QTest::newRow("abc") << QStringLiteral("abc") << 756227931u;
        QTest::newRow("empty text hashes to 1") << QString() << 1u;
        QTest::newRow("a") << QStringLiteral("a") << 170824770u;
        QTest::newRow("cache key with Ç") << QStringLiteral("special_FRANÇAIS_1") << 422791173u;
        QTest::newRow("standard key") << QStringLiteral("standard_DENDI_12") << 457148440u;
        QTest::newRow("url with query") << QStringLiteral("https://srv/storage/videos/sujet12.mp4?v=3") << 106512448u;
        QTest::newRow("é") << QStringLiteral("é") << 1028356693u;
        QTest::newRow("CJK") << QStringLiteral("日本語") << 189191688u;
        // The emoji takes two UTF-16 units, so hashing by code point would give another value.
        QTest::newRow("surrogate pair") << QStringLiteral("😀 émoji") << 677169185u;
    }
    void hash()
    {
        QFETCH(QString, text);
        QFETCH(quint32, expected);
        QCOMPARE(hash30(text), expected);
    }

    void extension_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("https://s/storage/a.mp4") << QStringLiteral("mp4");
        QTest::newRow("query ignored") << QStringLiteral("https://s/storage/a.mp4?x=1") << QStringLiteral("mp4");
        QTest::newRow("query with dots") << QStringLiteral("https://s/storage/sujet12.mp4?v=3") << QStringLiteral("mp4");
        QTest::newRow("upper case kept") << QStringLiteral("https://s/p/STOP.PNG") << QStringLiteral("PNG");
        QTest::newRow("no dot in last segment reaches the host") << QStringLiteral("https://s.example/storage/video") << QStringLiteral("bin");
        // The text after the last dot is "y/z", short enough to pass a length limit, so the slash
        // alone has to reject it.
        QTest::newRow("path separator") << QStringLiteral("https://s/x.y/z") << QStringLiteral("bin");
        QTest::newRow("traversal") << QStringLiteral("https://s/a./../../etc") << QStringLiteral("bin");
        // Eleven characters, one over the limit; the next row has ten and is accepted.
        QTest::newRow("too long") << QStringLiteral("https://s/a.abcdefghijk") << QStringLiteral("bin");
        QTest::newRow("ten characters") << QStringLiteral("https://s/a.abcdefghij") << QStringLiteral("abcdefghij");
        QTest::newRow("empty") << QStringLiteral("https://s/a.") << QStringLiteral("bin");
        // QChar::isLetter() accepts é, so the check has to be limited to ASCII.
        QTest::newRow("non-ASCII letter") << QStringLiteral("https://s/a.mpé") << QStringLiteral("bin");
    }
    void extension()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(extensionOf(url), expected);
    }

    void fileNames()
    {
        const QString url = QStringLiteral("https://s/storage/videos/sujet12.mp4");
        // The expected name uses hash30() itself, so this covers how the parts are joined; the
        // number is covered by hash().
        QCOMPARE(encryptedFileName(url), QString::number(hash30(url)) + QStringLiteral(".mp4.enc"));
        // A query changes the hashed URL but not the extension.
        QVERIFY(encryptedFileName(url + QStringLiteral("?v=2")).endsWith(QStringLiteral(".mp4.enc")));
        // A cache key replaces the URL in the hash only.
        const QString withKey = encryptedFileName(url, QStringLiteral("abc"));
        // The literal is the "abc" row of hash_data(), which ties the file name to a fixed value.
        QCOMPARE(withKey, QStringLiteral("756227931.mp4.enc"));
        QVERIFY(withKey != encryptedFileName(url));
        // Two URLs with the same cache key and extension share one file.
        QCOMPARE(encryptedFileName(url + QStringLiteral("?v=9"), QStringLiteral("abc")), withKey);
    }
};

QTEST_GUILESS_MAIN(TestMediaFileNaming)
#include "test_media_file_naming.moc"
