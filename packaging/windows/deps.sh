# `scripts/windows deps`: the Windows dependency prefix, built from Debian's
# sources by deps/<library>.sh in the order below, cached under
# ~/.cache/virelo/windows-<key>.
#
# Each library's key covers its script, its patches, its source version, the
# shared helpers and the keys of the libraries before it; the prefix's key is
# the last library's. A new prefix starts from the cached one that shares the
# longest run of leading keys, so changing mpv's script does not build Qt again.
# shellcheck shell=bash
set -euo pipefail

WINDOWS="${WINDOWS:?}"
CACHE="${VIRELO_CACHE:-$HOME/.cache/virelo}"
STEPS=(qtbase qcoro openssl fribidi freetype harfbuzz libass ffmpeg mpv httplib)

step_key() { # previous key, step
  {
    printf '%s\n' "$1"
    cat "$WINDOWS/toolchain.cmake" "$WINDOWS/deps/lib.sh" "$WINDOWS/deps/$2.sh"
    grep -F "[$2]" "$WINDOWS/deps/versions.sh" || true
    if [ -d "$WINDOWS/patches/$2" ]; then cat "$WINDOWS/patches/$2"/*; fi
  } | sha256sum | cut -c1-16
}

declare -A KEY
PREFIX_KEY="virelo-windows-1"
for _step in "${STEPS[@]}"; do
  PREFIX_KEY="$(step_key "$PREFIX_KEY" "$_step")"
  KEY[$_step]="$PREFIX_KEY"
done
unset _step

prefix_key() { printf '%s\n' "$PREFIX_KEY"; }
prefix_dir() { printf '%s/windows-%s\n' "$CACHE" "$PREFIX_KEY"; }

# How many leading steps a prefix has built with the same keys as ours.
shared_steps() {
  local dir="$1" n=0 step
  for step in "${STEPS[@]}"; do
    [ "$(cat "$dir/.steps/$step" 2>/dev/null)" = "${KEY[$step]}" ] || break
    n=$((n + 1))
  done
  printf '%s\n' "$n"
}

# Makes pkg-config files independent of where the prefix lies.
relocatable_pc_files() {
  local pc
  for pc in "$1"/lib/pkgconfig/*.pc; do
    [ -e "$pc" ] || continue
    sed -i "s|$1|\${pcfiledir}/../..|g" "$pc"
  done
  rm -f "$1"/lib/*.la
}

build_prefix() {
  local prefix; prefix="$(prefix_dir)"
  if [ -f "$prefix/.complete" ]; then
    printf '%s\n' "$prefix"
    return
  fi
  mkdir -p "$CACHE/sources"
  if [ ! -d "$prefix" ]; then
    local best="" best_n=0 dir n
    for dir in "$CACHE"/windows-*/; do
      [ -d "$dir/.steps" ] || continue
      n="$(shared_steps "${dir%/}")"
      if [ "$n" -gt "$best_n" ]; then best="${dir%/}"; best_n="$n"; fi
    done
    if [ -n "$best" ]; then
      echo "windows: reprise du préfixe $best ($best_n bibliothèques déjà construites)" >&2
      cp -a "$best" "$prefix.tmp"
      rm -f "$prefix.tmp/.complete"
      relocatable_pc_files "$prefix.tmp"
      mv "$prefix.tmp" "$prefix"
    else
      mkdir -p "$prefix/.steps"
    fi
  fi
  local step start
  for step in "${STEPS[@]}"; do
    if [ "$(cat "$prefix/.steps/$step" 2>/dev/null)" = "${KEY[$step]}" ]; then continue; fi
    # A library built again invalidates the ones after it.
    local later=0 s
    for s in "${STEPS[@]}"; do
      [ "$s" = "$step" ] && later=1
      [ "$later" = 1 ] && rm -f "$prefix/.steps/$s"
    done
    start=$SECONDS
    echo "windows: construction de $step…" >&2
    local work="$CACHE/work-$step"
    rm -rf "$work" && mkdir -p "$work"
    PREFIX="$prefix" WORK="$work" SOURCES="$CACHE/sources" WINDOWS="$WINDOWS" bash "$WINDOWS/deps/$step.sh"
    relocatable_pc_files "$prefix"
    printf '%s\n' "${KEY[$step]}" > "$prefix/.steps/$step"
    rm -rf "$work"
    echo "windows: $step construit en $((SECONDS - start)) s" >&2
  done
  prefix_key > "$prefix/.complete"
  # Older prefixes have served: only the current one is kept.
  local old
  for old in "$CACHE"/windows-*/; do
    [ "${old%/}" = "$prefix" ] || rm -rf "${old%/}"
  done
  printf '%s\n' "$prefix"
}

unpack_prefix() { # FILE
  local prefix; prefix="$(prefix_dir)"
  local key; key="$(prefix_key)"
  local tmp="$prefix.unpack"
  rm -rf "$tmp" && mkdir -p "$tmp"
  tar -xJf "$1" -C "$tmp"
  if [ "$(cat "$tmp/.complete" 2>/dev/null)" != "$key" ]; then
    rm -rf "$tmp"
    echo "windows: $1 n'est pas le préfixe de ces scripts (clé $key attendue)" >&2
    return 1
  fi
  rm -rf "$prefix"
  mv "$tmp" "$prefix"
  printf '%s\n' "$prefix"
}

pack_prefix() { # FILE
  local prefix; prefix="$(build_prefix)"
  XZ_OPT="${XZ_OPT:--T0}" tar -cJf "$1.tmp" -C "$prefix" . && mv "$1.tmp" "$1"
  echo "windows: préfixe écrit dans $1 ($(du -h "$1" | cut -f1))" >&2
}
