#pragma once

// A fake content server: a real HTTP(S) server on 127.0.0.1 (cpp-httplib, on
// its own threads) that speaks the content server's contract, and that a test
// scripts per route to produce the failures the program must survive.
//
// This header is the interface the tests rely on. Everything here is
// thread-safe: tests call it from the Qt thread while the server answers on
// its own threads.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace fake {

// One request as the server received it.
struct RecordedRequest {
    QByteArray method;                          // "GET", "HEAD", "POST"
    QString path;                               // without the query
    QString query;                              // without "?", may be empty
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray &lowerName) const;
};

// What a test makes one route do instead of (or on top of) its normal answer.
struct Script {
    // Replace the answer: status, body, extra headers, content type.
    std::optional<int> status;
    std::optional<QByteArray> body;
    QByteArray contentType;                      // empty: the route's own
    QList<QPair<QByteArray, QByteArray>> headers; // added to the answer (see script() below)
    int stallMs = 0;           // wait this long before answering at all
    int dripChunkBytes = 0;    // > 0: send the body in pieces of this size ...
    int dripDelayMs = 0;       // ... with this pause between them
    qint64 cutAfterBytes = -1; // >= 0: announce the full length, send this many body bytes, then close
    bool chunked = false;      // no Content-Length (chunked transfer)
    int remaining = -1;        // how many requests it applies to; -1: until cleared
};

// A learner's account.
struct Account {
    QString username;
    QString password;
    QString token;    // what the sign-in gives, then accepted as "Bearer " + token
    QJsonObject user; // the `user` of /api/pc/me as sent; empty: made from the
                      // user name with the server's driving school as `autoecole`
};

// One subject of a list, as the server knows it.
struct Subject {
    int numero = 0;   // numero_sujet
    QString videoUrl; // special: video_url, a path under /storage/;
                      // standard: video_cloud_url, an absolute URL
};

// One category of /api/standardpicture.
struct SignCategory {
    QString key;
    QStringList images; // paths under /storage/
    int count = -1;     // the `count` sent; -1: the number of images
};

class FakeContentServer {
public:
    struct Options {
        bool https = false;  // TLS with a self-signed certificate made at start (openssl CLI)
        // The names the certificate is valid for (openssl subjectAltName syntax).
        QByteArray certificateNames = "IP:127.0.0.1,DNS:localhost";
    };

    FakeContentServer();
    explicit FakeContentServer(Options options);
    ~FakeContentServer(); // stops the server

    void start();  // binds 127.0.0.1 on a free port; throws std::runtime_error on failure
    void start(int port); // the same on a given port (0: a free one)
    void stop();   // ends stalled and dripping answers at once
    bool isRunning() const;
    // Between two test functions: up again on its port if a test stopped it,
    // its scripts and the requests it recorded forgotten.
    void resetForNextTest();
    int port() const; // kept after stop(): start(port()) comes back at the same address
    QString baseUrl() const;     // "http://127.0.0.1:<port>" (https:// with TLS)
    QString certificatePath() const; // PEM of the self-signed certificate (https only; kept across restarts)
    QString apiBase() const;     // baseUrl() + "/api"
    QString storageBase() const; // baseUrl() + "/storage"
    QString storageUrl(const QString &path) const; // storageBase() + "/" + path

    // --- static files under /storage/ -------------------------------------
    // path relative to /storage/, e.g. "videos/sujet1.mp4". GET and HEAD answer
    // with Content-Length, "Accept-Ranges: bytes", a Last-Modified and a strong
    // ETag (quoted; made of the size, the Last-Modified and a hash of the
    // bytes) that both change whenever the file is set again or touched.
    //
    // A GET with one byte range ("Range: bytes=N-", "bytes=N-M", "bytes=-N")
    // gets 206 with Content-Range and only those bytes; a range that starts
    // at or past the end gets 416 with "Content-Range: bytes */<size>". With
    // "If-Range", the range is served only when the value is the current ETag,
    // or exactly the current Last-Modified; otherwise the whole file comes with
    // 200. Several ranges, or a Range header that is not understood, get the
    // whole file (a malformed one such as "bytes=5-2" is refused with 416 by
    // the HTTP library before the request is recorded). HEAD ignores Range.
    void setStaticFile(const QString &path, const QByteArray &bytes, const QByteArray &contentType = "application/octet-stream");
    void touchStaticFile(const QString &path);
    void removeStaticFile(const QString &path);
    // The Last-Modified a request for that file gets now; empty when there is no such file.
    QByteArray lastModified(const QString &path) const;
    // The ETag (quotes included) a request for that file gets now; empty when there is no such file.
    QByteArray etag(const QString &path) const;
    // Also serve the files of a directory under /storage/ (files set above
    // win). Their Last-Modified and ETag follow the file on disk and, like
    // the files above, change with every change, even twice in one second.
    // A file is kept in memory once read, and read again when its size, inode,
    // modification or change time differ, or while it was changed less than
    // a moment before it was read.
    void setStorageDirectory(const QString &directory);
    // false: a server that serves no ranges: "Accept-Ranges: none", and every
    // GET gets the whole file with 200 whatever its Range. true by default.
    void setRangesSupported(bool on);
    // > 0: a range is served up to this many bytes, with a 206 that says so
    // (a server or proxy that caps its ranges). 0 (the default): whole ranges.
    void setRangeCap(qint64 bytes);
    // true: If-Range is not looked at (a proxy that serves the range of
    // whatever it holds now). false by default.
    void setIfRangeIgnored(bool on);

