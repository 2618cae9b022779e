#include "fake_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#endif

namespace fake {

std::optional<QByteArray> RecordedRequest::header(const QByteArray &lowerName) const
{
    const QByteArray wanted = lowerName.toLower();
    for (const auto &h : headers) {
        if (h.first == wanted)
            return h.second;
    }
    return std::nullopt;
}

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// What a route answers before any script is applied.
struct Answer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json; charset=utf-8";
    Headers headers;
    // The part of `body` sent: [offset, offset + length); length -1: to the end.
    qsizetype offset = 0;
    qsizetype length = -1;
    bool rangeable = false; // a static file whose byte ranges may be served

    qsizetype sentSize() const { return length < 0 ? body.size() - offset : length; }
};

// RFC 7231 date, always in English whatever the process locale.
QByteArray httpDate(qint64 secondsSinceEpoch)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return QByteArray(text);
}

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

// "/storage/a/b.png", "storage/a/b.png" and "a/b.png" all name "a/b.png".
QString storageKey(QString path)
{
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.startsWith(QLatin1String("storage/")))
        path.remove(0, 8);
    return path;
}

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

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QByteArray jsonString(const QString &text)
{
    const QByteArray wrapped = compact(QJsonArray{text}); // ["text"]
    return wrapped.mid(1, wrapped.size() - 2);
}

// A JSON object whose members keep the order given: QJsonObject sorts its
// keys, and the order of the grouped lists and of the sign categories is
// part of what the server says.
QByteArray orderedObject(const QList<QPair<QString, QByteArray>> &members)
{
    QByteArray out = "{";
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i > 0)
            out += ',';
        out += jsonString(members[i].first);
        out += ':';
        out += members[i].second;
    }
    out += '}';
    return out;
}

Answer jsonAnswer(int status, const QJsonObject &object)
{
    Answer a;
    a.status = status;
    a.body = compact(object);
    return a;
}

Answer failure(int status, const QString &message)
{
    return jsonAnswer(status, QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("message"), message}});
}

void setHeader(Headers &headers, const QByteArray &name, const QByteArray &value)
{
    headers.removeIf([&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
    if (!value.isEmpty())
        headers.append({name, value});
}

QByteArray headerValue(const Headers &headers, const QByteArray &name)
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

// A strong validator: the size, the Last-Modified (which changes with every
// change of the file) and a hash of the bytes.
QByteArray makeEtag(qint64 size, qint64 lastModified, size_t hash)
{
    return '"' + QByteArray::number(size, 16) + '-' + QByteArray::number(lastModified, 16) + '-'
           + QByteArray::number(quint64(hash), 16).rightJustified(16, '0') + '"';
}

size_t contentHash(const QByteArray &bytes)
{
    return qHash(QByteArrayView(bytes), size_t(0x5649524c));
}

// The one byte range a "Range" header asks for, as [first, last] within a
// body of `size` bytes.
struct ByteRange {
    enum Kind { None, Satisfiable, Unsatisfiable } kind = None; // None: serve the whole body
    qint64 first = 0;
    qint64 last = -1;
};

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
    const qint64 first = from.toLongLong(&fromOk);
    const qint64 last = to.toLongLong(&toOk);
    if (from.isEmpty()) { // "-N": the last N bytes
        if (!toOk || last < 0)
            return range;
        if (last == 0 || size == 0) {
            range.kind = ByteRange::Unsatisfiable;
            return range;
        }
        range.kind = ByteRange::Satisfiable;
        range.first = std::max<qint64>(0, size - last);
        range.last = size - 1;
        return range;
    }
    if (!fromOk || first < 0 || (!to.isEmpty() && (!toOk || last < first)))
        return range;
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
    if (value.startsWith('"'))
        return !etag.isEmpty() && value == etag.trimmed() && !etag.trimmed().startsWith("W/");
    return !lastModified.isEmpty() && value == lastModified.trimmed();
}

} // namespace

struct FakeContentServer::Impl {
    Options options;

    // Everything below is guarded by `mutex`; `wake` interrupts the pauses of
    // stalled and dripping answers when the server stops.
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    std::unique_ptr<QTemporaryDir> certificateDir;
    QString certificatePath;

