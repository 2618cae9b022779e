#pragma once

#include <QString>
#include <QStringList>

// What a crash leaves on the PC for the school's support, and nothing more:
// no report ever leaves the machine by itself.
//
// Windows: an unhandled exception (or abort()) writes a minidump
// (crash-<time>-<pid>.dmp) and the last log lines (crash-<time>-<pid>.txt).
// Linux: a fatal signal writes the last log lines and the call stack of the
// crashing thread (crash-<time>-<pid>.txt). Times are UTC.
//
// The reports go to `folder`; the oldest are removed so that at most
// keptCrashReports remain once this run's own crash is written.

inline constexpr int keptCrashReports = 5;

// Keeps the last log lines in memory (every line the program logs passes
// through it, and the log never holds a secret) and installs the crash
// handlers. Everything the handlers need (the folder, the file names' room,
// the unwinder) is made ready here, so that a crash only writes. Call it once,
// after logToFile (the log's own handler is chained behind this one). A
// folder that cannot be made leaves the handlers writing nothing: the crash
// stays a crash.
void installCrashReport(const QString &folder);

// The files of the report a crash of an earlier run left and that was not
// announced yet, with native separators; empty when there is none. Taking it
// marks it announced, so it is said once: when that mark cannot be made,
// nothing is returned rather than the same report every start.
QStringList takePreviousCrashReport(const QString &folder);

// What the learner reads about that report.
QString previousCrashTitle();
QString previousCrashNotice(const QStringList &files, const QString &supportNumber);

// Removes the oldest reports of `folder` beyond `keep`.
void pruneCrashReports(const QString &folder, int keep);
