#!/usr/bin/env bash
# The token bridge on a TPM 2.0, natively: a software TPM (swtpm) on a free
# loopback port, its resource manager (tpm2-abrmd) on a D-Bus session bus of
# the test's own, and a token of tpm2-pkcs11 made with tpm2_ptool. The bridge
# installed as ext05.dll serves port 51 (device 1) from that token: issuing
# with the token's PIN, key 0 made in the TPM, a certificate, signed and
# logged records and the log backup checked by OpenSSL, the PKCS#11 module
# stacked on port 51 signing through VELKOR4, the bridge and the TPM, and
# the virtual card's table of entry-point cases run against the bridge on
# a second TPM token.
# Every process the test starts is stopped by its PID; every file lives in
# a temporary folder.
#
# usage: bridge/tests/bridge-tpm-test.sh [BUILD-DIR [--sanitized]]
#   (a native build; default build/test-native). --sanitized: a sanitizer
#   build, whose runtime cannot be loaded late into programs built without
#   it: the step hosted by pkcs11-tool is left out.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build/test-native}" && pwd)"
sanitized=0
[ "${2:-}" = --sanitized ] && sanitized=1
bridge="$build/bridge/velkor4-bridge.dll"
tpm_module="$(dpkg -L libtpm2-pkcs11-1 2>/dev/null | grep '/pkcs11/libtpm2_pkcs11\.so$' | head -n 1)"
for need in "$bridge" "$build/toolbin/velkor" "$build/pkcs11bin/velkor4-pkcs11.so" "$tpm_module"; do
  [ -f "$need" ] || { echo "bridge-tpm-test: ${need:-libtpm2_pkcs11.so} is missing" >&2; exit 1; }
done
for tool in swtpm dbus-daemon tpm2-abrmd tpm2_ptool tpm2_getrandom pkcs11-tool; do
  command -v "$tool" >/dev/null || { echo "bridge-tpm-test: $tool is missing" >&2; exit 1; }
done
readonly pin=246810 so_pin=135790  # throwaway values for a throwaway TPM
readonly label="velkor tpm test"
readonly card_id=54504d2d434152442d30303031000000  # "TPM-CARD-0001"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velkor-bridge-tpm.XXXXXX")"
started=()  # PIDs of the processes started here, stopped in reverse order
stop_all() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    kill "${started[i]}" 2>/dev/null || true
    wait "${started[i]}" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap stop_all EXIT
cd "$scratch"

test_name=bridge-tpm-test
# shellcheck source=scripts/test-steps.sh
source "$root/scripts/test-steps.sh"
running() { kill -0 "$1" 2>/dev/null; }
# shellcheck source=scripts/record-signatures.sh
source "$root/scripts/record-signatures.sh"

step "a software TPM, its resource manager on a private session bus, a tpm2-pkcs11 token"
# Two free loopback ports side by side: the TPM's commands and its control.
port="$(python3 - <<'EOF'
import socket
for _ in range(100):
    first = socket.socket()
    first.bind(("127.0.0.1", 0))
    number = first.getsockname()[1]
    second = socket.socket()
    try:
        second.bind(("127.0.0.1", number + 1))
    except OSError:
        continue
    finally:
        first.close()
        second.close()
    print(number)
    break
EOF
)"
[ -n "$port" ] || fail "no two free loopback ports"
mkdir -p tpm-state store tokens bundle host sim-cards work
swtpm socket --tpm2 --tpmstate dir="$scratch/tpm-state" \
  --server type=tcp,port="$port",bindaddr=127.0.0.1 \
  --ctrl type=tcp,port="$((port + 1))",bindaddr=127.0.0.1 \
  --flags not-need-init,startup-clear >swtpm.log 2>&1 &
started+=($!)
swtpm_pid=$!
dbus-daemon --session --nofork --address="unix:path=$scratch/bus" --print-address=3 \
  3>bus-address.txt >dbus.log 2>&1 &
started+=($!)
dbus_pid=$!
for _ in $(seq 1 100); do
  [ -s bus-address.txt ] && break
  running "$dbus_pid" || { cat dbus.log >&2; fail "dbus-daemon stopped"; }
  sleep 0.05