    struct MemoryFile {
        QByteArray bytes;
        QByteArray contentType;
        qint64 lastModified = 0;
        size_t hash = 0;
        QByteArray etag() const { return makeEtag(bytes.size(), lastModified, hash); }
    };
    std::map<QString, MemoryFile> files;
    // The last Last-Modified given to each path, so that a new one is always
    // later, even when the file changes twice in one second.
    std::map<QString, qint64> lastIssued;
    // What the disk said of a file of the storage directory when it was last
    // read, and what was read then. Read again when any of it changes, or
    // while the file is so recent that a change within the same tick of the
    // file system's clock could leave the same stat behind.
    struct DiskStat {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        bool operator==(const DiskStat &) const = default;
    };
    struct DiskStamp {
        DiskStat stat;
        qint64 readAtNs = 0; // wall clock when the reading began
        MemoryFile file;
        bool settled() const
        {
            constexpr qint64 margin = 100 * 1000 * 1000; // well over a clock tick
            return stat.mtimeNs < readAtNs - margin && stat.ctimeNs < readAtNs - margin;
        }
    };
    std::map<QString, DiskStamp> diskStamps;
    QString storageDirectory;
    bool rangesSupported = true;
    qint64 rangeCap = 0;
    bool ifRangeIgnored = false;
    qint64 cutEvery = 0;
    std::atomic<qint64> storageBytes{0};

    struct ScriptEntry {
        QByteArray method;
        QString path;
        Script script;
    };
    QList<ScriptEntry> scripts;
    QList<RecordedRequest> recorded;

    QList<Account> accounts{FakeContentServer::defaultAccount()};
    int tokenRenewals = 0;
    QJsonObject autoecole = FakeContentServer::defaultAutoEcole();
    QList<QPair<QString, QJsonArray>> special;
    QList<QPair<QString, QJsonArray>> standard;
    QList<SignCategory> categories;
    int signAccessStatus = 200;
    bool logRequests = false;
    qint64 storageRate = 0;

    // --- helpers (called with the mutex held unless said otherwise) -----------

    qint64 nextStamp(const QString &path, qint64 natural)
    {
        qint64 stamp = natural;
        const auto it = lastIssued.find(path);
        if (it != lastIssued.end())
            stamp = std::max(natural, it->second + 1);
        lastIssued[path] = stamp;
        return stamp;
    }

