#!/usr/bin/env bash
# Authenticode signatures of the Windows files, with osslsigncode.
#
#   sign.sh sign FILE [DESCRIPTION]   signs FILE in place (SHA-256; timestamped
#                                     when SIGN_TIMESTAMP_URL names a server)
#   sign.sh verify FILE               fails unless FILE carries a valid signature
#                                     made with our certificate
#
# The publisher's certificate and key come from SIGN_CERT and SIGN_KEY (PEM or
# DER; SIGN_PASS_FILE holds the key's password if it has one; SIGN_CAFILE the
# roots its chain is checked against, the system's by default). Without them, a
# test certificate "CN=Virelo Test" is made once under $BUILD/signing/ and kept
# there: Windows does not trust it; it only shows that the signing works.
#
# SIGN_TIMESTAMP_URL: an RFC 3161 timestamp server (the certificate authority's,
# e.g. http://timestamp.<autorité>.com). A timestamped signature stays valid
# after the certificate expires, so every published installer can still be
# installed years later; a release must use one. Without it (tests, CI: no
# network) the signature carries no timestamp and the script says so.
set -euo pipefail

BUILD="${BUILD:?}"
signing="$BUILD/signing"

if [ -n "${SIGN_CERT:-}${SIGN_KEY:-}" ]; then
  for f in "${SIGN_CERT:-}" "${SIGN_KEY:-}"; do
    [ -f "$f" ] || { echo "windows: SIGN_CERT et SIGN_KEY doivent nommer le certificat et sa clé (introuvable : « $f »)" >&2; exit 1; }
  done
  cert="$SIGN_CERT" key="$SIGN_KEY" cafile="${SIGN_CAFILE:-/etc/ssl/certs/ca-certificates.crt}"
else
  cert="$signing/virelo-test.crt" key="$signing/virelo-test.key" cafile="$signing/virelo-test.crt"
  # Made again when missing or about to expire (test signatures carry no timestamp).
  if ! openssl x509 -in "$cert" -noout -checkend 86400 >/dev/null 2>&1; then
    echo "windows: création du certificat de test « CN=Virelo Test » dans $signing" >&2
    mkdir -p "$signing"
    (umask 077 && openssl req -x509 -newkey rsa:3072 -sha256 -days 365 -nodes \
      -subj "/CN=Virelo Test" \
      -addext "keyUsage=critical,digitalSignature" \
      -addext "extendedKeyUsage=critical,codeSigning" \
      -keyout "$key" -out "$cert" 2>/dev/null)
  fi
fi

# The signer's certificate, as the signature must name it.
leaf_hash() {
  { openssl x509 -in "$cert" -outform DER 2>/dev/null || openssl x509 -inform DER -in "$cert" -outform DER; } |
    sha256sum | cut -d' ' -f1
}

sign() { # FILE [DESCRIPTION]
  local pass=() stamp=()
  if [ -n "${SIGN_PASS_FILE:-}" ]; then pass=(-readpass "$SIGN_PASS_FILE"); fi
  if [ -n "${SIGN_TIMESTAMP_URL:-}" ]; then
    stamp=(-ts "$SIGN_TIMESTAMP_URL")
  elif [ -n "${SIGN_CERT:-}" ]; then
    echo "windows: attention : $1 est signé sans horodatage (SIGN_TIMESTAMP_URL) ; sa signature ne vaudra plus rien à l'expiration du certificat" >&2
  fi
  rm -f "$1.signing"
  if ! osslsigncode sign -certs "$cert" -key "$key" "${pass[@]}" "${stamp[@]}" -h sha256 -n "${2:-Virelo}" \
      -in "$1" -out "$1.signing" >"$1.signing.log" 2>&1; then
    cat "$1.signing.log" >&2
    rm -f "$1.signing" "$1.signing.log"
    echo "windows: la signature de $1 a échoué" >&2
    exit 1
  fi
  mv "$1.signing" "$1"
  rm -f "$1.signing.log"
}

verify() { # FILE
  local log
  if ! log="$(osslsigncode verify -in "$1" -CAfile "$cafile" -ignore-cdp \
      -require-leaf-hash "sha256:$(leaf_hash)" 2>&1)"; then
    printf '%s\n' "$log" | grep -iE 'mismatch|fail|error|no signature|unable' >&2 || true
    echo "windows: signature invalide : $1" >&2
    exit 1
  fi
}

case "${1:-}" in
  sign) [ -f "${2:-}" ] || { echo "windows: fichier à signer introuvable : ${2:-}" >&2; exit 1; }; sign "$2" "${3:-}" ;;
  verify) [ -f "${2:-}" ] || { echo "windows: fichier à vérifier introuvable : ${2:-}" >&2; exit 1; }; verify "$2" ;;
  *) sed -n '2,7p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
