/*
 * Gives the tests their shared machinery: waiting on the event loop, capturing log lines, making
 * profiles, bytes and clips, and provoking system faults. runTask() waits through spinUntil(), so
 * background work goes on while a test waits. Captured lines sit in one process-wide list guarded
 * by a mutex, which LogCapture objects share through a depth count. Helpers that return a file's
 * bytes answer a failure with an empty array, while writeFile() ends the process. The fault
 * helpers return the function that undoes them, and the caller has to run it.
 */
#include "test_support.h"

#include "platform/app_error.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QEventLoop>
#include <QTimer>
#include <vector>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace testing {

QString describe(std::exception_ptr error)
{
    return currentExceptionText(error);
}

bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    // A real event loop (no sleeping between events), polled for the
    // condition every millisecond.
    QDeadlineTimer deadline(timeoutMs);
    // The condition is called again at each tick and once more at the end, so it must be cheap and
    // free of side effects. Either it or the deadline ends the loop.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
    // Objects given to deleteLater() are destroyed here, before the caller goes on. The condition
    // is then evaluated afresh, so the result tells its state after those deletions, even when the
    // time ran out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return done();
}

// --- log capture ----------------------------------------------------------

namespace {
QMutex captureMutex;
QStringList captured;
// Number of live LogCapture objects. The handler is installed on 0 to 1 and taken out on 1 to 0,
// so a nested capture never chains the handler to itself.
int captureDepth = 0;
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // Messages may come from several threads, hence the lock. Its block ends before the
        // previous handler runs, so printing does not hold up readers of the list.
        QMutexLocker lock(&captureMutex);
        captured << message;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&captureMutex);
    // Only the outermost capture empties the list. A nested one also sees the lines written before
    // it began, and its clear() empties the list for the outer one too.
    if (captureDepth++ == 0) {
        captured.clear();
        previousHandler = qInstallMessageHandler(captureHandler);
    }
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&captureMutex);
    if (--captureDepth == 0)
        qInstallMessageHandler(previousHandler);
}

QStringList LogCapture::lines() const
{
    // Returns a copy made under the lock, so callers such as count() and indexOf() walk a list
    // that cannot change while messages arrive.
    QMutexLocker lock(&captureMutex);
    return captured;
}

bool LogCapture::contains(const QString &fragment) const
{
    return count(fragment) > 0;
}

int LogCapture::count(const QString &fragment) const
{
    int n = 0;
    for (const QString &line : lines())
        n += line.contains(fragment) ? 1 : 0;
    return n;
}

int LogCapture::indexOf(const QString &prefix) const
{
    const QStringList all = lines();
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).startsWith(prefix))
            return i;
    }
    return -1;
}

void LogCapture::clear()
{
    QMutexLocker lock(&captureMutex);
    captured.clear();
}

// --- profile ----------------------------------------------------------------

TempProfile::TempProfile() = default;

Settings TempProfile::settings(const QString &serverBase) const
{
    Settings s;
    s.serverBase = QUrl(serverBase);
    s.supportNumber = QStringLiteral("22990000000");
    // Only the path is handed over: the folder is removed with this profile, which must therefore
    // outlive whatever works with these settings.
    s.dataDir = m_dir.path();
    return s;
}

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 i = 0;
    for (; i + 4 <= size; i += 4) {
        const quint32 v = generator.generate();
        memcpy(bytes.data() + i, &v, 4);
    }
    // The last one to three bytes take one generated number each. For a size of 10, the loop above
    // fills 0 to 7 and this one fills 8 and 9.
    for (; i < size; ++i)
        bytes[i] = char(generator.generate() & 0xFF);
    return bytes;
}

