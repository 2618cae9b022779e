# cpp-httplib, header only, for the tests' fake content server (Debian's
# own package splits it into a library for Linux).
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

src="$(debian_source httplib)"
install -D -m 644 "$src/httplib.h" "$PREFIX/include/httplib.h"
