# The video engine: libmpv-2.dll, with FFmpeg, libass and the rest linked in,
# drawing through OpenGL or in software for the program's video surface.
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

src="$(debian_source mpv)"
LIBRARY=shared meson_build "$src" -Dprefer_static=true \
  -Dlibmpv=true -Dcplayer=false -Dtests=false -Dbuild-date=false \
  -Dlua=disabled -Djavascript=disabled -Dcdda=disabled -Ddvbin=disabled -Ddvdnav=disabled \
  -Diconv=disabled -Dlcms2=disabled -Dlibarchive=disabled -Dlibavdevice=disabled -Dlibbluray=disabled \
  -Drubberband=disabled -Dsdl2=disabled -Duchardet=disabled -Dvapoursynth=disabled -Dzimg=disabled \
  -Dzlib=disabled -Djpeg=disabled -Dlibplacebo=disabled -Dshaderc=disabled -Dspirv-cross=disabled \
  -Dvulkan=disabled -Dd3d11=disabled -Degl-angle=disabled -Degl-angle-lib=disabled \
  -Degl-angle-win32=disabled -Dgl=enabled -Dgl-win32=enabled -Dgl-dxinterop=disabled \
  -Ddirect3d=disabled -Dd3d-hwaccel=disabled -Dd3d9-hwaccel=disabled -Dcuda-hwaccel=disabled \
  -Dcuda-interop=disabled -Dwasapi=enabled -Dopenal=disabled -Dcaca=disabled -Dsixel=disabled \
  -Dmanpage-build=disabled -Dhtml-build=disabled -Dpdf-build=disabled
