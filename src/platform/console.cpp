#include "platform/console.h"

#include "platform/log.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h: it relies on its types.
#include <shellapi.h>
#endif

QStringList commandLineArguments(int argc, char **argv)
{
    QStringList arguments;
#ifdef Q_OS_WIN
    int count = 0;
    if (LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
        return arguments;
    }
#endif
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

#ifdef Q_OS_WIN
namespace {

// The handle the program was given for `stream`, or that its console gave
// it once attached (attachParentConsole); nothing otherwise.
HANDLE outputHandle(FILE *stream)
{
    HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    return handle && handle != INVALID_HANDLE_VALUE ? handle : nullptr;
}

} // namespace
#endif

bool hasOutput(FILE *stream)
{
#ifdef Q_OS_WIN
    return outputHandle(stream) != nullptr;
#else
    Q_UNUSED(stream);
    return true;
#endif
}

void attachParentConsole()
{
#ifdef Q_OS_WIN
    if (hasOutput(stdout) && hasOutput(stderr))
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return;
    // Only the outputs not redirected: `virelo --help > aide.txt` keeps its file.
    if (!hasOutput(stdout))
        SetStdHandle(STD_OUTPUT_HANDLE, console);
    if (!hasOutput(stderr))
        SetStdHandle(STD_ERROR_HANDLE, console);
#endif
}

StartOutput startOutputFor(StartMessage message, bool given, bool windowed)
{
    StartOutput output;
    switch (message) {
    case StartMessage::Answer:
        output.attachConsole = windowed && !given;
        output.stream = true;
        break;
    case StartMessage::Failure:
        // Started with a double-click, a windowed program has no stream:
        // the learner would see nothing at all.
        output.stream = given || !windowed;
        output.messageBox = windowed && !given;
        output.log = true;
        break;
    }
    return output;
}

void reportStartFailure(const QString &text)
{
#ifdef Q_OS_WIN
    const bool windowed = true;
#else
    const bool windowed = false;
#endif
    const StartOutput output = startOutputFor(StartMessage::Failure, hasOutput(stderr), windowed);
    // (off Windows the log is the stream itself)
    if (output.log && windowed)
        writeToLogFile(QStringLiteral("❌ ") + text);
    if (output.stream)
        printLine(stderr, text);
#ifdef Q_OS_WIN
    if (output.messageBox) {
        const std::wstring message = text.toStdWString();
        MessageBoxW(nullptr, message.c_str(), L"Virelo", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
#endif
}

void printLine(FILE *stream, const QString &text)
{
    const QString line = text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n');
#ifdef Q_OS_WIN
    HANDLE handle = outputHandle(stream);
    if (!handle)
        return;
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(handle, &mode)) {
        // A console: UTF-16, whatever its code page.
        const std::wstring wide = line.toStdWString();
        WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
    } else {
        const QByteArray bytes = line.toUtf8();
        WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
    }
#else
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
#endif
}
