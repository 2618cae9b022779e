#include "platform/http_client.h"

#include "platform/app_error.h"
#include "platform/settings.h"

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
    : QObject(parent), m_manager(new QNetworkAccessManager(this))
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
    co_return co_await send(Verb::Get, std::move(url), std::move(noBody), std::move(headers), std::move(keepBody), timeoutMs);
}

QCoro::Task<HttpResponse> HttpClient::head(QUrl url, HttpHeaders headers, int timeoutMs)
{
    QByteArray noBody;
    ChunkHandler keepBody;
    co_return co_await send(Verb::Head, std::move(url), std::move(noBody), std::move(headers), std::move(keepBody), timeoutMs);
}

QCoro::Task<HttpResponse> HttpClient::post(QUrl url, QByteArray body, HttpHeaders headers, int timeoutMs)
{
    ChunkHandler keepBody;
    co_return co_await send(Verb::Post, std::move(url), std::move(body), std::move(headers), std::move(keepBody), timeoutMs);
}

QCoro::Task<HttpResponse> HttpClient::getStreamed(QUrl url, HttpHeaders headers, ChunkHandler onChunk, int idleTimeoutMs)
{
    QByteArray noBody;
    co_return co_await send(Verb::Get, std::move(url), std::move(noBody), std::move(headers), std::move(onChunk), 0,
                            idleTimeoutMs);
}

namespace {

constexpr qint64 streamBufferBytes = 4 * 1024 * 1024;

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

// Errors that mean the exchange itself failed, as opposed to an HTTP status
// that QNetworkReply also reports as an error (4xx, 5xx).
bool isTransportFailure(QNetworkReply::NetworkError code)
{
    const int value = int(code);
    return (value >= 1 && value < 200) || (value >= 300 && value < 400);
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
                                           ChunkHandler onChunk, int timeoutMs, int idleTimeoutMs)
{
    checkAllowed(url);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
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

    HttpResponse response;
    qint64 received = 0;
    std::exception_ptr chunkFailure;
    int timedOutAfterMs = 0;

    // Two optional limits: the whole exchange, and silence (no byte received).
    QTimer deadline;
    QTimer idle;
    for (auto [timer, limit] : {std::pair{&deadline, timeoutMs}, std::pair{&idle, idleTimeoutMs}}) {
        if (limit <= 0)
            continue;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply.get(), [&, limit = limit] {
            timedOutAfterMs = limit;
            reply->abort(); // resumes the wait below with OperationCanceledError
        });
        timer->start(limit);
    }
    if (idleTimeoutMs > 0) {
        auto restartIdle = [&idle] { idle.start(); };
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), restartIdle);
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(), restartIdle);
    }

    auto drain = [&] {
        if (chunkFailure)
            return;
        readHead(*reply, response);
        const QByteArray data = reply->readAll();
        if (data.isEmpty())
            return;
        received += data.size();
        if (!onChunk) {
            response.body += data;
            return;
        }
        try {
            onChunk(data, response);
        } catch (...) {
            chunkFailure = std::current_exception();
            reply->abort();
        }
    };
    if (onChunk) {
        // Bounded: the network thread waits for us instead of piling up the
        // body in memory when the disk is slower than the network.
        reply->setReadBufferSize(streamBufferBytes);
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), drain);
    }

    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    deadline.stop();
    idle.stop();
    drain();
    QObject::disconnect(reply.get(), nullptr, nullptr, nullptr);

    if (chunkFailure)
        std::rethrow_exception(chunkFailure);
    const auto code = reply->error();
    if (timedOutAfterMs > 0) {
        throw NetworkError(QNetworkReply::TimeoutError,
                           QStringLiteral("Délai dépassé (%1 s) pour %2")
                               .arg(timedOutAfterMs / 1000.0)
                               .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    }
    if (code != QNetworkReply::NoError && (response.status == 0 || isTransportFailure(code)))
        throw NetworkError(code, reply->errorString());
    // Qt does not always report a connection closed in the middle of a body
    // (and may even send the request again): a body that is not exactly the
    // announced length is a failed exchange, never a complete answer.
    if (verb != Verb::Head && response.contentLength >= 0 && received != response.contentLength
        && !response.header("Content-Encoding").has_value()) {
        throw NetworkError(QNetworkReply::RemoteHostClosedError,
                           QStringLiteral("Réponse incomplète : %1 octets reçus sur %2 annoncés")
                               .arg(received)
                               .arg(response.contentLength));
    }
    co_return response;
}
