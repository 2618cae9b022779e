// The crash handler on Windows: an unhandled exception, or abort(), writes a
// minidump and the last log lines, then the program ends as it would have.
// The process may be in any state by then (its heap broken, a lock held):
// everything is prepared at installation and the handler only writes.

#include "platform/crash_report_handler.h"

#include <QDir>

#include <windows.h>

#include <dbghelp.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace crash_report_detail {

namespace {

using MiniDumpWriteDumpFunction = BOOL(WINAPI *)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                                 PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

MiniDumpWriteDumpFunction writeDump = nullptr;
// The dump is written by a thread of its own, made at installation and
// waiting for a crash: the crashing thread cannot be trusted to finish it
// (from a thread other than the main one, Wine's writer was seen to hang).
HANDLE dumpRequested = nullptr;
HANDLE dumpWritten = nullptr;
HANDLE dumpFile = INVALID_HANDLE_VALUE;
EXCEPTION_POINTERS *dumpException = nullptr;
DWORD dumpThreadId = 0;
wchar_t folderPath[32768];
std::size_t folderLength = 0;
char program[128];
volatile LONG handling = 0;

// The folder, a separator and an ASCII name, as a path.
const wchar_t *pathOf(wchar_t *out, std::size_t capacity, const char *name)
{
    std::size_t length = 0;
    while (name[length])
        ++length;
    if (folderLength + 1 + length + 1 > capacity)
        return nullptr;
    std::memcpy(out, folderPath, folderLength * sizeof(wchar_t));
    out[folderLength] = L'\\';
    for (std::size_t i = 0; i <= length; ++i)
        out[folderLength + 1 + i] = wchar_t(static_cast<unsigned char>(name[i]));
    return out;
}

HANDLE createNew(const char *name)
{
    static wchar_t path[32768 + 64];
    if (!pathOf(path, sizeof path / sizeof *path, name))
        return INVALID_HANDLE_VALUE;
    return CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void writeToHandle(void *context, const char *data, std::size_t size)
{
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = size > 1u << 20 ? 1u << 20 : DWORD(size);
        if (!WriteFile(static_cast<HANDLE>(context), data, chunk, &written, nullptr) || written == 0)
            return;
        data += written;
        size -= written;
    }
}

long long unixSecondsNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const unsigned long long ticks = (unsigned long long)now.dwHighDateTime << 32 | now.dwLowDateTime;
    return (long long)((ticks - 116444736000000000ULL) / 10000000ULL);
}

