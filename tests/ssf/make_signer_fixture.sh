#!/usr/bin/env bash
# The PKI of the platform tests plus the certificates signer selection needs:
#   make_signer_fixture.sh <empty directory> <mavikadm>
# - the platform tests' PKI (make_fixture.sh) with the time-stamp authority
#   certificates of the message tests (make_tsa.sh);
# - store "Dup": a certificate whose key opens with another PIN than the
#   2012-256 signer's, then that signer under the same name;
# - "CN=Lost Key" in "My", whose key container is gone;
# - "CN=Expired No CRL" in "My": expired under the root that has no CRL, so
#   its chain status carries more than the missing-CRL bit.
set -euo pipefail
out=$1
adm=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../common/pki_functions.sh"
bash "$here/../platform/make_fixture.sh" "$out" "$adm" >/dev/null
bash "$here/../platform_msg/make_tsa.sh" "$out" >/dev/null
cd "$out"
umask 077
export OPENSSL_CONF=$PWD/openssl.cnf
export MAVIK_ROOT=$PWD/root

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

for name in ee2001 ee256 ee512; do openssl x509 -in "pki/$name.pem" -pubkey -noout > "pki/$name.pub"; done