    // Waits up to `ms`; false when the server stops meanwhile. Takes the mutex.
    bool pause(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    bool isStopping()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

    static void setList(QList<QPair<QString, QJsonArray>> &lists, const QString &name, const QJsonArray &array)
    {
        for (auto &entry : lists) {
            if (entry.first == name) {
                entry.second = array;
                return;
            }
        }
        lists.append({name, array});
    }

    static QJsonArray subjectArray(const QString &serverName, const QList<Subject> &subjects, bool isStandard)
    {
        QJsonArray array;
        for (const Subject &s : subjects) {
            QJsonObject o;
            o.insert(QStringLiteral("numero_sujet"), s.numero);
            o.insert(isStandard ? QStringLiteral("video_cloud_url") : QStringLiteral("video_url"), s.videoUrl);
            o.insert(QStringLiteral("langue"), serverName);
            array.append(o);
        }
        return array;
    }

    static std::optional<DiskStat> statFile(const QString &filePath)
    {
#ifdef _WIN32
        // No inode here: a file replaced by another shows in its times and size.
        const QFileInfo info(filePath);
        if (!info.isFile() || info.isSymLink())
            return std::nullopt;
        DiskStat s;
        s.size = info.size();
        s.mtimeNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
        s.ctimeNs = info.metadataChangeTime().toMSecsSinceEpoch() * 1000000;
        return s;
#else
        struct stat st{};
        if (::stat(QFile::encodeName(filePath).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        DiskStat s;
        s.device = quint64(st.st_dev);
        s.inode = quint64(st.st_ino);
        s.size = qint64(st.st_size);
        s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        s.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        return s;
#endif
    }

    // The static file at `path` (relative to /storage/), from memory or from
    // the storage directory. Takes the mutex.
    std::optional<MemoryFile> lookupFile(const QString &path)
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
        const bool same = stamp.stat == *before && stamp.file.hash == found.hash && stamp.file.bytes == found.bytes;
        found.lastModified = same ? stamp.file.lastModified : nextStamp(path, before->mtimeNs / 1000000000);
        stamp.stat = *before;
        stamp.readAtNs = readAtNs;
        stamp.file = found;
        return found;
    }

    // --- routes ------------------------------------------------------------------

    // The account whose token the request carries, if that token is accepted.
    std::optional<Account> bearer(const RecordedRequest &request)
    {
        const auto value = request.header("authorization");
        if (!value || !value->startsWith("Bearer "))
            return std::nullopt;
        const QString token = QString::fromUtf8(value->mid(7));
        std::lock_guard<std::mutex> lock(mutex);
        if (token.isEmpty())
            return std::nullopt;
        for (const Account &account : accounts) {
            if (account.token == token)
                return account;
        }
        return std::nullopt;
    }

    QJsonObject userOf(const Account &account)
    {
        if (!account.user.isEmpty())
            return account.user;
        std::lock_guard<std::mutex> lock(mutex);
        qsizetype index = 0;
        for (; index < accounts.size(); ++index) {
            if (accounts[index].username == account.username)
                break;
        }
        return QJsonObject{
            {QStringLiteral("id"), int(index + 1)},
            {QStringLiteral("username"), account.username},
            {QStringLiteral("role"), QStringLiteral("apprenant")},
            {QStringLiteral("autoecole"), autoecole},
        };
    }

    Answer unauthorized()
    {
        return failure(401, QStringLiteral("Jeton d'accès invalide ou expiré"));
    }

    Answer login(const RecordedRequest &request)
    {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return failure(400, QStringLiteral("Requête invalide : un objet JSON est attendu"));
        const QJsonObject body = document.object();
        const QJsonValue username = body.value(QStringLiteral("username"));
        const QJsonValue password = body.value(QStringLiteral("password"));
        if (!username.isString() || !password.isString())
            return failure(400, QStringLiteral("Requête invalide : username et password sont requis"));

        std::optional<Account> found;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const Account &account : accounts) {
                if (account.username == username.toString() && account.password == password.toString()) {
                    found = account;
                    break;
                }
            }
        }
        if (!found)
            return failure(401, QStringLiteral("Nom d'utilisateur ou mot de passe incorrect"));
        return jsonAnswer(200, QJsonObject{
                                   {QStringLiteral("success"), true},
                                   {QStringLiteral("message"), QStringLiteral("Connexion réussie")},
                                   {QStringLiteral("token"), found->token},
                                   {QStringLiteral("user"), userOf(*found)},
                               });
    }

