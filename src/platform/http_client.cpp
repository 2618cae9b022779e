#include "platform/http_client.h"

#include "platform/app_error.h"
#include "platform/cancellation.h"
#include "platform/scoped_connection.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/shared_answers.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <memory>

std::optional<QByteArray> HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

static QByteArray charsetOf(const HttpResponse &response)
{
    const QByteArray type = response.header("Content-Type").value_or(QByteArray());
    for (QByteArray part : type.split(';')) {
        part = part.trimmed();
        if (part.toLower().startsWith("charset=")) {
            QByteArray charset = part.mid(8).trimmed();
            if (charset.startsWith('"') && charset.endsWith('"') && charset.size() >= 2)
                charset = charset.mid(1, charset.size() - 2);
            return charset;
        }
    }
    return {};
}

QString HttpResponse::text() const
{
    const QByteArray charset = charsetOf(*this);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

QJsonDocument HttpResponse::json() const
{
    const QByteArray charset = charsetOf(*this).toLower();
    QByteArray utf8 = body;
    if (!charset.isEmpty() && charset != "utf-8" && charset != "utf8")
        utf8 = text().toUtf8();
    if (utf8.startsWith("\xEF\xBB\xBF"))
        utf8.remove(0, 3);
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError)
        throw AppError(QStringLiteral("Réponse JSON invalide du serveur : %1").arg(error.errorString()));
    return doc;
}

// --- client ------------------------------------------------------------------

