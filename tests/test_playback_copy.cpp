// The playback copy: when a plain copy of an encrypted video is reused and
// when it is decrypted again, the marker, the count, the console lines, the
// names built from the subject, what a failed decryption leaves behind, and
// which copies stay (left, kept, at the end, after a crash, held open).
// The media is a real clip made by ffmpeg, checked in the real engine.
//
// One executable per module: these are the playback copy's behaviours
// (scripts/test --sanitize=thread runs it whole among the tests with worker
// threads). Just over 600 lines because the decisions and the worker's
// failures each need a real encrypted clip.

#include "services/app_context.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "player/mpv_player.h"
#include "player/playback_copy.h"
#include "services/media_cipher.h"
#include "services/secure_media_cache.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include "platform/private_folder.h"

#include <windows.h>
// After windows.h: it relies on its types.
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using testing::runTask;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a marker says of the stored file at `path`: "LENGTH MTIME_MS".
QByteArray stampOf(const QString &path)
{
    const QFileInfo info(path);
    return QByteArray::number(info.size()) + ' ' + QByteArray::number(info.lastModified().toMSecsSinceEpoch());
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

#ifdef Q_OS_WIN
// The copies' folder: the temporary folder is the user's own already.
QString copyDirName()
{
    return QStringLiteral("virelo-lecture");
}

// A folder everyone may read and write, as a shared temporary folder passes on.
bool makeOpenFolder(const QString &path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;GA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
    const bool made = CreateDirectoryW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), &attributes);
    LocalFree(descriptor);
    return made;
}
#else
QString copyDirName()
{
    return QStringLiteral("virelo-lecture-%1").arg(::getuid());
}

// Another user's id, for files planted by someone else (the tests run as root).
constexpr uid_t otherUser = 12345;

mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

uid_t ownerOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
}
#endif

// What the test does between an earlier run that made the copy and the load
// under test.
enum class Change {
    Nothing,          // no earlier copy at all
    Kept,             // the copy another section made and left (kept for a return)
    LengthChanged,    // the encrypted file downloaded again with another length
    SameLength,       // replaced by another file of exactly the same length
    MarkerLineBreak,  // marker: the right figures and a line break
    MarkerLengthOnly, // marker: the length alone, as older versions wrote it
    MarkerSpaces,     // marker: the right number amid white space
    MarkerText,       // marker: text
    MarkerMissing,
    CopyDeleted,      // the copy removed by hand, its marker left
    Forced,           // the load asks for a forced refresh
};

} // namespace

Q_DECLARE_METATYPE(Change)

class TestPlaybackCopy : public QObject {
    Q_OBJECT

    QTemporaryDir media;
    QByteArray clip;      // a 2-second video
    QByteArray otherClip; // another, longer one
    std::unique_ptr<testing::TempProfile> profile;
    std::unique_ptr<AppContext> context;
    QString encPath;

    SecureMediaCache &cache() { return context->mediaCache(); }
    QString tempDir() const { return context->dirs().tempDir(); }

    QByteArray makeClip(const QString &name, int seconds)
    {
        return testing::makeClip(media.filePath(name), seconds, QSize(320, 180));
    }

    void storeEncrypted(const QByteArray &plain) { writeAll(encPath, cache().encryptBytes(plain, QFileInfo(encPath).fileName())); }

    QString copyDir() const { return PlaybackCopier::privateCopyDir(tempDir()); }
    QStringList leftovers() const
    {
        return QDir(tempDir()).entryList({QStringLiteral("*.part")}, QDir::Files)
            + QDir(copyDir()).entryList({QStringLiteral("*.part")}, QDir::Files);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(media.isValid());
        clip = makeClip(QStringLiteral("a.mp4"), 2);
        otherClip = makeClip(QStringLiteral("b.mp4"), 3);
        QVERIFY2(!clip.isEmpty() && !otherClip.isEmpty(), "ffmpeg could not make the test clips");
        MpvPlayer::setDefaultOptions({.videoSurface = false, .audioOutput = QStringLiteral("null")});
    }

    void init()
    {
        profile = std::make_unique<testing::TempProfile>();
        context = std::make_unique<AppContext>(profile->settings(), std::make_unique<MemoryPreferencesStore>(),
                                               std::make_unique<MemorySecureStore>());
        QVERIFY(runTask(cache().init()).ok());
        encPath = profile->dataDir() + QStringLiteral("/lesson.mp4.enc");
        storeEncrypted(clip);
        // Each test is a run of its own, started as the program starts.
        PlaybackCopier::removeLeftovers(tempDir());
    }

    void cleanup()
    {
        QVERIFY(PlaybackCopier::waitForMarkers());
        context.reset();
        profile.reset();
    }

