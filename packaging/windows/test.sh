# `scripts/windows test`: the Windows tests under Wine, in a private Wine
# prefix on a private virtual display, with a sound server of their own.
# The exit status is the suite's.
# shellcheck shell=bash
set -euo pipefail

: "${ROOT:?}" "${WINDOWS:?}" "${VIRELO_WINDOWS_PREFIX:?}"
build="${BUILD:-$ROOT/build-windows}"
prefix="$VIRELO_WINDOWS_PREFIX"
[ -f "$build/CTestTestfile.cmake" ] || { echo "windows: lancez d'abord scripts/windows build" >&2; exit 1; }

sandbox="$(mktemp -d /tmp/virelo-wine-test.XXXXXX)"
# Wine's server writes its registry into the prefix as it ends, after
# `wineserver -k` has returned: it is waited for before the sandbox goes, and
# the suite's status stays the script's whatever the removal meets.
cleanup() {
  WINEPREFIX="$sandbox/wine" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$sandbox/wine" timeout 60 wineserver -w >/dev/null 2>&1 || true
  if [ -n "${pulse_pid:-}" ]; then
    kill "$pulse_pid" 2>/dev/null || true
    wait "$pulse_pid" 2>/dev/null || true
  fi
  rm -rf "$sandbox" 2>/dev/null || { sleep 2; rm -rf "$sandbox" 2>/dev/null; } || \
    echo "windows: dossier de test $sandbox laissé en place (encore utilisé)" >&2
}
trap cleanup EXIT
mkdir -p "$sandbox/home" "$sandbox/runtime" "$sandbox/clips"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime"
export WINEPREFIX="$sandbox/wine" WINEARCH=win64 WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS || true

# The clips the player tests play, made here: a Windows test cannot run the
# Linux ffmpeg. Each is named as testing::clipFileName names it.
clip() { # seconds width height son|muet
  local args=(-loglevel error -y -f lavfi -i "testsrc=duration=$1:size=$2x$3:rate=25")
  [ "$4" = son ] && args+=(-f lavfi -i "sine=duration=$1")
  args+=(-c:v libx264 -pix_fmt yuv420p)
  [ "$4" = son ] && args+=(-c:a aac -shortest)
  ffmpeg "${args[@]}" "$sandbox/clips/clip-$1s-$2x$3-$4.mp4"
}
clip 2 320 180 son; clip 3 320 180 son; clip 40 320 180 son; clip 3 320 240 muet
clip 5 640 360 son; clip 20 640 360 son; clip 30 640 360 son; clip 6 640 360 muet

winpath() { printf 'Z:%s' "${1//\//\\}"; }
export VIRELO_TEST_CLIPS="$(winpath "$sandbox/clips")"

# The stand-in installer of the update tests, signed as a real one must be.
cp "$build/bin/fake_installer.exe" "$sandbox/installer.exe"
BUILD="$build" bash "$WINDOWS/sign.sh" sign "$sandbox/installer.exe" "Installation de test"
export VIRELO_TEST_SIGNED_INSTALLER="$(winpath "$sandbox/installer.exe")"
# A signed library offered as the installer: trusted, but Windows refuses to
# start it, as it would a program an application-control rule blocks.
if [ -f "$build/bin/libvirelo_keychain.dll" ]; then
  cp "$build/bin/libvirelo_keychain.dll" "$sandbox/library.dll"
  BUILD="$build" bash "$WINDOWS/sign.sh" sign "$sandbox/library.dll" "Bibliothèque de test"
  export VIRELO_TEST_SIGNED_LIBRARY="$(winpath "$sandbox/library.dll")"
fi
# The DLLs the tests load: Qt, OpenSSL, the video engine, the MinGW runtime.
gcc_dir="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
export WINEPATH="$(winpath "$build/bin");$(winpath "$prefix/bin");$(winpath "$gcc_dir");$(winpath /usr/x86_64-w64-mingw32/lib)"
export QT_PLUGIN_PATH="$(winpath "$prefix/plugins")"

# A sound server with a null sink, so the player has a working output.
if command -v pulseaudio >/dev/null; then
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load=module-native-protocol-unix --load=module-null-sink >/dev/null 2>&1 &
  pulse_pid=$!
fi

# The Wine prefix: Windows 10, and a crash ends the program instead of waiting
# on a dialog.
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  set -e
  wineboot -i >/dev/null 2>&1
  wine reg add "HKCU\\Software\\Wine" /v Version /d win10 /f >/dev/null 2>&1
  wine reg add "HKCU\\Software\\Wine\\WineDbg" /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w
'

# A window manager, as on a desktop: without one Wine's windows are never
# activated, and the keyboard goes nowhere.
status=0
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  openbox >/dev/null 2>&1 & manager=$!
  status=0
  ctest "$@" || status=$?
  kill $manager 2>/dev/null || true
  exit $status
' bash --test-dir "$build" --output-on-failure "$@" || status=$?

# A failing test's output can be long, and only its start and end are kept
# by some readers: what failed, and where a crash happened, come again last.
log="$build/Testing/Temporary/LastTest.log"
if [ "$status" -ne 0 ] && [ -f "$log" ]; then
  echo "windows: en résumé, les échecs et les plantages des tests :"
  grep -a -E -A5 '^FAIL!|A crash occurred|Exception address|Exception code|Nearby symbol' "$log" \
    | grep -a -v -E '^(QINFO|QDEBUG)' | tail -60 || true
fi
exit "$status"
