#!/usr/bin/env bash
# Demonstration of the provider through the example host, in a throw-away
# store root:
#   demo.sh <ssfhost> <libvelmora.so> <mavikadm>
# makes a GOST R 34.10-2012 CA and user key with OpenSSL, puts them into the
# platform's stores with mavikadm, signs, verifies, encrypts and decrypts a
# file with the provider, and lets OpenSSL verify and decrypt the same
# messages.
set -euo pipefail
host=$(realpath "$1")
lib=$(realpath "$2")
adm=$(realpath "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
umask 077
export MAVIK_ROOT=$work/root
cat > openssl.cnf <<'CNF'
openssl_conf = openssl_init
[openssl_init]
engines = engine_section
[engine_section]
gost = gost_section
[gost_section]
engine_id = gost
default_algorithms = ALL
[ca]
default_ca = demo_ca
[demo_ca]
database = ./index.txt
crlnumber = ./crlnumber
certificate = ./ca.pem
private_key = ./ca.key
default_md = md_gost12_256
default_crl_days = 30
[v3_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[user]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
[req]
distinguished_name = req_dn
[req_dn]
CNF
cat > user.ext <<'EXT'
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
EXT
export OPENSSL_CONF=$work/openssl.cnf
touch index.txt
echo 01 > crlnumber

step() { printf '\n== %s\n' "$*"; }
ssf() { "$host" --lib "$lib" "$@"; }

step "a GOST R 34.10-2012 CA with its CRL, and a user key and certificate (OpenSSL)"
openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out ca.key
openssl req -new -x509 -key ca.key -subj "/C=RU/O=Velmora Demo/CN=Demo CA" -days 30 -extensions v3_ca \
  -out ca.pem
openssl ca -gencrl -batch -out ca.crl 2>/dev/null
openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out user.key
openssl req -new -key user.key -subj "/C=RU/O=Velmora Demo/CN=Demo User" -out user.csr
openssl x509 -req -in user.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 30 -extfile user.ext \
  -out user.pem 2>/dev/null
openssl x509 -in user.pem -noout -subject -issuer

step "the stores of a throw-away platform root (mavikadm; the PIN comes from a file, never the command line)"
openssl rand -hex 8 > user.pin
"$adm" add-cert user/Root ca.pem
"$adm" add-crl user/CA ca.crl
"$adm" new-container user/demo --key user.key < user.pin
"$adm" add-cert user/My user.pem --container demo
"$adm" add-cert user/Addressbook user.pem

printf 'A file the demonstration signs and encrypts.\n' > document.txt

step "SsfSign: PKCS#7 signed message with the user's key"
ssf sign --in document.txt --out document.p7s --id "CN=Demo User" --pin-file user.pin

step "SsfSign: raw GOST signature in the RFC 4491 byte order, checked by openssl dgst -verify"
ssf sign --format RAW_GOST_INVERTED --in document.txt --out document.sig --id "CN=Demo User" --pin-file user.pin
openssl x509 -in user.pem -pubkey -noout > user.pub
openssl dgst -md_gost12_256 -verify user.pub -signature document.sig document.txt

step "SsfVerify of our message"
ssf verify --in document.p7s --out verified.txt
cmp document.txt verified.txt

step "OpenSSL verifies the same message"
openssl cms -verify -binary -inform DER -in document.p7s -CAfile ca.pem -out openssl-verified.txt
cmp document.txt openssl-verified.txt

step "SsfEnvelope: GOST 28147-89 enveloped message for the user of the address book"
ssf envelope --in document.txt --out document.p7m --id "CN=Demo User"

step "SsfDevelope with the user's key and PIN"
ssf develope --in document.p7m --out decrypted.txt --id "CN=Demo User" --pin-file user.pin
cmp document.txt decrypted.txt

step "OpenSSL decrypts the same message"
openssl cms -decrypt -binary -inform DER -in document.p7m -recip user.pem -inkey user.key -out openssl-decrypted.txt
cmp document.txt openssl-decrypted.txt
echo "decrypted text: $(cat openssl-decrypted.txt)"

step "SsfDigest: GOST R 34.11-2012 hash, and OpenSSL's for comparison"
ssf digest --format RAW_GOST --hash GOST2012 --in document.txt --out document.hash
od -An -tx1 document.hash | tr -d ' \n'
echo
openssl dgst -md_gost12_256 -r document.txt | cut -d' ' -f1

step "done: every message made by the provider was read by OpenSSL"
