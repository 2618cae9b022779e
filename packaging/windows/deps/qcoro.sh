# QCoro (coroutines over Qt's event loop), static: its shared library on
# MinGW misses an export our code needs.
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

src="$(debian_tarball qcoro)"
cmake_build "$src" \
  -DUSE_QT_VERSION=6 -DBUILD_SHARED_LIBS=OFF \
  -DQCORO_BUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
  -DQCORO_WITH_QML=OFF -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTWEBSOCKETS=OFF \
  -DQCORO_WITH_QTNETWORK=ON -DQCORO_WITH_QTTEST=OFF
