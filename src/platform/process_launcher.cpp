#include "platform/process_launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cstdlib>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#endif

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

#ifdef Q_OS_WIN
    // The program itself, named by its absolute path: no command shell (a
    // bare "cmd.exe" is looked for in the program's and the current folder
    // first, and it expands %VARIABLES% inside the path), no search of the
    // PATH, no handle of ours passed on. Started this way, a program that
    // cannot run (blocked by an application-control rule, not a program)
    // is an error here rather than a shell that started and failed.
    const std::wstring program = QDir::toNativeSeparators(info.absoluteFilePath()).toStdWString();
    const std::wstring folder = QDir::toNativeSeparators(info.absolutePath()).toStdWString();
    // Its own name, quoted, as the first (and only) argument: a Windows path
    // holds no quote.
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &process)) {
        const DWORD code = GetLastError();
        return fail(QStringLiteral("erreur Windows %1 (%2)").arg(code).arg(qt_error_string(int(code))));
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
#else
    QProcess process;
    process.setWorkingDirectory(info.absolutePath());
    const QFileDevice::Permissions permissions = QFile::permissions(path);
    const QFileDevice::Permissions wanted = permissions | QFileDevice::ReadOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadUser | QFileDevice::ExeUser;
    if (wanted != permissions && !QFile::setPermissions(path, wanted))
        return fail(QStringLiteral("impossible de rendre le fichier exécutable : ") + path);
    // The file itself, no shell.
    process.setProgram(info.absoluteFilePath());
    process.setArguments({});
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return fail(process.errorString());
    return true;
#endif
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
