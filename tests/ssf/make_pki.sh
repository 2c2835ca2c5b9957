#!/usr/bin/env bash
# The one PKI of the SSF operation tests, made once per test run:
#   make_pki.sh <directory> <path of mavikadm>
# - the platform's fixture (make_fixture.sh: a GOST CA with CRL, signers of
#   every key type with PIN-protected containers, expired, revoked and
#   untrusted certificates) with the time-stamp authorities of make_tsa.sh;
# - address books that know the signers: the user's has ee256, ee2001 and
#   ee512, the machine's ee512;
# - store "Dup": a certificate whose key opens with another PIN than the
#   2012-256 signer's, then that signer under the same name;
# - "CN=Lost Key" in "My", whose key container is gone;
# - "CN=Expired No CRL" in "My": expired under the root that has no CRL, so
#   its chain status carries more than the missing-CRL bit;
# - address book "Lookalike": first a certificate whose common name starts
#   like "Target" and goes on after an escaped quote, then "CN=Target";
# - in no store, CAs of the root whose key usage is keyCertSign only
#   ("nocrlsignca") or who have no key usage ("nokeyusageca"), each with a
#   signer ("nocrlsignsigner", "nokeyusagesigner");
# - in no store, two certificates that the root issued with its own name
#   and a key of their own, to sign CRLs: one that is no CA ("crlsigner":
#   CA:FALSE, cRLSign only) and a CA that may not sign certificates
#   ("crlsigningca": CA:TRUE, cRLSign only);
# - the signers' public keys (pki/<name>.pub).
set -euo pipefail
dir=$1
adm=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rm -rf "$dir"
mkdir -p "$dir"
bash "$here/../platform/make_fixture.sh" "$dir" "$adm" >/dev/null
bash "$here/../platform_msg/make_tsa.sh" "$dir" >/dev/null
source "$here/../common/pki_functions.sh"
cd "$dir"
umask 077
export OPENSSL_CONF=$PWD/openssl.cnf
export MAVIK_ROOT=$PWD/root

for name in ee2001 ee512; do "$adm" add-cert user/Addressbook "pki/$name.pem" >/dev/null; done
"$adm" add-cert machine/Addressbook pki/ee512.pem >/dev/null

issue dup gost2012_256 "/C=RU/O=Velmora Test/CN=Signer 2012-256"
container dup
"$adm" add-cert user/Dup pki/dup.pem --container dup >/dev/null
"$adm" add-cert user/Dup pki/ee256.pem --container ee256 >/dev/null

issue lost gost2012_256 "/C=RU/O=Velmora Test/CN=Lost Key"
container lost --no-pin
"$adm" add-cert user/My pki/lost.pem --container lost >/dev/null
rm -r root/keys/user/lost

mkdir -p pki/nocrlca/new
touch pki/nocrlca/index.txt
echo 2000 > pki/nocrlca/serial
cat >> openssl.cnf <<'CNF'
[nocrl_ca]
dir = ./pki/nocrlca
database = ./pki/nocrlca/index.txt
new_certs_dir = ./pki/nocrlca/new
serial = ./pki/nocrlca/serial
certificate = ./pki/nocrl.pem
private_key = ./pki/nocrl.key
default_md = md_gost12_256
default_days = 365
policy = any_policy
unique_subject = no
x509_extensions = ee_ext
CNF
issue expnocrl gost2012_256 "/C=RU/CN=Expired No CRL" -name nocrl_ca -startdate 20200101000000Z \
  -enddate 20210101000000Z
container expnocrl
"$adm" add-cert user/My pki/expnocrl.pem --container expnocrl >/dev/null

issue lookalike gost2012_256 '/C=RU/O=Velmora Test/CN=Target\\"x=y'
issue target gost2012_256 "/C=RU/O=Velmora Test/CN=Target"
for name in lookalike target; do "$adm" add-cert user/Lookalike "pki/$name.pem" >/dev/null; done

printf 'basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign\n' > nocrlsign.ext
printf 'basicConstraints = critical, CA:TRUE\n' > nokeyusage.ext
issue nocrlsignca gost2012_256 "/C=RU/O=Velmora Test/CN=Test CA Without CRL Signing" -extfile nocrlsign.ext
issue nokeyusageca gost2012_256 "/C=RU/O=Velmora Test/CN=Test CA Without Key Usage" -extfile nokeyusage.ext
serial=40
for ca in nocrlsign nokeyusage; do
  key gost2012_256 "${ca}signer"
  openssl req -new -key "pki/${ca}signer.key" -subj "/C=RU/O=Velmora Test/CN=Signer Under ${ca}ca" \
    -config openssl.cnf -out "pki/${ca}signer.csr"
  openssl x509 -req -in "pki/${ca}signer.csr" -CA "pki/${ca}ca.pem" -CAkey "pki/${ca}ca.key" -set_serial $((serial++)) \
    -days 30 -extfile openssl.cnf -extensions ee_ext -out "pki/${ca}signer.pem" 2>/dev/null
done

printf 'basicConstraints = critical, CA:FALSE\nkeyUsage = critical, cRLSign\n' > crlsigner.ext
printf 'basicConstraints = critical, CA:TRUE\nkeyUsage = critical, cRLSign\n' > crlsigningca.ext
for name in crlsigner crlsigningca; do
  issue "$name" gost2012_256 "/C=RU/O=Velmora Test/CN=Test Root CA" -extfile "$name.ext"
done

for name in ee2001 ee256 ee512; do openssl x509 -in "pki/$name.pem" -pubkey -noout > "pki/$name.pub"; done
