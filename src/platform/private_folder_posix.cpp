/*
 * Makes a folder with mode 0700, or accepts an existing one, and in both cases lets isPrivate()
 * give the final answer.
 */
#include "platform/private_folder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool PrivateFolder::isPrivate(const QString &path)
{
    struct stat info {};
    // lstat: a link in the folder's place is not a private folder.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // The group and other bits must all be clear: 0700 passes, 0750 does not.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool PrivateFolder::create(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) == 0) {
        // (whatever the umask left)
        ::chmod(native.constData(), 0700);
    } else if (errno != EEXIST) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Needed after EEXIST above all: mkdir reports it for a plain file or a link too.
    if (isPrivate(path))
        return true;
    if (error)
        *error = QStringLiteral("le dossier appartient à un autre utilisateur ou n'est pas privé");
    return false;
}
