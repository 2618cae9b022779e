# libass (the subtitles renderer the video engine requires), with Windows'
# own font provider (DirectWrite).
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

src="$(debian_source libass)"
cd "$src"
./configure --host="$HOST" --prefix="$PREFIX" --libdir="$PREFIX/lib" \
  CC="$HOST-gcc-posix" --enable-static --disable-shared \
  --disable-fontconfig --enable-directwrite --disable-require-system-font-provider --disable-asm \
  >"$WORK/configure.log" 2>&1 || { tail -30 "$WORK/configure.log" >&2; exit 1; }
make -j "$JOBS" >"$WORK/build.log" 2>&1 || { tail -40 "$WORK/build.log" >&2; exit 1; }
make install >/dev/null
