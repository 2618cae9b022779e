#pragma once

// What the crash tests share: crash_helper (a program of the tests only) run
// to its crash, and what that crash looks like from outside.

#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <csignal>

namespace crash_testing {

#ifdef Q_OS_WIN
inline const QString exeSuffix = QStringLiteral(".exe");
#else
inline const QString exeSuffix;
#endif

inline QString besideTest(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name + exeSuffix;
}

struct Crash {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = 0;
    bool finished = false;
};

inline Crash crashInto(const QString &folder, const QString &mode, int lines = 50)
{
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // In the address sanitizer's build, the sanitizer leaves faults to the
    // program, as in the program the learners run: a fault the report does
    // not catch must still end as a crash, not as the sanitizer's exit.
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":handle_segv=0:handle_sigbus=0"));
    helper.setProcessEnvironment(env);
    // Its log lines (thousands) are read from the report, not from its console.
    helper.setStandardOutputFile(QProcess::nullDevice());
    helper.setStandardErrorFile(QProcess::nullDevice());
    helper.start(besideTest(QStringLiteral("crash_helper")), {folder, mode, QString::number(lines)});
    Crash crash;
    crash.finished = helper.waitForFinished(60000);
    crash.status = helper.exitStatus();
    crash.exitCode = helper.exitCode();
    return crash;
}

// What a crash of `mode` looks like from outside, report or no report.
inline void verifyEndedAsACrash(const Crash &crash, const QString &mode)
{
    QVERIFY(crash.finished);
#ifdef Q_OS_WIN
    if (mode == QLatin1String("abort")) {
        QCOMPARE(crash.exitCode, 3); // the C runtime's abort()
        return;
    }
    QCOMPARE(crash.status, QProcess::CrashExit);
    QCOMPARE(uint(crash.exitCode), 0xC0000005u);
#else
    QCOMPARE(crash.status, QProcess::CrashExit);
    QCOMPARE(crash.exitCode, mode == QLatin1String("abort") ? SIGABRT : SIGSEGV);
#endif
}

inline QStringList reportFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("crash-*")}, QDir::Files, QDir::Name);
}

} // namespace crash_testing
