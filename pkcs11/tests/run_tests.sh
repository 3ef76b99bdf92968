#!/usr/bin/env bash
# Issues a virtual card in a temporary folder, then runs the module's tests
# on it: natively the GoogleTest suite (each test copies the card image into
# a folder of its own), on Win32 the client under Wine, whose signature
# OpenSSL checks with the key of the certificate.
#
# usage: run_tests.sh native|win32 TOOLBIN PKCS11BIN PROGRAM [ARGUMENTS...]
set -euo pipefail
kind="$1" toolbin="$2" bundle="$3" program="$4"
shift 4
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly pin=135790  # a throwaway PIN for a throwaway card

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velkor-p11-test.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/cards"

if [ "$kind" = native ]; then
  bash "$here/make_card.sh" "$toolbin" "$scratch/cards" "$scratch/work" "$pin"
  # A second card with another ID and key, for two slots and a swapped card.
  mkdir -p "$scratch/cards-b"
  P11_CARD_NAME=PKCS-11-CARD-002 \
    bash "$here/make_card.sh" "$toolbin" "$scratch/cards-b" "$scratch/work-b" "$pin"
  # A third card with the first one's ID but its own key and certificate:
  # another card to the module, though its ID is the same.
  mkdir -p "$scratch/cards-c"
  bash "$here/make_card.sh" "$toolbin" "$scratch/cards-c" "$scratch/work-c" "$pin"
  # As in make_card.sh: the sanitizers' dlopen ignores the library's RUNPATH.
  LD_LIBRARY_PATH="$bundle${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    P11_TEST_BUNDLE="$bundle" P11_TEST_CARD="$scratch/cards/softcert-card0.vcard" \
    P11_TEST_CERT="$scratch/work/card-cert.der" P11_TEST_PIN="$pin" \
    P11_TEST_CARD_B="$scratch/cards-b/softcert-card0.vcard" \
    P11_TEST_CERT_B="$scratch/work-b/card-cert.der" \
    P11_TEST_CARD_SAME_ID="$scratch/cards-c/softcert-card0.vcard" \
    P11_TEST_CERT_SAME_ID="$scratch/work-c/card-cert.der" P11_TEST_TOOLBIN="$toolbin" \
    "$program" "$@"
  exit 0
fi

cards_w="$(winepath -w "$scratch/cards")"
bash "$here/make_card.sh" "$toolbin" "$cards_w" "$scratch/work" "$pin" wine
printf 'slot 40\n' >"$scratch/pkcs11.conf"
printf 'order 0001: 3 boxes of paper' >"$scratch/data.txt"
VELKOR_SIM_DIR="$cards_w" VELKOR4_PKCS11_CONFIG="$(winepath -w "$scratch/pkcs11.conf")" \
  wine "$program" "$(winepath -w "$bundle/velkor4-pkcs11.dll")" "$pin" \
  "$(winepath -w "$scratch/data.txt")" "$(winepath -w "$scratch/data.sig")" | tr -d '\r'
openssl x509 -inform DER -in "$scratch/work/card-cert.der" -pubkey -noout >"$scratch/card-key.pem"
openssl dgst -sha256 -verify "$scratch/card-key.pem" -signature "$scratch/data.sig" \
  "$scratch/data.txt"
