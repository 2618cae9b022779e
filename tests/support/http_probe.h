#pragma once

// Probes for checking an HTTP server from the outside: requests sent through
// Qt's HTTP client and waited for, and requests sent as raw bytes on a socket
// (paths exactly as given, bodies cut short left as they are). Used by the
// tests of the fake content server and of the demo server.

#include "fake_server.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QSslConfiguration>

#include <algorithm>
#include <memory>
#include <optional>

namespace testing {

// Which bearer header a request carries.
enum class Auth { None, Valid, Unknown };

// A request's end as Qt's HTTP client saw it.
struct HttpOutcome {
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    bool sawPartialProgress = false; // 0 < received < total at some point

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
    bool hasHeader(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Sends one request and waits for its end.
HttpOutcome sendHttp(QNetworkAccessManager &manager, const QByteArray &method, const QString &url,
                     const QList<QPair<QByteArray, QByteArray>> &headers = {}, const QByteArray &body = {},
                     int transferTimeoutMs = 0, const std::optional<QSslConfiguration> &ssl = std::nullopt);

// A JSON content type, and the fake server's default account's token (Valid)
// or a token no account holds (Unknown).
QList<QPair<QByteArray, QByteArray>> authHeaders(Auth auth);

// A client that goes straight to the loopback server (no system proxy).
std::unique_ptr<QNetworkAccessManager> directManager();

// The status of a GET sent as raw bytes, the path exactly as given.
int rawStatus(int port, const QByteArray &path);

// An answer read from a raw connection until the server closes it.
struct RawAnswer {
    int status = -1;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;
    bool closed = false; // the server closed the connection

    QByteArray header(const QByteArray &lowerName) const
    {
        for (const auto &h : headers) {
            if (h.first == lowerName)
                return h.second;
        }
        return {};
    }
    bool hasHeader(const QByteArray &lowerName) const
    {
        return std::any_of(headers.cbegin(), headers.cend(), [&](const auto &h) { return h.first == lowerName; });
    }
};

// Sends one request as raw bytes and reads everything until the server
// closes: a body cut short stays visible as it is, nothing is retried.
RawAnswer rawRequest(int port, const QByteArray &method, const QByteArray &path, const QList<QPair<QByteArray, QByteArray>> &headers = {});

// Bytes that differ from one offset to the next, so that a shifted range shows.
QByteArray patterned(qsizetype size, int seed = 0);

// A Last-Modified value as a date (invalid when it is not one).
QDateTime parseHttpDate(const QByteArray &text);

// A fake content server on loopback and a client that goes straight to it,
// for a test class to inherit (after QObject): start() in init(), stop() in
// cleanup().
class FakeServerProbe {
protected:
    std::unique_ptr<fake::FakeContentServer> server;
    std::unique_ptr<QNetworkAccessManager> manager;

    void start()
    {
        server = std::make_unique<fake::FakeContentServer>();
        server->start();
        manager = directManager();
    }
    void stop()
    {
        manager.reset();
        server.reset();
    }
    QString url(const QString &path) const { return server->baseUrl() + path; }
};

} // namespace testing

Q_DECLARE_METATYPE(testing::Auth)