QByteArray gzipped(const QByteArray &bytes)
{
    // qCompress gives a length, a zlib header, the deflate stream and an
    // Adler-32; gzip wants its own header, the same stream, a CRC-32 and the
    // length. No gzip program is needed (there is none on Windows).
    const QByteArray zlib = qCompress(bytes, 9);
    // Drops 4 bytes of length and 2 of zlib header in front and the 4 of Adler-32 behind: of 50
    // bytes, the 40 from offset 6 remain.
    const QByteArray deflate = zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4);
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        // Bitwise CRC-32, low bit first. 0u - (crc & 1u) is all ones when the low bit is set and
        // zero otherwise, so the polynomial is mixed in without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    // The explicit length is needed: the header holds zero bytes, at which a plain C string would
    // end.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += deflate;
    // Both trailer fields go out lowest byte first: 0x12345678 becomes 78 56 34 12.
    for (const quint32 v : {crc, quint32(bytes.size())})
        for (int shift = 0; shift < 32; shift += 8)
            out += char((v >> shift) & 0xFF);
    return out;
}

QString clipFileName(int seconds, QSize size, bool withSound)
{
    // For 5 seconds at 640 by 360 with sound this gives clip-5s-640x360-son.mp4. Clips made
    // beforehand must bear exactly these names, or makeClip() does not find them.
    return QStringLiteral("clip-%1s-%2x%3-%4.mp4")
        .arg(seconds)
        .arg(size.width())
        .arg(size.height())
        .arg(withSound ? QStringLiteral("son") : QStringLiteral("muet"));
}

QByteArray testInstaller(const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    Q_UNUSED(bytes);
    QFile program(qEnvironmentVariable("VIRELO_TEST_SIGNED_INSTALLER"));
    return program.open(QIODevice::ReadOnly) ? program.readAll() : QByteArray();
#else
    return bytes;
#endif
}

QByteArray makeClip(const QString &path, int seconds, QSize size, bool withSound)
{
    // Made beforehand (scripts/windows test makes them with the Linux ffmpeg,
    // which a Windows test cannot run).
    const QString made = qEnvironmentVariable("VIRELO_TEST_CLIPS");
    if (!made.isEmpty()) {
        // QFile::copy() refuses to overwrite, so a clip left at this path would make the copy
        // fail.
        QFile::remove(path);
        if (!QFile::copy(made + QLatin1Char('/') + clipFileName(seconds, size, withSound), path))
            return {};
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList arguments{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                          QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc=duration=%1:size=%2x%3:rate=25").arg(seconds).arg(size.width()).arg(size.height())};
    if (withSound)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=duration=%1").arg(seconds);
    arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    if (withSound)
        arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-shortest");
    // The output path comes last, since ffmpeg applies the options before it to that output.
    arguments << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    // waitForFinished() also returns false when ffmpeg could not be started, so a missing program
    // gives the same empty result as a failed or overlong run.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}


QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("écriture impossible de %s", qPrintable(path));
}

#ifdef Q_OS_LINUX
std::function<void()> exhaustFileDescriptors()
{
    rlimit before{};
    ::getrlimit(RLIMIT_NOFILE, &before);
    // A low ceiling first, so that filling it takes a few descriptors only.
    const int open = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
    rlimit low = before;
    // The soft limit bounds descriptor numbers: with 20 open it becomes 28, and dup(), which takes
    // the lowest free number, fills the gaps below 28 until it fails.
    low.rlim_cur = rlim_t(open + 8);
    ::setrlimit(RLIMIT_NOFILE, &low);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(0)) >= 0;)
        taken.push_back(fd);
    // To be called once: a second call would close numbers that may belong to other files by then.
    return [taken, before] {
        for (int fd : taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &before);
    };
}
#endif

#ifdef Q_OS_WIN
std::function<void()> lockFileExclusively(const QString &path)
{
    // The share mode of 0 makes other attempts to open the file fail while the handle is open. The
    // file has to exist already, because of OPEN_EXISTING.
    HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ, 0,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        qFatal("verrouillage impossible de %s", qPrintable(path));
    return [handle] { ::CloseHandle(handle); };
}
#endif

} // namespace testing