HttpClient::HttpClient(QObject *parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_shared(std::make_unique<SharedAnswers>(*this))
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

HttpClient::~HttpClient() = default;

void HttpClient::checkAllowed(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return;
    if (scheme == QLatin1String("http") && isLoopbackHost(url.host()))
        return;
    throw AppError(QStringLiteral("Adresse refusée (connexion non sécurisée) : %1")
                       .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
}

// Note for every coroutine of the program: g++ 12 mishandles braced
// temporaries (`{}`, `{.member = …}`) inside a co_await expression (they can
// be destroyed twice). Such arguments are always named locals.

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, HttpHeaders headers, int timeoutMs)
{
    QByteArray noBody;
    ChunkHandler keepBody;
    StreamLimits limits;
    co_return co_await send(Verb::Get, std::move(url), std::move(noBody), std::move(headers), std::move(keepBody),
                            timeoutMs, limits);
}

QCoro::Task<HttpResponse> HttpClient::head(QUrl url, HttpHeaders headers, int timeoutMs)
{
    QByteArray noBody;
    ChunkHandler keepBody;
    StreamLimits limits;
    co_return co_await send(Verb::Head, std::move(url), std::move(noBody), std::move(headers), std::move(keepBody),
                            timeoutMs, limits);
}

QCoro::Task<HttpResponse> HttpClient::post(QUrl url, QByteArray body, HttpHeaders headers, int timeoutMs)
{
    ChunkHandler keepBody;
    StreamLimits limits;
    co_return co_await send(Verb::Post, std::move(url), std::move(body), std::move(headers), std::move(keepBody),
                            timeoutMs, limits);
}

QCoro::Task<HttpResponse> HttpClient::getStreamed(QUrl url, HttpHeaders headers, ChunkHandler onChunk, int idleTimeoutMs)
{
    StreamLimits limits;
    limits.idleTimeoutMs = idleTimeoutMs;
    co_return co_await getStreamed(std::move(url), std::move(headers), std::move(onChunk), limits);
}

QCoro::Task<HttpResponse> HttpClient::getStreamed(QUrl url, HttpHeaders headers, ChunkHandler onChunk, StreamLimits limits)
{
    QByteArray noBody;
    co_return co_await send(Verb::Get, std::move(url), std::move(noBody), std::move(headers), std::move(onChunk), 0,
                            limits);
}

namespace {

constexpr qint64 streamBufferBytes = 4 * 1024 * 1024;
// The pieces a streamed body is handed on in. A download encrypts each piece
// and writes it: small enough for the piece and its encrypted copy to stay in
// a core's cache, large enough that a write carries many pages (measured in
// bench_download, bench/README.md).
constexpr qint64 streamPieceBytes = 256 * 1024;

// The reply outlives the exchange's frame until the event loop deletes it:
// nothing it emits meanwhile may reach what the frame held.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const
    {
        reply->disconnect();
        reply->deleteLater();
    }
};

// Errors that mean the exchange itself failed, as opposed to an HTTP status
// that QNetworkReply also reports as an error (4xx, 5xx).
bool isTransportFailure(QNetworkReply::NetworkError code)
{
    const int value = int(code);
    return (value >= 1 && value < 200) || (value >= 300 && value < 400);
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host and port: where a token may go.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto port = [](const QUrl &url) { return url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80); };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

QString shownUrl(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

void readHead(QNetworkReply &reply, HttpResponse &response)
{
    if (response.status != 0)
        return;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    response.status = status.toInt();
    for (const auto &pair : reply.rawHeaderPairs())
        response.headers.append(pair);
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    response.contentLength = length.isValid() ? length.toLongLong() : -1;
}

} // namespace

QCoro::Task<HttpResponse> HttpClient::send(Verb verb, QUrl url, QByteArray body, HttpHeaders headers,
                                           ChunkHandler onChunk, int timeoutMs, StreamLimits limits)
{
    // Redirects are followed here, hop by hop, so that each target passes the
    // same rule as the first address and a token stays with its own server.
    for (int hop = 0;; ++hop) {
        HttpResponse response = co_await exchange(verb, url, body, headers, onChunk, timeoutMs, limits);
        const auto location = response.header("Location");
        if (!isRedirect(response.status) || !location || location->isEmpty())
            co_return response;
        if (hop >= maxRedirects) {
            logWarning(QStringLiteral("[HTTP] Trop de redirections depuis %1").arg(shownUrl(url)));
            throw NetworkError(QNetworkReply::TooManyRedirectsError,
                               NetworkError::frenchDescription(QNetworkReply::TooManyRedirectsError));
        }
        const QUrl next = url.resolved(QUrl::fromEncoded(*location));
        try {
            checkAllowed(next);
        } catch (const AppError &) {
            logWarning(QStringLiteral("[HTTP] Redirection refusée de %1 vers %2").arg(shownUrl(url), shownUrl(next)));
            throw NetworkError(QNetworkReply::InsecureRedirectError,
                               NetworkError::frenchDescription(QNetworkReply::InsecureRedirectError));
        }
        if (!sameOrigin(url, next)) {
            headers.removeIf([](const QPair<QByteArray, QByteArray> &header) {
                return header.first.compare("Authorization", Qt::CaseInsensitive) == 0
                    || header.first.compare("Cookie", Qt::CaseInsensitive) == 0;
            });
        }
        if (response.status == 303 || (verb == Verb::Post && (response.status == 301 || response.status == 302))) {
            verb = Verb::Get;
            body.clear();
        }
        url = next;
    }
}

QCoro::Task<HttpResponse> HttpClient::exchange(Verb verb, QUrl url, QByteArray body, HttpHeaders headers,
                                               ChunkHandler onChunk, int timeoutMs, StreamLimits limits)
{
    checkAllowed(url);
    if (limits.cancel && limits.cancel->isCancelled())
        throw CancelledError();

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
    switch (verb) {
    case Verb::Get:
        reply.reset(m_manager->get(request));
        break;
    case Verb::Head:
        reply.reset(m_manager->head(request));
        break;
    case Verb::Post:
        reply.reset(m_manager->post(request, body));
        break;
    }

    const bool streamed = bool(onChunk);
    const int idleTimeoutMs = limits.idleTimeoutMs > 0 ? limits.idleTimeoutMs : (streamed ? 0 : m_idleTimeoutMs);
    const qint64 maxBytes = streamed ? limits.maxBytes : maxKeptBodyBytes;

    HttpResponse response;
    qint64 received = 0;
    std::exception_ptr failure;
    int timedOutAfterMs = 0;
    auto failWith = [&](std::exception_ptr error) {
        if (!failure)
            failure = error;
        reply->abort(); // resumes the wait below with OperationCanceledError
    };

    // Two optional limits: the whole exchange, and silence (no byte received).
    QTimer deadline;
    QTimer idle;
    for (auto [timer, limit] : {std::pair{&deadline, timeoutMs}, std::pair{&idle, idleTimeoutMs}}) {
        if (limit <= 0)
            continue;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply.get(), [&, limit = limit] {
            timedOutAfterMs = limit;
            reply->abort();
        });
        timer->start(limit);
    }
    if (idleTimeoutMs > 0) {
        auto restartIdle = [&idle] { idle.start(); };
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), restartIdle);
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(), restartIdle);
    }
    // A trickle keeps the connection alive without bringing the file: fewer
    // than minBytesPerWindow bytes in a window is a stalled transfer.
    QTimer rate;
    qint64 receivedAtWindowStart = 0;
    if (limits.minBytesPerWindow > 0 && limits.windowMs > 0) {
        QObject::connect(&rate, &QTimer::timeout, reply.get(), [&] {
            if (received - receivedAtWindowStart < limits.minBytesPerWindow) {
                failWith(std::make_exception_ptr(NetworkError(
                    QNetworkReply::TimeoutError,
                    QStringLiteral("Téléchargement bloqué : moins de %1 octets reçus en %2 s.")
                        .arg(limits.minBytesPerWindow)
                        .arg(limits.windowMs / 1000.0))));
                return;
            }
            receivedAtWindowStart = received;
        });
        rate.start(limits.windowMs);
    }

    // The cancellation outlives this exchange, and the reply is deleted only
    // later: the connection ends with this frame, not with the reply.
    ScopedConnection onCancel;
    if (limits.cancel) {
        onCancel = QObject::connect(limits.cancel.get(), &Cancellation::cancelled, reply.get(),
                                    [&] { failWith(std::make_exception_ptr(CancelledError())); });
    }

    // A streamed body goes on in pieces read into one reused buffer: no
    // allocation per piece, and each piece is still in the processor's cache
    // when the handler encrypts and writes it.
    QByteArray piece;
    auto nextPiece = [&]() -> const QByteArray & {
        if (!streamed) {
            piece = reply->readAll();
        } else {
            piece.resize(streamPieceBytes); // after the first piece, within its capacity
            piece.resize(std::max<qint64>(reply->read(piece.data(), piece.size()), 0));
        }
        return piece;
    };
    auto drain = [&] {
        if (failure || !reply->isOpen())
            return;
        readHead(*reply, response);
        // After failWith() nothing of this frame may be touched: the abort
        // it makes can resume and end the exchange's coroutine at once.
        for (;;) {
            const QByteArray &data = nextPiece();
            if (data.isEmpty())
                return;
            if (isRedirect(response.status) && response.header("Location"))
                continue; // the body of a redirect is nobody's business
            received += data.size();
            // (A body that Qt decompresses itself is longer than the length announced.)
            const bool longerThanAnnounced = response.contentLength >= 0 && received > response.contentLength
                && !response.header("Content-Encoding").has_value();
            // A streamed body is held to its announced length, and to maxBytes
            // without one; a kept body never grows past maxKeptBodyBytes.
            const bool tooLong = maxBytes >= 0 && received > maxBytes && (!streamed || response.contentLength < 0);
            if (tooLong || longerThanAnnounced) {
                failWith(std::make_exception_ptr(NetworkError(
                    QNetworkReply::ProtocolFailure,
                    QStringLiteral("Réponse trop longue du serveur (%1 octets reçus, au plus %2 attendus).")
                        .arg(received)
                        .arg(response.contentLength >= 0 ? response.contentLength : maxBytes))));
                return;
            }
            if (!onChunk) {
                response.body += data;
                continue;
            }
            try {
                onChunk(data, response);
            } catch (...) {
                failWith(std::current_exception());
                return;
            }
        }
    };
    // Bounded: the network thread waits for us instead of piling up the body
    // in memory when the disk is slower than the network.
    reply->setReadBufferSize(streamed ? streamBufferBytes : 1024 * 1024);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), drain);

    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    deadline.stop();
    idle.stop();
    rate.stop();
    drain();
    QObject::disconnect(reply.get(), nullptr, nullptr, nullptr);

    const QString where = shownUrl(url);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            logWarning(QStringLiteral("[HTTP] %1 : %2").arg(where, errorText(e)));
        }
        std::rethrow_exception(failure);
    }
    const auto code = reply->error();
    if (timedOutAfterMs > 0) {
        logWarning(QStringLiteral("[HTTP] Délai dépassé (%1 s) pour %2").arg(timedOutAfterMs / 1000.0).arg(where));
        throw NetworkError(QNetworkReply::TimeoutError, NetworkError::frenchDescription(QNetworkReply::TimeoutError));
    }
    if (code != QNetworkReply::NoError && (response.status == 0 || isTransportFailure(code))) {
        logWarning(QStringLiteral("[HTTP] Échec de l'échange avec %1 : %2").arg(where, reply->errorString()));
        throw NetworkError(code, NetworkError::frenchDescription(code));
    }
    // Qt does not always report a connection closed in the middle of a body
    // (and may even send the request again): a body that is not exactly the
    // announced length is a failed exchange, never a complete answer. (Qt
    // announces the compressed length of a body it decompresses itself.)
    if (verb != Verb::Head && response.contentLength >= 0 && received != response.contentLength
        && !isRedirect(response.status) && !response.header("Content-Encoding").has_value()) {
        logWarning(QStringLiteral("[HTTP] Réponse incomplète de %1 : %2 octets reçus sur %3 annoncés")
                       .arg(where)
                       .arg(received)
                       .arg(response.contentLength));
        throw NetworkError(QNetworkReply::RemoteHostClosedError,
                           QStringLiteral("Réponse incomplète du serveur : %1 octets reçus sur %2 annoncés.")
                               .arg(received)
                               .arg(response.contentLength));
    }
    co_return response;
}
