#pragma once

// The inside of the fake content server, shared by its three parts (and
// included by them only):
//   fake_server.cpp         the interface the tests call, start-up and TLS;
//   fake_server_files.cpp   static files, byte ranges, paced and cut bodies;
//   fake_server_routes.cpp  the contract's routes and the handling of a request.

#include "fake_server.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace fake {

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
QByteArray httpDate(qint64 secondsSinceEpoch);
QByteArray contentTypeFor(const QString &path);
// "/storage/a/b.png", "storage/a/b.png" and "a/b.png" all name "a/b.png".
QString storageKey(QString path);
// A strong validator: the size, the Last-Modified (which changes with every
// change of the file) and a hash of the bytes.
QByteArray makeEtag(qint64 size, qint64 lastModified, size_t hash);
size_t contentHash(const QByteArray &bytes);
void setHeader(Headers &headers, const QByteArray &name, const QByteArray &value);
QByteArray headerValue(const Headers &headers, const QByteArray &name);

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

    // Changes one of the settings above, under the mutex.
    template <typename T, typename V>
    void set(T Impl::*setting, V &&value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        this->*setting = std::forward<V>(value);
    }

    // --- static files, byte ranges and sending (fake_server_files.cpp) ------

    qint64 nextStamp(const QString &path, qint64 natural);
    static std::optional<DiskStat> statFile(const QString &filePath);

    // The static file at `path` (relative to /storage/), from memory or from
    // the storage directory. Takes the mutex.
    std::optional<MemoryFile> lookupFile(const QString &path);
    Answer staticFile(const QString &path);

    // Serves the one byte range a GET asks for, when the answer allows it and
    // If-Range (if any) names what the answer carries.
    static void applyRange(const RecordedRequest &request, Answer &answer, qint64 rangeCap, bool ifRangeIgnored);

    // `countSent`: add the body bytes written to storageBytes.
    void send(const Answer &answer, const Script &script, httplib::Response &res, bool countSent);

    // --- routes and the handling of a request (fake_server_routes.cpp) --------

    static void setList(QList<QPair<QString, QJsonArray>> &lists, const QString &name, const QJsonArray &array);
    static QJsonArray subjectArray(const QString &serverName, const QList<Subject> &subjects, bool isStandard);

    // The account whose token the request carries, if that token is accepted.
    std::optional<Account> bearer(const RecordedRequest &request);
    QJsonObject userOf(const Account &account);
    Answer unauthorized();
    Answer login(const RecordedRequest &request);
    Answer subjectsOf(const QList<QPair<QString, QJsonArray>> &lists, const QString &name);
    Answer grouped(const QList<QPair<QString, QJsonArray>> &lists);
    Answer standardPictures();
    Answer route(const RecordedRequest &request);

    // The oldest script for this request that still applies, counted as used.
    std::optional<Script> takeScript(const QByteArray &method, const QString &path);
    void handle(const httplib::Request &req, httplib::Response &res);

    // --- start-up (fake_server.cpp) ---------------------------------------------

    // A self-signed certificate for the names of options.certificateNames,
    // made with the crypto library itself (no openssl program is needed,
    // and there is none for the Windows tests).
    void makeCertificate();
};

} // namespace fake
