#include "platform/log.h"

#include "platform/console.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutex>

#include <memory>

void logInfo(const QString &line)
{
    qInfo().noquote() << line;
}

void logWarning(const QString &line)
{
    qWarning().noquote() << line;
}

QString logSafe(const QString &text)
{
    QString safe = text;
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        const bool reorders = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F
            || u == 0x061C;
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph || reorders)
            c = QLatin1Char(' ');
    }
    return safe;
}

void installLogFormat()
{
    qSetMessagePattern(QStringLiteral("%{message}"));
}

namespace {

QMutex logFileMutex;
QFile *logFile = nullptr;
QtMessageHandler consoleHandler = nullptr;

void writeToFile(const QString &message)
{
    const QMutexLocker lock(&logFileMutex);
    if (logFile) {
        const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz "))
            + message + QLatin1Char('\n');
        logFile->write(line.toUtf8());
        logFile->flush();
    }
}

void writeToFileAndConsole(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    writeToFile(message);
#ifdef Q_OS_WIN
    // In UTF-8 to a pipe or a file, in UTF-16 to a console: never in the
    // ANSI code page, which has no room for the accents and symbols of the
    // lines, and without the carriage returns of a text-mode stream.
    Q_UNUSED(type);
    Q_UNUSED(context);
    printLine(stderr, message);
#else
    if (consoleHandler)
        consoleHandler(type, context, message);
#endif
}

} // namespace

void writeToLogFile(const QString &line)
{
    writeToFile(line);
}

bool logToFile(const QString &directory, LogRotation rotation)
{
    if (!QDir().mkpath(directory))
        return false;
    const QString path = directory + QStringLiteral("/virelo.log");
    const QString previous = directory + QStringLiteral("/virelo.1.log");
    const QMutexLocker lock(&logFileMutex);
    // A file this process holds is let go first: Windows renames no open file.
    delete logFile;
    logFile = nullptr;
    if (rotation == LogRotation::NewRun && QFile::exists(path)) {
        QFile::remove(previous);
        QFile::rename(path, previous);
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return false;
    logFile = file.release();
    if (!consoleHandler)
        consoleHandler = qInstallMessageHandler(writeToFileAndConsole);
    return true;
}
