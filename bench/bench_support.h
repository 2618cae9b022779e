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

// What a figure measured over several rounds: its median, lowest and highest.
struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
    int rounds = 0;
};

inline Spread spread(const QList<double> &values)
{
    if (values.isEmpty())
        return {};
    const auto [low, high] = std::minmax_element(values.cbegin(), values.cend());
    return {median(values), *low, *high, int(values.size())};
}

// The closing line of a figure measured over rounds, the project's and the
// reference's in the same run: the ratio is that of the medians, and the
// spread of each follows the verdict.
inline void figure(const char *name, const Spread &value, const char *unit, const Spread &reference, const char *goal,
                   bool pass)
{
    const double ratio = reference.median != 0 ? value.median / reference.median : 0;
    std::printf("figure %s %.2f %s reference %.2f ratio %.2f goal %s %s rounds %d range %.2f-%.2f reference_range "
                "%.2f-%.2f\n",
                name, value.median, unit, reference.median, ratio, goal, pass ? "PASS" : "FAIL", value.rounds, value.low,
                value.high, reference.low, reference.high);
    std::fflush(stdout);
}

// A field of a process's status file, in KiB (Linux); -1 when unknown.
inline qint64 statusKiB(const QString &statusFile, const char *field)
{
    QFile status(statusFile);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}
// Resident memory of this process now and at its peak, in KiB (Linux).
inline qint64 residentKiB() { return statusKiB(QStringLiteral("/proc/self/status"), "VmRSS:"); }
inline qint64 peakResidentKiB() { return statusKiB(QStringLiteral("/proc/self/status"), "VmHWM:"); }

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
