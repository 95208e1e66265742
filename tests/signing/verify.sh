#!/bin/sh
# verify.sh WORKDIR LAUNCHER READOBJ
# Checks the signed copy of LAUNCHER that sign.sh wrote: its signature verifies against the test
# certificate; the unsigned build, a copy with one byte changed and a certificate
# that did not sign it are all refused, so the verification is known to bite; and
# taking the signature off again gives back the built file (up to the header's
# checksum), so signing changed nothing the launcher runs on.
set -eu
work=$1 launcher=$2 readobj=$3
signed="$work/$(basename "$launcher")"
scratch="$work/verify-$(basename "$launcher" .exe)"
rm -rf "$scratch"
mkdir -p "$scratch"
status=0
fail() {
  printf 'FAIL: %s\n' "$1"
  status=1
}

verify() { # CA FILE: exit status of the verification, its output in $scratch/out
  osslsigncode verify -CAfile "$1" -in "$2" >"$scratch/out" 2>&1
}

if verify "$work/signer.pem" "$signed"; then
  grep -q '^Signature verification: ok' "$scratch/out" || fail "no 'Signature verification: ok' for the signed file"
  grep -q '^Number of verified signatures: 1' "$scratch/out" || fail "not exactly one verified signature"
  grep -q 'Subject: /CN=tavrin launcher test signer' "$scratch/out" || fail "signed by someone else"
else
  cat "$scratch/out"
  fail "the signed file does not verify"
fi

verify "$work/signer.pem" "$launcher" && fail "the unsigned build verifies"

# A byte in the middle of the code, which the signature covers.
cp "$signed" "$scratch/changed.exe"
size=$(wc -c <"$signed")
offset=$((size / 4))
byte=$(od -An -tu1 -j "$offset" -N1 "$signed" | tr -d ' ')
printf '%b' "\\0$(printf '%o' $(((byte + 1) % 256)))" | dd of="$scratch/changed.exe" bs=1 seek="$offset" conv=notrunc 2>/dev/null
cmp -s "$signed" "$scratch/changed.exe" && fail "the copy was not changed"
verify "$work/signer.pem" "$scratch/changed.exe" && fail "a file changed after signing verifies"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=someone else" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$scratch/other-key.pem" -out "$scratch/other.pem" 2>/dev/null
verify "$scratch/other.pem" "$signed" && fail "the signature verifies against a certificate that did not make it"

# osslsigncode writes the header's checksum when it signs and when it removes a
# signature, where lld leaves 0; every other byte must come back as built.
osslsigncode remove-signature -in "$signed" -out "$scratch/unsigned.exe" >/dev/null
if [ "$(wc -c <"$launcher")" -ne "$(wc -c <"$scratch/unsigned.exe")" ]; then
  fail "the signed file without its signature is not the size of the built file"
else
  header=$(od -An -tu4 -j 60 -N4 "$launcher" | tr -d ' ')
  checksum=$((header + 24 + 64 + 1)) # PE signature and file header, then the checksum's offset; cmp counts from 1
  cmp -l "$launcher" "$scratch/unsigned.exe" >"$scratch/differences" || true
  if awk -v first="$checksum" '$1 < first || $1 > first + 3 { found = 1 } END { exit !found }' "$scratch/differences"; then
    head -5 "$scratch/differences"
    fail "the signed file without its signature differs from the built file beyond the header checksum"
  fi
fi

# Read from the signed file itself: the appended certificate table must not
# disturb what a loader reads.
"$readobj" --coff-imports "$launcher" | grep '^  Name:' >"$scratch/imports-built"
"$readobj" --coff-imports "$signed" | grep '^  Name:' >"$scratch/imports-signed"
[ -s "$scratch/imports-built" ] || fail "no imports read from the built file"
cmp -s "$scratch/imports-built" "$scratch/imports-signed" || fail "signing changed the imports"

[ $status -eq 0 ] && echo "signed, verified, and refused when changed, unsigned or checked against another certificate"
exit $status