    // --- scripting ----------------------------------------------------------
    // method "GET", "HEAD", "POST" or "*"; path as requested (e.g. "/api/pc/me").
    // A "GET" script does not apply to HEAD requests of the same path. With
    // several scripts on one request, the oldest that still applies wins.
    // A status alone keeps the route's own body; a header of the script
    // replaces the route's header of that name, and an empty value removes it
    // (e.g. {"Last-Modified", ""}). A script's status or body also stops the
    // byte range of a file from being served (the answer is the scripted one,
    // whole); its headers do not, and If-Range is compared with the ETag and
    // Last-Modified the answer carries once they are applied. Pacing, cut and
    // chunking apply to the body actually sent, the range's when there is one
    // (cutAfterBytes counts the bytes of that body).
    void script(const QByteArray &method, const QString &path, const Script &script);
    void clearScripts();

    // --- what was received ---------------------------------------------------
    // Every request as received, in order (recorded before any stall).
    QList<RecordedRequest> requests() const;
    // method may be "*"; path "*" counts every path.
    int requestCount(const QByteArray &method, const QString &path) const;
    // Forgets the requests and sets storageBytesSent() back to 0.
    void clearRequests();

    // --- what was sent -----------------------------------------------------------
    // The body bytes handed to the connections by every GET under /storage/
    // since the start or the last reset (cut answers count what went out
    // before the cut); headers are not counted.
    qint64 storageBytesSent() const;
    void resetStorageBytesSent();

    // --- accounts (POST /api/pc/login, the bearer token of every API route) ---
    // After construction: one account, defaultAccount(). A request with a
    // missing or unknown token gets 401 on every API route but the sign-in.
    static Account defaultAccount();
    void setAccounts(const QList<Account> &accounts);
    void addAccount(const Account &account); // replaces the account of the same user name
    QList<Account> accounts() const;
    // An expired session: the account holding `token` gets a fresh one, so the
    // old token is refused from now on and the next sign-in gives the new one.
    // Returns the new token (empty when no account held `token`).
    QString invalidateToken(const QString &token);

    // --- the learner's profile (GET /api/pc/me) --------------------------------
    // The driving school of every account whose `user` is empty. After
    // construction: defaultAutoEcole() (no logo, so no logo request).
    static QJsonObject defaultAutoEcole();
    void setAutoEcole(const QJsonObject &autoecole);

    // --- subject lists -----------------------------------------------------------
    // By server name ("francais"). /api/pc/subjects/lang/<name> and
    // /api/default-subjects/language/<name> answer the lists set here (an
    // empty list for a language never set); the two grouped routes list every
    // language set in their kind, in the order the languages were first set.
    void setSpecialSubjects(const QString &serverName, const QList<Subject> &subjects);
    void setStandardSubjects(const QString &serverName, const QList<Subject> &subjects);
    // The same with the array sent as it stands (any shape, wrong types included).
    void setSpecialSubjectsJson(const QString &serverName, const QJsonArray &subjects);
    void setStandardSubjectsJson(const QString &serverName, const QJsonArray &subjects);
    void removeLanguage(const QString &serverName); // from both kinds
    void clearSubjects();

    // --- sign categories (GET /api/standardpicture) -------------------------------
    // Listed in this order. The pictures themselves are static files.
    void setSignCategories(const QList<SignCategory> &categories);
    // 200 (the default): the categories; 401 or 403: the learner may not revise signs.
    void setSignAccessStatus(int status);

    // --- update manifest (/storage/exe/update_manifest.json) ----------------------
    // A static file like the others; there is none after construction (404).
    static constexpr const char *kUpdateManifestPath = "exe/update_manifest.json";
    void setUpdateManifest(const QJsonObject &manifest);
    void removeUpdateManifest();

    // --- console -------------------------------------------------------------------
    // One French line per request answered (method, path, status, size); never
    // a header or a body. Off by default.
    void setLogRequests(bool on);

    // --- a slow connection ------------------------------------------------------------
    // > 0: every GET under /storage/ without a pacing script of its own is sent
    // at about this many bytes per second (each answer on its own); 0: at once.
    void setStorageRate(qint64 bytesPerSecond);

    // --- a flaky link ------------------------------------------------------------------
    // > 0: every answer to a GET under /storage/ whose body is longer than
    // this many bytes announces its full length, sends this many bytes of its
    // body (of the range when it is one) and closes the connection, like a
    // link that drops every so often; a script's cutAfterBytes, when smaller,
    // wins. 0 (the default): off.
    void setCutEvery(qint64 bytes);

    FakeContentServer(const FakeContentServer &) = delete;
    FakeContentServer &operator=(const FakeContentServer &) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace fake
