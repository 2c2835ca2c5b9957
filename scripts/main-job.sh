#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the example host
# against the freshly built provider.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

HOST=build/bin/ssfhost
LIB=build/lib/libvelmora.so
echo "== provider version"
"$HOST" --lib "$LIB" version
echo "== properties"
"$HOST" --lib "$LIB" properties
echo "== the provider's trace (level 8 to standard error)"
ORTANE_TRACE=8 "$HOST" --lib "$LIB" properties >/dev/null

echo "== signing a file with a GOST key made on the spot, checked by OpenSSL"
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
(
  cd "$demo"
  umask 077
  printf 'openssl_conf = init\n[init]\nengines = engines\n[engines]\ngost = gost\n[gost]\nengine_id = gost\ndefault_algorithms = ALL\n' > openssl.cnf
  export OPENSSL_CONF=$demo/openssl.cnf MAVIK_ROOT=$demo/root
  openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out ca.key
  openssl req -new -x509 -key ca.key -subj "/C=RU/O=Demo/CN=Demo CA" -days 30 -out ca.pem \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out signer.key
  openssl req -new -key signer.key -subj "/C=RU/O=Demo/CN=Demo Signer" -out signer.csr
  openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 1 -days 30 -out signer.pem 2>/dev/null
  openssl rand -hex 12 > pin
  "$OLDPWD/build/bin/mavikadm" add-cert user/Root ca.pem
  "$OLDPWD/build/bin/mavikadm" new-container user/demo --key signer.key < pin
  "$OLDPWD/build/bin/mavikadm" add-cert user/My signer.pem --container demo
  rm signer.key ca.key
  echo "Pay 100 roubles to the bearer." > document.txt
  # The demo CA publishes no CRL, so the candidate's chain is checked without revocation.
  export QX_SSF_VERIFYCERTFLAGS_ONSELECT=0
  "$OLDPWD/$HOST" --lib "$OLDPWD/$LIB" sign PKCS7 "CN=Demo Signer" My pin document.txt document.p7s
  openssl cms -verify -binary -inform DER -in document.p7s -CAfile ca.pem -out verified.txt
  cmp document.txt verified.txt && echo "OpenSSL recovered the signed document unchanged"
  "$OLDPWD/$HOST" --lib "$OLDPWD/$LIB" sign RAW_GOST_INVERTED "CN=Demo Signer" My pin document.txt document.sig
  openssl x509 -in signer.pem -pubkey -noout > signer.pub
  openssl dgst -md_gost12_256 -verify signer.pub -signature document.sig document.txt
)
