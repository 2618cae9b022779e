#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <functional>

class QJsonDocument;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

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

// The one HTTP client of the program. Certificates are always verified; plain
// http:// is accepted only for this machine (the local demo and test servers).
// Time limits cover the whole exchange, from sending to the last byte.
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

    // Refuses what the client never sends to: schemes other than http(s), and
    // http:// to another machine. Throws AppError.
    static void checkAllowed(const QUrl &url);

    QNetworkAccessManager *manager() const { return m_manager; }

private:
    enum class Verb { Get, Head, Post };
    QCoro::Task<HttpResponse> send(Verb verb, QUrl url, QByteArray body, HttpHeaders headers,
                                   ChunkHandler onChunk, int timeoutMs, int idleTimeoutMs = 0);

    QNetworkAccessManager *m_manager;
};
