// The fake content server's static files under /storage/, kept in memory or
// read from a folder: their Last-Modified and ETag, which follow every change;
// the byte ranges they serve (If-Range, ranges off or capped, scripts on
// ranges); and the cut link and its resumption.

#include "fake_server.h"
#include "http_probe.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

using testing::Auth;
using testing::authHeaders;
using testing::HttpOutcome;
using testing::sendHttp;
using testing::parseHttpDate;
using testing::patterned;
using testing::rawRequest;
using testing::rawStatus;
using testing::RawAnswer;

namespace {

// Creates the file or replaces its whole content. A failed open or a short write throws, because a
// QVERIFY in a helper would return from the helper alone and let the test go on. The QFile closes
// on return, which flushes its buffer, so the bytes are in the file before the server is asked for
// it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("écriture impossible");
}

// Gives a file another modification time (the change time becomes now).
void setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    // setFileTime needs an open file, and ReadWrite without Truncate keeps the content, so the
    // date is the one thing this call sets.
    if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(when, QFileDevice::FileModificationTime))
        throw std::runtime_error("date de modification impossible à changer");
}

} // namespace

// Which If-Range a request carries.
enum class IfRange { None, CurrentEtag, OtherEtag, WeakEtag, CurrentDate, OtherDate };

// addColumn and QFETCH carry the values of a row as metatypes, so both types have to be declared.
// The macro must stand outside any namespace.
Q_DECLARE_METATYPE(IfRange)
Q_DECLARE_METATYPE(fake::Script)

class TestFakeServerFiles : public QObject, testing::FakeServerProbe {
    Q_OBJECT

private slots:
    // QtTest calls init before and cleanup after each test function, and around each row of a
    // data-driven one. The tests count on this: they set scripts, cuts and range support without
    // undoing them, and expect byte counters that start at 0.
    void init() { start(); }
    void cleanup() { stop(); }

    // HEAD and GET of a file answer its length and a Last-Modified that
    // changes with every change, even several in one second.
    void staticFileLastModified()
    {
        const QString path = QStringLiteral("videos/francais/1.mp4");
        const QByteArray bytes(5000, 'v');
        server->setStaticFile(path, bytes, "video/mp4");

        const HttpOutcome head = sendHttp(*manager, "HEAD", server->storageUrl(path));
        QCOMPARE(head.status, 200);
        QVERIFY(head.body.isEmpty());
        // The body is empty, yet the length announced is the 5000 bytes that a GET would bring.
        QCOMPARE(head.header("Content-Length"), QByteArray::number(bytes.size()));
        const QByteArray first = head.header("Last-Modified");
        QVERIFY2(parseHttpDate(first).isValid(), first.constData());
        // The accessor must give the same text as the header on the wire, since later tests take
        // their expected values from the accessor.
        QCOMPARE(server->lastModified(path), first);

        const HttpOutcome get = sendHttp(*manager, "GET", server->storageUrl(path));
        QCOMPARE(get.body, bytes);
        QCOMPARE(get.header("Content-Type"), QByteArray("video/mp4"));
        QCOMPARE(get.header("Last-Modified"), first);

        // Collects the date after each change: first version, same bytes set again, touch, then
        // removal and a new file. The last one shows that a removed path does not start again from
        // an earlier date.
        QList<QByteArray> seen{first};
        server->setStaticFile(path, bytes, "video/mp4"); // the same bytes again
        seen << sendHttp(*manager, "HEAD", server->storageUrl(path)).header("Last-Modified");
        server->touchStaticFile(path);
        seen << sendHttp(*manager, "HEAD", server->storageUrl(path)).header("Last-Modified");
        server->removeStaticFile(path);
        QCOMPARE(sendHttp(*manager, "HEAD", server->storageUrl(path)).status, 404);
        server->setStaticFile(path, "autre");
        seen << sendHttp(*manager, "HEAD", server->storageUrl(path)).header("Last-Modified");
        // HTTP dates stop at whole seconds and these changes follow each other at once, so the
        // strict comparison holds only if the server moves the date on by at least a second at
        // each change, whatever the clock says.
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY2(parseHttpDate(seen[i]) > parseHttpDate(seen[i - 1]), seen[i].constData());

        // An unknown path gives an empty date, not an error.
        QVERIFY(server->lastModified(QStringLiteral("absent.png")).isEmpty());
    }

