// The fake server's static files under /storage/ (in memory or read from a
// folder), their dates and tags, the byte ranges it serves, and the sending
// of a body: paced, cut or chunked as a script or a setting asks.

#include "fake_server_impl.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <ctime>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fake {

namespace {

// Refuses a request path that could climb out of the storage directory once lookupFile() joins the
// two. The test is made on whole segments: "a/../b", "a//b" and "a/" are refused, while "a..b"
// passes as an ordinary name.
bool isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// The one byte range a "Range" header asks for, as [first, last] within a
// body of `size` bytes.
struct ByteRange {
    // Unsatisfiable becomes a 416 in applyRange(). `first` and `last` mean something only when the
    // kind is Satisfiable.
    enum Kind { None, Satisfiable, Unsatisfiable } kind = None; // None: serve the whole body
    qint64 first = 0;
    qint64 last = -1;
};

// For a body of 1000 bytes: "bytes=200-" gives [200, 999], "bytes=-300" gives [700, 999],
// "bytes=900-5000" is clipped to [900, 999], and "bytes=1000-" is Unsatisfiable. Both ends are
// inclusive, so the length is last - first + 1.
ByteRange parseRange(const QByteArray &header, qint64 size)
{
    ByteRange range;
    const QByteArray value = header.trimmed();
    if (!value.toLower().startsWith("bytes="))
        return range; // another unit: ignored
    const QByteArray spec = value.mid(6).trimmed();
    if (spec.contains(','))
        return range; // several ranges: the whole body instead
    const qsizetype dash = spec.indexOf('-');
    if (dash < 0)
        return range;
    const QByteArray from = spec.left(dash).trimmed();
    const QByteArray to = spec.mid(dash + 1).trimmed();
    bool fromOk = false;
    bool toOk = false;
    // Empty text converts to 0 with its flag false, just like bad text, so the tests below ask
    // isEmpty() to tell a missing bound from a wrong one.
    const qint64 first = from.toLongLong(&fromOk);
    const qint64 last = to.toLongLong(&toOk);
    if (from.isEmpty()) { // "-N": the last N bytes
        // "bytes=--5" lands here: the text after the first dash reads as -5.
        if (!toOk || last < 0)
            return range;
        // An inclusive [first, last] cannot describe zero bytes, so a suffix of 0 or an empty body
        // has no range to give.
        if (last == 0 || size == 0) {
            range.kind = ByteRange::Unsatisfiable;
            return range;
        }
        range.kind = ByteRange::Satisfiable;
        // A suffix longer than the body takes all of it: size 100 with "-500" starts at 0, not at
        // -400.
        range.first = std::max<qint64>(0, size - last);
        range.last = size - 1;
        return range;
    }
    // A number too large for qint64 also fails its conversion, so such a range is ignored and the
    // whole body is served.
    if (!fromOk || first < 0 || (!to.isEmpty() && (!toOk || last < first)))
        return range;
    // With an empty body this catches even "bytes=0-".
    if (first >= size) {
        range.kind = ByteRange::Unsatisfiable;
        return range;
    }
    range.kind = ByteRange::Satisfiable;
    range.first = first;
    range.last = to.isEmpty() ? size - 1 : std::min(last, size - 1);
    return range;
}

// Whether an If-Range value names the representation that carries these
// validators: the same strong ETag, or exactly the same date.
bool ifRangeMatches(const QByteArray &ifRange, const QByteArray &etag, const QByteArray &lastModified)
{
    const QByteArray value = ifRange.trimmed();
    if (value.startsWith("W/"))
        return false; // a weak tag never allows a range
    // The opening quote tells a tag from a date. An empty validator matches nothing, so an answer
    // stripped of its ETag or Last-Modified falls back to the whole body.
    if (value.startsWith('"'))
        return !etag.isEmpty() && value == etag.trimmed() && !etag.trimmed().startsWith("W/");
    // The date is compared as text, not as a time: a later date, or the same instant written
    // otherwise, does not match.
    return !lastModified.isEmpty() && value == lastModified.trimmed();
}

} // namespace