    void names_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("special");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("tag");
        QTest::newRow("FRANÇAIS special") << "FRANÇAIS" << true << 1 << "FRANÇAIS_true_1";
        QTest::newRow("FONGBE standard") << "FONGBE" << false << 3 << "FONGBE_false_3";
        QTest::newRow("underscore and dash kept") << "COTE_EWE-2" << true << 12 << "COTE_EWE-2_true_12";
        QTest::newRow("path climbing") << "../../etc" << false << 1 << "%2E%2E%2F%2E%2E%2Fetc_false_1";
        QTest::newRow("back slash and colon") << "C:\\x" << true << 2 << "C%3A%5Cx_true_2";
        QTest::newRow("space") << "BAS SE" << true << 4 << "BAS%20SE_true_4";
        QTest::newRow("percent itself") << "A%2F" << true << 4 << "A%252F_true_4";
        QTest::newRow("control character") << QStringLiteral("A\nB") << true << 5 << "A%0AB_true_5";
        QTest::newRow("letter beyond the basic plane") << QStringLiteral("\U00010400X") << true << 6
                                                       << QStringLiteral("\U00010400X_true_6");
        QTest::newRow("emoji") << QStringLiteral("A\U0001F600") << true << 7 << "A%F0%9F%98%80_true_7";
    }
    void names()
    {
        QFETCH(QString, language);
        QFETCH(bool, special);
        QFETCH(int, number);
        QFETCH(QString, tag);
        QCOMPARE(PlaybackCopier::subjectTag(language, special, number), tag);
        const PlaybackCopier copier(tempDir());
        const QString path = copier.copyPath(tag);
        QCOMPARE(copier.copyDir(), tempDir() + QLatin1Char('/') + copyDirName());
        QCOMPARE(path, copier.copyDir() + QStringLiteral("/video_") + tag + QStringLiteral(".mp4"));
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(copier.copyDir()).absoluteFilePath());
        QCOMPARE(PlaybackCopier::markerPath(path), path + QStringLiteral(".meta"));
    }

    void namesOfDifferentLanguagesDiffer()
    {
        QVERIFY(PlaybackCopier::subjectTag(QStringLiteral("A/B"), true, 1)
                != PlaybackCopier::subjectTag(QStringLiteral("A_B"), true, 1));
        QVERIFY(PlaybackCopier::subjectTag(QStringLiteral("A B"), true, 1)
                != PlaybackCopier::subjectTag(QStringLiteral("A%20B"), true, 1));
    }

    void decisionTable_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("decrypts");
        QTest::newRow("first play") << Change::Nothing << true;
        QTest::newRow("reuse of a kept copy") << Change::Kept << false;
        QTest::newRow("length changed") << Change::LengthChanged << true;
        QTest::newRow("replaced at the same length") << Change::SameLength << true;
        QTest::newRow("marker with a line break") << Change::MarkerLineBreak << false;
        QTest::newRow("marker amid white space") << Change::MarkerSpaces << false;
        QTest::newRow("marker with text") << Change::MarkerText << true;
        QTest::newRow("marker of the length alone (older form)") << Change::MarkerLengthOnly << true;
        QTest::newRow("marker missing") << Change::MarkerMissing << true;
        QTest::newRow("copy deleted") << Change::CopyDeleted << true;
        QTest::newRow("forced load") << Change::Forced << true;
    }
    void decisionTable()
    {
        QFETCH(Change, change);
        QFETCH(bool, decrypts);
        const QString language = QStringLiteral("FRANÇAIS");
        const QString copyPath = PlaybackCopier(tempDir()).copyPath(PlaybackCopier::subjectTag(language, false, 3));
        const QString marker = PlaybackCopier::markerPath(copyPath);
        const qint64 clipEncryptedSize = QFileInfo(encPath).size();

        if (change != Change::Nothing) {
            // Another section played it and left it: it is kept, with its marker.
            PlaybackCopier earlier(tempDir());
            const auto made = runTask(earlier.prepare(cache(), encPath, language, false, 3));
            QVERIFY2(made.ok(), qPrintable(made.errorText));
            earlier.setInUse(*made.value);
            QVERIFY(PlaybackCopier::waitForMarkers());
        }
        QByteArray expected = clip;
        switch (change) {
        case Change::Nothing:
        case Change::Kept:
        case Change::Forced:
            break;
        case Change::LengthChanged:
            storeEncrypted(otherClip);
            expected = otherClip;
            QVERIFY(QFileInfo(encPath).size() != clipEncryptedSize);
            break;
        case Change::SameLength: {
            QByteArray altered = clip;
            altered[altered.size() / 2] = char(~altered.at(altered.size() / 2));
            storeEncrypted(altered);
            QCOMPARE(QFileInfo(encPath).size(), clipEncryptedSize);
            expected = altered; // its modification time tells
            break;
        }
        case Change::MarkerLineBreak:
            writeAll(marker, stampOf(encPath) + "\n");
            break;
        case Change::MarkerSpaces:
            writeAll(marker, "  " + stampOf(encPath).replace(' ', "  \t") + " \r\n");
            break;
        case Change::MarkerLengthOnly:
            writeAll(marker, QByteArray::number(clipEncryptedSize));
            break;
        case Change::MarkerText:
            writeAll(marker, "abc");
            break;
        case Change::MarkerMissing:
            QVERIFY(QFile::remove(marker));
            break;
        case Change::CopyDeleted:
            QVERIFY(QFile::remove(copyPath));
            break;
        }

        testing::LogCapture log;
        PlaybackCopier copier(tempDir());
        const auto outcome = runTask(copier.prepare(cache(), encPath, language, false, 3, change == Change::Forced));
        QVERIFY2(outcome.ok(), qPrintable(outcome.errorText));
        QCOMPARE(*outcome.value, copyPath);
        QCOMPARE(copier.redecryptCount(), decrypts ? 1 : 0);
        QCOMPARE(readAll(copyPath), expected);
        QVERIFY(PlaybackCopier::waitForMarkers());
        QCOMPARE(readAll(marker).simplified(), stampOf(encPath).simplified());
        QVERIFY(leftovers().isEmpty());

        const QStringList expectedLines = decrypts
            ? QStringList{QStringLiteral("[VideoCache] Sujet 3 (FRANÇAIS) : cache invalide ou absent → redéchiffrement en cours..."),
                          QStringLiteral("[VideoCache] Redéchiffrement terminé. Total sujets redéchiffrés cette session : 1.")}
            : QStringList{QStringLiteral("[VideoCache] Sujet 3 (FRANÇAIS) : cache valide, lecture directe (0 redéchiffrement pour ce sujet).")};
        QStringList lines = log.lines();
        if (change == Change::Forced) {
            QCOMPARE(lines.value(0), QStringLiteral("[VideoCache] Force refresh: fichier temp + meta supprimés pour FRANÇAIS_false_3"));
            lines.removeFirst();
        }
        QCOMPARE(lines, expectedLines);
        if (decrypts) // a marker written by the program has no line break
            QCOMPARE(readAll(marker), stampOf(encPath));
    }

    // A new copy plays at once; its marker comes once the disk has it. Until
    // then the run plays it again without decrypting, unless the stored file
    // changed or a refresh was asked for; a marker never vouches for a copy
    // other than the one that was flushed.
    void copyPlaysBeforeItsMarker_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("decryptsAgain");
        QTest::newRow("nothing") << "nothing" << false;
        QTest::newRow("stored file downloaded again") << "stored" << true;
        QTest::newRow("forced load") << "forced" << true;
        QTest::newRow("copy removed by hand") << "removed" << true;
    }
    void copyPlaysBeforeItsMarker()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, decryptsAgain);
        // The marker pool does one thing at a time: this holds it.
        QSemaphore release;
        PlaybackCopier::markerPool().start([&release] { release.acquire(); });
        const auto releaseOnExit = qScopeGuard([&release] {
            release.release();
            PlaybackCopier::waitForMarkers();
        });

        PlaybackCopier copier(tempDir());
        const auto made = runTask(copier.prepare(cache(), encPath, QStringLiteral("GOUNGBE"), true, 8));
        QVERIFY2(made.ok(), qPrintable(made.errorText));
        const QString marker = PlaybackCopier::markerPath(*made.value);
        QCOMPARE(readAll(*made.value), clip);
        QVERIFY(!QFileInfo::exists(marker));
        QVERIFY(!PlaybackCopier::isCopyValid(*made.value, encPath));

        QByteArray expected = clip;
        if (meanwhile == QLatin1String("stored")) {
            storeEncrypted(otherClip);
            expected = otherClip;
        } else if (meanwhile == QLatin1String("removed")) {
            QVERIFY(QFile::remove(*made.value));
        }
        PlaybackCopier another(tempDir());
        const auto again = runTask(
            another.prepare(cache(), encPath, QStringLiteral("GOUNGBE"), true, 8, meanwhile == QLatin1String("forced")));
        QVERIFY2(again.ok(), qPrintable(again.errorText));
        QCOMPARE(another.redecryptCount(), decryptsAgain ? 1 : 0);
        QCOMPARE(readAll(*again.value), expected);
        QVERIFY(!QFileInfo::exists(marker));

        testing::LogCapture log;
        release.release();
        QVERIFY(PlaybackCopier::waitForMarkers());
        QCOMPARE(readAll(marker), stampOf(encPath));
        QVERIFY(PlaybackCopier::isCopyValid(*again.value, encPath));
        QVERIFY(!log.contains(QStringLiteral("non écrit")));
        QVERIFY(leftovers().isEmpty());
    }

    void countGrowsWithEachDecryptionOfTheSection()
    {
        PlaybackCopier copier(tempDir());
        for (int number : {1, 2, 1, 2}) {
            const auto outcome = runTask(copier.prepare(cache(), encPath, QStringLiteral("MINA"), true, number));
            QVERIFY2(outcome.ok(), qPrintable(outcome.errorText));
        }
        QCOMPARE(copier.redecryptCount(), 2);

        testing::LogCapture log;
        QVERIFY(runTask(copier.prepare(cache(), encPath, QStringLiteral("MINA"), true, 3)).ok());
        QCOMPARE(copier.redecryptCount(), 3);
        QVERIFY(log.contains(QStringLiteral("Total sujets redéchiffrés cette session : 3.")));
    }

    void copyPlaysInTheEngine()
    {
        PlaybackCopier copier(tempDir());
        const auto copy = runTask(copier.prepare(cache(), encPath, QStringLiteral("DENDI"), true, 7));
        QVERIFY2(copy.ok(), qPrintable(copy.errorText));

        MpvPlayer player;
        const auto opened = runTask(player.open(*copy.value));
        QVERIFY2(opened.ok(), qPrintable(opened.errorText));
        QTRY_VERIFY(player.duration() > 1.5);
        QVERIFY(player.duration() < 2.5);
        // The copy is flushed and marked while the engine holds it open.
        QVERIFY(PlaybackCopier::waitForMarkers());
        QVERIFY(PlaybackCopier::isCopyValid(*copy.value, encPath));
    }

    // A failed decryption never leaves a copy that the next load would take:
    // here the copy was removed by hand while its marker stayed, and the
    // encrypted file was replaced by one of the same length that does not
    // decrypt. The old marker goes, and no copy appears.
    void failedDecryptionLeavesNoUsableCopy()
    {
        PlaybackCopier copier(tempDir());
        const auto made = runTask(copier.prepare(cache(), encPath, QStringLiteral("BARIBA"), false, 9));
        QVERIFY(made.ok());
        QVERIFY(PlaybackCopier::waitForMarkers());
        const QString copyPath = *made.value;
        const QString marker = PlaybackCopier::markerPath(copyPath);
        QVERIFY(QFileInfo::exists(marker));
        QVERIFY(QFile::remove(copyPath));
        const qint64 size = QFileInfo(encPath).size();
        writeAll(encPath, testing::randomBytes(size, 42)); // wrong padding once decrypted

        testing::LogCapture log;
        const auto failed = runTask(copier.prepare(cache(), encPath, QStringLiteral("BARIBA"), false, 9));
        QVERIFY(!failed.ok());
        QVERIFY2(failed.errorText.startsWith(QStringLiteral("Exception: Déchiffrement de la vidéo impossible : ")),
                 qPrintable(failed.errorText));
        QVERIFY(!QFileInfo::exists(copyPath));
        QVERIFY(leftovers().isEmpty());
        QVERIFY(!QFileInfo::exists(marker));
        QCOMPARE(copier.redecryptCount(), 1);
        QVERIFY(!log.contains(QStringLiteral("Redéchiffrement terminé")));
        QVERIFY(!PlaybackCopier::isCopyValid(copyPath, encPath));
    }

    // Large files are decrypted in runs side by side, each from its own
    // counter: the copy must still be the media, byte for byte, whatever the
    // IV (the counter carrying across its bytes, or wrapping at 2^128).
    void workerDecryptsInRuns_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("iv");
        QTest::newRow("one run") << qint64(3 * 1024 * 1024 + 7) << QByteArray(16, '\x11');
        QTest::newRow("three runs")
            << qint64(50 * 1024 * 1024 + 1) << (QByteArray(8, '\0') + QByteArray::fromHex("fffffffffff00000"));
        QTest::newRow("four runs") << qint64(70 * 1024 * 1024 + 5) << QByteArray::fromHex("fffffffffffffffffffffffffffffff0");
        QTest::newRow("whole blocks: a full block of padding") << qint64(64 * 1024 * 1024) << QByteArray(16, '\x7f');
    }
    void workerDecryptsInRuns()
    {
        QFETCH(qint64, size);
        QFETCH(QByteArray, iv);
        const QByteArray key = testing::randomBytes(32, 5);
        const QByteArray plain = testing::randomBytes(size, 9);
        // The worker is given the installation's IV and counts from the file's own counter.
        writeAll(encPath, MediaCipher(key, iv).forFile(QFileInfo(encPath).fileName()).encrypt(plain));
        const QString dest = tempDir() + QStringLiteral("/video_runs_true_1.mp4");
        const std::optional<QString> failure = PlaybackCopier::_isolateDecryptWrite(
            {encPath, dest, QString::fromLatin1(key.toBase64()), QString::fromLatin1(iv.toBase64())});
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        QCOMPARE(QFileInfo(dest).size(), size);
        QVERIFY(readAll(dest) == plain);
        QVERIFY(leftovers().isEmpty());
    }

    void failuresOfTheWorker_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("missing encrypted file") << "missing";
        QTest::newRow("key not Base64") << "key";
        QTest::newRow("truncated file") << "truncated";
    }
    void failuresOfTheWorker()
    {
        QFETCH(QString, what);
        const QString dest = tempDir() + QStringLiteral("/video_X_true_1.mp4");
        PlaybackCopier::DecryptMessage message{encPath, dest, cache().exportKeyBase64(), cache().exportIVBase64()};
        if (what == QLatin1String("missing"))
            message.encPath = encPath + QStringLiteral(".absent");
        else if (what == QLatin1String("key"))
            message.keyBase64 = QStringLiteral("pas du base64 !");
        else
            writeAll(encPath, readAll(encPath).left(100));

        const std::optional<QString> failure = PlaybackCopier::_isolateDecryptWrite(message);
        QVERIFY(failure.has_value());
        QVERIFY2(failure->startsWith(QStringLiteral("Déchiffrement de la vidéo impossible : ")), qPrintable(*failure));
        QVERIFY(!QFileInfo::exists(dest));
        QVERIFY(leftovers().isEmpty());
    }

    // --- the copies are the learner's alone -----------------------------------------------

    // What is found at the copies' directory name before the first load.
    // On Windows the folder's access list lets no other user in: a folder of
    // that name that everyone may read is not used.
    void copyDirectoryIsPrivate_data()
    {
        QTest::addColumn<QString>("found");
        QTest::addColumn<bool>("used");
        QTest::newRow("nothing") << "absent" << true;
#ifdef Q_OS_WIN
        QTest::newRow("a folder everyone may read") << "open" << false;
#else
        QTest::newRow("our private directory") << "ours 0700" << true;
        QTest::newRow("ours, open to others") << "ours 0755" << false;
        QTest::newRow("ours, open to the group") << "ours 0750" << false;
        QTest::newRow("another user's, private") << "other 0700" << false;
        QTest::newRow("another user's, open to all") << "other 1777" << false;
        QTest::newRow("a link to a private directory of ours") << "link" << false;
#endif
        QTest::newRow("a file") << "file" << false;
    }
    void copyDirectoryIsPrivate()
    {
        QFETCH(QString, found);
        QFETCH(bool, used);
        QVERIFY(QDir().mkpath(tempDir()));
        const QString first = tempDir() + QLatin1Char('/') + copyDirName();
        if (found == QLatin1String("file")) {
            writeAll(first, "un fichier");
#ifdef Q_OS_WIN
        } else if (found == QLatin1String("open")) {
            QVERIFY(makeOpenFolder(first));
#else
        } else if (found.startsWith(QLatin1String("ours")) || found.startsWith(QLatin1String("other"))) {
            const QByteArray native = QFile::encodeName(first);
            QCOMPARE(::mkdir(native.constData(), 0700), 0);
            QCOMPARE(::chmod(native.constData(), mode_t(found.section(QLatin1Char(' '), 1).toUInt(nullptr, 8))), 0);
            if (found.startsWith(QLatin1String("other")))
                QCOMPARE(::chown(native.constData(), otherUser, otherUser), 0);
        } else if (found == QLatin1String("link")) {
            const QString target = profile->dataDir() + QStringLiteral("/ailleurs");
            QCOMPARE(::mkdir(QFile::encodeName(target).constData(), 0700), 0);
            QVERIFY(QFile::link(target, first));
#endif
        }

        PlaybackCopier copier(tempDir());
        const auto made = runTask(copier.prepare(cache(), encPath, QStringLiteral("FRANÇAIS"), true, 1));
        QVERIFY2(made.ok(), qPrintable(made.errorText));
        QVERIFY(PlaybackCopier::waitForMarkers());
        const QString dir = QFileInfo(*made.value).absolutePath();
        QCOMPARE(dir, used ? first : first + QStringLiteral("-2"));
#ifdef Q_OS_WIN
        QVERIFY(PrivateFolder::isPrivate(dir));
#else
        QCOMPARE(modeOf(dir), mode_t(0700));
        QCOMPARE(ownerOf(dir), ::getuid());
        QCOMPARE(modeOf(*made.value), mode_t(0600));
        QCOMPARE(modeOf(PlaybackCopier::markerPath(*made.value)), mode_t(0600));
#endif
        QCOMPARE(readAll(*made.value), clip);
        // Nothing was written into what was found.
        if (!used && QFileInfo(first).isDir())
            QVERIFY(QDir(first).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    }

    // Every name taken by someone else: no copy at all, said in French.
    void noPrivateDirectoryNoCopy()
    {
        QVERIFY(QDir().mkpath(tempDir()));
        for (int attempt = 0; attempt < 10; ++attempt) {
            QString name = tempDir() + QLatin1Char('/') + copyDirName();
            if (attempt > 0)
                name += QStringLiteral("-%1").arg(attempt + 1);
#ifdef Q_OS_WIN
            QVERIFY(makeOpenFolder(name));
#else
            QCOMPARE(::mkdir(QFile::encodeName(name).constData(), 0777), 0);
            QCOMPARE(::chmod(QFile::encodeName(name).constData(), 01777), 0);
            QCOMPARE(::chown(QFile::encodeName(name).constData(), otherUser, otherUser), 0);
#endif
        }
        PlaybackCopier copier(tempDir());
        const auto made = runTask(copier.prepare(cache(), encPath, QStringLiteral("FRANÇAIS"), true, 1));
        QVERIFY(!made.ok());
        QVERIFY2(made.errorText.startsWith(QStringLiteral("Exception: Aucun dossier privé pour les copies de lecture")),
                 qPrintable(made.errorText));
        QCOMPARE(copier.redecryptCount(), 0);
    }

    // Things planted beside a valid copy: none of them is played or followed.
    void plantedFilesAreNeverTrusted_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("copy of another user") << "copy other";
        QTest::newRow("copy readable by others") << "copy 0644";
        QTest::newRow("copy is a link to a file") << "copy link";
        QTest::newRow("marker of another user") << "marker other";
        QTest::newRow("marker is a link to a file") << "marker link";
    }
    void plantedFilesAreNeverTrusted()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows: no one else can plant a file in a folder whose access list names this user alone");