void writeReport(EXCEPTION_POINTERS *exception, const char *what)
{
    if (folderLength == 0)
        return;
    char stem[stemCapacity];
    const std::size_t stemLength = formatStem(stem, unixSecondsNow(), GetCurrentProcessId());
    char name[stemCapacity + 8];
    std::memcpy(name, stem, stemLength);

    // The dump: the threads' stacks and the modules, with the stacks filtered
    // down to what a call stack needs, and no heap: the keys and the session
    // the program holds in memory stay out of it.
    std::memcpy(name + stemLength, ".dmp", 5);
    HANDLE dump = dumpRequested ? createNew(name) : INVALID_HANDLE_VALUE;
    if (dump != INVALID_HANDLE_VALUE) {
        dumpFile = dump;
        dumpException = exception;
        dumpThreadId = GetCurrentThreadId();
        SetEvent(dumpRequested);
        // Bounded: under Wine, a dump of a crash outside the main thread never ends;
        // the log lines are written all the same.
        // A writer still at work keeps its file: closing it would let the
        // next file opened here get the same handle, and the dump's bytes.
        if (WaitForSingleObject(dumpWritten, 15000) == WAIT_OBJECT_0)
            CloseHandle(dump);
    }

    std::memcpy(name + stemLength, ".txt", 5);
    HANDLE text = createNew(name);
    if (text == INVALID_HANDLE_VALUE)
        return;
    char line[512];
    char *p = appendText(line, program);
    p = appendText(p, " s'est arrêté : ");
    p = appendText(p, what);
    if (exception && exception->ExceptionRecord) {
        p = appendText(p, " ");
        p = appendHex(p, exception->ExceptionRecord->ExceptionCode);
        p = appendText(p, ", adresse ");
        p = appendHex(p, (unsigned long long)(ULONG_PTR)exception->ExceptionRecord->ExceptionAddress);
    }
    p = appendText(p, "\nRapport : ");
    std::memcpy(p, stem, stemLength);
    p += stemLength;
    p = appendText(p, " (heure UTC)\n\nDernières lignes du journal :\n");
    writeToHandle(text, line, std::size_t(p - line));
    writeRecentLog(writeToHandle, text);
    FlushFileBuffers(text);
    CloseHandle(text);

    // The mark that the next start reads, put in place whole.
    HANDLE mark = createNew(pendingTempName);
    if (mark == INVALID_HANDLE_VALUE)
        return;
    writeToHandle(mark, stem, stemLength);
    FlushFileBuffers(mark);
    CloseHandle(mark);
    static wchar_t from[32768 + 64];
    static wchar_t to[32768 + 64];
    if (pathOf(from, sizeof from / sizeof *from, pendingTempName) && pathOf(to, sizeof to / sizeof *to, pendingName))
        MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

DWORD WINAPI dumpWriter(void *)
{
    WaitForSingleObject(dumpRequested, INFINITE);
    MINIDUMP_EXCEPTION_INFORMATION info{};
    info.ThreadId = dumpThreadId;
    info.ExceptionPointers = dumpException;
    info.ClientPointers = FALSE;
    writeDump(GetCurrentProcess(), GetCurrentProcessId(), dumpFile,
              MINIDUMP_TYPE(MiniDumpNormal | MiniDumpFilterMemory | MiniDumpWithThreadInfo),
              dumpException ? &info : nullptr, nullptr, nullptr);
    FlushFileBuffers(dumpFile);
    SetEvent(dumpWritten);
    return 0;
}

bool firstToCrash()
{
    if (InterlockedExchange(&handling, 1) == 0)
        return true;
    // Another thread is writing the report: it ends the program.
    Sleep(INFINITE);
    return false;
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS *exception)
{
    if (firstToCrash())
        writeReport(exception, "exception");
    return EXCEPTION_EXECUTE_HANDLER;
}

void onAbort(int)
{
    if (firstToCrash())
        writeReport(nullptr, "abort()");
    // The C runtime ends the program once this returns (exit status 3).
}

} // namespace

void installPlatformCrashHandler(const QString &folder, const QString &programName)
{
    const std::wstring path = QDir::toNativeSeparators(folder).toStdWString();
    if (path.empty() || path.size() + 1 > sizeof folderPath / sizeof *folderPath - 64)
        return;
    std::memcpy(folderPath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    folderLength = path.size();
    const QByteArray name = programName.toUtf8().left(int(sizeof program) - 1);
    std::memcpy(program, name.constData(), std::size_t(name.size()));
    program[name.size()] = '\0';

    // Windows' own dbghelp, never one planted beside the program.
    if (HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        writeDump = reinterpret_cast<MiniDumpWriteDumpFunction>(
            reinterpret_cast<void *>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    if (writeDump && !dumpRequested) {
        dumpRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        dumpWritten = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE thread = dumpRequested && dumpWritten ? CreateThread(nullptr, 0, dumpWriter, nullptr, 0, nullptr) : nullptr;
        if (thread)
            CloseHandle(thread);
        else
            dumpRequested = nullptr; // no dump, the log lines still
    }

    SetUnhandledExceptionFilter(onUnhandledException);
    // abort() in a windowed program would first wait on the C runtime's own
    // box ("abnormal program termination", in English) before the report is
    // written; its line goes to the (absent) console instead.
    _set_error_mode(_OUT_TO_STDERR);
    std::signal(SIGABRT, onAbort);
}

} // namespace crash_report_detail
