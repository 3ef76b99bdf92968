#!/usr/bin/env bash
# Issues two virtual cards (ports 40 and 41) in a temporary folder and runs
# the two-slot benchmark on them.
#
# usage: pkcs11/tests/run_bench.sh [BUILD-DIR]   (a native build; default build/test-native)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../../build/test-native}" && pwd)"
readonly pin=246810  # a throwaway PIN for throwaway cards

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velkor-p11-bench.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/cards" "$scratch/cards-b"
bash "$here/make_card.sh" "$build/toolbin" "$scratch/cards" "$scratch/work" "$pin"
P11_CARD_NAME=PKCS-11-CARD-002 \
  bash "$here/make_card.sh" "$build/toolbin" "$scratch/cards-b" "$scratch/work-b" "$pin"
cp "$scratch/cards-b/softcert-card0.vcard" "$scratch/cards/softcert-card1.vcard"
printf 'slot 40\nslot 41\n' >"$scratch/pkcs11.conf"
VELKOR_SIM_DIR="$scratch/cards" VELKOR4_PKCS11_CONFIG="$scratch/pkcs11.conf" \
  "$build/pkcs11/velkor4_pkcs11_slots_bench" "$build/pkcs11bin/velkor4-pkcs11.so" "$pin"
