#pragma once

// Between crash_report.cpp and the platform's own handler
// (crash_report_linux.cpp, crash_report_win.cpp). Everything here except
// installPlatformCrashHandler runs inside the handler: no allocation, no lock,
// no library call beyond what a signal handler may make.

#include <QString>

#include <cstddef>

namespace crash_report_detail {

// Installs the platform's handlers, writing into `folder` (which exists).
// `program` is the program's name and version, for the report's first line.
void installPlatformCrashHandler(const QString &folder, const QString &program);

// Hands the last log lines to `write`, oldest first, starting at the start of
// a line: at most two calls.
using Writer = void (*)(void *context, const char *data, std::size_t size);
void writeRecentLog(Writer write, void *context);

// A report's name without its extension, "crash-YYYYMMDD-HHMMSS-<pid>", from
// the UTC time in seconds since 1970. `out` holds at least stemCapacity bytes;
// returns the length written (no terminating zero).
inline constexpr std::size_t stemCapacity = 48;
std::size_t formatStem(char *out, long long unixSeconds, unsigned long pid);

// Appends a number to `out` and returns the new end.
char *appendDecimal(char *out, unsigned long long value);
char *appendHex(char *out, unsigned long long value);
char *appendText(char *out, const char *text);

// The name of the file that marks the newest report as not yet announced.
inline constexpr char pendingName[] = "pending";
inline constexpr char pendingTempName[] = "pending.tmp";

} // namespace crash_report_detail
