// The crash handler off Windows: a fatal signal writes the last log lines and
// the call stack of the thread that received it, then ends the program as the
// signal would have. Inside the handler only async-signal-safe calls are
// made, on memory prepared at installation.

#include "platform/crash_report_handler.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define VIRELO_HAS_BACKTRACE 1
#endif
#include <fcntl.h>
#include <unistd.h>

namespace crash_report_detail {

namespace {

constexpr int handledSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

int folderFd = -1;
char program[128];
std::atomic_flag handling = ATOMIC_FLAG_INIT;
// A stack overflow leaves no stack to run the handler on: the thread that
// installed it (the interface's) has one of its own for that.
alignas(16) char alternateStack[64 * 1024];
[[maybe_unused]] void *frames[128];

void writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= std::size_t(written);
    }
}

void writeToFd(void *context, const char *data, std::size_t size)
{
    writeAll(*static_cast<int *>(context), data, size);
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "?";
    }
}

void writeReport(int signal, const siginfo_t *info)
{
    char stem[stemCapacity];
    const std::size_t stemLength = formatStem(stem, (long long)::time(nullptr), (unsigned long)::getpid());
    char name[stemCapacity + 8];
    std::memcpy(name, stem, stemLength);
    std::memcpy(name + stemLength, ".txt", 5);

    int fd = ::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[512];
    char *p = appendText(line, program);
    p = appendText(p, " s'est arrêté : signal ");
    p = appendDecimal(p, (unsigned long long)signal);
    p = appendText(p, " (");
    p = appendText(p, signalName(signal));
    p = appendText(p, "), adresse ");
    p = appendHex(p, (unsigned long long)(info ? (std::uintptr_t)info->si_addr : 0));
    p = appendText(p, "\nRapport : ");
    std::memcpy(p, name, stemLength + 4);
    p += stemLength + 4;
    p = appendText(p, " (heure UTC)\n\nDernières lignes du journal :\n");
    writeAll(fd, line, std::size_t(p - line));
    writeRecentLog(writeToFd, &fd);

#ifdef VIRELO_HAS_BACKTRACE
    static const char stackTitle[] = "\nPile d'appels du fil arrêté :\n";
    writeAll(fd, stackTitle, sizeof stackTitle - 1);
    const int count = ::backtrace(frames, int(sizeof frames / sizeof *frames));
    ::backtrace_symbols_fd(frames, count, fd);
#endif
    ::fsync(fd);
    ::close(fd);

    // The mark that the next start reads, put in place whole.
    fd = ::openat(folderFd, pendingTempName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    writeAll(fd, stem, stemLength);
    ::fsync(fd);
    ::close(fd);
    ::renameat(folderFd, pendingTempName, folderFd, pendingName);
    ::fsync(folderFd);
}

void onFatalSignal(int signal, siginfo_t *info, void *)
{
    if (handling.test_and_set()) {
        // Another thread is writing the report: it ends the program.
        for (;;)
            ::pause();
    }
    const int savedErrno = errno;
    if (folderFd >= 0)
        writeReport(signal, info);
    errno = savedErrno;
    // SA_RESETHAND gave the signal its default action back: a fault happens
    // again as the handler returns, and a raised signal is delivered then.
    ::raise(signal);
}

} // namespace

void installPlatformCrashHandler(const QString &folder, const QString &programName)
{
    const QByteArray encoded = QFile::encodeName(folder);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (folderFd >= 0)
        ::close(folderFd);
    folderFd = fd;
    const QByteArray name = programName.toUtf8().left(int(sizeof program) - 1);
    std::memcpy(program, name.constData(), std::size_t(name.size()));
    program[name.size()] = '\0';

#ifdef VIRELO_HAS_BACKTRACE
    // The first backtrace() loads the unwinder, which allocates: done here, not in the handler.
    ::backtrace(frames, 1);
#endif

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : handledSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace crash_report_detail
