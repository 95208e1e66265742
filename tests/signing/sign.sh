#!/bin/sh
# sign.sh WORKDIR LAUNCHER...
# Signs a copy of each built launcher the way a packager does, with a throw-away
# self-signed code-signing certificate made here and now, never kept in the tree.
# Writes WORKDIR/signer.pem (the certificate, which verify.sh trusts as the CA) and
# the signed copies under their own names in WORKDIR. No timestamp: that needs a server.
set -eu
work=$1
shift

rm -rf "$work"
mkdir -p "$work"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tavrin launcher test signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/signer-key.pem" -out "$work/signer.pem" 2>"$work/openssl.log" || {
  cat "$work/openssl.log"
  exit 1
}
for launcher in "$@"; do
  signed="$work/$(basename "$launcher")"
  osslsigncode sign -certs "$work/signer.pem" -key "$work/signer-key.pem" -h sha256 -n "tavrin launcher" \
    -in "$launcher" -out "$signed"
  chmod +x "$signed"
done
