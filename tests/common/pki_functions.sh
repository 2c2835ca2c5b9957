# Shell functions of the test PKI scripts, sourced by them. They work in the
# fixture directory (pki/, pins/, openssl.cnf) and expect $adm to be the
# path of mavikadm.

key() { openssl genpkey -algorithm "$1" -pkeyopt paramset:A -out "pki/$2.key" 2>/dev/null; }
selfsigned() {  # name subject
  openssl req -new -x509 -key "pki/$1.key" -subj "$2" -days 3650 -extensions v3_ca -config openssl.cnf \
    -out "pki/$1.pem"
}
issue() {  # name algorithm subject [extra openssl-ca options]
  local name=$1 alg=$2 subject=$3
  shift 3
  key "$alg" "$name"
  openssl req -new -key "pki/$name.key" -subj "$subject" -config openssl.cnf -out "pki/$name.csr"
  openssl ca -batch -notext -config openssl.cnf -in "pki/$name.csr" -out "pki/$name.pem" "$@" 2>/dev/null
}
container() {  # name [--no-pin]
  if [ "${2:-}" = --no-pin ]; then
    "$adm" new-container "user/$1" --key "pki/$1.key" --no-pin >/dev/null
  else
    openssl rand -hex 12 > "pins/$1"
    "$adm" new-container "user/$1" --key "pki/$1.key" < "pins/$1" >/dev/null
  fi
}
