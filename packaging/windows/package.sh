# `scripts/windows package`: the program staged in $BUILD/package/Virelo with
# everything it loads, signed, and the signed installer
# $BUILD/virelo-setup-<version>.exe made from it by installer.nsi.
#
# Environment: ROOT, VIRELO_WINDOWS_PREFIX, BUILD (default $ROOT/build-windows),
# VERSION (default: the project's, from CMakeLists.txt), ICON (the installer's
# icon; by default the program's, from the build), and SIGN_CERT,
# SIGN_KEY, SIGN_PASS_FILE, SIGN_CAFILE for a real certificate (see sign.sh).
# shellcheck shell=bash
set -euo pipefail

ROOT="${ROOT:?}"
PREFIX="${VIRELO_WINDOWS_PREFIX:?}"
export BUILD="${BUILD:-$ROOT/build-windows}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
sign=(bash "$here/sign.sh")

VERSION="${VERSION:-$(sed -n 's/^project(Virelo VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")}"
if ! [[ "$VERSION" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "windows: version illisible (« $VERSION ») ; attendu x.y.z" >&2
  exit 1
fi

MINGW=/usr/lib/gcc/x86_64-w64-mingw32/12-posix
MINGW_LIB=/usr/x86_64-w64-mingw32/lib
FONTS=/usr/share/fonts/truetype/dejavu
stage="$BUILD/package/Virelo"
installer="$BUILD/virelo-setup-$VERSION.exe"

rm -rf "$stage"
mkdir -p "$stage"
missing=()
ship() { # FOLDER FILE...: files the program cannot do without
  local dir="$stage/$1" f; shift
  mkdir -p "$dir"
  for f in "$@"; do
    if [ -f "$f" ]; then cp "$f" "$dir/"; else missing+=("$f"); fi
  done
}
maybe() { # FOLDER FILE...: files shipped when the prefix has them
  local dir="$stage/$1" f; shift
  for f in "$@"; do
    if [ -f "$f" ]; then mkdir -p "$dir" && cp "$f" "$dir/"; fi
  done
}

# What ships.
ship . "$BUILD/bin/virelo.exe" "$BUILD/bin/libvirelo_keychain.dll"
ship . "$PREFIX/bin/Qt6Core.dll" "$PREFIX/bin/Qt6Gui.dll" "$PREFIX/bin/Qt6Widgets.dll" \
  "$PREFIX/bin/Qt6Network.dll" "$PREFIX/bin/Qt6OpenGL.dll" "$PREFIX/bin/Qt6OpenGLWidgets.dll" \
  "$PREFIX/bin/Qt6Concurrent.dll"
ship platforms "$PREFIX/plugins/platforms/qwindows.dll"
maybe styles "$PREFIX/plugins/styles/qwindowsvistastyle.dll"
maybe imageformats "$PREFIX/plugins/imageformats/qjpeg.dll" "$PREFIX/plugins/imageformats/qgif.dll" \
  "$PREFIX/plugins/imageformats/qico.dll"
maybe tls "$PREFIX/plugins/tls/qschannelbackend.dll"
maybe networkinformation "$PREFIX/plugins/networkinformation/"*.dll
ship . "$PREFIX/bin/libcrypto-3-x64.dll" "$PREFIX/bin/libmpv-2.dll"
ship . "$MINGW/libstdc++-6.dll" "$MINGW/libgcc_s_seh-1.dll" "$MINGW_LIB/libwinpthread-1.dll"
ship fonts "$FONTS/DejaVuSans.ttf" "$FONTS/DejaVuSans-Bold.ttf"

if [ ${#missing[@]} -gt 0 ]; then
  printf 'windows: fichier manquant : %s\n' "${missing[@]}" >&2
  exit 1
fi

# Every DLL a shipped file imports is shipped too, or part of Windows (what Wine
# provides, less the Visual C++ runtimes, which Windows does not carry).
windows_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
unresolved=()
while IFS= read -r -d '' f; do
  while read -r dll; do
    lower="${dll,,}"
    if [ -n "$(find "$stage" -maxdepth 1 -iname "$dll" -print -quit)" ]; then continue; fi
    case "$lower" in
      api-ms-win-*|ext-ms-win-*) continue ;;
      msvcp[0-9]*|msvcr[0-9]*|vcruntime*) ;;
      *) [ -f "$windows_dlls/$lower" ] && continue ;;
    esac
    unresolved+=("${f#"$stage"/} → $dll")
  done < <(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
if [ ${#unresolved[@]} -gt 0 ]; then
  printf 'windows: DLL introuvable dans le paquet : %s\n' "${unresolved[@]}" >&2
  exit 1
fi

# Debugging symbols stay out of the installer (libstdc++ alone carries 20 MB).
find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

"${sign[@]}" sign "$stage/virelo.exe" "Virelo"
"${sign[@]}" verify "$stage/virelo.exe"

# The installer wears the program's icon, which the build draws from the logo.
ICON="${ICON:-$BUILD/src/generated/virelo.ico}"
icon=()
if [ -f "$ICON" ]; then
  icon=("-DICON=$ICON")
else
  echo "windows: pas d'icône ($ICON) ; l'installateur prend celle de NSIS" >&2
fi

rm -f "$installer"
if ! makensis -V2 -WX -INPUTCHARSET UTF8 "-DVERSION=$VERSION" "-DSTAGE=$stage" "-DOUTFILE=$installer" \
    "-DSIGN=bash $here/sign.sh sign" "${icon[@]}" "$here/installer.nsi" >"$BUILD/makensis.log" 2>&1; then
  cat "$BUILD/makensis.log" >&2
  echo "windows: makensis a échoué (journal : $BUILD/makensis.log)" >&2
  exit 1
fi
"${sign[@]}" sign "$installer" "Installation de Virelo"
"${sign[@]}" verify "$installer"

echo "windows: installateur signé : $installer ($(du -h "$installer" | cut -f1))"
