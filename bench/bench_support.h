#pragma once

// Small helpers shared by the benchmarks.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cstdio>

namespace bench {

// Prints the closing line of one figure.
inline void figure(const char *name, double value, const char *unit, double reference, double ratio, const char *goal,
                   bool pass)
{
    std::printf("figure %s %.2f %s reference %.2f ratio %.2f goal %s %s\n", name, value, unit, reference, ratio, goal,
                pass ? "PASS" : "FAIL");
    std::fflush(stdout);
}

// The middle value of a set of measures (the upper one of an even set).
inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Resident memory of this process now and at its peak, in KiB (Linux).
inline qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}
inline qint64 residentKiB() { return statusKiB("VmRSS:"); }
inline qint64 peakResidentKiB() { return statusKiB("VmHWM:"); }

// Milliseconds a command takes, or -1 when it fails.
inline double timeCommandMs(const QString &program, const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

} // namespace bench
