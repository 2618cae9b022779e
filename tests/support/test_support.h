#pragma once

// Helpers shared by the tests.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include "platform/settings.h"

namespace testing {

// The outcome of a coroutine run to its end by runTask.
template <typename T>
struct TaskOutcome {
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
    QString errorText; // "Exception: …" for our own errors

    bool ok() const { return finished && !error; }
};

template <>
struct TaskOutcome<void> {
    bool finished = false;
    std::exception_ptr error;
    QString errorText;

    bool ok() const { return finished && !error; }
};

QString describe(std::exception_ptr error);
// Spins the event loop until done() or the time is up; false on time-out.
bool spinUntil(const std::function<bool()> &done, int timeoutMs);

// Runs a task on the event loop until it ends or `timeoutMs` passes,
// capturing its value or its exception. Assert on the outcome afterwards (the
// QtTest macros do not work inside a coroutine).
template <typename T>
TaskOutcome<T> runTask(QCoro::Task<T> task, int timeoutMs = 15000)
{
    TaskOutcome<T> outcome;
    auto runner = [](QCoro::Task<T> inner, TaskOutcome<T> &out) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(inner);
            else
                out.value = co_await std::move(inner);
        } catch (...) {
            out.error = std::current_exception();
            out.errorText = describe(out.error);
        }
        out.finished = true;
    };
    auto running = runner(std::move(task), outcome);
    spinUntil([&] { return outcome.finished; }, timeoutMs);
    return outcome;
}

// Captures the log lines written while it lives (and still prints them).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &fragment) const;
    int count(const QString &fragment) const;
    // Index of the first line that starts with `prefix`, or -1.
    int indexOf(const QString &prefix) const;
    void clear();
};

// A fresh profile: its own data directory (preferences, encrypted cache,
// temporary files) and its own keychain namespace.
class TempProfile {
public:
    TempProfile();

    QString dataDir() const { return m_dir.path(); }
    // Settings pointing at `serverBase` with this profile's data directory.
    Settings settings(const QString &serverBase = QStringLiteral("http://127.0.0.1:9")) const;

private:
    QTemporaryDir m_dir;
};

// Random bytes (not cryptographic) of a given size, reproducible from a seed.
QByteArray randomBytes(qint64 size, quint32 seed = 1);
// A whole file's bytes (empty when it cannot be read), and a file written whole.
QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);
#ifdef Q_OS_LINUX
// Leaves the process no file descriptor to open (EMFILE) until the returned
// function is called. Meant for a moment: nothing else may open a file meanwhile.
std::function<void()> exhaustFileDescriptors();
#endif
#ifdef Q_OS_WIN
// Opens `path` shared with no one, as a program that locks a file does, until
// the returned function is called.
std::function<void()> lockFileExclusively(const QString &path);
#endif
// The gzip form of bytes (the system's gzip).
QByteArray gzipped(const QByteArray &bytes);
// A lesson-like clip made with ffmpeg at `path`: a test picture of `size`
// (H.264) for `seconds`, with a tone (AAC) unless `withSound` is false.
// Returns its bytes; empty when ffmpeg failed.
// Where VIRELO_TEST_CLIPS names a folder, the clip is copied from the file
// clipFileName() names there instead (made beforehand, as on Windows).
QByteArray makeClip(const QString &path, int seconds, QSize size = QSize(640, 360), bool withSound = true);
QString clipFileName(int seconds, QSize size, bool withSound);

// What the update tests publish as an installer. On Windows, where every
// installer must carry an Authenticode signature, the small program that
// scripts/windows test signs (VIRELO_TEST_SIGNED_INSTALLER: it writes the
// count of its arguments to the file VIRELO_TEST_INSTALLER_MARKER names);
// elsewhere `bytes`.
QByteArray testInstaller(const QByteArray &bytes);

} // namespace testing
