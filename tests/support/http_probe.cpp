/*
 * Sends HTTP requests to a server under test and returns what came back as plain values. One path
 * goes through a QNetworkAccessManager and waits in an event loop, so status, error and progress
 * are those Qt reports. The other writes the request by hand to a loopback socket and splits the
 * answer itself, so nothing is normalised or decoded on the way. The remaining functions prepare
 * the client, headers and test bytes, or read a date from an answer.
 */
#include "http_probe.h"

#include "fake_server.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QLocale>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTcpSocket>

#include <algorithm>

namespace testing {

HttpOutcome sendHttp(QNetworkAccessManager &manager, const QByteArray &method, const QString &url,
                     const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body,
                     int transferTimeoutMs, const std::optional<QSslConfiguration> &ssl)
{
    QNetworkRequest request{QUrl(url)};
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    if (ssl)
        request.setSslConfiguration(*ssl);
    QNetworkReply *reply = nullptr;
    if (method == "HEAD")
        reply = manager.head(request);
    else if (method == "POST")
        reply = manager.post(request, body);
    else
        reply = manager.sendCustomRequest(request, method, body);
    // Deletes the reply on return, so everything the caller needs is copied into outcome first.
    std::unique_ptr<QNetworkReply> owner(reply);

    HttpOutcome outcome;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64 total) {
        // Qt gives a total of -1 when the length is unknown, so partial progress is noted only for
        // answers that announce their size.
        if (received > 0 && total > 0 && received < total)
            outcome.sawPartialProgress = true;
    });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply already finished would not emit the signal again, hence the check before waiting.
    // After 20 seconds finished stays false, and the fields below hold whatever had arrived;
    // status is 0 if no status line came.
    outcome.finished = reply->isFinished() || finished.wait(20000);
    outcome.error = reply->error();
    outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->isOpen())
        outcome.body = reply->readAll();
    outcome.headers = reply->rawHeaderPairs();
    return outcome;
}

QList<QPair<QByteArray, QByteArray>> authHeaders(Auth auth)
{
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
    if (auth == Auth::Valid)
        headers.append({"Authorization", "Bearer " + fake::FakeContentServer::defaultAccount().token.toUtf8()});
    else if (auth == Auth::Unknown)
        headers.append({QByteArray("Authorization"), QByteArray("Bearer jeton-inconnu")});
    return headers;
}

std::unique_ptr<QNetworkAccessManager> directManager()
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setProxy(QNetworkProxy::NoProxy);
    return manager;
}

int rawStatus(int port, const QByteArray &path)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return -1;
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    // Stops at the first line end, since only the status line is needed.
    while (!answer.contains("\r\n") && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    // "HTTP/1.1 404 Not Found" splits into words of which the second is the status. If nothing
    // arrived there is a single empty word, and the result is -1.
    const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
    return statusLine.size() >= 2 ? statusLine[1].toInt() : -1;
}

RawAnswer rawRequest(int port, const QByteArray &method, const QByteArray &path, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    RawAnswer answer;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return answer;
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto &h : headers)
        request += h.first + ": " + h.second + "\r\n";
    socket.write(request + "\r\n");
    QByteArray received;
    QDeadlineTimer deadline(20000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // Each wait is at most a second, so the connection's state and the 20-second deadline are
        // checked again even when the server is silent.
        socket.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1000)));
        received += socket.readAll();
    }
    // Bytes that came with the close may still be in the socket's buffer after the loop ends.
    received += socket.readAll();
    answer.closed = socket.state() != QAbstractSocket::ConnectedState;

    const qsizetype end = received.indexOf("\r\n\r\n");
    // Without the blank line that ends the headers, status stays -1, but closed is already set.
    if (end < 0)
        return answer;
    const QList<QByteArray> lines = received.left(end).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    answer.status = statusLine.size() >= 2 ? statusLine[1].toInt() : -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Lines without a name before the colon are skipped. Only the first colon separates, so a
        // value may contain others.
        if (colon > 0)
            answer.headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    // The bytes are kept as received: a chunked body still has its chunk sizes in it.
    answer.body = received.mid(end + 4);
    return answer;
}

QByteArray patterned(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // 31 * i alone would repeat every 256 bytes; i / 251 breaks that period. With seed 0, offset 0
    // holds 0 and offset 256 holds 1.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 251 + seed) & 0xff);
    return bytes;
}

QDateTime parseHttpDate(const QByteArray &text)
{
    // The C locale reads the English day and month names whatever the system's language. GMT is
    // matched as plain text, so the result is first taken as local time; setTimeSpec() then
    // relabels it as UTC without moving the hour.
    QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    date.setTimeSpec(Qt::UTC);
    return date;
}

} // namespace testing
