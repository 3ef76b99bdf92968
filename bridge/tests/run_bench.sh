#!/usr/bin/env bash
# Makes a SoftHSM token in a temporary folder, issues the card on it through
# the bridge (port 50), gives it a key and a certificate, and runs the
# benchmark of the whole stack against the token alone.
#
# usage: bridge/tests/run_bench.sh [BUILD-DIR [ROUNDS]]   (a native build; default build/test-native)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../../build/test-native}" && pwd)"
rounds="${2:-5}"
softhsm=/usr/lib/softhsm/libsofthsm2.so
readonly pin=246810 so_pin=135790 label="velkor bridge bench"  # throwaway values

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velkor-bridge-bench.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir tokens bundle host locks
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' \
  "$scratch" >softhsm2.conf
export SOFTHSM2_CONF="$scratch/softhsm2.conf" VELKOR4_BRIDGE_DIR="$scratch/host"
export VELKOR4_BRIDGE_LOCK_DIR="$scratch/locks" VELKOR_SIM_DIR="$scratch/host" HOME="$scratch"
softhsm2-util --init-token --free --label "$label" --pin "$pin" --so-pin "$so_pin" >/dev/null
cp "$build/toolbin/velkor" "$build/toolbin/libvelkor4.so.1" "$build/pkcs11bin/velkor4-pkcs11.so" \
  bundle/
cp "$build/bridge/velkor4-bridge.dll" bundle/ext05.dll
printf 'device 0 module %s token %s\n' "$softhsm" "$label" >bundle/velkor4-bridge.conf
printf '%s\n' "$pin" | bundle/velkor issue --port 50 --pin-stdin --codes-out codes.txt >/dev/null
printf '%s\n' "$pin" | bundle/velkor keygen --port 50 --with-pin --pin-stdin --key 0 \
  --pem card-key.pem >/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj "/CN=bench CA" -days 1 \
  -out ca.pem 2>/dev/null
openssl req -new -key ca.key -subj "/CN=bench card" -out card.csr 2>/dev/null
openssl x509 -req -in card.csr -CA ca.pem -CAkey ca.key -force_pubkey card-key.pem -days 1 \
  -outform DER -out card-cert.der 2>/dev/null
bundle/velkor cert-write --port 50 --file 4 --in card-cert.der >/dev/null
printf 'slot 50\n' >pkcs11.conf
VELKOR4_PKCS11_CONFIG="$scratch/pkcs11.conf" LD_LIBRARY_PATH="$scratch/bundle" \
  "$build/bridge/velkor4_bridge_bench" "$softhsm" "$scratch/bundle/velkor4-pkcs11.so" "$label" \
  "$pin" "$rounds"
