#include "test_support.h"

#include "platform/app_error.h"

#include <QMutex>
#include <QRandomGenerator>
#include <QThread>

namespace testing {

QString describe(std::exception_ptr error)
{
    return currentExceptionText(error);
}

bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

// --- log capture ----------------------------------------------------------

namespace {
QMutex captureMutex;
QStringList captured;
int captureDepth = 0;
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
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
    for (; i < size; ++i)
        bytes[i] = char(generator.generate() & 0xFF);
    return bytes;
}

} // namespace testing
