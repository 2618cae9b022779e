# The Debian source packages the Windows dependencies are built from, each
# at an exact version. Changing one changes the prefix's cache key.
# shellcheck shell=bash
declare -A debian_source=(
  [qtbase]="qt6-base=6.4.2+dfsg-10"
  [openssl]="openssl=3.0.17-1~deb12u2"
  [fribidi]="fribidi=1.0.8-2.1"
  [freetype]="freetype=2.12.1+dfsg-5+deb12u4"
  [harfbuzz]="harfbuzz=6.0.0+dfsg-3"
  [libass]="libass=1:0.17.1-1"
  [ffmpeg]="ffmpeg=7:5.1.9-0+deb12u1"
  [mpv]="mpv=0.35.1-4"
  [httplib]="cpp-httplib=0.11.4+ds-1+deb12u1"
)
# Debian 12's own orig tarballs of these are no longer served; newer Debian
# ones are, pinned by their checksums.
declare -A debian_tarball=(
  [qcoro]="https://deb.debian.org/debian/pool/main/q/qcoro/qcoro_0.12.0.orig.tar.gz"
)
declare -A debian_tarball_sha256=(
  [qcoro]="809afafab61593f994c005ca6e242300e1e3e7f4db8b5d41f8c642aab9450fbc"
)
