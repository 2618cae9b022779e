# Installs the Debian packages the Windows build needs, and the deb-src lines
# that `apt-get source` needs. Does nothing when everything is there.
# shellcheck shell=bash
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools cmake ninja-build ccache pkg-config meson nasm
  dpkg-dev curl xz-utils patch
  # the host's Qt tools (moc, rcc, uic) for Qt's own build and ours
  qt6-base-dev qt6-base-dev-tools
  # tests under Wine on a private display, with a window manager (windows
  # are activated as on a desktop) and a sound server
  wine wine64 xvfb xauth openbox pulseaudio
  # the fake server's header; test clips
  libcpp-httplib-dev ffmpeg
  # the installer, its signature, the icon and the font shipped with the program
  nsis osslsigncode openssl librsvg2-bin icoutils fonts-dejavu-core
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

sources=/etc/apt/sources.list.d/virelo-deb-src.sources
need_update=0
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "windows: ajout des sources Debian (deb-src) pour apt-get source"
  $SUDO tee "$sources" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ] || [ "$need_update" = 1 ]; then
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows: installation de ${missing[*]}"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