#else
        QFETCH(QString, planted);
        PlaybackCopier copier(tempDir());
        const auto made = runTask(copier.prepare(cache(), encPath, QStringLiteral("FONGBE"), false, 2));
        QVERIFY(made.ok());
        QVERIFY(PlaybackCopier::waitForMarkers());
        const QString copyPath = *made.value;
        const QString marker = PlaybackCopier::markerPath(copyPath);
        // A file outside that a link points to: it must come out unchanged.
        const QString victim = profile->dataDir() + QStringLiteral("/victime");
        const QByteArray victimBytes = "ne pas toucher";
        writeAll(victim, victimBytes);
        const QString target = planted.startsWith(QLatin1String("copy")) ? copyPath : marker;
        const QString kind = planted.section(QLatin1Char(' '), 1);
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::remove(target));
            QVERIFY(QFile::link(victim, target));
        } else {
            if (target == copyPath)
                writeAll(copyPath, "une autre vidéo");
            if (kind == QLatin1String("other"))
                QCOMPARE(::chown(QFile::encodeName(target).constData(), otherUser, otherUser), 0);
            else
                QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0644), 0);
        }
        QVERIFY(!PlaybackCopier::isCopyValid(copyPath, encPath));

        testing::LogCapture log;
        const auto again = runTask(copier.prepare(cache(), encPath, QStringLiteral("FONGBE"), false, 2));
        QVERIFY2(again.ok(), qPrintable(again.errorText));
        QVERIFY(log.contains(QStringLiteral("cache invalide ou absent → redéchiffrement en cours")));
        QCOMPARE(copier.redecryptCount(), 2);
        QCOMPARE(readAll(victim), victimBytes);
        QVERIFY(!QFileInfo(copyPath).isSymLink() && !QFileInfo(marker).isSymLink());
        QCOMPARE(readAll(copyPath), clip);
        QCOMPARE(ownerOf(copyPath), ::getuid());
        QCOMPARE(modeOf(copyPath), mode_t(0600));
        QVERIFY(PlaybackCopier::waitForMarkers());
        QCOMPARE(ownerOf(marker), ::getuid());
        QCOMPARE(modeOf(marker), mode_t(0600));
        QCOMPARE(readAll(marker), stampOf(encPath));
        QVERIFY(PlaybackCopier::isCopyValid(copyPath, encPath));
