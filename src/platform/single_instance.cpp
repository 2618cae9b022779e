#include "platform/single_instance.h"

#include "platform/log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#ifdef Q_OS_UNIX
#include <cerrno>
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

// A directory of this user's alone, made if needed: a real directory (no
// link), owned by the user, closed to everyone else.
bool isOrMakesPrivateDir(const QString &dir)
{
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Where the socket lives without a private runtime directory: never a
// directory others can write (they could take the name first). The profile's
// own folder when its path is short enough for a socket, else a folder of
// this user's in the temporary directory. Empty when neither is private.
QString privateSocketDir(const QString &profile, const QString &digest)
{
    const QString inProfile = profile + QStringLiteral("/.instance");
    if (inProfile.size() <= 70)
        return isOrMakesPrivateDir(inProfile) ? inProfile : QString();
    const QString inTemp = QDir::tempPath() + QStringLiteral("/virelo-%1-%2").arg(::getuid()).arg(digest.left(12));
    return isOrMakesPrivateDir(inTemp) ? inTemp : QString();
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
    QString dir = privateRuntimeDir();
    if (dir.isEmpty())
        dir = privateSocketDir(profile, QString::fromLatin1(digest.toHex()));
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + name;
#else
    return name; // a named pipe, open to this user only (UserAccessOption)
#endif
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
    if (name.isEmpty()) {
        m_error = QStringLiteral("aucun dossier privé pour le canal local de ce profil");
        return Role::Failed;
    }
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
#ifdef Q_OS_WIN
    // Windows lets a program come to the front only when the program in
    // front allows it. This start was just made by the learner, so it may:
    // it lends that right to the running program before asking for its
    // window (else Windows may only flash its taskbar button).
    ULONG runningProgram = 0;
    if (GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(socket.socketDescriptor()), &runningProgram))
        AllowSetForegroundWindow(runningProgram);
#endif
    socket.write(activateRequest);
    socket.waitForBytesWritten(answerMs);
    // A running program answers once its event loop sees the request; one
    // that is busy still holds the profile.
    if (socket.waitForReadyRead(answerMs))
        socket.readAll();
    socket.disconnectFromServer();
    return true;
}