done
[ -s bus-address.txt ] || fail "dbus-daemon gave no address"
export DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS="$(head -n 1 bus-address.txt)"
abrmd_options=(--session "--tcti=swtpm:host=127.0.0.1,port=$port")
[ "$(id -u)" -eq 0 ] && abrmd_options+=(--allow-root)
tpm2-abrmd "${abrmd_options[@]}" >abrmd.log 2>&1 &
started+=($!)
abrmd_pid=$!
export TPM2TOOLS_TCTI="tabrmd:bus_type=session" TPM2_PKCS11_TCTI="tabrmd:bus_type=session"
export TPM2_PKCS11_STORE="$scratch/store"
# The token module writes a line of its own (ERROR: CKA_PRIVATE cannot be
# CK_FALSE) for each state object it refuses: that state is kept on the host.
ready=0
for _ in $(seq 1 100); do
  running "$swtpm_pid" || { cat swtpm.log >&2; fail "swtpm stopped"; }
  running "$abrmd_pid" || { cat abrmd.log >&2; fail "tpm2-abrmd stopped"; }
  if tpm2_getrandom 8 >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.1
done
[ "$ready" -eq 1 ] || { cat abrmd.log >&2; fail "the TPM does not answer through tpm2-abrmd"; }
passed "swtpm on 127.0.0.1:$port (PID $swtpm_pid), dbus-daemon (PID $dbus_pid), tpm2-abrmd (PID $abrmd_pid)"
# The TPM's own defence against guessing (lockout after a few wrong
# authorisations) would lock out the right PIN too in the cases below,
# which try wrong ones on purpose: the card's counter of three is the one
# under test here.
tpm2_dictionarylockout --setup-parameters --max-tries=1000 --recovery-time=0 \
  --lockout-recovery-time=0 >dictionary.txt 2>&1 || { cat dictionary.txt >&2; fail "tpm2_dictionarylockout"; }
tpm2_ptool init --path="$scratch/store" >ptool-init.txt 2>&1 || { cat ptool-init.txt >&2; fail "tpm2_ptool init"; }
primary="$(sed -n 's/^id: *//p' ptool-init.txt | head -n 1)"
tpm2_ptool addtoken --pid="${primary:-1}" --sopin="$so_pin" --userpin="$pin" --label="$label" \
  --path="$scratch/store" >ptool-token.txt 2>&1 || { cat ptool-token.txt >&2; fail "tpm2_ptool addtoken"; }
tpm2_ptool addtoken --pid="${primary:-1}" --sopin="$so_pin" --userpin=123456 --label="card table" \
  --path="$scratch/store" >ptool-table.txt 2>&1 || { cat ptool-table.txt >&2; fail "tpm2_ptool addtoken"; }
pkcs11-tool --module "$tpm_module" -L >slots.txt 2>&1
expect "the TPM token is there, login required" "token flags *: login required" slots.txt
expect "its serial number is the TPM's fixed one" "serial num *: 0000000000000000" slots.txt

export VELKOR4_BRIDGE_DIR="$scratch/host" VELKOR4_BRIDGE_LOCK_DIR="$scratch/locks" VELKOR_SIM_DIR="$scratch/sim-cards" HOME="$scratch/home"
# Sanitizer runtimes intercept dlopen, which hides the library's RUNPATH:
# name the bundle as the folder of driver modules.
export LD_LIBRARY_PATH="$scratch/bundle${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
cp "$build/toolbin/velkor" "$build/toolbin/libvelkor4.so.1" "$build/pkcs11bin/velkor4-pkcs11.so" \
  bundle/
cp "$bridge" bundle/ext05.dll
printf '# port 51: the TPM token\ndevice 1 module %s token %s\n' "$tpm_module" "$label" \
  >bundle/velkor4-bridge.conf
velkor() {  # velkor COMMAND [options]: on port 51
  local command="$1"
  shift
  "$scratch/bundle/velkor" "$command" --port 51 "$@"
}
cd work

step "issue the card on port 51: its PIN is the TPM token's user PIN"
if ! printf '%s\n' "$pin" | velkor issue --pin-stdin --id "$card_id" --log-count 20 \
  --codes-out codes.txt >issue.txt 2>&1; then
  sed 's/^/    /' issue.txt >&2
  # Say what stands in the way: this token makes objects for its logged-in
  # user only, and refuses data objects.
  if grep -q '"I"' issue.txt; then
    fail "issuing on the login-required TPM token failed with \"I\": the bridge writes the card's state to a token that makes objects only for its logged-in user (C_CreateObject answers CKR_SESSION_READ_ONLY or CKR_USER_NOT_LOGGED_IN before C_Login); the bridge must log in with the card's PIN before it writes"
  fi
  fail "issuing on the TPM token"