    // Files of a directory: served under /storage/, Last-Modified follows
    // each rewrite; memory files win; nothing outside the directory.
    void storageDirectory()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("panneaux"));
        const QString file = dir.filePath("panneaux/stop.png");
        // Replaces the file's content. The QFile closes when the lambda ends, so the new bytes are
        // flushed before the next request.
        auto write = [&](const QByteArray &bytes) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        };
        write("premier");
        server->setStorageDirectory(dir.path());

        const HttpOutcome got = sendHttp(*manager, "GET", server->storageUrl("panneaux/stop.png"));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, QByteArray("premier"));
        // The content is plain text, so a PNG type shows that the type does not come from the
        // bytes.
        QCOMPARE(got.header("Content-Type"), QByteArray("image/png"));
        const QByteArray first = got.header("Last-Modified");
        QVERIFY(parseHttpDate(first).isValid());
        QCOMPARE(sendHttp(*manager, "HEAD", server->storageUrl("panneaux/stop.png")).header("Last-Modified"), first);

        write("second, plus long");
        const QByteArray second = sendHttp(*manager, "HEAD", server->storageUrl("panneaux/stop.png")).header("Last-Modified");
        // The rewrite comes right after the first answer, most likely within the same second, and
        // its date must still be strictly later once written with whole seconds.
        QVERIFY2(parseHttpDate(second) > parseHttpDate(first), second.constData());

        // The disk still holds "second, plus long" under this path, so the body received tells
        // which of the two sources answered.
        server->setStaticFile("panneaux/stop.png", "en mémoire");
        QCOMPARE(sendHttp(*manager, "GET", server->storageUrl("panneaux/stop.png")).body, QByteArray("en mémoire"));

        // the same file reached through "..": refused (sent raw, since a URL
        // class would resolve the dots before sending)
        const QByteArray dirName = QFileInfo(dir.path()).fileName().toUtf8();
        // The path leaves the directory and comes back in through the directory's own name.
        // Resolved naively it would reach a file that exists, so the 404 comes from a refusal and
        // not from a missing file.
        QCOMPARE(rawStatus(server->port(), "/storage/../" + dirName + "/panneaux/stop.png"), 404);
        // The same climb with the dots percent-encoded: a check made before decoding would let it
        // through.
        QCOMPARE(rawStatus(server->port(), "/storage/%2e%2e/" + dirName + "/panneaux/stop.png"), 404);
        // The control for the two refusals: the same raw helper with the plain path gets 200.
        QCOMPARE(rawStatus(server->port(), "/storage/panneaux/stop.png"), 200);
        // A folder is no file: its path gets 404, not a listing.
        QCOMPARE(sendHttp(*manager, "GET", url("/storage/panneaux")).status, 404);
    }

    // Byte ranges of a file, kept in memory or on disk: 206 with exactly the
    // bytes asked for, 416 past the end, the whole file when If-Range names
    // another version or when the server ignores ranges.
    void ranges_data()
    {
        QTest::addColumn<QByteArray>("range"); // empty: no Range header
        QTest::addColumn<IfRange>("ifRange");
        QTest::addColumn<bool>("rangesOn");
        QTest::addColumn<int>("status");
        // Both ends are inclusive, as in the Range header, so a row covers last - first + 1 bytes:
        // 5 to 5 is one byte.
        QTest::addColumn<qint64>("first"); // the bytes expected: [first, last]
        QTest::addColumn<qint64>("last");  // -1 with 416: none
        QTest::addColumn<QByteArray>("contentRange"); // empty: must be absent

        // a file of 10000 bytes
        QTest::newRow("no range") << QByteArray() << IfRange::None << true << 200 << 0LL << 9999LL << QByteArray();
        QTest::newRow("from N") << QByteArray("bytes=1000-") << IfRange::None << true << 206 << 1000LL << 9999LL << QByteArray("bytes 1000-9999/10000");
        QTest::newRow("N to M") << QByteArray("bytes=1000-1999") << IfRange::None << true << 206 << 1000LL << 1999LL << QByteArray("bytes 1000-1999/10000");
        QTest::newRow("one byte") << QByteArray("bytes=5-5") << IfRange::None << true << 206 << 5LL << 5LL << QByteArray("bytes 5-5/10000");
        // An end past the file is brought back to the last byte, 9999, which leaves 1000 bytes. It
        // is a start past the end that makes a range unsatisfiable.
        QTest::newRow("M past the end") << QByteArray("bytes=9000-20000") << IfRange::None << true << 206 << 9000LL << 9999LL << QByteArray("bytes 9000-9999/10000");
        QTest::newRow("last byte") << QByteArray("bytes=9999-") << IfRange::None << true << 206 << 9999LL << 9999LL << QByteArray("bytes 9999-9999/10000");
        QTest::newRow("from 0") << QByteArray("bytes=0-") << IfRange::None << true << 206 << 0LL << 9999LL << QByteArray("bytes 0-9999/10000");
        // Without a start, the number is a count from the end: 10000 - 100 = 9900 is the first
        // byte sent.
        QTest::newRow("last N bytes") << QByteArray("bytes=-100") << IfRange::None << true << 206 << 9900LL << 9999LL << QByteArray("bytes 9900-9999/10000");
        // The smallest start that fails: byte 9999 is the last one, so 10000 gets 416, and
        // Content-Range then gives the size alone.
        QTest::newRow("N is the size") << QByteArray("bytes=10000-") << IfRange::None << true << 416 << 0LL << -1LL << QByteArray("bytes */10000");
        QTest::newRow("N past the size") << QByteArray("bytes=20000-30000") << IfRange::None << true << 416 << 0LL << -1LL << QByteArray("bytes */10000");
        // Several ranges in one header are answered with the whole file and 200, not with a
        // multipart body.
        QTest::newRow("several ranges: whole") << QByteArray("bytes=0-9,20-29") << IfRange::None << true << 200 << 0LL << 9999LL << QByteArray();

        QTest::newRow("If-Range current ETag") << QByteArray("bytes=1000-") << IfRange::CurrentEtag << true << 206 << 1000LL << 9999LL << QByteArray("bytes 1000-9999/10000");
        QTest::newRow("If-Range other ETag") << QByteArray("bytes=1000-") << IfRange::OtherEtag << true << 200 << 0LL << 9999LL << QByteArray();
        // If-Range asks for a strong comparison, so the W/ prefix is enough to refuse the match
        // although the quoted part is the current tag.
        QTest::newRow("If-Range weak ETag") << QByteArray("bytes=1000-") << IfRange::WeakEtag << true << 200 << 0LL << 9999LL << QByteArray();
        QTest::newRow("If-Range current date") << QByteArray("bytes=1000-") << IfRange::CurrentDate << true << 206 << 1000LL << 9999LL << QByteArray("bytes 1000-9999/10000");
        QTest::newRow("If-Range other date") << QByteArray("bytes=1000-") << IfRange::OtherDate << true << 200 << 0LL << 9999LL << QByteArray();
        // If-Range is judged before the bounds. When it fails the Range is dropped, so a start
        // past the end gives the whole file; the next row, whose tag matches, gets 416.
        QTest::newRow("If-Range other ETag, past the end") << QByteArray("bytes=20000-") << IfRange::OtherEtag << true << 200 << 0LL << 9999LL << QByteArray();
        QTest::newRow("If-Range current ETag, past the end") << QByteArray("bytes=20000-") << IfRange::CurrentEtag << true << 416 << 0LL << -1LL << QByteArray("bytes */10000");

        // With ranges off the header is ignored altogether: neither a matching If-Range nor a
        // start past the end changes the 200.
        QTest::newRow("ranges off") << QByteArray("bytes=1000-") << IfRange::None << false << 200 << 0LL << 9999LL << QByteArray();
        QTest::newRow("ranges off, If-Range current") << QByteArray("bytes=1000-1999") << IfRange::CurrentEtag << false << 200 << 0LL << 9999LL << QByteArray();
        QTest::newRow("ranges off, past the end") << QByteArray("bytes=20000-") << IfRange::None << false << 200 << 0LL << 9999LL << QByteArray();
    }
    // Runs each row twice, on a file in memory and on a file on disk with the same 10000 bytes, so
    // both kinds have to answer alike. The request is built from the validators the server
    // reports, then the status, body and headers are compared with the row.
    void ranges()
    {
        QFETCH(QByteArray, range);
        QFETCH(IfRange, ifRange);
        QFETCH(bool, rangesOn);
        QFETCH(int, status);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        QFETCH(QByteArray, contentRange);

        const QByteArray bytes = patterned(10000);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeFile(dir.filePath("disque.mp4"), bytes);
        server->setStorageDirectory(dir.path());
        server->setStaticFile("memoire.mp4", bytes, "video/mp4");
        server->setRangesSupported(rangesOn);

        for (const QString &path : {QStringLiteral("memoire.mp4"), QStringLiteral("disque.mp4")}) {
            // Read before the request: they serve to build If-Range and are also what the answer
            // must carry, so nothing may change the file in between.
            const QByteArray etag = server->etag(path);
            const QByteArray date = server->lastModified(path);
            // A strong tag with something between its quotes. A weak one would start with W and
            // fail here, and the row that adds W/ would then not test what it says.
            QVERIFY2(etag.size() > 2 && etag.startsWith('"') && etag.endsWith('"'), etag.constData());

            QList<QPair<QByteArray, QByteArray>> headers;
            if (!range.isEmpty())
                headers.append({"Range", range});
            switch (ifRange) {
            case IfRange::None: break;
            case IfRange::CurrentEtag: headers.append({"If-Range", etag}); break;
            // A well-formed tag that is not the file's, so the refusal comes from the comparison
            // and not from the syntax.
            case IfRange::OtherEtag: headers.append({QByteArray("If-Range"), QByteArray("\"10-0-0000000000000000\"")}); break;
            case IfRange::WeakEtag: headers.append({"If-Range", "W/" + etag}); break;
            case IfRange::CurrentDate: headers.append({"If-Range", date}); break;
            // A valid date, but older than both files, which were made a moment ago.
            case IfRange::OtherDate: headers.append({QByteArray("If-Range"), QByteArray("Mon, 01 Jan 2024 00:00:00 GMT")}); break;
            }

            const HttpOutcome got = sendHttp(*manager, "GET", server->storageUrl(path), headers);
            QVERIFY(got.finished);
            QCOMPARE(got.status, status);
            // A last of -1 stands for 416 and expects an empty body with Content-Length 0.
            // Otherwise the slice is inclusive: 1000 to 1999 gives mid(1000, 1000).
            const QByteArray expected = last < 0 ? QByteArray() : bytes.mid(first, last - first + 1);
            // The sizes are compared first, so that a wrong length fails with two readable numbers
            // before the contents are looked at.
            QCOMPARE(got.body.size(), expected.size());
            QVERIFY2(got.body == expected, qPrintable(path));
            QCOMPARE(got.header("Content-Length"), QByteArray::number(expected.size()));
            // An absent header also reads as empty, so its presence is checked apart from its
            // value.
            QCOMPARE(got.hasHeader("Content-Range"), !contentRange.isEmpty());
            QCOMPARE(got.header("Content-Range"), contentRange);
            QCOMPARE(got.header("Accept-Ranges"), rangesOn ? QByteArray("bytes") : QByteArray("none"));
            // the validators come with every answer, partial or not
            QCOMPARE(got.header("ETag"), etag);
            QCOMPARE(got.header("Last-Modified"), date);
        }
    }

    // Only static files serve ranges: the API answers whole, and so does a
    // file answer whose status a script replaces.
    void rangesOnlyForFiles()
    {
        const HttpOutcome me = sendHttp(*manager, "GET", url("/api/pc/me"), authHeaders(Auth::Valid) + QList<QPair<QByteArray, QByteArray>>{{"Range", "bytes=5-"}});
        QCOMPARE(me.status, 200);
        QVERIFY(!me.hasHeader("Content-Range"));
        // The first five characters would be missing if the range had been applied, and the JSON
        // would no longer parse.
        QCOMPARE(me.json().value("success"), QJsonValue(true));

        const HttpOutcome missing = sendHttp(*manager, "GET", server->storageUrl("absent.mp4"), {{"Range", "bytes=5-"}});
        QCOMPARE(missing.status, 404);
        QVERIFY(!missing.hasHeader("Content-Range"));
        // The error body comes whole too, not from its sixth byte on.
        QVERIFY(missing.body.contains("404"));

        // The file exists and has 1000 bytes, so this range could be served; it is the scripted
        // 503 that turns ranges off for the answer.
        server->setStaticFile("erreur.mp4", patterned(1000), "video/mp4");
        fake::Script failing;
        failing.status = 503;
        failing.body = "indisponible";
        failing.contentType = "application/octet-stream";
        server->script("GET", "/storage/erreur.mp4", failing);
        const HttpOutcome scripted = sendHttp(*manager, "GET", server->storageUrl("erreur.mp4"), {{"Range", "bytes=5-"}});
        QCOMPARE(scripted.status, 503);
        QVERIFY(!scripted.hasHeader("Content-Range"));
        QCOMPARE(scripted.body, QByteArray("indisponible"));
    }

    // HEAD carries the validators and Accept-Ranges and ignores Range.
    void headValidators_data()
    {
        QTest::addColumn<bool>("rangesOn");
        QTest::newRow("ranges on") << true;
        QTest::newRow("ranges off") << false;
    }
    void headValidators()
    {
        QFETCH(bool, rangesOn);
        QTemporaryDir dir;
        writeFile(dir.filePath("disque.png"), "disque");
        server->setStorageDirectory(dir.path());
        server->setStaticFile("memoire.png", "memoire");
        server->setRangesSupported(rangesOn);
        for (const QString &path : {QStringLiteral("memoire.png"), QStringLiteral("disque.png")}) {
            const HttpOutcome head = sendHttp(*manager, "HEAD", server->storageUrl(path), {{"Range", "bytes=2-"}});
            QCOMPARE(head.status, 200);
            // Each file holds the stem of its own name, 7 and 6 bytes. Had "bytes=2-" been
            // applied, the lengths would be 5 and 4.
            QCOMPARE(head.header("Content-Length"), QByteArray::number(path.startsWith(QLatin1String("memoire")) ? 7 : 6));
            QVERIFY(!head.hasHeader("Content-Range"));
            QCOMPARE(head.header("Accept-Ranges"), rangesOn ? QByteArray("bytes") : QByteArray("none"));
            QCOMPARE(head.header("ETag"), server->etag(path));
            QVERIFY(parseHttpDate(head.header("Last-Modified")).isValid());
            // the same validators on the next request: nothing changed
            QCOMPARE(sendHttp(*manager, "HEAD", server->storageUrl(path)).header("ETag"), head.header("ETag"));
        }
        QVERIFY(server->etag("absent.png").isEmpty());
    }

    // The ETag changes with the bytes and with the date, for both kinds of
    // file; a resume with the old one gets the new file whole.
    void etagFollowsChanges()
    {
        const QString memory = QStringLiteral("videos/memoire.mp4");
        const QByteArray v1 = patterned(5000, 1);
        const QByteArray v2 = patterned(5000, 2); // same size, other bytes
        // Compares each tag with all the earlier ones, not just with the one before, so a tag that
        // comes back to an older value fails as well. The warning names the pair, which a bare
        // false would not.
        auto allDiffer = [](const QList<QByteArray> &seen) {
            for (int i = 0; i < seen.size(); ++i) {
                for (int j = 0; j < i; ++j) {
                    if (seen[i].isEmpty() || seen[i] == seen[j]) {
                        qWarning("ETag %d = %d : %s", i, j, seen[i].constData());
                        return false;
                    }
                }
            }
            return true;
        };

        server->setStaticFile(memory, v1, "video/mp4");
        QList<QByteArray> inMemory{server->etag(memory)};
        server->setStaticFile(memory, v1, "video/mp4"); // the same bytes, set again: a new date
        inMemory << server->etag(memory);
        server->touchStaticFile(memory);
        inMemory << server->etag(memory);
        server->setStaticFile(memory, v2, "video/mp4");
        inMemory << server->etag(memory);
        QVERIFY(allDiffer(inMemory));

        QTemporaryDir dir;
        const QString file = dir.filePath("disque.mp4");
        writeFile(file, v1);
        server->setStorageDirectory(dir.path());
        // The four tags in order: v1, v2, v1 with one more byte, and that same content dated an
        // hour back.
        QList<QByteArray> onDisk{server->etag("disque.mp4")};
        writeFile(file, v2); // at once, same size: only the bytes differ
        onDisk << server->etag("disque.mp4");
        writeFile(file, v1 + "x");
        onDisk << server->etag("disque.mp4");
        // The date goes backwards here: the tag has to follow any other date, not only a newer
        // one.
        setModified(file, QDateTime::currentDateTimeUtc().addSecs(-3600)); // same bytes, another date
        onDisk << server->etag("disque.mp4");
        QVERIFY(allDiffer(onDisk));
        QCOMPARE(sendHttp(*manager, "HEAD", server->storageUrl("disque.mp4")).header("ETag"), onDisk.last());

        // a resume that names the version replaced gets the new one whole
        const HttpOutcome memoryResume = sendHttp(*manager, "GET", server->storageUrl(memory), {{"Range", "bytes=2000-"}, {"If-Range", inMemory[2]}});
        // inMemory[2] is the tag of v1 after the touch, the version just before v2. Both have 5000
        // bytes, so the range itself would be valid; without the If-Range check the client would
        // join the start of v1 to the end of v2.
        QCOMPARE(memoryResume.status, 200);
        QCOMPARE(memoryResume.body, v2);
        // onDisk[1] is the tag of v2, two changes old by now. The answer is the current content,
        // all 5001 bytes of it.
        const HttpOutcome diskResume = sendHttp(*manager, "GET", server->storageUrl("disque.mp4"), {{"Range", "bytes=2000-"}, {"If-Range", onDisk[1]}});
        QCOMPARE(diskResume.status, 200);
        QCOMPARE(diskResume.body, v1 + "x");
    }

    // A file on disk left alone keeps its validators, read once or many times.
    void diskValidatorsStable()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("stable.mp4");
        writeFile(file, patterned(3000));
        setModified(file, QDateTime::currentDateTimeUtc().addSecs(-60));
        server->setStorageDirectory(dir.path());
        // Taken before the wait, so the values given for a file just changed are compared with
        // those given later.
        const QByteArray etag = server->etag("stable.mp4");
        const QByteArray date = server->lastModified("stable.mp4");
        QTest::qWait(150); // past the moment a fresh file is read again at every request
        for (int i = 0; i < 3; ++i) {
            const HttpOutcome got = sendHttp(*manager, "GET", server->storageUrl("stable.mp4"), {{"Range", "bytes=100-"}, {"If-Range", etag}});
            // The 206 is itself a check: If-Range carries the tag read at the start, and a tag
            // that had moved would bring the whole file with 200.
            QCOMPARE(got.status, 206);
            QCOMPARE(got.header("ETag"), etag);
            QCOMPARE(got.header("Last-Modified"), date);
        }
    }

    // Scripts on top of a range: pacing and cuts apply to the range's body;
    // a scripted status answers whole; scripted validators are what
    // If-Range is compared with.
    void scriptsOnRanges_data()
    {
        QTest::addColumn<fake::Script>("script");
        QTest::addColumn<QByteArray>("ifRange");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("bodySize"); // bytes received
        QTest::addColumn<bool>("complete");

        // The range has 30000 bytes, so they leave in ten pieces of 3000, and nothing may be lost
        // between them.
        fake::Script drip;
        drip.dripChunkBytes = 3000;
        drip.dripDelayMs = 5;
        QTest::newRow("drip") << drip << QByteArray() << 206 << 30000LL << true;
        // The count starts at the first byte of the range: the client gets bytes 10000 to 16999 of
        // the file, with 30000 announced.
        fake::Script cut;
        cut.cutAfterBytes = 7000;
        QTest::newRow("cut counts the range's bytes") << cut << QByteArray() << 206 << 7000LL << false;
        fake::Script chunked;
        chunked.chunked = true;
        QTest::newRow("chunked") << chunked << QByteArray() << 206 << 30000LL << true;
        // Even a scripted 200, the ordinary status of a whole file, sets the Range aside.
        fake::Script status;
        status.status = 200;
        QTest::newRow("scripted status: whole") << status << QByteArray() << 200 << 40000LL << true;
        fake::Script otherTag;
        otherTag.headers = {{"ETag", "\"autre\""}};
        QTest::newRow("scripted ETag matched") << otherTag << QByteArray("\"autre\"") << 206 << 30000LL << true;
        // An empty value removes the header, which leaves If-Range nothing to match. "@etag"
        // stands for the file's real tag: this data function runs before init() and before the
        // file is set, so the test fills it in.
        fake::Script noTag;
        noTag.headers = {{"ETag", ""}};
        QTest::newRow("ETag removed: the real one no longer matches") << noTag << QByteArray("@etag") << 200 << 40000LL << true;
    }
    // Asks for the last 30000 bytes of a 40000-byte file under the row's script. The request is
    // raw so that a cut or chunked body is seen as it arrived.
    void scriptsOnRanges()
    {
        QFETCH(fake::Script, script);
        QFETCH(QByteArray, ifRange);
        QFETCH(int, status);
        QFETCH(qint64, bodySize);
        QFETCH(bool, complete);

        // The path keeps its /storage/ prefix here because the same string names the file, the
        // script and the request; setStaticFile takes both forms.
        const QString path = QStringLiteral("/storage/videos/range.mp4");
        const QByteArray bytes = patterned(40000);
        server->setStaticFile(path, bytes, "video/mp4");
        if (ifRange == "@etag")
            ifRange = server->etag(path);
        server->script("GET", path, script);
        QList<QPair<QByteArray, QByteArray>> headers{{"Range", "bytes=10000-"}};
        if (!ifRange.isEmpty())
            headers.append({"If-Range", ifRange});

        const RawAnswer got = rawRequest(server->port(), "GET", path.toUtf8(), headers);
        QCOMPARE(got.status, status);
        QVERIFY(got.closed);
        const qint64 announced = status == 206 ? 30000 : 40000;
        if (script.chunked) {
            QCOMPARE(got.header("transfer-encoding"), QByteArray("chunked"));
        } else {
            QCOMPARE(got.header("content-length"), QByteArray::number(announced));
            QCOMPARE(got.body.size(), bodySize);
            // 40000 - announced is where the body starts: 10000 for a 206, 0 for a whole answer.
            // bodySize then limits the comparison to what was delivered.
            QCOMPARE(got.body, bytes.mid(40000 - announced, bodySize));
        }
        // A raw chunked body also holds the chunk framing, so its size must differ from 30000 even
        // when nothing is missing.
        QCOMPARE(got.body.size() == announced, complete && !script.chunked);
        // Polled, since the server may update its counter after the client has read the end.
        // Framing is not counted: the chunked row expects 30000 as well.
        QTRY_COMPARE(server->storageBytesSent(), bodySize);
    }

    // A flaky link: every answer under /storage/ stops after so many body
    // bytes, with the full length announced; shorter bodies come whole.
    void cutEvery_data()
    {
        QTest::addColumn<qint64>("cutEvery");
        QTest::addColumn<qint64>("scriptCut"); // -1: no script
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("delivered");

        QTest::newRow("whole file") << 30000LL << -1LL << QByteArray() << 100000LL << 0LL << 30000LL;
        // Both the length and the cut apply to the range: 70000 bytes are announced, and bytes
        // 30000 to 59999 arrive.
        QTest::newRow("range") << 30000LL << -1LL << QByteArray("bytes=30000-") << 70000LL << 30000LL << 30000LL;
        QTest::newRow("range shorter than the cut") << 30000LL << -1LL << QByteArray("bytes=90000-") << 10000LL << 90000LL << 10000LL;
        // What is left is exactly the limit, so the body arrives complete.
        QTest::newRow("range as long as the cut") << 30000LL << -1LL << QByteArray("bytes=70000-") << 30000LL << 70000LL << 30000LL;
        // When a script cuts too, the smaller limit wins: 5000 here, and 30000 in the next row,
        // where the script allows 50000.
        QTest::newRow("script cut smaller") << 30000LL << 5000LL << QByteArray() << 100000LL << 0LL << 5000LL;
        QTest::newRow("cut every smaller") << 30000LL << 50000LL << QByteArray() << 100000LL << 0LL << 30000LL;
        // Zero turns the cut off; it does not mean a cut before the first byte.
        QTest::newRow("off") << 0LL << -1LL << QByteArray() << 100000LL << 0LL << 100000LL;
    }
    // Each row sends one raw GET and compares the length announced with the bytes that arrive,
    // then checks the counter of bytes sent.
    void cutEvery()
    {
        QFETCH(qint64, cutEvery);
        QFETCH(qint64, scriptCut);
        QFETCH(QByteArray, range);
        QFETCH(qint64, announced);
        QFETCH(qint64, first);
        QFETCH(qint64, delivered);

        const QString path = QStringLiteral("/storage/videos/coupee.mp4");
        const QByteArray bytes = patterned(100000);
        server->setStaticFile(path, bytes, "video/mp4");
        server->setCutEvery(cutEvery);
        if (scriptCut >= 0) {
            fake::Script cut;
            cut.cutAfterBytes = scriptCut;
            server->script("GET", path, cut);
        }
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!range.isEmpty())
            headers.append({"Range", range});

        const RawAnswer got = rawRequest(server->port(), "GET", path.toUtf8(), headers);
        QCOMPARE(got.status, range.isEmpty() ? 200 : 206);
        QVERIFY(got.closed);
        // The header keeps the full length even when less is delivered; the gap between the two is
        // how a client notices the cut.
        QCOMPARE(got.header("content-length"), QByteArray::number(announced));
        QCOMPARE(got.body.size(), delivered);
        QCOMPARE(got.body, bytes.mid(first, delivered));
        QTRY_COMPARE(server->storageBytesSent(), delivered);

        // HEAD and the API send no body counted, and are never cut
        QCOMPARE(rawRequest(server->port(), "HEAD", path.toUtf8()).header("content-length"), QByteArray::number(bytes.size()));
        QCOMPARE(sendHttp(*manager, "GET", url("/api/pc/me"), authHeaders(Auth::Valid)).status, 200);
        QCOMPARE(server->storageBytesSent(), delivered);
        // Forgetting the requests also sets the byte counter to 0, whereas resetStorageBytesSent
        // leaves the requests alone.
        server->clearRequests();
        QCOMPARE(server->storageBytesSent(), 0);
    }

    // A client that resumes after every cut gets the file whole, and the
    // server has sent each byte once.
    void resumeAcrossCuts()
    {
        const QString path = QStringLiteral("/storage/videos/longue.mp4");
        const QByteArray bytes = patterned(250000);
        server->setStaticFile(path, bytes, "video/mp4");
        server->setCutEvery(64 * 1024);
        const QByteArray etag = server->etag(path);

        QByteArray received;
        int requests = 0;
        // The limit of 20 ends the loop if the answers stop bringing bytes, so a fault shows up as
        // a failure and not as a hang.
        while (received.size() < bytes.size() && requests < 20) {
            QList<QPair<QByteArray, QByteArray>> headers;
            // The bytes already held give the next start: after the first answer the header is
            // "bytes=65536-". If-Range makes a changed file come back as 200, which the status
            // check catches before anything is appended.
            if (!received.isEmpty())
                headers = {{"Range", "bytes=" + QByteArray::number(received.size()) + "-"}, {"If-Range", etag}};
            const RawAnswer got = rawRequest(server->port(), "GET", path.toUtf8(), headers);
            ++requests;
            // This has to come before the append: received must still be as it was when the
            // request was built.
            QCOMPARE(got.status, received.isEmpty() ? 200 : 206);
            QCOMPARE(got.header("etag"), etag);
            received += got.body;
        }
        QCOMPARE(received, bytes);
        QCOMPARE(requests, 4); // 64 Kio, 64 Kio, 64 Kio, the last 53392 bytes
        // A total equal to the file's size shows that no resume sent again bytes the client
        // already had.
        QTRY_COMPARE(server->storageBytesSent(), qint64(bytes.size()));
        server->resetStorageBytesSent();
        QCOMPARE(server->storageBytesSent(), 0);
        QCOMPARE(server->requestCount("GET", path), 4); // resetting the bytes keeps the requests
    }
};

// The guiless main creates a QCoreApplication: the network classes get their event loop and no
// display is needed. The moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestFakeServerFiles)
#include "test_fake_server_files.moc"
