# HarfBuzz (text shaping, for the subtitles renderer).
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

src="$(debian_source harfbuzz)"
meson_build "$src" -Dfreetype=enabled -Dglib=disabled -Dgobject=disabled -Dcairo=disabled \
  -Dchafa=disabled -Dicu=disabled -Dtests=disabled -Dintrospection=disabled -Ddocs=disabled \
  -Dbenchmark=disabled