    Answer subjectsOf(const QList<QPair<QString, QJsonArray>> &lists, const QString &name)
    {
        QJsonArray array;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto &entry : lists) {
                if (entry.first == name)
                    array = entry.second;
            }
        }
        Answer a;
        a.body = "{\"success\":true,\"langue\":" + jsonString(name) + ",\"subjects\":" + compact(array) + "}";
        return a;
    }

    Answer grouped(const QList<QPair<QString, QJsonArray>> &lists)
    {
        QList<QPair<QString, QByteArray>> members;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto &entry : lists)
                members.append({entry.first, compact(entry.second)});
        }
        Answer a;
        a.body = "{\"success\":true,\"subjects\":" + orderedObject(members) + "}";
        return a;
    }

    Answer standardPictures()
    {
        QList<QPair<QString, QByteArray>> members;
        int status = 200;
        {
            std::lock_guard<std::mutex> lock(mutex);
            status = signAccessStatus;
            for (const SignCategory &category : categories) {
                const QJsonObject value{
                    {QStringLiteral("count"), category.count >= 0 ? category.count : int(category.images.size())},
                    {QStringLiteral("images"), QJsonArray::fromStringList(category.images)},
                };
                members.append({category.key, compact(value)});
            }
        }
        if (status == 401 || status == 403)
            return failure(status, QStringLiteral("Révision des panneaux non autorisée pour ce compte"));
        Answer a;
        a.body = "{\"success\":true,\"data\":" + orderedObject(members) + "}";
        return a;
    }

    Answer staticFile(const QString &path)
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

    // Serves the one byte range a GET asks for, when the answer allows it and
    // If-Range (if any) names what the answer carries.
    static void applyRange(const RecordedRequest &request, Answer &answer, qint64 rangeCap, bool ifRangeIgnored)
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
        const qint64 last = rangeCap > 0 ? std::min(range.last, range.first + rangeCap - 1) : range.last;
        answer.status = 206;
        answer.offset = range.first;
        answer.length = last - range.first + 1;
        setHeader(answer.headers, "Content-Range",
                  "bytes " + QByteArray::number(range.first) + '-' + QByteArray::number(last) + '/' + QByteArray::number(size));
    }

    Answer route(const RecordedRequest &request)
    {
        const QString &path = request.path;
        const bool get = request.method == "GET" || request.method == "HEAD";
        auto notAllowed = [] { return failure(405, QStringLiteral("Méthode non autorisée")); };

        if (path.startsWith(QLatin1String("/storage/")))
            return get ? staticFile(path.mid(9)) : notAllowed();

        if (path == QLatin1String("/api/pc/login"))
            return request.method == "POST" ? login(request) : notAllowed();

        static const QString specialPrefix = QStringLiteral("/api/pc/subjects/lang/");
        static const QString standardPrefix = QStringLiteral("/api/default-subjects/language/");
        const bool known = path == QLatin1String("/api/pc/me") || path == QLatin1String("/api/pc/subjects/grouped")
                           || path == QLatin1String("/api/default-subjects/grouped-by-language")
                           || path == QLatin1String("/api/standardpicture")
                           || (path.startsWith(specialPrefix) && path.size() > specialPrefix.size())
                           || (path.startsWith(standardPrefix) && path.size() > standardPrefix.size());
        if (!known)
            return failure(404, QStringLiteral("Route introuvable"));
        if (!get)
            return notAllowed();
        const auto account = bearer(request);
        if (!account)
            return unauthorized();

        if (path == QLatin1String("/api/pc/me"))
            return jsonAnswer(200, QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("user"), userOf(*account)}});
        if (path == QLatin1String("/api/pc/subjects/grouped"))
            return grouped(special);
        if (path == QLatin1String("/api/default-subjects/grouped-by-language"))
            return grouped(standard);
        if (path == QLatin1String("/api/standardpicture"))
            return standardPictures();
        if (path.startsWith(specialPrefix))
            return subjectsOf(special, path.mid(specialPrefix.size()));
        return subjectsOf(standard, path.mid(standardPrefix.size()));
    }

    // The oldest script for this request that still applies, counted as used.
    std::optional<Script> takeScript(const QByteArray &method, const QString &path)
    {
        for (qsizetype i = 0; i < scripts.size(); ++i) {
            ScriptEntry &entry = scripts[i];
            if (entry.path != path || (entry.method != "*" && entry.method != method))
                continue;
            Script script = entry.script;
            if (entry.script.remaining > 0 && --entry.script.remaining == 0)
                scripts.removeAt(i);
            return script;
        }
        return std::nullopt;
    }

    // --- sending -------------------------------------------------------------------

    // `countSent`: add the body bytes written to storageBytes.
    void send(const Answer &answer, const Script &script, httplib::Response &res, bool countSent)
    {
        res.status = answer.status;
        for (const auto &h : answer.headers)
            res.set_header(h.first.toStdString(), h.second.toStdString());

        const std::string type = answer.contentType.toStdString();
        const qsizetype size = answer.sentSize();
        const bool cut = script.cutAfterBytes >= 0;
        if (size == 0 && !script.chunked) {
            res.set_content(std::string(), type); // "Content-Length: 0"
            return;
        }

        // The provider runs on the connection's thread; it owns its copy of
        // the body (shared, not copied) and reads the pacing from the script.
        struct Body {
            QByteArray bytes;
            qsizetype begin;
            qsizetype limit;
            qsizetype piece;
            int delayMs;
            bool cut;
            bool countSent;
        };
        auto body = std::make_shared<Body>();
        body->bytes = answer.body;
        body->begin = answer.offset;
        body->limit = cut ? std::min<qsizetype>(script.cutAfterBytes, size) : size;
        body->piece = script.dripChunkBytes > 0 ? script.dripChunkBytes : 64 * 1024;
        body->delayMs = script.dripChunkBytes > 0 ? script.dripDelayMs : 0;
        body->cut = cut;
        body->countSent = countSent;

        // Writes the next piece; false ends the answer by closing the connection.
        auto writePiece = [this, body](size_t offset, httplib::DataSink &sink) -> bool {
            const qsizetype at = static_cast<qsizetype>(offset);
            if (at >= body->limit)
                return false;
            if (at > 0 && body->delayMs > 0 && !pause(body->delayMs))
                return false;
            if (isStopping())
                return false;
            const qsizetype n = std::min(body->piece, body->limit - at);
            if (!sink.write(body->bytes.constData() + body->begin + at, static_cast<size_t>(n)))
                return false;
            if (body->countSent)
                storageBytes.fetch_add(n, std::memory_order_relaxed);
            return true;
        };

        if (script.chunked) {
            res.set_chunked_content_provider(type, [body, writePiece](size_t offset, httplib::DataSink &sink) {
                if (static_cast<qsizetype>(offset) >= body->limit) {
                    if (body->cut)
                        return false; // no final chunk: the body ends early
                    sink.done();
                    return true;
                }
                return writePiece(offset, sink);
            });
        } else {
            res.set_content_provider(static_cast<size_t>(size), type,
                                     [writePiece](size_t offset, size_t, httplib::DataSink &sink) {
                                         return writePiece(offset, sink);
                                     });
        }
    }

    void handle(const httplib::Request &req, httplib::Response &res)
    {
        RecordedRequest request;
        request.method = QByteArray::fromStdString(req.method);
        request.path = QString::fromStdString(req.path);
        const auto question = req.target.find('?');
        if (question != std::string::npos)
            request.query = QString::fromStdString(req.target.substr(question + 1));
        for (const auto &[name, value] : req.headers) {
            // the library adds the peer's and our own address as headers
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
                continue;
            request.headers.append({QByteArray::fromStdString(name).toLower(), QByteArray::fromStdString(value)});
        }
        request.body = QByteArray::fromStdString(req.body);

        // The library trims the answer itself to the ranges it parsed, even
        // one sent with 200 or to a request whose Range must be ignored:
        // ranges are served here instead. The Request it hands over is its own
        // non-const object, so clearing them is sound.
        const_cast<httplib::Request &>(req).ranges.clear();

        std::optional<Script> script;
        bool log = false;
        qint64 rate = 0;
        qint64 cutAt = 0;
        qint64 cap = 0;
        bool ignoreIfRange = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            cap = rangeCap;
            ignoreIfRange = ifRangeIgnored;
            recorded.append(request);
            script = takeScript(request.method, request.path);
            log = logRequests;
            rate = storageRate;
            cutAt = cutEvery;
        }

        if (script && script->stallMs > 0 && !pause(script->stallMs)) {
            res.status = 503;
            res.set_header("Connection", "close");
            return;
        }

        Answer answer = route(request);
        Script applied = script.value_or(Script{});
        const bool storageGet = request.method == "GET" && request.path.startsWith(QLatin1String("/storage/"));
        if (rate > 0 && applied.dripChunkBytes == 0 && storageGet) {
            constexpr int piece = 16 * 1024;
            applied.dripChunkBytes = piece;
            applied.dripDelayMs = int(std::clamp<qint64>(piece * 1000 / rate, 1, 60000));
        }
        if (script) {
            if (script->status || script->body)
                answer.rangeable = false; // the scripted answer, whole
            if (script->status)
                answer.status = *script->status;
            if (script->body)
                answer.body = *script->body;
            if (!script->contentType.isEmpty())
                answer.contentType = script->contentType;
            for (const auto &h : script->headers)
                setHeader(answer.headers, h.first, h.second);
        }
        applyRange(request, answer, cap, ignoreIfRange);
        if (cutAt > 0 && storageGet && answer.sentSize() > cutAt)
            applied.cutAfterBytes = applied.cutAfterBytes >= 0 ? std::min(applied.cutAfterBytes, cutAt) : cutAt;
        send(answer, applied, res, storageGet);

        if (log) {
            qInfo().noquote() << QStringLiteral("[Serveur] %1 %2 → %3 (%4 octets)%5")
                                     .arg(QString::fromLatin1(request.method), request.path, QString::number(answer.status))
                                     .arg(answer.sentSize())
                                     .arg(script ? QStringLiteral(" [scénario]") : QString());
        }
    }

    // A self-signed certificate for the names of options.certificateNames,
    // made with the crypto library itself (no openssl program is needed,
    // and there is none for the Windows tests).
    void makeCertificate()
    {
        certificateDir = std::make_unique<QTemporaryDir>();
        if (!certificateDir->isValid())
            throw std::runtime_error("FakeContentServer: dossier temporaire impossible pour le certificat");
        const QString cert = certificateDir->filePath(QStringLiteral("cert.pem"));
        const QString key = certificateDir->filePath(QStringLiteral("key.pem"));
        auto fail = [](const char *what) { throw std::runtime_error(std::string("FakeContentServer: certificat : ") + what); };

        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_EC_gen("prime256v1"), &EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), &X509_free);
        if (!pkey || !x509)
            fail("clé");
        X509_set_version(x509.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), long(QDateTime::currentSecsSinceEpoch() & 0x7FFFFFFF));
        X509_gmtime_adj(X509_getm_notBefore(x509.get()), -60);
        X509_gmtime_adj(X509_getm_notAfter(x509.get()), 2 * 24 * 3600);
        X509_set_pubkey(x509.get(), pkey.get());
        X509_NAME *name = X509_get_subject_name(x509.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>("Serveur de test Virelo"), -1, -1, 0);
        X509_set_issuer_name(x509.get(), name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, x509.get(), x509.get(), nullptr, nullptr, 0);
        X509_EXTENSION *names =
            X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, options.certificateNames.constData());
        if (!names || !X509_add_ext(x509.get(), names, -1))
            fail("noms");
        X509_EXTENSION_free(names);
        if (!X509_sign(x509.get(), pkey.get(), EVP_sha256()))
            fail("signature");

        std::unique_ptr<BIO, decltype(&BIO_free)> certOut(BIO_new_file(cert.toUtf8().constData(), "w"), &BIO_free);
        std::unique_ptr<BIO, decltype(&BIO_free)> keyOut(BIO_new_file(key.toUtf8().constData(), "w"), &BIO_free);
        if (!certOut || !keyOut || !PEM_write_bio_X509(certOut.get(), x509.get())
            || !PEM_write_bio_PrivateKey(keyOut.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr))
            fail("écriture");
        certificatePath = cert;
    }
};

