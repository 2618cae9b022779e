#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <functional>
#include <memory>

class Cancellation;
class QJsonDocument;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class SharedAnswers;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// An HTTP answer. Any status is an answer; only a failed exchange (no
// connection, cut body, time-out, TLS refusal) throws NetworkError.
struct HttpResponse {
    int status = 0;
    QByteArray body;
    HttpHeaders headers;
    qint64 contentLength = -1; // announced length, -1 when none

    // The first header of that name, compared without regard to case.
    std::optional<QByteArray> header(const QByteArray &name) const;
    // The body decoded with the charset of Content-Type (UTF-8 by default).
    QString text() const;
    // The body as JSON; throws AppError when it is not valid JSON.
    QJsonDocument json() const;
};

// Called once per received piece of a streamed body. It may throw: the
// exchange is then aborted and the exception reaches the caller.
using ChunkHandler = std::function<void(const QByteArray &chunk, const HttpResponse &head)>;

// Limits of a streamed download.
struct StreamLimits {
    int idleTimeoutMs = 0;         // > 0: nothing received for this long is a dead connection
    qint64 maxBytes = -1;          // >= 0: a body longer than this fails (and never more than announced)
    qint64 minBytesPerWindow = 0;  // > 0: fewer bytes than this within one window is a stalled transfer
    int windowMs = 60000;
    std::shared_ptr<Cancellation> cancel; // when it fires, the exchange ends with CancelledError
};

// The one HTTP client of the program. Certificates are always verified; plain
// http:// is accepted only for this machine (the local demo and test servers),
// and every redirect is checked by the same rule; a bearer token never follows
// a redirect to another server. Time limits cover the whole exchange, from
// sending to the last byte; besides, an exchange that receives nothing for
// idleTimeoutMs() is given up. Failures carry a French text for the learner;
// the library's own words go to the log.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers = {}, int timeoutMs = 0);
    QCoro::Task<HttpResponse> head(QUrl url, HttpHeaders headers = {}, int timeoutMs = 0);
    QCoro::Task<HttpResponse> post(QUrl url, QByteArray body, HttpHeaders headers = {}, int timeoutMs = 0);
    // Hands the body over piece by piece instead of keeping it: the result's
    // body stays empty. idleTimeoutMs > 0 ends an exchange that receives
    // nothing for that long (a dead connection), however long it lasts in all.
    QCoro::Task<HttpResponse> getStreamed(QUrl url, HttpHeaders headers, ChunkHandler onChunk, int idleTimeoutMs = 0);
    QCoro::Task<HttpResponse> getStreamed(QUrl url, HttpHeaders headers, ChunkHandler onChunk, StreamLimits limits);

    // Silence after which a kept (not streamed) exchange is given up; 30 s
    // unless the settings say otherwise.
    int idleTimeoutMs() const { return m_idleTimeoutMs; }
    void setIdleTimeoutMs(int ms) { m_idleTimeoutMs = ms; }
    // The largest kept body (API answers, manifests); larger ones fail.
    static constexpr qint64 maxKeptBodyBytes = 16 * 1024 * 1024;
    static constexpr int maxRedirects = 8;

    // Refuses what the client never sends to: schemes other than http(s), and
    // http:// to another machine. Throws AppError.
    static void checkAllowed(const QUrl &url);

    QNetworkAccessManager *manager() const { return m_manager; }

    // Kept GET answers shared by the parts of the program that ask for the
    // same thing at about the same time (see shared_answers.h).
    SharedAnswers &shared() { return *m_shared; }

private:
    enum class Verb { Get, Head, Post };
    QCoro::Task<HttpResponse> send(Verb verb, QUrl url, QByteArray body, HttpHeaders headers,
                                   ChunkHandler onChunk, int timeoutMs, StreamLimits limits);
    QCoro::Task<HttpResponse> exchange(Verb verb, QUrl url, QByteArray body, HttpHeaders headers,
                                       ChunkHandler onChunk, int timeoutMs, StreamLimits limits);

    QNetworkAccessManager *m_manager;
    int m_idleTimeoutMs = 30000;
    std::unique_ptr<SharedAnswers> m_shared;
};
