# `scripts/windows journey`: what a learner does with the Windows program,
# under Wine: the signed installer refuses a Windows 7 (which Wine fakes for
# it), then installs the program silently under Windows 10; the installed program
# signs in against the demo server (run on the Linux side), downloads every
# lesson into its encrypted cache under %APPDATA%\Virelo and plays one. The
# screens are photographed into docs/screenshots/windows_*.png.
# shellcheck shell=bash
set -euo pipefail

: "${ROOT:?}" "${WINDOWS:?}" "${VIRELO_WINDOWS_PREFIX:?}"
build="${BUILD:-$ROOT/build-windows}"
linux_build="${VIRELO_BUILD_DIR:-$ROOT/build}"
version="$(sed -n 's/^project(Virelo VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
installer="$build/virelo-setup-$version.exe"
[ -f "$installer" ] || { echo "windows: lancez d'abord scripts/windows package ($installer manque)" >&2; exit 1; }
out="$(realpath -m "${1:-$ROOT/docs/screenshots}")"
mkdir -p "$out"

# The demo server is a Linux program of the Linux build.
"$ROOT/scripts/setup"
cmake -S "$ROOT" -B "$linux_build" -G Ninja >/dev/null
cmake --build "$linux_build" --target virelo-demo-server >/dev/null

sandbox="$(mktemp -d /tmp/virelo-wine-journey.XXXXXX)"
trap 'WINEPREFIX="$sandbox/wine" wineserver -k >/dev/null 2>&1 || true; WINEPREFIX="$sandbox/wine" timeout 60 wineserver -w >/dev/null 2>&1 || true; rm -rf "$sandbox" || true' EXIT
mkdir -p "$sandbox/home"
export HOME="$sandbox/home" WINEPREFIX="$sandbox/wine" WINEARCH=win64 WINEDEBUG=-all
export SANDBOX="$sandbox" INSTALLER="$installer" SCREENSHOTS_OUT="$out"
export DEMO_SERVER="$linux_build/bin/virelo-demo-server" SERVER_DATA="$linux_build/screenshots/server-data"
export PORT="${VIRELO_JOURNEY_PORT:-8647}" DRIVER="$ROOT/scripts/screenshot_driver.py"
export VIRELO_AUTOMATION=virelo-journey VIRELO_AUTOMATION_RELAY="wine $build/bin/automation_relay.exe"
unset DISPLAY DBUS_SESSION_BUS_ADDRESS || true

xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -eu
  wineboot -i >/dev/null 2>&1
  wine reg add "HKCU\\Software\\Wine" /v Version /d win10 /f >/dev/null 2>&1
  wine reg add "HKCU\\Software\\Wine\\WineDbg" /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  openbox >/dev/null 2>&1 &   # a desktop window manager, as on a PC

  # The same installer on a Windows too old for the program (Wine reports
  # Windows 7 to a copy of that name): refused before anything is installed,
  # silently with exit code 3, and with a French message otherwise.
  refusing="$SANDBOX/virelo-setup-windows7.exe"
  cp "$INSTALLER" "$refusing"
  wine reg add "HKCU\\Software\\Wine\\AppDefaults\\virelo-setup-windows7.exe" /v Version /d win7 /f >/dev/null 2>&1
  refused=0
  wine "$refusing" /S || refused=$?
  if [ "$refused" != 3 ] || ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local/Programs/Virelo >/dev/null 2>&1; then
    echo "windows: sous Windows 7, l'\''installateur devait refuser (code $refused)" >&2
    exit 1
  fi
  echo "windows: sous Windows 7, l'\''installateur refuse (code 3) et n'\''installe rien"
  wine "$refusing" >/dev/null 2>&1 & REFUSING=$!
  box=""
  for _ in $(seq 100); do
    box="$(xwininfo -root -tree 2>/dev/null | grep -i "\"Installation de Virelo\"" | awk "{print \$1}" | head -1 || true)"
    [ -n "$box" ] && break
    sleep 0.2
  done
  if [ -n "$box" ]; then
    sleep 1
    import -window "$box" "$SCREENSHOTS_OUT/windows_installer_refused.png"
  else
    echo "windows: la fenêtre du refus n'\''a pas été vue" >&2
  fi
  kill $REFUSING 2>/dev/null || true
  wait $REFUSING 2>/dev/null || true
  [ -n "$box" ] || exit 1

  wine "$INSTALLER" /S
  user_dir="$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData | grep -v /Public/ | head -1)"
  program="$user_dir/Local/Programs/Virelo/virelo.exe"
  [ -f "$program" ] || { echo "windows: le programme n'\''est pas installé ($program)" >&2; exit 1; }
  echo "windows: installé dans ${program%/virelo.exe}"

  "$DEMO_SERVER" --port "$PORT" --data-dir "$SERVER_DATA" --quiet >"$SANDBOX/server.log" 2>&1 & SRV=$!
  for _ in $(seq 150); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break; sleep 0.2; done
  VIRELO_SERVER_BASE="http://127.0.0.1:$PORT" wine "$program" >"$SANDBOX/virelo.log" 2>&1 & APP=$!
  status=0
  python3 "$DRIVER" windows || status=1
  kill $APP $SRV 2>/dev/null || true
  wait $APP $SRV 2>/dev/null || true

  cache="$user_dir/Roaming/Virelo/encrypted_cache"
  stored="$(find "$cache" -name "*.enc" 2>/dev/null | wc -l)"
  echo "windows: $stored fichiers chiffrés dans %APPDATA%\\Virelo\\encrypted_cache"
  [ "$stored" -gt 0 ] || status=1
  log="$user_dir/Local/Virelo/logs/virelo.log"
  if [ -f "$log" ]; then echo "windows: journal : %LOCALAPPDATA%\\Virelo\\logs\\virelo.log ($(wc -l < "$log") lignes)"; else echo "windows: pas de journal dans %LOCALAPPDATA%\\Virelo\\logs" >&2; status=1; fi
  [ $status = 0 ] || { tail -30 "$log" 2>/dev/null >&2 || true; tail -30 "$SANDBOX/virelo.log" >&2; }
  exit $status
'
echo "windows: images dans $out"
