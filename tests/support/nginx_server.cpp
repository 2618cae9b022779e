/*
 * Runs a real nginx on a loopback port to serve the www directory under m_dir, and reads back what
 * it logged. start() picks a port, writes a configuration that keeps every path inside m_dir,
 * launches the program detached and waits until it accepts connections. The port and process id it
 * stores are what url() and stop() work from, so url() is meaningful only after a start.
 */
#include "nginx_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#endif

namespace testing {

// The logs directory must exist before start(), because nginx creates its log files but not the
// directory they are in.
NginxServer::NginxServer()
{
    QDir(m_dir.path()).mkpath(QStringLiteral("www"));
    QDir(m_dir.path()).mkpath(QStringLiteral("logs"));
}

// The process is detached and would outlive this object if it were not stopped here.
NginxServer::~NginxServer()
{
    stop();
}

QString NginxServer::root() const
{
    return m_dir.path() + QStringLiteral("/www");
}

QString NginxServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(path);
}

#ifdef _WIN32
// nginx is a program of the Linux side: the Windows tests that need an
// ordinary static file server are run on Linux only.
bool NginxServer::start()
{
    m_error = QStringLiteral("nginx is not run under Windows");
    return false;
}

void NginxServer::stop()
{
}
#else
bool NginxServer::start()
{
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (nginx.isEmpty()) {
        m_error = QStringLiteral("nginx introuvable (scripts/setup l'installe)");
        return false;
    }
    {
        // Port 0 makes the system choose a free port. The probe is closed at the end of this
        // block, before nginx has to listen on the same port.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
    }
    const QString prefix = m_dir.path();
    const QString conf = prefix + QStringLiteral("/nginx.conf");
    QFile file(conf);
    file.open(QIODevice::WriteOnly);
    // With the daemon and the master process off, nginx stays the one process that was launched,
    // so m_pid is the process that serves and the one stop() must signal.
    file.write(QStringLiteral(R"(daemon off;
master_process off;
worker_processes 1;
error_log %1/logs/error.log warn;
pid %1/nginx.pid;
events { worker_connections 64; }
http {
    access_log %1/logs/access.log;
    client_body_temp_path %1/tmp_body;
    proxy_temp_path %1/tmp_proxy;
    fastcgi_temp_path %1/tmp_fastcgi;
    uwsgi_temp_path %1/tmp_uwsgi;
    scgi_temp_path %1/tmp_scgi;
    types { video/mp4 mp4; image/png png; }
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:%2;
        root %1/www;
    }
}
)").arg(prefix).arg(m_port).toUtf8());
    file.close();

    QProcess process;
    process.setProgram(nginx);
    // -e names the error log used before the configuration is read; the built-in default may lie
    // where the user cannot write.
    process.setArguments({QStringLiteral("-p"), prefix, QStringLiteral("-c"), conf, QStringLiteral("-e"),
                          prefix + QStringLiteral("/logs/error.log")});
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(prefix + QStringLiteral("/logs/stderr.log"));
    if (!process.startDetached(&m_pid)) {
        m_error = QStringLiteral("nginx n'a pas démarré");
        return false;
    }
    // A connection that succeeds shows that nginx is listening. Each of the 100 tries takes at
    // most about 70 ms, so the wait ends after some 7 seconds.
    for (int i = 0; i < 100; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        if (socket.waitForConnected(50))
            return true;
        QThread::msleep(20);
    }
    QFile log(prefix + QStringLiteral("/logs/stderr.log"));
    log.open(QIODevice::ReadOnly);
    m_error = QStringLiteral("nginx ne répond pas : ") + QString::fromUtf8(log.readAll());
    stop();
    return false;
}

void NginxServer::stop()
{
    // Besides making a second call harmless, this keeps a pid of 0 from reaching kill(), which
    // would signal the whole process group of the tests.
    if (m_pid <= 0)
        return;
    ::kill(pid_t(m_pid), SIGQUIT);
    // SIGQUIT lets nginx finish its open requests, for about 2 seconds at most before SIGKILL.
    // Signal 0 sends nothing and only tells whether the process exists; a child that has ended
    // still counts as existing until waitpid() collects it.
    for (int i = 0; i < 200; ++i) {
        if (::kill(pid_t(m_pid), 0) != 0)
            break;
        ::waitpid(pid_t(m_pid), nullptr, WNOHANG);
        QThread::msleep(10);
    }
    ::kill(pid_t(m_pid), SIGKILL);
    ::waitpid(pid_t(m_pid), nullptr, WNOHANG);
    m_pid = 0;
}
#endif

QStringList NginxServer::accessLines() const
{
    QFile log(m_dir.path() + QStringLiteral("/logs/access.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Keeps the method and target of each logged request: the text between the first quote and "
// HTTP/", so that "GET /a.mp4 HTTP/1.1" gives GET /a.mp4. Lines without both marks are left out.
// nginx logs a request when it ends, so one still being served is not listed.
QStringList NginxServer::requests() const
{
    QFile log(m_dir.path() + QStringLiteral("/logs/access.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const int start = line.indexOf('"');
        const int end = line.indexOf(" HTTP/", start);
        if (start >= 0 && end > start)
            lines << QString::fromUtf8(line.mid(start + 1, end - start - 1));
    }
    return lines;
}

} // namespace testing