FakeContentServer::FakeContentServer()
    : FakeContentServer(Options{})
{
}

FakeContentServer::FakeContentServer(Options options)
    : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
}

FakeContentServer::~FakeContentServer()
{
    stop();
}

void FakeContentServer::start()
{
    start(0);
}

void FakeContentServer::start(int port)
{
    if (isRunning())
        return;
    if (d->options.https) {
        if (d->certificatePath.isEmpty()) // one certificate for the server's life, restarts included
            d->makeCertificate();
        const QString key = d->certificateDir->filePath(QStringLiteral("key.pem"));
        d->server = std::make_unique<httplib::SSLServer>(QFile::encodeName(d->certificatePath).constData(),
                                                         QFile::encodeName(key).constData());
    } else {
        d->server = std::make_unique<httplib::Server>();
    }
    if (!d->server->is_valid())
        throw std::runtime_error("FakeContentServer: serveur invalide (certificat ou clé illisible)");

    httplib::Server &srv = *d->server;
    // Stalled and dripping answers each hold a thread: have room for them.
    srv.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // One request per connection: nothing waits on an idle kept-alive
    // connection (chunked answers otherwise hold the next request back).
    srv.set_keep_alive_max_count(1);
    srv.set_keep_alive_timeout(2);
    srv.set_tcp_nodelay(true);
    // The library's default also sets SO_REUSEPORT, which lets a second
    // server take the same port and share its connections: keep only
    // SO_REUSEADDR, so that a busy port is refused and a stopped server's
    // port can be taken again at once.
    srv.set_socket_options([](socket_t sock) {
#ifdef _WIN32
        // There SO_REUSEADDR would let another socket take a bound port:
        // exclusive use refuses it.
        BOOL yes = TRUE;
        ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes), sizeof yes);
#else
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    Impl *impl = d.get();
    auto handler = [impl](const httplib::Request &req, httplib::Response &res) { impl->handle(req, res); };
    srv.Get(".*", handler);
    srv.Post(".*", handler);
    srv.Put(".*", handler);
    srv.Patch(".*", handler);
    srv.Delete(".*", handler);
    srv.Options(".*", handler);

    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = false;
    }
    int bound = -1;
    if (port == 0)
        bound = srv.bind_to_any_port("127.0.0.1");
    else if (srv.bind_to_port("127.0.0.1", port))
        bound = port;
    if (bound <= 0) {
        d->server.reset();
        throw std::runtime_error("FakeContentServer: impossible d'écouter sur 127.0.0.1:" + std::to_string(port));
    }
    d->port = bound;
    d->thread = std::thread([&srv] { srv.listen_after_bind(); });
    // stop() only acts on a server that runs: wait for it to run.
    for (int i = 0; i < 5000 && !srv.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeContentServer::stop()
{
    if (!d->server)
        return;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_all();
    d->server->stop();
    if (d->thread.joinable())
        d->thread.join();
    d->server.reset();
}

bool FakeContentServer::isRunning() const
{
    return d->server && d->server->is_running();
}

int FakeContentServer::port() const
{
    return d->port;
}

QString FakeContentServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(d->options.https ? QStringLiteral("https") : QStringLiteral("http")).arg(d->port);
}

