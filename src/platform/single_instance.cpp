#include "platform/single_instance.h"

#include "platform/log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int connectMs = 1500;
constexpr int answerMs = 3000;
constexpr int lockMs = 10000;
const QByteArray activateRequest = QByteArrayLiteral("activer\n");
const QByteArray activateAnswer = QByteArrayLiteral("ok\n");

QString userIdentity()
{
#ifdef Q_OS_UNIX
    return QString::number(::getuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

#ifdef Q_OS_UNIX
// The user's runtime directory, when it is the user's alone (a socket there
// cannot be taken over by another user).
QString privateRuntimeDir()
{
    const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat info {};
    if (dir.isEmpty() || ::stat(QFile::encodeName(dir).constData(), &info) != 0)
        return {};
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return {};
    // Room for the name within the limit of a socket's path.
    return dir.size() <= 70 ? dir : QString();
}
#endif

} // namespace

SingleInstance::SingleInstance(QString profileDir, QObject *parent)
    : QObject(parent), m_profileDir(QDir::cleanPath(QFileInfo(profileDir).absoluteFilePath()))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString &profileDir)
{
    const QString profile = QDir::cleanPath(QFileInfo(profileDir).absoluteFilePath());
    const QByteArray digest =
        QCryptographicHash::hash((userIdentity() + QLatin1Char('\n') + profile).toUtf8(), QCryptographicHash::Sha256);
    const QString name = QStringLiteral("virelo-") + QString::fromLatin1(digest.toHex().left(24));
#ifdef Q_OS_UNIX
    const QString runtime = privateRuntimeDir();
    if (!runtime.isEmpty())
        return runtime + QLatin1Char('/') + name;
#endif
    return name;
}

SingleInstance::Role SingleInstance::claim()
{
    if (!QDir().mkpath(m_profileDir)) {
        m_error = QStringLiteral("impossible de créer le dossier du profil %1").arg(m_profileDir);
        return Role::Failed;
    }
    // Two starts at the same moment settle one after the other. A lock left
    // by a program that crashed is recognised as such and taken over.
    QLockFile lock(m_profileDir + QStringLiteral("/instance.lock"));
    if (!lock.tryLock(lockMs)) {
        m_error = QStringLiteral("un autre démarrage de Virelo pour ce profil ne se termine pas (verrou %1)")
                      .arg(m_profileDir + QStringLiteral("/instance.lock"));
        return Role::Failed;
    }

    const QString name = serverName(m_profileDir);
    if (askRunningProgram(name))
        return Role::Secondary;

    // No one answers: a socket still there was left by a program that ended.
    QLocalServer::removeServer(name);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        m_error = QStringLiteral("impossible d'ouvrir le canal local %1 : %2").arg(name, server->errorString());
        delete server;
        return Role::Failed;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > 64)
                        socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine(64);
                if (line == activateRequest) {
                    socket->write(activateAnswer);
                    socket->flush();
                    logInfo(QStringLiteral("🔔 Virelo relancé pour ce profil : fenêtre mise au premier plan"));
                    emit activationRequested();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return Role::Primary;
}

bool SingleInstance::askRunningProgram(const QString &name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(connectMs))
        return false;
    socket.write(activateRequest);
    socket.waitForBytesWritten(answerMs);
    // A running program answers once its event loop sees the request; one
    // that is busy still holds the profile.
    if (socket.waitForReadyRead(answerMs))
        socket.readAll();
    socket.disconnectFromServer();
    return true;
}