// The names come from fixed English tables because HTTP dates must not follow the locale. 0 gives
// "Thu, 01 Jan 1970 00:00:00 GMT".
QByteArray httpDate(qint64 secondsSinceEpoch)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm tm{};
#ifdef _WIN32
    // The Windows function takes the same two arguments in the opposite order.
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return QByteArray(text);
}

// Goes by the last suffix only, in lower case, so "CLIP.MP4" is video/mp4; a name without a known
// suffix gets the generic binary type.
QByteArray contentTypeFor(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    static const std::map<QString, QByteArray> types = {
        {QStringLiteral("mp4"), "video/mp4"},
        {QStringLiteral("webm"), "video/webm"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"},
        {QStringLiteral("webp"), "image/webp"},
        {QStringLiteral("gif"), "image/gif"},
        {QStringLiteral("json"), "application/json"},
        {QStringLiteral("exe"), "application/vnd.microsoft.portable-executable"},
    };
    const auto it = types.find(suffix);
    return it == types.end() ? QByteArray("application/octet-stream") : it->second;
}

// Brings the ways of writing a path to one key: "/storage/videos/a.mp4", "storage/videos/a.mp4"
// and "videos/a.mp4" all become "videos/a.mp4". The prefix is removed once, and slashes that
// follow it stay.
QString storageKey(QString path)
{
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.startsWith(QLatin1String("storage/")))
        path.remove(0, 8);
    return path;
}

// Size 255, date 16 and hash 0xab give "ff-10-00000000000000ab", quotes included. Since the date
// is part of the tag, identical bytes issued under a new date get a new tag.
QByteArray makeEtag(qint64 size, qint64 lastModified, size_t hash)
{
    return '"' + QByteArray::number(size, 16) + '-' + QByteArray::number(lastModified, 16) + '-'
           + QByteArray::number(quint64(hash), 16).rightJustified(16, '0') + '"';
}

// Equal bytes hash alike within a run, but different bytes may collide, which is why lookupFile()
// compares the bytes too.
size_t contentHash(const QByteArray &bytes)
{
    return qHash(QByteArrayView(bytes), size_t(0x5649524c));
}

