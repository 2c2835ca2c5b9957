#!/usr/bin/env bash
# Adds to the platform test PKI (made by make_fixture.sh in the same
# directory) what the message tests need beyond it:
#   make_tsa.sh <fixture directory>
# time-stamp authority certificates of the test CA (GOST 2012-256 and 2001,
# and one that the revocation cases revoke), one of the root without CRL,
# one of the untrusted CA, an intermediate CA of the test CA (in no store)
# with an authority and a signer of its own, an earlier certificate of that
# CA (its name and key, 2020 to 2021) and two forged ones of them (expired,
# one under a look-alike of the root's name with another key, one signed
# with the key of that CA's signer), certificates valid now that look like
# that CA (one of its name and key identifier with a key of its own, and
# 16 more under other serial numbers without an authority key identifier,
# which DER puts before that CA's, one of its name and key, all signed by a
# stranger, and a copy of it whose signature value lost an
# octet to another), and a signer that no store knows.
set -euo pipefail
cd "$1"
umask 077
export OPENSSL_CONF=$PWD/openssl.cnf
cat > tsa.ext <<'EXT'
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = critical, timeStamping
EXT

certify() {  # name algorithm issuer serial subject extension-options...
  local name=$1 alg=$2 issuer=$3 serial=$4 subject=$5
  shift 5
  openssl genpkey -algorithm "$alg" -pkeyopt paramset:A -out "pki/$name.key" 2>/dev/null
  openssl req -new -key "pki/$name.key" -subj "$subject" -config openssl.cnf -out "pki/$name.csr"
  openssl x509 -req -in "pki/$name.csr" -CA "pki/$issuer.pem" -CAkey "pki/$issuer.key" -set_serial "$serial" \
    -days 30 "$@" -out "pki/$name.pem" 2>/dev/null
}
tsa() { certify "$1" "$2" "$3" "$4" "/C=RU/O=Velmora Test/CN=TSA $1" -extfile tsa.ext; }
tsa tsa gost2012_256 ca 21
tsa tsa2001 gost2001 ca 22
tsa tsaother gost2012_256 other 23
tsa tsarevoked gost2012_256 ca 24
tsa tsanocrl gost2012_256 nocrl 25
certify subca gost2012_256 ca 26 "/C=RU/O=Velmora Test/CN=Test Sub CA" -extfile openssl.cnf -extensions v3_ca
tsa tsasub gost2012_256 subca 27
certify subsigner gost2012_256 subca 29 "/C=RU/O=Velmora Test/CN=Sub Signer" -extfile openssl.cnf -extensions ee_ext

openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out pki/stranger.key 2>/dev/null
openssl req -new -x509 -key pki/stranger.key -subj "/C=RU/CN=Stranger" -days 30 -config openssl.cnf \
  -out pki/stranger.pem
openssl req -new -x509 -key pki/stranger.key -subj "/C=RU/O=Velmora Test/CN=Test Root CA" -days 30 \
  -config openssl.cnf -out pki/fakeroot.pem
openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out pki/sublookalike.key 2>/dev/null
openssl req -new -key pki/sublookalike.key -subj "/C=RU/O=Velmora Test/CN=Test Sub CA" -config openssl.cnf \
  -out pki/sublookalike.csr
subCaKeyId=$(openssl x509 -in pki/subca.pem -noout -ext subjectKeyIdentifier | sed -n 2p | tr -d ' ')
printf 'basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\nsubjectKeyIdentifier = %s\n' \
  "$subCaKeyId" > lookalike.ext
openssl x509 -req -in pki/sublookalike.csr -CA pki/stranger.pem -CAkey pki/stranger.key -set_serial 31 -days 30 \
  -extfile lookalike.ext -out pki/sublookalike.pem 2>/dev/null
{ cat lookalike.ext; echo "authorityKeyIdentifier = none"; } > lookalike16.ext
for n in $(seq 1 16); do
  openssl x509 -req -in pki/sublookalike.csr -CA pki/stranger.pem -CAkey pki/stranger.key -set_serial $((40 + n)) \
    -days 30 -extfile lookalike16.ext -out "pki/sublookalike$n.pem" 2>/dev/null
done
openssl x509 -req -in pki/subca.csr -CA pki/fakeroot.pem -CAkey pki/stranger.key -set_serial 32 -days 30 \
  -extfile lookalike.ext -out pki/substranger.pem 2>/dev/null
openssl x509 -in pki/subca.pem -outform DER -out subca.der
last=$(tail -c 1 subca.der | od -An -tu1 | tr -d ' ')
{ head -c $(($(wc -c < subca.der) - 1)) subca.der; printf "\\$(printf %o $(((last + 1) % 256)))"; } > subdamaged.der
openssl x509 -inform DER -in subdamaged.der -out pki/subdamaged.pem
earlier() {  # name issuer-certificate issuer-key: the sub-CA's name and key, valid in 2020 only
  openssl ca -batch -notext -config openssl.cnf -cert "pki/$2.pem" -keyfile "pki/$3.key" -in pki/subca.csr \
    -extensions v3_ca -startdate 20200101000000Z -enddate 20210101000000Z -out "pki/$1.pem" 2>/dev/null
}
earlier subold ca ca
earlier subforged fakeroot stranger
earlier subselfsigned subsigner subsigner
