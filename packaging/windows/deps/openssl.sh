# OpenSSL 3's crypto library (AES-256-CTR, the random source, Ed25519), as
# libcrypto-3-x64.dll. Qt itself uses Schannel for TLS.
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

src="$(debian_source openssl)"
cd "$src"
CC="$HOST-gcc-posix" AR="$HOST-ar" RANLIB="$HOST-ranlib" RC="$HOST-windres" \
  ./Configure mingw64 --prefix="$PREFIX" --libdir=lib \
  shared no-tests no-engine no-legacy no-module \
  >"$WORK/configure.log" 2>&1 || { tail -30 "$WORK/configure.log" >&2; exit 1; }
make -j "$JOBS" build_libs >"$WORK/build.log" 2>&1 || { tail -40 "$WORK/build.log" >&2; exit 1; }
make install_dev >/dev/null 2>&1
