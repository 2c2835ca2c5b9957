#!/usr/bin/env bash
# The test PKI of the SSF message tests, made once per test run:
#   make_pki.sh <directory> <path of mavikadm>
# The platform's fixture (CA with CRL, signers of every key type with
# PIN-protected containers, expired, revoked and untrusted certificates), its
# time-stamp authority certificates, and address books that know the signers.
set -euo pipefail
dir=$1
adm=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$dir"
mkdir -p "$dir"
bash "$here/../platform/make_fixture.sh" "$dir" "$adm"
bash "$here/../platform_msg/make_tsa.sh" "$dir"
export MAVIK_ROOT=$dir/root
for name in ee2001 ee512; do "$adm" add-cert user/Addressbook "$dir/pki/$name.pem" >/dev/null; done
"$adm" add-cert machine/Addressbook "$dir/pki/ee512.pem" >/dev/null

# Address book "Lookalike": first a certificate whose common name starts
# like "Target" and goes on after an escaped quote, then "CN=Target" itself.
source "$here/../common/pki_functions.sh"
cd "$dir"
export OPENSSL_CONF=$dir/openssl.cnf
issue lookalike gost2012_256 '/C=RU/O=Velmora Test/CN=Target\\"x=y'
issue target gost2012_256 "/C=RU/O=Velmora Test/CN=Target"
for name in lookalike target; do "$adm" add-cert user/Lookalike "pki/$name.pem" >/dev/null; done