#endif
    }

    // At start-up: whatever an earlier run left in the copies' directory goes
    // (copies, markers, unfinished decryptions), and so do the copies an older
    // version left directly in the temporary directory; nothing else.
    void leftoversAreRemovedAtStartUp()
    {
        PlaybackCopier copier(tempDir());
        const auto made = runTask(copier.prepare(cache(), encPath, QStringLiteral("DENDI"), true, 4));
        QVERIFY(made.ok());
        QVERIFY(PlaybackCopier::waitForMarkers());
        const QString dir = copier.copyDir();
        const QStringList removed = {
            *made.value,
            PlaybackCopier::markerPath(*made.value),
            dir + QStringLiteral("/video_DENDI_true_5.mp4.k2j4h1.part"),
            dir + QStringLiteral("/video_DENDI_true_4.mp4.meta.9zz.part"),
            tempDir() + QStringLiteral("/video_FRANÇAIS_true_1.mp4"),
            tempDir() + QStringLiteral("/video_FRANÇAIS_true_1.mp4.meta"),
            tempDir() + QStringLiteral("/video_FONGBE_false_12.mp4.3f9a.part"),
        };
        const QStringList kept = {
            tempDir() + QStringLiteral("/video_vacances.mp4"),
            tempDir() + QStringLiteral("/notes.part"),
        };
        for (const QString &path : removed.mid(2) + kept)
            writeAll(path, testing::randomBytes(1000, 3));
#ifdef Q_OS_WIN
        const QStringList someoneElses; // the temporary folder is the user's own
#else
        // An older copy that is not ours stays where it is.
        const QStringList someoneElses{tempDir() + QStringLiteral("/video_BARIBA_true_2.mp4")};
        writeAll(someoneElses.first(), "autre");
        QCOMPARE(::chown(QFile::encodeName(someoneElses.first()).constData(), otherUser, otherUser), 0);
#endif

        testing::LogCapture log;
        QCOMPARE(PlaybackCopier::removeLeftovers(tempDir()), removed.size());
        for (const QString &path : removed)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        for (const QString &path : kept + someoneElses)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QVERIFY(log.contains(QStringLiteral("[VideoCache] 7 fichier(s) de lecture d'une session précédente supprimé(s)")));
        QVERIFY(!PlaybackCopier::isCopyValid(*made.value, encPath));
    }

    // --- which copies stay --------------------------------------------------------------

    // What is on the disk after the player moves between lessons, the program
    // ends or crashes, or someone holds a copy open. The player section tells
    // its copier which copy its engine holds (setInUse), as here.
    void removalTable_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("left: beyond the last two lessons") << "left";
        QTest::newRow("left: a lesson over the size kept") << "left large";
        QTest::newRow("kept: the last two lessons, played again without decrypting") << "kept";
        QTest::newRow("ended: every copy goes") << "ended";
        QTest::newRow("ended: a decryption finishing after the end leaves nothing") << "ended decrypting";
        QTest::newRow("crashed: the next start removes all") << "crashed";
        QTest::newRow("held open by the video engine") << "held engine";
        QTest::newRow("held open without sharing deletion") << "held plain";
        QTest::newRow("held open, sharing deletion") << "held sharing";
        QTest::newRow("held open at the end: gone at the next start") << "held ended";
    }
    void removalTable()
    {
        QFETCH(QString, situation);
        testing::LogCapture log;
        auto copier = std::make_unique<PlaybackCopier>(tempDir());
        const auto play = [&](int number) {
            const auto made = runTask(copier->prepare(cache(), encPath, QStringLiteral("FRANÇAIS"), false, number));
            if (!made.ok())
                return QString();
            copier->setInUse(*made.value);
            return *made.value;
        };
        const auto withMarkers = [](const QStringList &copies) {
            QStringList names;
            for (const QString &copy : copies)
                names << QFileInfo(copy).fileName() << QFileInfo(PlaybackCopier::markerPath(copy)).fileName();
            names.sort();
            return names;
        };
        const QString dir = copyDir();
        const auto onDisk = [&] {
            QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
            names.sort();
            return names;
        };
        const QString one = play(1);
        QVERIFY(!one.isEmpty());

        if (situation == QLatin1String("left")) {
            const QString two = play(2), three = play(3), four = play(4);
            QVERIFY(PlaybackCopier::waitForMarkers());
            QCOMPARE(onDisk(), withMarkers({two, three, four}));
            QCOMPARE(copier->redecryptCount(), 4);
        } else if (situation == QLatin1String("left large")) {
            // A lesson of more than the size kept (a sparse file: its length is what counts).
            QFile large(one);
            QVERIFY(large.open(QIODevice::ReadWrite) && large.resize(PlaybackCopier::keptBytes + 1));
            large.close();
            const QString two = play(2);
            QVERIFY(PlaybackCopier::waitForMarkers());
            QCOMPARE(onDisk(), withMarkers({two}));
        } else if (situation == QLatin1String("kept")) {
            const QString two = play(2), three = play(3);
            QVERIFY(PlaybackCopier::waitForMarkers());
            QCOMPARE(onDisk(), withMarkers({one, two, three}));
            // Returning to either lesson left is instant, and keeps the other two.
            QCOMPARE(play(1), one);
            QCOMPARE(play(2), two);
            QCOMPARE(copier->redecryptCount(), 3);
            QCOMPARE(onDisk(), withMarkers({one, two, three}));
            QVERIFY(log.contains(QStringLiteral("cache valide, lecture directe")));
        } else if (situation == QLatin1String("ended")) {
            play(2);
            QVERIFY(PlaybackCopier::waitForMarkers());
            QCOMPARE(PlaybackCopier::removeAll(tempDir()), 4);
            QCOMPARE(onDisk(), QStringList());
            QVERIFY(log.contains(QStringLiteral("[VideoCache] 4 fichier(s) de lecture supprimé(s) à la fermeture")));
        } else if (situation == QLatin1String("ended decrypting")) {
            PlaybackCopier::removeAll(tempDir());
            const std::optional<QString> failure = PlaybackCopier::_isolateDecryptWrite(
                {encPath, dir + QStringLiteral("/video_FRANÇAIS_false_9.mp4"), cache().exportKeyBase64(),
                 cache().exportIVBase64()});
            QVERIFY(failure.has_value());
            QCOMPARE(onDisk(), QStringList());
        } else if (situation == QLatin1String("crashed")) {
            play(2);
            QVERIFY(PlaybackCopier::waitForMarkers());
            writeAll(dir + QStringLiteral("/video_FRANÇAIS_false_3.mp4.k2j4h1.part"), "interrompu");
            // No normal end: the next start finds all of it.
            QCOMPARE(PlaybackCopier::removeLeftovers(tempDir()), 5);
            QCOMPARE(onDisk(), QStringList());
            PlaybackCopier nextRun(tempDir());
            QVERIFY(runTask(nextRun.prepare(cache(), encPath, QStringLiteral("FRANÇAIS"), false, 1)).ok());
            QCOMPARE(nextRun.redecryptCount(), 1);
        } else {
            // Someone still holds lesson 1 when the player has left it for good.
            const QString holder = situation.section(QLatin1Char(' '), 1);
            std::unique_ptr<MpvPlayer> engine;
            QFile plain(one);
#ifdef Q_OS_WIN
            HANDLE sharing = INVALID_HANDLE_VALUE;
#endif
            if (holder == QLatin1String("engine")) {
                engine = std::make_unique<MpvPlayer>();
                const auto opened = runTask(engine->open(one));
                QVERIFY2(opened.ok(), qPrintable(opened.errorText));
#ifdef Q_OS_WIN
            } else if (holder == QLatin1String("sharing")) {
                sharing = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(one).utf16()), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
                QVERIFY(sharing != INVALID_HANDLE_VALUE);
#endif
            } else {
                QVERIFY(plain.open(QIODevice::ReadOnly));
            }
            const QString two = play(2), three = play(3), four = play(4);
            QVERIFY(PlaybackCopier::waitForMarkers());
            // The marker goes at once: a copy that must wait is never played again.
            QVERIFY(!QFileInfo::exists(PlaybackCopier::markerPath(one)));
#ifdef Q_OS_WIN
            // The engine opens its files sharing their deletion; Qt's files
            // (as many programs') do not: those wait for their holder.
            const bool waits = holder == QLatin1String("plain") || holder == QLatin1String("ended");
#else
            const bool waits = false; // a name goes whoever holds the file
#endif
            if (holder == QLatin1String("ended")) {
                PlaybackCopier::removeAll(tempDir());
                QCOMPARE(onDisk(), waits ? QStringList{QFileInfo(one).fileName()} : QStringList());
                if (plain.isOpen())
                    QCOMPARE(plain.readAll(), clip);
                plain.close();
                // The next start.
                PlaybackCopier::removeLeftovers(tempDir());
                QCOMPARE(onDisk(), QStringList());
                return;
            }
            QCOMPARE(PlaybackCopier::removalsWaiting(), waits ? QStringList{one} : QStringList());
#ifdef Q_OS_WIN
            // (Sharing deletion, the name goes at once where the file system
            // allows it, else with the last handle.)
            if (waits)
                QVERIFY(QFileInfo::exists(one));
#else
            QVERIFY(!QFileInfo::exists(one));
#endif
            // Logged once, however often it is tried.
            PlaybackCopier::retryRemovals();
            PlaybackCopier::retryRemovals();
            QCOMPARE(log.count(QStringLiteral("encore ouverte ailleurs")), waits ? 1 : 0);
            // The holder reads on, undisturbed.
            if (plain.isOpen())
                QCOMPARE(plain.readAll(), clip);
            if (engine)
                QTRY_VERIFY(engine->duration() > 1.5);
            // Let go: gone without anyone asking again.
            engine.reset();
            plain.close();
#ifdef Q_OS_WIN
            if (sharing != INVALID_HANDLE_VALUE)
                CloseHandle(sharing);
#endif
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(one), 10000);
            QVERIFY(PlaybackCopier::removalsWaiting().isEmpty());
            QCOMPARE(onDisk(), withMarkers({two, three, four}));
        }
        // Whatever happened, the next section sees no copy that is not kept.
        QVERIFY(leftovers().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPlaybackCopy)
#include "test_playback_copy.moc"