fi
velkor identity >identity.txt
expect "the card reads back its ID" "^id: +$card_id" identity.txt

step "generate key 0 in the TPM (with the token's PIN)"
printf '%s\n' "$pin" | velkor keygen --with-pin --pin-stdin --key 0 --pem card-key.pem >keygen.txt
openssl rsa -pubin -in card-key.pem -noout -text >key-text.txt
expect "a 1024-bit key" "Public-Key: \(1024 bit\)" key-text.txt
pkcs11-tool --module "$tpm_module" --token-label "$label" --login --pin "$pin" --list-objects \
  >tpm-objects.txt 2>&1
expect "the private key is an object of the TPM token" "Private Key Object; RSA" tpm-objects.txt
grep -A4 "Private Key Object" tpm-objects.txt >private-key.txt
expect "labelled and numbered by the card" "label: +velkor4-bridge key" private-key.txt
expect "CKA_ID is the key number" "ID: +00" private-key.txt

card_flow "the TPM's" "in the TPM"

step "a wrong PIN is refused"
if printf '000000\n' | velkor pin-verify --pin-stdin >wrong.txt 2>&1; then fail "a wrong PIN"; fi
expect "a wrong PIN: W" '"W"' wrong.txt
printf '%s\n' "$pin" | velkor pin-verify --pin-stdin >/dev/null || fail "the right PIN was refused"
passed "the right PIN is taken again"

if [ "$sanitized" -eq 0 ]; then
  step "stacked: the PKCS#11 module on slot 51 signs through VELKOR4, the bridge and the TPM"
  printf 'slot 51\n' >pkcs11.conf
  VELKOR4_PKCS11_CONFIG="$PWD/pkcs11.conf" pkcs11-tool --module "$scratch/bundle/velkor4-pkcs11.so" \
    --login --pin "$pin" --sign --mechanism SHA256-RSA-PKCS --input-file invoice.txt \
    --output-file invoice-p11.sig >stacked.txt 2>&1 || { cat stacked.txt >&2; fail "stacked signing"; }
  openssl dgst -sha256 -verify cert-key.pem -signature invoice-p11.sig invoice.txt >/dev/null ||
    fail "OpenSSL does not accept the signature made through the stacked modules"
  passed "OpenSSL verifies the SHA256-RSA-PKCS signature"
fi

step "the virtual card's table of entry-point cases, run against the bridge on the TPM"
printf 'device 3 module %s token card table\n' "$tpm_module" >table.conf
# The cases about image files and the card folder are the virtual card's own.
(cd "$build/simbin" &&
  VELKOR4_BRIDGE_CONFIG="$scratch/work/table.conf" VELKOR_SIM_TEST_MODULE="$bridge" \
    LD_LIBRARY_PATH="$build/simbin" ./velkor_sim_tests \
    --gtest_filter='CardModule.*:-CardModule.CardFolderThatCannotBeMadeIsReported:CardModule.PassphrasesAreNotStoredInTheImage:CardModule.ImageKeepsItsModeAndAReadOnlyOneIsLeftAlone:CardModule.LinkInTheImagesPlaceIsLeftAlone:CardModule.DeviceWithoutImageHoldsNoCardAndReadingCreatesNothing' \
    >"$scratch/work/table.txt" 2>&1) || { cat table.txt >&2; fail "the card's cases on the bridge"; }
expect "every case passes on the TPM" "\[  PASSED  \] 9 tests" table.txt

[ -z "$(ls -A "$scratch/sim-cards")" ] || fail "a virtual card image was made"
passed "no virtual card image was made"
cd /
for pid in "${started[@]}"; do running "$pid" || fail "process $pid stopped before the end"; done
stop_all
trap - EXIT
for pid in "${started[@]}"; do
  if running "$pid"; then fail "process $pid is still running"; fi
done
printf 'bridge-tpm-test PASSED: the card on a TPM 2.0 token through velkor4-bridge\n'