QString FakeContentServer::certificatePath() const
{
    return d->certificatePath;
}

QString FakeContentServer::apiBase() const
{
    return baseUrl() + QStringLiteral("/api");
}

QString FakeContentServer::storageBase() const
{
    return baseUrl() + QStringLiteral("/storage");
}

QString FakeContentServer::storageUrl(const QString &path) const
{
    return storageBase() + QLatin1Char('/') + storageKey(path);
}

// --- static files ---------------------------------------------------------------

void FakeContentServer::setStaticFile(const QString &path, const QByteArray &bytes, const QByteArray &contentType)
{
    const QString key = storageKey(path);
    const size_t hash = contentHash(bytes); // outside the lock: the bytes may be many
    std::lock_guard<std::mutex> lock(d->mutex);
    Impl::MemoryFile &file = d->files[key];
    file.bytes = bytes;
    file.contentType = contentType.isEmpty() ? contentTypeFor(key) : contentType;
    file.lastModified = d->nextStamp(key, QDateTime::currentSecsSinceEpoch());
    file.hash = hash;
}

void FakeContentServer::touchStaticFile(const QString &path)
{
    const QString key = storageKey(path);
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto it = d->files.find(key);
    if (it != d->files.end())
        it->second.lastModified = d->nextStamp(key, QDateTime::currentSecsSinceEpoch());
}