// Removes every entry of that name, whatever its case, before appending, so the header is never
// sent twice; an empty value leaves it deleted.
void setHeader(Headers &headers, const QByteArray &name, const QByteArray &value)
{
    headers.removeIf([&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
    if (!value.isEmpty())
        headers.append({name, value});
}

// A missing header and an empty one look the same to the caller; ifRangeMatches() treats both as
// no match.
QByteArray headerValue(const Headers &headers, const QByteArray &name)
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

// HTTP dates count whole seconds, so two changes within one second need different dates. If 100
// was issued and the file changes with a natural date of 100 again, it gets 101, then 102. A file
// replaced by an older one also moves forward. This takes no lock itself: lookupFile() calls it
// holding `mutex`, which guards lastIssued.
qint64 FakeContentServer::Impl::nextStamp(const QString &path, qint64 natural)
{
    qint64 stamp = natural;
    const auto it = lastIssued.find(path);
    if (it != lastIssued.end())
        stamp = std::max(natural, it->second + 1);
    lastIssued[path] = stamp;
    return stamp;
}

std::optional<FakeContentServer::Impl::DiskStat> FakeContentServer::Impl::statFile(const QString &filePath)
{
#ifdef _WIN32
    // No inode here: a file replaced by another shows in its times and size.
    const QFileInfo info(filePath);
    if (!info.isFile() || info.isSymLink())
        return std::nullopt;
    DiskStat s;
    s.size = info.size();
    // Milliseconds are scaled to nanoseconds so the fields have the same unit on every platform.
    s.mtimeNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
    s.ctimeNs = info.metadataChangeTime().toMSecsSinceEpoch() * 1000000;
    return s;
#else
    struct stat st{};
    if (::stat(QFile::encodeName(filePath).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    DiskStat s;
    // Device and inode reveal a file replaced by another of the same size and times.
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
#endif
}

// Looks in memory first, then at the bytes kept from disk, then reads the disk. The mutex is taken
// in short stretches and released before any disk access, so a large file does not hold up other
// requests.
std::optional<FakeContentServer::Impl::MemoryFile> FakeContentServer::Impl::lookupFile(const QString &path)
{
    QString directory;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = files.find(path);
        if (it != files.end())
            return it->second;
        directory = storageDirectory;
    }
    if (directory.isEmpty() || !isSafeRelativePath(path))
        return std::nullopt;
    const QString filePath = directory + QLatin1Char('/') + path;
    const auto before = statFile(filePath);
    if (!before) {
        std::lock_guard<std::mutex> lock(mutex);
        diskStamps.erase(path); // its bytes are not kept; lastIssued still orders its dates
        return std::nullopt;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = diskStamps.find(path);
        // An equal stat alone is not enough: a second write right after the first may leave the
        // same size and times, so a recently changed file is read again.
        if (it != diskStamps.end() && it->second.stat == *before && it->second.settled())
            return it->second.file;
    }
    // Changed, recent or never read: read it (outside the lock: it may be
    // large). A change during the reading leaves another stat behind, so
    // the next request reads it again.
    const qint64 readAtNs = QDateTime::currentMSecsSinceEpoch() * 1000 * 1000;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    MemoryFile found;
    found.bytes = file.readAll();
    found.contentType = contentTypeFor(path);
    found.hash = contentHash(found.bytes);

    std::lock_guard<std::mutex> lock(mutex);
    DiskStamp &stamp = diskStamps[path];
    // A recent file is read repeatedly, and two requests may read it at once. If nothing changed,
    // the date already issued is kept; otherwise nextStamp() would add a second per read and a
    // client's If-Range would stop matching an unchanged file.
    const bool same = stamp.stat == *before && stamp.file.hash == found.hash && stamp.file.bytes == found.bytes;
    found.lastModified = same ? stamp.file.lastModified : nextStamp(path, before->mtimeNs / 1000000000);
    stamp.stat = *before;
    stamp.readAtNs = readAtNs;
    stamp.file = found;
    return found;
}

// Builds the complete 200 answer and only marks it as rangeable; the cutting is left to
// applyRange().
Answer FakeContentServer::Impl::staticFile(const QString &path)
{
    const auto file = lookupFile(path);
    if (!file) {
        Answer a;
        a.status = 404;
        a.contentType = "text/html; charset=utf-8";
        a.body = "<!DOCTYPE html><html><head><title>404</title></head>"
                 "<body><h1>404 - Fichier introuvable</h1></body></html>";
        return a;
    }
    bool ranges = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ranges = rangesSupported;
    }
    Answer a;
    a.body = file->bytes;
    a.contentType = file->contentType;
    a.headers.append({"Last-Modified", httpDate(file->lastModified)});
    a.headers.append({"ETag", file->etag()});
    // "none" rather than nothing: the library adds "bytes" to a HEAD answer without one
    a.headers.append({QByteArray("Accept-Ranges"), ranges ? QByteArray("bytes") : QByteArray("none")});
    a.rangeable = ranges;
    return a;
}

// Must run once the answer's headers are final, since If-Range is compared with the ETag and
// Last-Modified it then carries. The body is not cut: offset and length mark the slice to send.
void FakeContentServer::Impl::applyRange(const RecordedRequest &request, Answer &answer, qint64 rangeCap, bool ifRangeIgnored)
{
    const auto rangeHeader = request.header("range");
    if (!answer.rangeable || answer.status != 200 || request.method != "GET" || !rangeHeader)
        return;
    const auto ifRange = request.header("if-range");
    if (ifRange && !ifRangeIgnored && !ifRangeMatches(*ifRange, headerValue(answer.headers, "ETag"), headerValue(answer.headers, "Last-Modified")))
        return; // the client's copy is not this one: the whole file
    const qint64 size = answer.body.size();
    const ByteRange range = parseRange(*rangeHeader, size);
    if (range.kind == ByteRange::None)
        return;
    if (range.kind == ByteRange::Unsatisfiable) {
        answer.status = 416;
        answer.body.clear();
        setHeader(answer.headers, "Content-Range", "bytes */" + QByteArray::number(size));
        return;
    }
    // With a cap of 100, a range starting at 200 ends at 299. Content-Range states that shortened
    // end with the full size, so the client can tell that bytes remain and ask again from 300.
    const qint64 last = rangeCap > 0 ? std::min(range.last, range.first + rangeCap - 1) : range.last;
    answer.status = 206;
    answer.offset = range.first;
    answer.length = last - range.first + 1;
    setHeader(answer.headers, "Content-Range",
              "bytes " + QByteArray::number(range.first) + '-' + QByteArray::number(last) + '/' + QByteArray::number(size));
}

void FakeContentServer::Impl::send(const Answer &answer, const Script &script, httplib::Response &res, bool countSent)
{
    res.status = answer.status;
    for (const auto &h : answer.headers)
        res.set_header(h.first.toStdString(), h.second.toStdString());

    const std::string type = answer.contentType.toStdString();
    const qsizetype size = answer.sentSize();
    const bool cut = script.cutAfterBytes >= 0;
    // An empty chunked body still goes through the provider below, as it must carry no
    // Content-Length. For any other empty body a cut has nothing to act on.
    if (size == 0 && !script.chunked) {
        res.set_content(std::string(), type); // "Content-Length: 0"
        return;
    }

    // The provider runs on the connection's thread; it owns its copy of
    // the body (shared, not copied) and reads the pacing from the script.
    struct Body {
        QByteArray bytes;
        qsizetype begin;
        // Counted from `begin`, like the offsets the library passes, so a range is paced and cut
        // by its own bytes.
        qsizetype limit;
        qsizetype piece;
        int delayMs;
        bool cut;
        bool countSent;
    };
    auto body = std::make_shared<Body>();
    body->bytes = answer.body;
    body->begin = answer.offset;
    // A cut at 300 of 1000 bytes stops at 300 while 1000 is still announced; a cut at 5000 sends
    // the whole body.
    body->limit = cut ? std::min<qsizetype>(script.cutAfterBytes, size) : size;
    body->piece = script.dripChunkBytes > 0 ? script.dripChunkBytes : 64 * 1024;
    body->delayMs = script.dripChunkBytes > 0 ? script.dripDelayMs : 0;
    body->cut = cut;
    body->countSent = countSent;

    // Writes the next piece; false ends the answer by closing the connection.
    auto writePiece = [this, body](size_t offset, httplib::DataSink &sink) -> bool {
        const qsizetype at = static_cast<qsizetype>(offset);
        // With an announced length this is reached only by a cut: the library stops asking once
        // the full length has gone out.
        if (at >= body->limit)
            return false;
        // No pause before the first piece: ten pieces have nine pauses.
        if (at > 0 && body->delayMs > 0 && !pause(body->delayMs))
            return false;
        // An unpaced answer never enters pause(), so stopping is checked here before each piece as
        // well.
        if (isStopping())
            return false;
        const qsizetype n = std::min(body->piece, body->limit - at);
        if (!sink.write(body->bytes.constData() + body->begin + at, static_cast<size_t>(n)))
            return false;
        // Counted after the write succeeded, so a refused piece adds nothing. Relaxed order is
        // enough for a plain total.
        if (body->countSent)
            storageBytes.fetch_add(n, std::memory_order_relaxed);
        return true;
    };

    if (script.chunked) {
        res.set_chunked_content_provider(type, [body, writePiece](size_t offset, httplib::DataSink &sink) {
            if (static_cast<qsizetype>(offset) >= body->limit) {
                if (body->cut)
                    return false; // no final chunk: the body ends early
                // Without a length the library keeps asking until done() writes the final chunk.
                sink.done();
                return true;
            }
            return writePiece(offset, sink);
        });
    } else {
        // Announces the full size even when cut, so the client can notice the missing bytes.
        res.set_content_provider(static_cast<size_t>(size), type,
                                 [writePiece](size_t offset, size_t, httplib::DataSink &sink) {
                                     return writePiece(offset, sink);
                                 });
    }
}

} // namespace fake
