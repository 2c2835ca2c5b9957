#!/usr/bin/env bash
# Builds a throw-away GOST PKI and a platform root for the platform tests:
#   make_fixture.sh <empty directory> <path of mavikadm>
# Keys, certificates, CRLs and the random per-run PINs live only there.
set -euo pipefail
out=$1
adm=$2
source "$(dirname "${BASH_SOURCE[0]}")/../common/pki_functions.sh"
cd "$out"
umask 077
mkdir -p pki/ca/new pki/other pins root
# The root holds the machine's stores, which every account may enter.
chmod 0755 root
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
default_ca = test_ca
[test_ca]
dir = ./pki/ca
database = ./pki/ca/index.txt
new_certs_dir = ./pki/ca/new
serial = ./pki/ca/serial
crlnumber = ./pki/ca/crlnumber
certificate = ./pki/ca.pem
private_key = ./pki/ca.key
default_md = md_gost12_256
default_days = 365
default_crl_days = 30
policy = any_policy
unique_subject = no
x509_extensions = ee_ext
[any_policy]
countryName = optional
organizationName = optional
commonName = supplied
[ee_ext]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
[v3_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[req]
distinguished_name = req_dn
[req_dn]
CNF
export OPENSSL_CONF=$PWD/openssl.cnf
export MAVIK_ROOT=$PWD/root
touch pki/ca/index.txt
echo 1000 > pki/ca/serial
echo 01 > pki/ca/crlnumber

# Root CA with its CRL, a second root without any CRL, and a CA nobody trusts.
key gost2012_256 ca
selfsigned ca "/C=RU/O=Velmora Test/CN=Test Root CA"
key gost2012_256 nocrl
selfsigned nocrl "/C=RU/O=Velmora Test/CN=Root Without CRL"
key gost2012_256 other
selfsigned other "/C=RU/O=Elsewhere/CN=Untrusted CA"

issue ee2001 gost2001 "/C=RU/O=Velmora Test/CN=Signer 2001"
issue ee256 gost2012_256 "/C=RU/O=Velmora Test/CN=Signer 2012-256"
issue ee512 gost2012_512 "/C=RU/O=Velmora Test/CN=Signer 2012-512"
issue expired gost2012_256 "/C=RU/O=Velmora Test/CN=Expired" -startdate 20200101000000Z -enddate 20210101000000Z
issue revoked gost2012_256 "/C=RU/O=Velmora Test/CN=Revoked"
issue nopin gost2012_256 "/C=RU/O=Velmora Test/CN=Without PIN"
openssl ca -config openssl.cnf -revoke pki/revoked.pem 2>/dev/null
openssl ca -config openssl.cnf -gencrl -out pki/ca.crl 2>/dev/null

key gost2012_256 orphan
openssl req -new -key pki/orphan.key -subj "/C=RU/CN=Orphan" -config openssl.cnf -out pki/orphan.csr
openssl x509 -req -in pki/orphan.csr -CA pki/other.pem -CAkey pki/other.key -set_serial 7 -days 30 \
  -out pki/orphan.pem 2>/dev/null
key gost2012_256 unchecked
openssl req -new -key pki/unchecked.key -subj "/C=RU/CN=No CRL" -config openssl.cnf -out pki/unchecked.csr
openssl x509 -req -in pki/unchecked.csr -CA pki/nocrl.pem -CAkey pki/nocrl.key -set_serial 9 -days 30 \
  -out pki/unchecked.pem 2>/dev/null

"$adm" add-cert user/Root pki/ca.pem >/dev/null
"$adm" add-cert machine/Root pki/nocrl.pem >/dev/null
"$adm" add-crl user/CA pki/ca.crl >/dev/null
"$adm" add-cert user/CA pki/other.pem >/dev/null
for name in ee2001 ee256 ee512 expired revoked orphan unchecked; do container "$name"; done
container nopin --no-pin
for name in ee2001 ee256 ee512 expired revoked orphan unchecked nopin; do
  "$adm" add-cert user/My "pki/$name.pem" --container "$name" >/dev/null
done
"$adm" add-cert user/Addressbook pki/ee256.pem >/dev/null
for name in ca ee2001 ee256 ee512; do openssl x509 -in "pki/$name.pem" -outform DER -out "pki/$name.der"; done