void FakeContentServer::removeStaticFile(const QString &path)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->files.erase(storageKey(path));
}

QByteArray FakeContentServer::lastModified(const QString &path) const
{
    const auto file = d->lookupFile(storageKey(path));
    return file ? httpDate(file->lastModified) : QByteArray();
}

QByteArray FakeContentServer::etag(const QString &path) const
{
    const auto file = d->lookupFile(storageKey(path));
    return file ? file->etag() : QByteArray();
}

void FakeContentServer::setStorageDirectory(const QString &directory)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->storageDirectory = directory.isEmpty() ? QString() : QDir(directory).absolutePath();
    d->diskStamps.clear(); // bytes read from another directory
}

void FakeContentServer::setRangesSupported(bool on)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->rangesSupported = on;
}

void FakeContentServer::setRangeCap(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->rangeCap = std::max<qint64>(0, bytes);
}

void FakeContentServer::setIfRangeIgnored(bool on)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->ifRangeIgnored = on;
}

// --- scripting --------------------------------------------------------------------

void FakeContentServer::script(const QByteArray &method, const QString &path, const Script &script)
{
    if (script.remaining == 0)
        return;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->scripts.append({method.toUpper(), path, script});
}

void FakeContentServer::clearScripts()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->scripts.clear();
}

QList<RecordedRequest> FakeContentServer::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->recorded;
}

