#!/usr/bin/env bash
# Issues a virtual card (port 40) and a SoftHSM2 token in a temporary folder
# and runs the side-by-side RSA-1024 benchmark on them.
#
# usage: pkcs11/tests/run_softhsm_bench.sh [BUILD-DIR]   (a native build; default build/test-native)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../../build/test-native}" && pwd)"
readonly pin=246810 so_pin=13572468  # throwaway PINs for throwaway tokens
readonly softhsm=/usr/lib/softhsm/libsofthsm2.so
[ -e "$softhsm" ] || { echo "run_softhsm_bench.sh: $softhsm not found (Debian package softhsm2)" >&2; exit 1; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velkor-p11-softhsm-bench.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/cards" "$scratch/tokens"
bash "$here/make_card.sh" "$build/toolbin" "$scratch/cards" "$scratch/work" "$pin"
printf 'slot 40\n' >"$scratch/pkcs11.conf"
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' \
  "$scratch" >"$scratch/softhsm2.conf"
export SOFTHSM2_CONF="$scratch/softhsm2.conf"
softhsm2-util --init-token --free --label "velkor bench" --pin "$pin" --so-pin "$so_pin" >/dev/null
VELKOR_SIM_DIR="$scratch/cards" VELKOR4_PKCS11_CONFIG="$scratch/pkcs11.conf" \
  ${P11_BENCH_RUNNER:-} "$build/pkcs11/velkor4_pkcs11_softhsm_bench" "$build/pkcs11bin/velkor4-pkcs11.so" "$pin" \
  "$softhsm" "$pin"
