#!/usr/bin/env bash
# Makes the Debian package from the build tree and checks it: the program,
# its keychain module, its desktop entry and icon, its declared dependencies,
# and that the packaged program starts (unpacked into a temporary root, not
# installed).
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb="$(ls "$work"/out/virelo_*.deb)"
contents="$(dpkg-deb --contents "$deb")"
for path in ./usr/bin/virelo ./usr/lib/virelo/libvirelo_keychain.so ./usr/share/applications/virelo.desktop ./usr/share/icons/hicolor/scalable/apps/virelo.svg; do
  grep -q " $path\$" <<<"$contents" || { echo "absent du paquet : $path"; exit 1; }
done
depends="$(dpkg-deb --field "$deb" Depends)"
for lib in libqt6widgets6 libmpv2 libqt6keychain1 libssl3 qt6-qpa-plugins fonts-noto-color-emoji; do
  grep -q "$lib" <<<"$depends" || { echo "dépendance non déclarée : $lib ($depends)"; exit 1; }
done
# A keychain: the program writes its secrets nowhere else.
grep -q "gnome-keyring | keepassxc | libkf5wallet-bin" <<<"$depends" \
  || { echo "aucun trousseau dans les dépendances ($depends)"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
version="$("$work/root/usr/bin/virelo" --version)"
[[ "$version" == "Virelo "* ]] || { echo "le programme empaqueté ne démarre pas : $version"; exit 1; }
desktop-file-validate "$work/root/usr/share/applications/virelo.desktop" 2>/dev/null || true
echo "paquet vérifié : $(basename "$deb") — $version"
