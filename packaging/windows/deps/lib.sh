# Shared by the dependency scripts: where things are, how a Debian source is
# fetched and unpacked with Debian's own patches, and a Meson cross file.
# Each library's script is run as `bash NAME.sh` with these set:
#   PREFIX   the dependency prefix being built (installed into directly)
#   WORK     a scratch folder for this library's sources and build
#   SOURCES  the downloaded source packages (kept between builds)
#   WINDOWS  packaging/windows of the repository
# shellcheck shell=bash
set -euo pipefail

: "${PREFIX:?}" "${WORK:?}" "${SOURCES:?}" "${WINDOWS:?}"
# shellcheck source=versions.sh
source "$WINDOWS/deps/versions.sh"

HOST=x86_64-w64-mingw32
JOBS="$(nproc)"
export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig"
export PKG_CONFIG_PATH=""
export PATH="$PREFIX/bin:$PATH"

# Fetches (once) and unpacks the Debian source package of a library with
# Debian's patches applied; prints the unpacked folder.
debian_source() {
  local name="$1" spec="${debian_source[$1]}"
  local package="${spec%%=*}" version="${spec#*=}"
  version="${version#*:}" # the epoch is not part of the file names
  local dsc="$SOURCES/${package}_${version}.dsc"
  if [ ! -f "$dsc" ]; then
    (cd "$SOURCES" && apt-get source --download-only -qq "$spec" >/dev/null 2>&1) || {
      echo "windows: impossible de télécharger la source Debian $spec (ligne deb-src absente ?)" >&2
      return 1
    }
  fi
  local out="$WORK/$name-src"
  rm -rf "$out"
  dpkg-source --no-check -x "$dsc" "$out" >/dev/null
  printf '%s\n' "$out"
}

# Fetches (once) a pinned tarball, checks it and unpacks it; prints the folder.
debian_tarball() {
  local name="$1" url="${debian_tarball[$1]}" sum="${debian_tarball_sha256[$1]}"
  local file="$SOURCES/${url##*/}"
  if [ ! -f "$file" ]; then
    curl -fsSL --retry 3 -o "$file.part" "$url"
    mv "$file.part" "$file"
  fi
  echo "$sum  $file" | sha256sum -c --quiet - || { rm -f "$file"; echo "windows: somme de contrôle fausse pour $file" >&2; return 1; }
  local out="$WORK/$name-src"
  rm -rf "$out" && mkdir -p "$out"
  tar -xf "$file" -C "$out" --strip-components=1
  printf '%s\n' "$out"
}

# Applies the repository's own patches of a library, in order.
apply_patches() {
  local name="$1" dir="$2" patch
  for patch in "$WINDOWS/patches/$name"/*.patch; do
    [ -e "$patch" ] || continue
    patch -d "$dir" -p1 --forward --quiet < "$patch"
  done
}

# A Meson cross file for the MinGW toolchain.
meson_cross_file() {
  local file="$WORK/mingw.cross"
  cat > "$file" <<CROSS
[binaries]
c = '$HOST-gcc-posix'
cpp = '$HOST-g++-posix'
ar = '$HOST-gcc-ar-posix'
strip = '$HOST-strip'
windres = '$HOST-windres'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = '$PREFIX/lib/pkgconfig'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
  printf '%s\n' "$file"
}

meson_build() {
  local src="$1"; shift
  local cross; cross="$(meson_cross_file)"
  meson setup "$WORK/build" "$src" --cross-file "$cross" --prefix "$PREFIX" --libdir lib \
    --buildtype release -Ddefault_library="${LIBRARY:-static}" "$@" >"$WORK/configure.log" 2>&1 \
    || { tail -40 "$WORK/configure.log" >&2; return 1; }
  ninja -C "$WORK/build" -j "$JOBS" >"$WORK/build.log" 2>&1 || { tail -40 "$WORK/build.log" >&2; return 1; }
  ninja -C "$WORK/build" install >/dev/null
}

cmake_build() {
  local src="$1"; shift
  # (the toolchain file searches the prefix named here)
  VIRELO_WINDOWS_PREFIX="$PREFIX" \
  cmake -S "$src" -B "$WORK/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WINDOWS/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake "$@" \
    >"$WORK/configure.log" 2>&1 || { tail -60 "$WORK/configure.log" >&2; return 1; }
  cmake --build "$WORK/build" -j "$JOBS" >"$WORK/build.log" 2>&1 || { grep -m20 -B5 -A10 'error' "$WORK/build.log" >&2 || tail -40 "$WORK/build.log" >&2; return 1; }
  cmake --install "$WORK/build" >/dev/null
}
