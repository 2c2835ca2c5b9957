#!/usr/bin/env bash
# A CRL of a fixture CA (DER), made on a copy of the fixture's CA database so
# that the fixture itself is left as it is:
#   make_crl.sh <fixture directory> <output file> <issuer> [revoked certificate]...
# The issuer is "ca" (the fixture CA) or the name of another fixture
# certificate whose key is in pki/; the revoked certificates are fixture
# names too.
set -euo pipefail
fixture=$1
out=$2
issuer=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$fixture/pki" "$fixture/openssl.cnf" "$work/"
cd "$work"
export OPENSSL_CONF=$PWD/openssl.cnf
signer=(-keyfile "pki/$issuer.key" -cert "pki/$issuer.pem")
for name in "$@"; do openssl ca -config openssl.cnf "${signer[@]}" -revoke "pki/$name.pem" 2>/dev/null; done
openssl ca -config openssl.cnf "${signer[@]}" -gencrl -out crl.pem 2>/dev/null
openssl crl -in crl.pem -outform DER -out "$out"
