#!/usr/bin/env bash
# The installer refuses a Windows Virelo cannot run on, under Wine:
#  1. the decision of windows_version.nsh on a table of versions, through a
#     test installer that includes that same file and asks it about each row;
#  2. installer.nsi itself (a payload of one file), run with /S while Wine
#     reports an older Windows to it: exit code 3 and nothing installed; while
#     Wine reports Windows 10 or 11: installed (then uninstalled again).
#
#   installer_windows_version.sh PACKAGING_WINDOWS_DIR
#
# Run by ctest inside scripts/windows test (its Wine prefix and display).
set -euo pipefail

here="${1:?dossier packaging/windows}"
work="$(mktemp -d /tmp/virelo-installer-version.XXXXXX)"
keeper=""
trap '[ -z "$keeper" ] || kill "$keeper" 2>/dev/null || true; rm -rf "$work"' EXIT
failures=0
fail() { echo "ÉCHEC : $*"; failures=$((failures + 1)); }

# Each Wine program would otherwise start Wine's server and services again:
# a program that waits keeps them up while the test runs.
printf '%s\n' 'Unicode true' 'Target amd64-unicode' 'RequestExecutionLevel user' 'SilentInstall silent' \
  "OutFile \"$work/keeper.exe\"" 'Section' '  Sleep 600000' 'SectionEnd' >"$work/keeper.nsi"
makensis -V2 -WX "$work/keeper.nsi" >/dev/null
wine "$work/keeper.exe" >/dev/null 2>&1 &
keeper=$!

# --- 1. the decision ----------------------------------------------------------
# major minor build 64-bit expected   what it is
table=(
  "5 1 2600 0 0 Windows XP"
  "6 0 6002 1 0 Windows Vista"
  "6 1 7601 1 0 Windows 7 SP1, 64 bits"
  "6 1 7601 0 0 Windows 7 SP1, 32 bits"
  "6 2 9200 1 0 Windows 8"
  "6 3 9600 1 0 Windows 8.1"
  "10 0 10240 1 0 Windows 10 1507"
  "10 0 17134 1 0 Windows 10 1803"
  "10 0 17762 1 0 the build before 1809"
  "10 0 17763 1 1 Windows 10 1809"
  "10 0 17763 0 0 Windows 10 1809, 32 bits"
  "10 0 19045 1 1 Windows 10 22H2"
  "10 0 19045 0 0 Windows 10 22H2, 32 bits"
  "10 0 22000 1 1 Windows 11 21H2"
  "10 0 26100 1 1 Windows 11 24H2"
  "10 1 0 1 1 a later minor version"
  "11 0 0 1 1 a later major version"
)
{
  echo 'Unicode true'
  echo 'Target amd64-unicode'
  echo 'RequestExecutionLevel user'
  echo 'SilentInstall silent'
  echo "OutFile \"$work/decision.exe\""
  echo "!include \"$here/windows_version.nsh\""
  echo 'Section'
  echo '  FileOpen $9 "$EXEDIR\decisions.txt" w'
  for row in "${table[@]}"; do
    read -r major minor build x64 _ <<<"$row"
    echo "  StrCpy \$R0 $major"
    echo "  StrCpy \$R1 $minor"
    echo "  StrCpy \$R2 $build"
    echo "  StrCpy \$R3 $x64"
    echo '  Call VireloWindowsSupported'
    echo "  FileWrite \$9 \"$major $minor $build $x64 \$R4\$\\n\""
  done
  echo '  FileClose $9'
  echo 'SectionEnd'
} >"$work/decision.nsi"
makensis -V2 -WX -INPUTCHARSET UTF8 "$work/decision.nsi" >"$work/decision.log" 2>&1 \
  || { cat "$work/decision.log"; exit 1; }
wine "$work/decision.exe" >/dev/null 2>&1
for row in "${table[@]}"; do
  read -r major minor build x64 expected what <<<"$row"
  got="$(grep -a "^$major $minor $build $x64 " "$work/decisions.txt" | tr -d '\r' | awk '{print $5}')"
  if [ "$got" = "$expected" ]; then
    echo "ok : $what ($major.$minor.$build, 64 bits : $x64) → $got"
  else
    fail "$what ($major.$minor.$build, 64 bits : $x64) : attendu $expected, obtenu « $got »"
  fi
done

# --- 2. the real installer script ---------------------------------------------
mkdir -p "$work/stage"
printf 'MZ' >"$work/stage/virelo.exe"
makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION=9.9.9 "-DSTAGE=$work/stage" "-DOUTFILE=$work/virelo-setup-9.9.9.exe" \
  "$here/installer.nsi" >"$work/installer.log" 2>&1 || { cat "$work/installer.log"; exit 1; }

local_app_data="$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')")"
installed="$local_app_data/Programs/Virelo"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Virelo'

# Wine reports the version its AppDefaults name for a program of that file
# name, and the version of the prefix to every other program.
run_as() { # WINE_VERSION: runs a copy of the installer that Wine shows that Windows; prints its exit code
  local exe="virelo-setup-$1.exe" status=0
  cp "$work/virelo-setup-9.9.9.exe" "$work/$exe"
  wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$exe" /v Version /d "$1" /f >/dev/null 2>&1
  wine "$work/$exe" /S >/dev/null 2>&1 || status=$?
  wine reg delete "HKCU\\Software\\Wine\\AppDefaults\\$exe" /f >/dev/null 2>&1 || true
  echo "$status"
}
nothing_installed() {
  [ ! -e "$installed" ] && ! wine reg query "$uninstall_key" >/dev/null 2>&1
}

[ ! -e "$installed" ] || { echo "une installation de Virelo est déjà dans le préfixe : $installed" >&2; exit 1; }
for version in winxp64 vista win7 win8 win81; do
  status="$(run_as "$version")"
  if [ "$status" = 3 ] && nothing_installed; then
    echo "ok : l'installateur refuse $version (code 3), rien d'installé"
  else
    fail "l'installateur sous $version : code $status, installé : $([ -e "$installed" ] && echo oui || echo non)"
  fi
done
for version in win10 win11; do
  status="$(run_as "$version")"
  if [ "$status" = 0 ] && [ -f "$installed/virelo.exe" ] && wine reg query "$uninstall_key" >/dev/null 2>&1; then
    echo "ok : l'installateur installe sous $version"
  else
    fail "l'installateur sous $version : code $status, installé : $([ -e "$installed/virelo.exe" ] && echo oui || echo non)"
  fi
  if [ -f "$installed/uninstall.exe" ]; then
    wine "$installed/uninstall.exe" /S _?="$(winepath -w "$installed")" >/dev/null 2>&1 || true
    rm -rf "$installed"
    wine reg delete "$uninstall_key" /f >/dev/null 2>&1 || true
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures échec(s)"
  exit 1
fi
echo "tout est conforme"
