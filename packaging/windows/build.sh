# `scripts/windows build`: virelo.exe, its keychain module and the tests,
# cross-compiled into build-windows/ against the dependency prefix.
# shellcheck shell=bash
set -euo pipefail

: "${ROOT:?}" "${WINDOWS:?}" "${VIRELO_WINDOWS_PREFIX:?}"
build="${BUILD:-$ROOT/build-windows}"
export VIRELO_WINDOWS_PREFIX
export PKG_CONFIG_LIBDIR="$VIRELO_WINDOWS_PREFIX/lib/pkgconfig" PKG_CONFIG_PATH=""
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.ccache}"

werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

cmake -S "$ROOT" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$WINDOWS/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DOPENSSL_ROOT_DIR="$VIRELO_WINDOWS_PREFIX" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$WINDOWS/wine-run.sh" \
  -DVIRELO_BUILD_BENCH=OFF -DVIRELO_WERROR="$werror" "$@" >/dev/null
cmake --build "$build"
echo "windows: programme construit : $build/bin/virelo.exe"
