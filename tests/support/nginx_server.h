#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testing {

// A real nginx serving a folder on 127.0.0.1, for tests that need an
// ordinary static file server (Last-Modified from the file's time, HEAD, ETag).
class NginxServer {
public:
    NginxServer();
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // Starts nginx; false (and why, in error()) when it cannot.
    bool start();
    void stop();

    QString root() const;            // the served folder
    QString url(const QString &path) const; // http://127.0.0.1:<port>/<path>
    // Request lines of the access log ("GET /a.mp4", "HEAD /a.mp4"), in order.
    QStringList requests() const;
    // The access log as written (request, status, bytes sent, ...).
    QStringList accessLines() const;
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    int m_port = 0;
    qint64 m_pid = 0;
    QString m_error;
};

} // namespace testing
