# FFmpeg cut to what the lessons need: H.264 video and AAC sound in MP4,
# decoded in software, static (linked into the video engine's DLL).
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

src="$(debian_source ffmpeg)"
cd "$src"
./configure --prefix="$PREFIX" --cross-prefix="$HOST-" --cc="$HOST-gcc-posix" --cxx="$HOST-g++-posix" \
  --arch=x86_64 --target-os=mingw32 --enable-cross-compile --pkg-config=pkg-config \
  --enable-static --disable-shared --disable-programs --disable-doc --disable-debug \
  --disable-network --disable-autodetect --enable-w32threads \
  --disable-everything \
  --enable-decoder=h264,aac,aac_latm,mp3float,pcm_s16le \
  --enable-parser=h264,aac,aac_latm,mpegaudio \
  --enable-demuxer=mov,aac,mp3,h264,wav \
  --enable-protocol=file \
  --enable-filter=aformat,anull,aresample,format,null,scale,hflip,vflip,transpose,rotate,crop,pad \
  --enable-swscale --enable-swresample --enable-avfilter \
  >"$WORK/configure.log" 2>&1 || { tail -30 "$WORK/configure.log" >&2; exit 1; }
make -j "$JOBS" >"$WORK/build.log" 2>&1 || { tail -40 "$WORK/build.log" >&2; exit 1; }
make install >/dev/null
