#include "platform/process_launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cstdlib>

bool ProcessLauncher::startInstaller(const QString &path, QString *error)
{
    const QFileInfo info(path);
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!info.exists() || !info.isFile())
        return fail(QStringLiteral("le fichier n'existe pas : ") + path);

    QProcess process;
    process.setWorkingDirectory(info.absolutePath());
#ifdef Q_OS_WIN
    // cmd.exe takes the rest of its command line as the command. Without /s it
    // keeps a quoted path only when nothing in it looks special (a
    // parenthesis, an ampersand): the outer pair of quotes, which it always
    // strips, leaves the quoted path intact in every case.
    process.setProgram(QStringLiteral("cmd.exe"));
    process.setNativeArguments(QStringLiteral("/c \"\"%1\"\"").arg(QDir::toNativeSeparators(info.absoluteFilePath())));
#else
    const QFileDevice::Permissions permissions = QFile::permissions(path);
    const QFileDevice::Permissions wanted = permissions | QFileDevice::ReadOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadUser | QFileDevice::ExeUser;
    if (wanted != permissions && !QFile::setPermissions(path, wanted))
        return fail(QStringLiteral("impossible de rendre le fichier exécutable : ") + path);
    process.setProgram(info.absoluteFilePath());
    process.setArguments({});
#endif
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return fail(process.errorString());
    return true;
}

void ProcessLauncher::endProgram()
{
    if (QCoreApplication::instance() && QThread::currentThread()->loopLevel() > 0) {
        // Every running loop returns (a modal dialog's included), and the
        // main loop's exec() gives 0.
        QCoreApplication::exit(0);
        return;
    }
    std::exit(0);
}
