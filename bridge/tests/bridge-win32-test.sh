#!/usr/bin/env bash
# The Win32 bridge under Wine, on a Win32 token that no one here wrote: the
# 32-bit Windows SoftHSM2 that scripts/win32-token.sh builds from Debian's
# source packages (once per machine, then from its cache). velkor.exe and
# VELKOR4.dll serve port 50 from the bridge installed as ext05.dll: issuing
# with the token's PIN, the key made on the token with the PIN, a
# certificate, signed and logged records and the log backup checked by
# OpenSSL, wrong PINs counted by the card and the token, unblocking with the
# token's SO PIN, and the virtual card's table of entry-point cases run
# against the bridge. The token's own files are read back by the native
# SoftHSM2, which keeps the same object store, as an independent witness.
#
# usage: bridge/tests/bridge-win32-test.sh [WIN32-BUILD-DIR]
#   (default build/test-win32)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build/test-win32}" && pwd)"
bridge="$build/bridge/velkor4-bridge.dll"
native_softhsm=/usr/lib/softhsm/libsofthsm2.so
for need in "$bridge" "$build/toolbin/velkor.exe" "$build/toolbin/VELKOR4.dll" \
  "$build/simbin/velkor_sim_tests.exe" "$native_softhsm"; do
  [ -f "$need" ] || { echo "bridge-win32-test: $need is missing" >&2; exit 1; }
done
readonly pin=246810 so_pin=135790 new_pin=864200  # throwaway values for a throwaway token
readonly label="velkor bridge test"
readonly card_id=42524944474521434152442d30303031  # "BRIDGE!CARD-0001"

test_name=bridge-win32-test
# shellcheck source=scripts/test-steps.sh
source "$root/scripts/test-steps.sh"
# shellcheck source=scripts/record-signatures.sh
source "$root/scripts/record-signatures.sh"

step "the Win32 token: SoftHSM2 for 32-bit Windows from Debian's source packages"
token_build="$(bash "$root/scripts/win32-token.sh" | tail -n 1)"
[ -f "$token_build/libsofthsm2.dll" ] || fail "no Win32 token: see win32-token's reason above"
passed "$(head -n 2 "$token_build/versions.txt" | tr '\n' ' ')($token_build)"

# shellcheck source=scripts/wine-env.sh
source "$root/scripts/wine-env.sh"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/velkor-bridge-win32.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
win() { winepath -w "$1"; }