int FakeContentServer::requestCount(const QByteArray &method, const QString &path) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return int(std::count_if(d->recorded.cbegin(), d->recorded.cend(), [&](const RecordedRequest &r) {
        return (method == "*" || r.method == method) && (path == QLatin1String("*") || r.path == path);
    }));
}

void FakeContentServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->recorded.clear();
    d->storageBytes.store(0);
}

qint64 FakeContentServer::storageBytesSent() const
{
    return d->storageBytes.load();
}

void FakeContentServer::resetStorageBytesSent()
{
    d->storageBytes.store(0);
}

// --- accounts and profile ------------------------------------------------------------

Account FakeContentServer::defaultAccount()
{
    return Account{QStringLiteral("eleve"), QStringLiteral("motdepasse-eleve"), QStringLiteral("jeton-eleve-0001"), {}};
}

void FakeContentServer::setAccounts(const QList<Account> &accounts)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->accounts = accounts;
}

void FakeContentServer::addAccount(const Account &account)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    for (Account &existing : d->accounts) {
        if (existing.username == account.username) {
            existing = account;
            return;
        }
    }
    d->accounts.append(account);
}

QList<Account> FakeContentServer::accounts() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->accounts;
}

QString FakeContentServer::invalidateToken(const QString &token)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    for (Account &account : d->accounts) {
        if (account.token == token) {
            account.token = QStringLiteral("%1-r%2").arg(token).arg(++d->tokenRenewals);
            return account.token;
        }
    }
    return QString();
}

QJsonObject FakeContentServer::defaultAutoEcole()
{
    return QJsonObject{
        {QStringLiteral("id"), 12},
        {QStringLiteral("nom"), QStringLiteral("Auto-École du Carrefour")},
        {QStringLiteral("logo"), QString()},
        {QStringLiteral("contacts"), QStringLiteral("+229 01 90 00 00 12")},
        {QStringLiteral("localisation"), QStringLiteral("Carrefour des Essais, Cotonou")},
    };
}

void FakeContentServer::setAutoEcole(const QJsonObject &autoecole)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->autoecole = autoecole;
}

// --- subjects -------------------------------------------------------------------------

void FakeContentServer::setSpecialSubjects(const QString &serverName, const QList<Subject> &subjects)
{
    setSpecialSubjectsJson(serverName, Impl::subjectArray(serverName, subjects, false));
}

void FakeContentServer::setStandardSubjects(const QString &serverName, const QList<Subject> &subjects)
{
    setStandardSubjectsJson(serverName, Impl::subjectArray(serverName, subjects, true));
}

void FakeContentServer::setSpecialSubjectsJson(const QString &serverName, const QJsonArray &subjects)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    Impl::setList(d->special, serverName, subjects);
}

void FakeContentServer::setStandardSubjectsJson(const QString &serverName, const QJsonArray &subjects)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    Impl::setList(d->standard, serverName, subjects);
}

void FakeContentServer::removeLanguage(const QString &serverName)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto sameName = [&](const auto &entry) { return entry.first == serverName; };
    d->special.removeIf(sameName);
    d->standard.removeIf(sameName);
}

void FakeContentServer::clearSubjects()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->special.clear();
    d->standard.clear();
}

// --- signs, update, console ------------------------------------------------------------

void FakeContentServer::setSignCategories(const QList<SignCategory> &categories)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->categories = categories;
}

void FakeContentServer::setSignAccessStatus(int status)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->signAccessStatus = status;
}

void FakeContentServer::setUpdateManifest(const QJsonObject &manifest)
{
    setStaticFile(QString::fromLatin1(kUpdateManifestPath), QJsonDocument(manifest).toJson(QJsonDocument::Indented),
                  "application/json");
}

void FakeContentServer::removeUpdateManifest()
{
    removeStaticFile(QString::fromLatin1(kUpdateManifestPath));
}

void FakeContentServer::setLogRequests(bool on)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->logRequests = on;
}

void FakeContentServer::setStorageRate(qint64 bytesPerSecond)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->storageRate = std::max<qint64>(0, bytesPerSecond);
}

void FakeContentServer::setCutEvery(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->cutEvery = std::max<qint64>(0, bytes);
}

} // namespace fake
