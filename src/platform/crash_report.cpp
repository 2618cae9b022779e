#include "platform/crash_report.h"

#include "platform/crash_report_handler.h"
#include "platform/log.h"
#include "platform/program_version.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>

namespace crash_report_detail {

namespace {

// The last log lines, as the log file has them (time, then the line), in a
// ring of fixed size: written under a lock by the message handler, read
// without one by the crash handler, which may not lock. A line being written
// while the program crashes may come out torn; every other line is whole.
constexpr std::size_t ringSize = 32 * 1024;
char ring[ringSize];
std::atomic<unsigned long long> ringWritten{0};
QMutex ringMutex;
QtMessageHandler chainedHandler = nullptr;

void keepLine(const QByteArray &line)
{
    const QMutexLocker lock(&ringMutex);
    unsigned long long at = ringWritten.load(std::memory_order_relaxed);
    // A line longer than the ring keeps only its end.
    const char *data = line.constData();
    std::size_t size = std::size_t(line.size());
    if (size > ringSize) {
        data += size - ringSize;
        size = ringSize;
    }
    const std::size_t start = std::size_t(at % ringSize);
    const std::size_t first = std::min(size, ringSize - start);
    std::copy_n(data, first, ring + start);
    std::copy_n(data + first, size - first, ring);
    ringWritten.store(at + size, std::memory_order_release);
}

void keepAndPass(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    keepLine((QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + message
              + QLatin1Char('\n'))
                 .toUtf8());
    if (chainedHandler)
        chainedHandler(type, context, message);
}

} // namespace

void writeRecentLog(Writer write, void *context)
{
    const unsigned long long written = ringWritten.load(std::memory_order_acquire);
    if (written <= ringSize) {
        write(context, ring, std::size_t(written));
        return;
    }
    // The ring went round: its oldest byte is at the write position, most
    // likely inside a line, which is skipped.
    std::size_t start = std::size_t(written % ringSize);
    std::size_t skipped = 0;
    while (skipped < ringSize && ring[(start + skipped) % ringSize] != '\n')
        ++skipped;
    if (skipped == ringSize)
        return;
    start = (start + skipped + 1) % ringSize;
    const std::size_t end = std::size_t(written % ringSize);
    if (start <= end) {
        write(context, ring + start, end - start);
    } else {
        write(context, ring + start, ringSize - start);
        write(context, ring, end);
    }
}

char *appendText(char *out, const char *text)
{
    while (*text)
        *out++ = *text++;
    return out;
}

char *appendDecimal(char *out, unsigned long long value)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (count)
        *out++ = digits[--count];
    return out;
}

char *appendHex(char *out, unsigned long long value)
{
    out = appendText(out, "0x");
    char digits[20];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value % 16];
        value /= 16;
    } while (value);
    while (count)
        *out++ = digits[--count];
    return out;
}

namespace {

char *appendTwoDigits(char *out, long long value)
{
    *out++ = char('0' + value / 10 % 10);
    *out++ = char('0' + value % 10);
    return out;
}

} // namespace

std::size_t formatStem(char *out, long long unixSeconds, unsigned long pid)
{
    // The civil date of a day count (Howard Hinnant's days_from_civil, inverted):
    // arithmetic only, as the handler may not call the C library's time zone code.
    long long days = unixSeconds / 86400;
    long long seconds = unixSeconds % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    char *p = appendText(out, "crash-");
    p = appendDecimal(p, (unsigned long long)(year < 0 ? 0 : year));
    p = appendTwoDigits(p, month);
    p = appendTwoDigits(p, day);
    *p++ = '-';
    p = appendTwoDigits(p, seconds / 3600);
    p = appendTwoDigits(p, seconds / 60 % 60);
    p = appendTwoDigits(p, seconds % 60);
    *p++ = '-';
    p = appendDecimal(p, pid);
    return std::size_t(p - out);
}

} // namespace crash_report_detail

namespace {

// "crash-20261218-071500-4242": what the handlers name a report.
const QRegularExpression &stemPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^crash-\\d{8}-\\d{6}-\\d{1,10}$"));
    return pattern;
}

// The reports of `folder` by name, newest first (names start with the time).
std::map<QString, QStringList, std::greater<>> reportsByStem(const QString &folder)
{
    std::map<QString, QStringList, std::greater<>> reports;
    const QStringList names = QDir(folder).entryList({QStringLiteral("crash-*")}, QDir::Files);
    for (const QString &name : names) {
        const QString stem = name.section(QLatin1Char('.'), 0, 0);
        if (stemPattern().match(stem).hasMatch())
            reports[stem] << name;
    }
    return reports;
}

} // namespace

void pruneCrashReports(const QString &folder, int keep)
{
    int seen = 0;
    for (const auto &[stem, names] : reportsByStem(folder)) {
        if (++seen <= keep)
            continue;
        for (const QString &name : names)
            QFile::remove(folder + QLatin1Char('/') + name);
    }
}

void installCrashReport(const QString &folder)
{
    using namespace crash_report_detail;
    if (!chainedHandler)
        chainedHandler = qInstallMessageHandler(keepAndPass);
    if (!QDir().mkpath(folder)) {
        logWarning(QStringLiteral("⚠️ [Plantage] Dossier des rapports impossible à créer : ")
                   + QDir::toNativeSeparators(folder));
        return;
    }
    // This run's own crash will be the last of the kept ones.
    pruneCrashReports(folder, keptCrashReports - 1);
    installPlatformCrashHandler(folder, QStringLiteral("Virelo ") + programVersion());
}

QStringList takePreviousCrashReport(const QString &folder)
{
    using namespace crash_report_detail;
    QFile pending(folder + QLatin1Char('/') + QLatin1String(pendingName));
    if (!pending.exists())
        return {};
    QString stem;
    if (pending.open(QIODevice::ReadOnly)) {
        stem = QString::fromLatin1(pending.read(64)).trimmed();
        pending.close();
    }
    if (!pending.remove())
        return {}; // said once or never: it could not be marked as said
    if (!stemPattern().match(stem).hasMatch())
        return {};
    QStringList files;
    const auto reports = reportsByStem(folder);
    const auto report = reports.find(stem);
    if (report == reports.end())
        return {};
    for (const QString &name : report->second) {
        const QFileInfo file(folder + QLatin1Char('/') + name);
        if (file.size() > 0)
            files << QDir::toNativeSeparators(file.absoluteFilePath());
    }
    // The minidump first: it is what support reads.
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        return a.endsWith(QLatin1String(".dmp")) > b.endsWith(QLatin1String(".dmp"));
    });
    return files;
}

QString previousCrashTitle()
{
    return QStringLiteral("Arrêt inattendu");
}

QString previousCrashNotice(const QStringList &files, const QString &supportNumber)
{
    const QString where = files.size() == 1 ? QStringLiteral("Un rapport a été enregistré sur cet ordinateur :\n")
                                            : QStringLiteral("Un rapport a été enregistré sur cet ordinateur, en %1 fichiers :\n")
                                                  .arg(files.size());
    const QString support = supportNumber.isEmpty()
        ? QStringLiteral("Vous pouvez l'envoyer au support de votre auto-école.")
        : QStringLiteral("Vous pouvez l'envoyer au support de votre auto-école sur WhatsApp, au +%1.").arg(supportNumber);
    return QStringLiteral("Virelo s'est arrêté de façon inattendue lors de sa dernière utilisation.\n\n") + where
        + files.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + support
        + QStringLiteral(" Rien n'est envoyé sans vous.");
}