# The token (its DLL, tool and runtime in a folder of their own), the
# bundle (tool, library, the bridge as ext05.dll and its configuration
# beside it) and the folders of our files.
mkdir -p token tokens bundle host locks sim-cards work
cp "$token_build"/*.dll "$token_build"/*.exe token/
module="$(win "$scratch/token/libsofthsm2.dll")"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
  "$(win "$scratch/tokens")" >softhsm2.conf
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' \
  "$scratch" >native-softhsm2.conf
export SOFTHSM2_CONF
SOFTHSM2_CONF="$(win "$scratch/softhsm2.conf")"
export VELKOR4_BRIDGE_DIR VELKOR4_BRIDGE_LOCK_DIR VELKOR_SIM_DIR
VELKOR4_BRIDGE_DIR="$(win "$scratch/host")"
VELKOR4_BRIDGE_LOCK_DIR="$(win "$scratch/locks")"
VELKOR_SIM_DIR="$(win "$scratch/sim-cards")"  # stays empty: every card here is the token
token_util() { wine "$scratch/token/softhsm2-util.exe" --module "$module" "$@"; }
token_util --init-token --free --label "$label" --pin "$pin" --so-pin "$so_pin" >/dev/null
token_util --init-token --free --label "card table" --pin 123456 --so-pin "$so_pin" >/dev/null
# The native module reads the same token files (the witness).
native_tool() { SOFTHSM2_CONF="$scratch/native-softhsm2.conf" pkcs11-tool --module "$native_softhsm" "$@"; }
cp "$build/toolbin/velkor.exe" "$build/toolbin/VELKOR4.dll" bundle/
cp "$bridge" bundle/ext05.dll
cat >bundle/velkor4-bridge.conf <<EOF
# port 50: the Win32 token; 52 names a module that is not there, 53 a token that is not there
device 0 module $module token $label
device 2 module $(win "$scratch/token/no-such-module.dll") token $label
device 3 module $module token no such token
EOF
# Windows programs end their lines with CR LF.
velkor_on() {  # velkor_on PORT COMMAND [options]
  local port="$1" command="$2"
  shift 2
  wine "$scratch/bundle/velkor.exe" "$command" --port "$port" "$@" | tr -d '\r'
}
velkor() { velkor_on 50 "$@"; }
cd work

issue_and_keygen "on the token"
native_tool --token-label "$label" --login --pin "$pin" --list-objects >objects.txt 2>&1
grep -A4 "Private Key Object" objects.txt >private-key.txt || true
expect "the private key is an object of the Win32 token" "label: +velkor4-bridge key" private-key.txt
expect "sensitive and never extractable" "sensitive.*never extractable" private-key.txt
expect "the card's state is a data object of the bridge" "application: +'velkor4-bridge'" objects.txt
native_tool --token-label "$label" --login --pin "$pin" --read-object --type pubkey \
  --label "velkor4-bridge key" --output-file token-key.der >/dev/null 2>&1
openssl rsa -pubin -inform DER -in token-key.der -outform PEM -out token-key.pem 2>/dev/null
same_file "the card's key is the token's key" card-key.pem token-key.pem

card_flow "the token's" "on the token"

step "velkor cards names each bridge port's token and module, or that it has none"
wine "$scratch/bundle/velkor.exe" cards --all --json | tr -d '\r' >cards.json
cards_has() {  # cards_has WHAT JQ-FILTER [jq options]
  local what="$1" filter="$2"
  shift 2
  jq -e "$@" "$filter" cards.json >/dev/null || { jq . cards.json >&2; fail "$what"; }
  passed "$what"
}
cards_has "row 50-59 is the bridge, not a virtual card" \
  '.rows[] | select(.ports == "50-59") | .bridge == true and .virtual_card == false'
cards_has "port 50: the issued card, its token's label and module" \
  '.ports[] | select(.port == 50) | .card == "yes" and .id == $id and .token == $token_label and .token_module == $token_module' \
  --arg id "$card_id" --arg token_label "$label" --arg token_module "$module"
cards_has "port 51: no token configured, not opened" \
  '.ports[] | select(.port == 51) | .card == "no" and .state == "no token configured" and (has("token") | not)'

step "devices that the configuration does not serve answer \"not open\""
for port in 51 52 53; do
  if velkor_on "$port" identity >open-$port.txt 2>&1; then
    fail "port $port opened"
  fi
  expect "port $port: InitComPort gets the card's \"U\"" "InitComPort\($port\) failed .*\"U\"" \
    open-$port.txt
done

step "wrong PINs are refused and counted by the card and the token; three block the card"
if printf '000000\n' | velkor pin-verify --pin-stdin >wrong1.txt 2>&1; then fail "a wrong PIN"; fi
expect "the first wrong PIN: W" '"W"' wrong1.txt
native_tool -L >flags.txt 2>&1
expect "the token counted it" "user PIN count low" flags.txt
printf '%s\n' "$pin" | velkor pin-verify --pin-stdin >/dev/null || fail "the right PIN was refused"
passed "the right PIN refills the counter"
for try in 1 2 3; do
  if printf '000000\n' | velkor pin-verify --pin-stdin >wrong-$try.txt 2>&1; then
    fail "a wrong PIN was accepted"
  fi
done
expect "the second wrong PIN: W" '"W"' wrong-2.txt
expect "the third wrong PIN: B" '"B"' wrong-3.txt
if printf '%s\n' "$pin" | velkor pin-verify --pin-stdin >blocked.txt 2>&1; then
  fail "a blocked card took the right PIN"
fi
expect "the blocked card refuses the right PIN" '"B"' blocked.txt
printf '%s\n%s\n%s\n' "$so_pin" "$new_pin" "$new_pin" | velkor pin-unblock --pin-stdin >/dev/null
printf '%s\n' "$new_pin" | velkor pin-verify --pin-stdin >/dev/null || fail "the new PIN was refused"
native_tool --token-label "$label" --login --pin "$new_pin" --list-objects >after-unblock.txt 2>&1 ||
  fail "the token does not take the new user PIN"
passed "unblocked with the token's SO PIN: the card and the token take the new PIN"

step "the virtual card's table of entry-point cases, run against the Win32 bridge"
printf 'device 3 module %s token card table\n' "$module" >table.conf
# The cases about image files and the card folder are the virtual card's own.
(cd "$build/simbin" &&
  VELKOR4_BRIDGE_CONFIG="$(win "$scratch/work/table.conf")" VELKOR_SIM_TEST_MODULE="$(win "$bridge")" \
    wine ./velkor_sim_tests.exe \
    --gtest_filter='CardModule.*:-CardModule.CardFolderThatCannotBeMadeIsReported:CardModule.PassphrasesAreNotStoredInTheImage:CardModule.ImageKeepsItsModeAndAReadOnlyOneIsLeftAlone:CardModule.LinkInTheImagesPlaceIsLeftAlone:CardModule.DeviceWithoutImageHoldsNoCardAndReadingCreatesNothing' \
    >"$scratch/work/table.txt" 2>&1) || { cat table.txt >&2; fail "the card's cases on the bridge"; }
expect "every case passes on the bridge" "\[  PASSED  \] 9 tests" table.txt

step "without VELKOR4_BRIDGE_LOCK_DIR the lock files are in %ProgramData%\\velkor4-bridge"
shared_data="$(wine cmd /c echo %ProgramData% 2>/dev/null | tr -d '\r')"
shared_folder="$(winepath -u "$shared_data\\velkor4-bridge")"
touch before-shared-lock
env -u VELKOR4_BRIDGE_LOCK_DIR wine "$scratch/bundle/velkor.exe" identity --port 50 >/dev/null
find "$shared_folder" -name 'token-*.lock' -newer before-shared-lock >shared-locks.txt 2>/dev/null || true
[ -s shared-locks.txt ] || fail "no lock file in $shared_folder"
passed "$(basename "$(head -n 1 shared-locks.txt)") in $shared_data\\velkor4-bridge"
xargs rm -f <shared-locks.txt

[ -z "$(ls -A "$scratch/sim-cards")" ] || fail "a virtual card image was made"
passed "no virtual card image was made"
printf 'bridge-win32-test PASSED: the Win32 card on a Win32 SoftHSM2 token through velkor4-bridge.dll\n'
