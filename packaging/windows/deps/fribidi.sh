# GNU FriBidi (bidirectional text, for the subtitles renderer).
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

src="$(debian_source fribidi)"
meson_build "$src" -Ddocs=false
