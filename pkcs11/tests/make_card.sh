#!/usr/bin/env bash
# Issues a virtual card for the module's tests: ID, PIN and key 0 on port 40,
# and an X.509 certificate for that key in certificate file 4: the card's
# request (velkor csr), certified by a throwaway OpenSSL CA. The card image lands in the folder CARDS.
#
# usage: make_card.sh TOOLBIN CARDS WORK PIN [RUNNER...]
#   TOOLBIN  folder of the velkor tool, the library and the virtual card
#   CARDS    card folder (VELKOR_SIM_DIR; the runner's form of it under Wine)
#   WORK     folder for the certificate files (card-cert.der, card-cert.pem)
# P11_CARD_NAME, when set, is the card's ID instead (16 characters), for a
# second card.
set -euo pipefail
toolbin="$1" cards="$2" work="$3" pin="$4"
shift 4
runner=("$@")
tool="$toolbin/velkor"
[ -e "$tool.exe" ] && tool="$tool.exe"
readonly card_name="${P11_CARD_NAME:-PKCS-11-CARD-001}"
[ ${#card_name} -eq 16 ] || { echo "make_card.sh: the card ID must be 16 characters" >&2; exit 2; }
card_id="$(printf '%s' "$card_name" | od -An -tx1 | tr -d ' \n')"

export VELKOR_SIM_DIR="$cards"
# The library finds the virtual card beside itself through its RUNPATH,
# which the sanitizers' dlopen does not honour: name the folder as well.
[ ${#runner[@]} -eq 0 ] && export LD_LIBRARY_PATH="$toolbin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
mkdir -p "$work"
velkor() { "${runner[@]}" "$tool" "$@"; }
printf '%s\n' "$pin" | velkor issue --pin-stdin --id "$card_id" --log-count 20 >/dev/null
velkor keygen --key 0 --pem "$work/card-key.pem" >/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -subj "/CN=VELKOR4 test CA" \
  -days 2 -out "$work/ca.pem" 2>/dev/null
# The card's own request, signed by the card; the CA checks it and
# certifies the key in it.
printf '%s\n' "$pin" | velkor csr --with-pin --pin-stdin --key 0 --pubkey "$work/card-key.pem" \
  --subject "/O=VELKOR4 tests/CN=$card_name" --out "$work/card.csr" >/dev/null
openssl req -in "$work/card.csr" -verify -noout 2>/dev/null
openssl x509 -req -in "$work/card.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -days 2 -set_serial 0x00c0ffee11 -outform DER -out "$work/card-cert.der" 2>/dev/null
openssl x509 -inform DER -in "$work/card-cert.der" -out "$work/card-cert.pem"
velkor cert-write --file 4 --in "$work/card-cert.der" >/dev/null
