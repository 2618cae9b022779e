#!/usr/bin/env bash
# Runs a Windows program of the build under Wine: CMake's emulator for the
# cross-compiled tests (ctest calls it with the test and its arguments).
# scripts/windows test sets the prefix, the display and the DLL search path.
#
# Wine hands no QT_* variable of Linux to Windows programs: they are set
# again inside, through cmd.exe. The arguments are the tests' own (function
# names), with nothing cmd.exe would read as an operator.
set -euo pipefail

export WINEDEBUG="${WINEDEBUG:--all}"
# QtTest writes to the debugger's output on Windows unless told otherwise.
export QT_FORCE_STDERR_LOGGING=1

program="$(winepath -w "$1" 2>/dev/null)"
shift
line=""
while IFS='=' read -r name value; do
  line+="set $name=$value&& "
done < <(env | grep -E '^QT_[A-Z0-9_]+=' | sort)
exec wine cmd /c "$line$program $*"
