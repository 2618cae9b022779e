#include "platform/durable_file.h"

#include "platform/app_error.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileDevice>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef Q_OS_WIN
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 writeBackStepBytes = 2 << 20;

// The content and what is needed to read it back (its length), not the
// times of the file.
bool flushDescriptor(int fd)
{
#if defined(Q_OS_WIN)
    return _commit(fd) == 0;
#elif defined(Q_OS_LINUX)
    return ::fdatasync(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

int duplicate(int fd)
{
#ifdef Q_OS_WIN
    return _dup(fd);
#else
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
#endif
}

void closeDescriptor(int fd)
{
#ifdef Q_OS_WIN
    _close(fd);
#else
    ::close(fd);
#endif
}

// Starts flushing `file` on a worker thread; a failure also sets `failed`.
// The duplicate shares the file's error state with the original: an error
// of writing back that one flush reports is not reported again to the
// next, hence the flag that every flush of the file leaves.
QFuture<bool> flushInBackground(QFileDevice &file, std::shared_ptr<std::atomic_bool> failed)
{
    const int fd = duplicate(file.handle());
    if (fd < 0) {
        failed->store(true);
        return QtFuture::makeReadyFuture(false);
    }
    return QtConcurrent::run([fd, failed] {
        const bool flushed = flushDescriptor(fd);
        closeDescriptor(fd);
        if (!flushed)
            failed->store(true);
        return flushed;
    });
}

} // namespace

bool syncToDisk(QFileDevice &file)
{
    return file.flush() && flushDescriptor(file.handle());
}

void syncDirectory(const QString &directory)
{
#ifdef Q_OS_WIN
    Q_UNUSED(directory);
#else
    const QByteArray path = QFile::encodeName(directory);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

namespace {

// One try at the rename: empty when done, else why it failed, and whether
// the target was only held open by another program for now.
QString renameOnce(const QString &source, const QString &target, bool *busy)
{
#ifdef Q_OS_WIN
    // In one step over the old file; across volumes (a temporary folder on
    // another disk) as a copy that replaces it only once complete.
    // Paths past MAX_PATH (a deep data folder) are given in their long form.
    auto native = [](const QString &path) {
        const QString absolute = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
        return (absolute.size() >= MAX_PATH - 12 && !absolute.startsWith(QLatin1String("\\\\"))
                    ? QStringLiteral("\\\\?\\") + absolute
                    : absolute)
            .toStdWString();
    };
    const std::wstring from = native(source);
    const std::wstring to = native(target);
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return {};
    const DWORD code = GetLastError();
    *busy = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
    return QStringLiteral("erreur Windows %1").arg(code);
#else
    *busy = false;
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return {};
    return QString::fromLocal8Bit(std::strerror(errno));
#endif
}

} // namespace

QCoro::Task<void> replaceFile(QString source, QString target, int busyWaitMs)
{
    // An antivirus, an indexer or a backup may hold the file open for a
    // moment on Windows: wait for it rather than fail the download.
    QElapsedTimer waited;
    waited.start();
    int pauseMs = 50;
    for (;;) {
        bool busy = false;
        const QString failure = renameOnce(source, target, &busy);
        if (failure.isEmpty())
            break;
        if (!busy || waited.elapsed() >= busyWaitMs)
            throw AppError(QStringLiteral("Impossible de mettre le fichier en place (%1) : %2").arg(target, failure));
        co_await QCoro::sleepFor(std::chrono::milliseconds(pauseMs));
        pauseMs = std::min(pauseMs * 2, 500);
    }
    syncDirectory(QFileInfo(target).absolutePath());
}

DiskFlusher::DiskFlusher(QFileDevice &file, qint64 alreadyOnDisk, qint64 flushStep, int minIntervalMs)
    : m_file(file), m_flushStep(flushStep), m_minIntervalMs(minIntervalMs), m_size(alreadyOnDisk),
      m_handedToDisk(alreadyOnDisk), m_flushedUpTo(alreadyOnDisk), m_durable(alreadyOnDisk),
      m_failed(std::make_shared<std::atomic_bool>(false))
{
    m_sinceFlush.start();
}

qint64 DiskFlusher::durableBytes()
{
    if (m_flushedUpTo > m_durable && m_flushing.isFinished() && !m_failed->load())
        m_durable = m_flushedUpTo;
    return m_durable;
}

void DiskFlusher::written(qint64 bytes)
{
    m_size += bytes;
#ifdef Q_OS_LINUX
    if (m_size - m_handedToDisk >= writeBackStepBytes) {
        ::sync_file_range(m_file.handle(), m_handedToDisk, m_size - m_handedToDisk, SYNC_FILE_RANGE_WRITE);
        m_handedToDisk = m_size;
    }
#endif
    if (m_size - m_flushedUpTo >= m_flushStep && m_flushing.isFinished()
        && (m_minIntervalMs <= 0 || m_sinceFlush.elapsed() >= m_minIntervalMs)) {
        durableBytes(); // what the flush that ended covered
        m_sinceFlush.restart();
        m_flushing = flushInBackground(m_file, m_failed);
        m_flushedUpTo = m_size;
    }
}

QCoro::Task<bool> DiskFlusher::finish()
{
    // The flush under way first, so that the last one sees what it left.
    if (!m_flushing.isFinished()) {
        QFuture<bool> pending = m_flushing;
        co_await pending;
    }
    QFuture<bool> flushing = flushInBackground(m_file, m_failed);
    co_await flushing;
    co_return !m_failed->load();
}
