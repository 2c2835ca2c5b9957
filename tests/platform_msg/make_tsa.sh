#!/usr/bin/env bash
# Adds to the platform test PKI (made by make_fixture.sh in the same
# directory) what the message tests need beyond it:
#   make_tsa.sh <fixture directory>
# time-stamp authority certificates of the test CA (GOST 2012-256 and 2001,
# and one that the revocation cases revoke), one of the root without CRL,
# one of the untrusted CA, and a signer that no store knows.
set -euo pipefail
cd "$1"
umask 077
export OPENSSL_CONF=$PWD/openssl.cnf
cat > tsa.ext <<'EXT'
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = critical, timeStamping
EXT

tsa() {  # name algorithm issuer serial
  openssl genpkey -algorithm "$2" -pkeyopt paramset:A -out "pki/$1.key" 2>/dev/null
  openssl req -new -key "pki/$1.key" -subj "/C=RU/O=Velmora Test/CN=TSA $1" -config openssl.cnf \
    -out "pki/$1.csr"
  openssl x509 -req -in "pki/$1.csr" -CA "pki/$3.pem" -CAkey "pki/$3.key" -set_serial "$4" -days 30 \
    -extfile tsa.ext -out "pki/$1.pem" 2>/dev/null
}
tsa tsa gost2012_256 ca 21
tsa tsa2001 gost2001 ca 22
tsa tsaother gost2012_256 other 23
tsa tsarevoked gost2012_256 ca 24
tsa tsanocrl gost2012_256 nocrl 25

openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out pki/stranger.key 2>/dev/null
openssl req -new -x509 -key pki/stranger.key -subj "/C=RU/CN=Stranger" -days 30 -config openssl.cnf \
  -out pki/stranger.pem
