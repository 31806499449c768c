#!/usr/bin/env bash
# Makes the certificates and signed programs that the software update tests verify:
#   root.crt/.der/.key      "Vorlent Test Root": the prefix's Root store of the current user trusts it
#   server.crt/.key         "localhost", for the local HTTPS test server
#   <name>.exe              the stand-in program, signed or changed:
#     maker-signed          by "<publisher>" (the maker's publisher), from the test root
#     other-signed          by "Other Publisher Ltd", from the test root
#     maker-name-other-org-signed  by "<publisher>" of the organisation "Impostor Ltd", from the test root
#     maker-name-only-signed       by "<publisher>" with no organisation, from the test root
#     untrusted-signed      by "<publisher>", from a root nobody trusts (chain not included)
#     untrusted-chain-signed  the same with that root included in the signature (-ac)
#     unsigned              the stand-in as it is
#     tampered              maker-signed with one byte changed after signing
# Usage: make-test-files.sh <output folder> <stand-in exe> <publisher>
set -euo pipefail
out="$1"
standin="$2"
publisher="$3"
mkdir -p "$out"
cd "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat > "$work/ca.ext" <<'EXT'
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
EXT
cat > "$work/server.ext" <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost
EXT
cat > "$work/code.ext" <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
EXT

make_root() {  # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=$2" \
    -keyout "$1.key" -out "$1.crt" -extensions v3_ca -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
issue() {  # name subject issuer extfile
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "$2" -keyout "$1.key" -out "$work/$1.csr" 2>/dev/null
  openssl x509 -req -sha256 -days 3650 -in "$work/$1.csr" -CA "$3.crt" -CAkey "$3.key" -CAcreateserial \
    -CAserial "$work/$3.srl" -extfile "$4" -out "$1.crt" 2>/dev/null
}
sign() {  # cert output [extra args]
  local cert="$1" output="$2"
  shift 2
  rm -f "$output"
  osslsigncode sign -certs "$cert.crt" -key "$cert.key" -h sha256 "$@" -in "$standin" -out "$output" >/dev/null
}

make_root root "Vorlent Test Root"
make_root untrusted-root "Untrusted Test Root"
openssl x509 -in root.crt -outform DER -out root.der
openssl x509 -in root.crt -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' > root.thumb
issue server "/CN=localhost" root "$work/server.ext"
issue maker "/CN=$publisher/O=$publisher" root "$work/code.ext"
issue other "/CN=Other Publisher Ltd/O=Other Publisher Ltd" root "$work/code.ext"
issue maker-name-other-org "/CN=$publisher/O=Impostor Ltd" root "$work/code.ext"
issue maker-name-only "/CN=$publisher" root "$work/code.ext"
issue untrusted-maker "/CN=$publisher/O=$publisher" untrusted-root "$work/code.ext"

sign maker maker-signed.exe
sign other other-signed.exe
sign maker-name-other-org maker-name-other-org-signed.exe
sign maker-name-only maker-name-only-signed.exe
sign untrusted-maker untrusted-signed.exe
sign untrusted-maker untrusted-chain-signed.exe -ac untrusted-root.crt
cp "$standin" unsigned.exe
cp maker-signed.exe tampered.exe
# One byte of the program's code, well inside the signed range.
printf '\x90' | dd of=tampered.exe bs=1 seek=1100 count=1 conv=notrunc status=none
touch stamp
