# Qt's base modules (Core, Gui, Widgets, Network, OpenGL, Concurrent, Test),
# shared, with its own copies of the image, font and compression libraries
# and Schannel for TLS. The host's Qt (Debian's qt6-base-dev-tools) runs
# moc, rcc and uic during the build.
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

src="$(debian_source qtbase)"
apply_patches qtbase "$src"

cmake_build "$src" \
  -DBUILD_SHARED_LIBS=ON \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
  -DFEATURE_system_jpeg=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
  -DFEATURE_system_doubleconversion=OFF \
  -DFEATURE_openssl=OFF -DFEATURE_schannel=ON \
  -DFEATURE_tabletevent=OFF \
  -DFEATURE_direct2d=ON -DFEATURE_direct2d1_1=OFF \
  -DFEATURE_dbus=OFF -DFEATURE_icu=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF \
  -DFEATURE_vulkan=OFF -DFEATURE_glib=OFF \
  -DFEATURE_sql=OFF -DFEATURE_xml=ON
