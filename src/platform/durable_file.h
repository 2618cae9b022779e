#pragma once

// Getting written files onto the disk itself, so that a crash or a power cut
// after a rename cannot leave a renamed file with missing content.

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFuture>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>

class QFileDevice;

// Flushes Qt's buffer, then the system's, for `file`; blocks until the disk
// has it. For small files: a large one goes through a DiskFlusher.
bool syncToDisk(QFileDevice &file);

// Makes the entries of a directory (a rename into it) durable. Does nothing
// where the system has no such call.
void syncDirectory(const QString &directory);

// Puts `source` in the place of `target` in one step: the old file stays
// whole until the new one replaces it. Then makes the rename durable. A
// target that another program holds open (on Windows: an antivirus, an
// indexer, a backup) is tried again for up to `busyWaitMs`. Throws AppError
// (French) when it cannot; `source` and `target` are then as they were.
QCoro::Task<void> replaceFile(QString source, QString target, int busyWaitMs = 10000);

// Keeps a large file that is being written on its way to the disk while it is
// written, and flushes it at the end without blocking the event loop.
//
// Every few MiB the system is asked to start writing the new pages (where it
// can be asked), and every 64 MiB a worker thread flushes what is written so
// far: the last flush, the one a rename waits for, then has little left to
// do, instead of the whole file at once (seconds on a slow disk). Flushes run
// on duplicates of the file's descriptor, so the file may be closed while one
// is still running. The file must be opened unbuffered.
class DiskFlusher {
public:
    static constexpr qint64 defaultFlushStep = 64 << 20;

    // `alreadyOnDisk`: bytes of the file that are on the disk already (a file
    // that is continued); `flushStep`: how much is written between flushes;
    // `minIntervalMs`: and how long at least (a fast link then flushes by
    // time, a slow one by size).
    explicit DiskFlusher(QFileDevice &file, qint64 alreadyOnDisk = 0, qint64 flushStep = defaultFlushStep,
                         int minIntervalMs = 0);

    // To call after each write, with the number of bytes written.
    void written(qint64 bytes);
    // How many bytes from the start the disk is known to hold (the last
    // background flush that ended well).
    qint64 durableBytes();
    // Flushes the whole file on a worker thread; true once the disk has it
    // and no flush of it has failed.
    QCoro::Task<bool> finish();

private:
    QFileDevice &m_file;
    qint64 m_flushStep;
    int m_minIntervalMs;
    QElapsedTimer m_sinceFlush;
    qint64 m_size = 0;
    qint64 m_handedToDisk = 0;
    qint64 m_flushedUpTo = 0;
    qint64 m_durable = 0;
    QFuture<bool> m_flushing;
    std::shared_ptr<std::atomic_bool> m_failed;
};
