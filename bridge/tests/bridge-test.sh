#!/usr/bin/env bash
# The token bridge on a SoftHSM token, natively: the whole issuing and
# signing flow on port 50 (the bridge installed as ext05.dll) checked by
# OpenSSL; the key seen by SoftHSM's own client and no private key material
# in any file of ours; the PKCS#11 module stacked on top; wrong PIN, blocked
# card, unblock with the token's SO PIN; devices the configuration does not
# serve; two processes logging on one card; and the virtual card's own table
# of entry-point cases run against the bridge. Every token, card and
# setting lives in a temporary folder.
#
# usage: bridge/tests/bridge-test.sh [BUILD-DIR [--sanitized]]
#   (a native build; default build/test-native). --sanitized: a sanitizer
#   build, whose runtime cannot be loaded late into programs built without
#   it: the steps hosted by pkcs11-tool or Python are left out.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build/test-native}" && pwd)"
sanitized=0
[ "${2:-}" = --sanitized ] && sanitized=1
bridge="$build/bridge/velkor4-bridge.dll"
softhsm=/usr/lib/softhsm/libsofthsm2.so
for need in "$bridge" "$build/toolbin/velkor" "$build/pkcs11bin/velkor4-pkcs11.so" "$softhsm"; do
  [ -f "$need" ] || { echo "bridge-test: $need is missing" >&2; exit 1; }
done
readonly pin=246810 so_pin=135790 new_pin=864200  # throwaway values for a throwaway token
readonly label="velkor bridge test"
readonly card_id=42524944474521434152442d30303031  # "BRIDGE!CARD-0001"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velkor-bridge-test.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

test_name=bridge-test
# shellcheck source=scripts/test-steps.sh
source "$root/scripts/test-steps.sh"
# shellcheck source=scripts/record-signatures.sh
source "$root/scripts/record-signatures.sh"

# The token, the bundle (tool, library, PKCS#11 module, the bridge as
# ext05.dll and its configuration beside it) and the folders of our files.
mkdir -p tokens bundle host sim-cards work locks
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' \
  "$scratch" >softhsm2.conf
export SOFTHSM2_CONF="$scratch/softhsm2.conf" VELKOR4_BRIDGE_DIR="$scratch/host"
export VELKOR4_BRIDGE_LOCK_DIR="$scratch/locks"
# The virtual card's folder stays empty: every card here is the token.
export VELKOR_SIM_DIR="$scratch/sim-cards" HOME="$scratch/home"
# Sanitizer runtimes intercept dlopen, which hides the library's RUNPATH:
# name the bundle as the folder of driver modules.
export LD_LIBRARY_PATH="$scratch/bundle${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
softhsm2-util --init-token --free --label "$label" --pin "$pin" --so-pin "$so_pin" >/dev/null
softhsm2-util --init-token --free --label "card table" --pin 123456 --so-pin "$so_pin" >/dev/null
for other in "no data objects" "login required" "blank serial a" "blank serial b"; do
  softhsm2-util --init-token --free --label "$other" --pin "$pin" --so-pin "$so_pin" >/dev/null
done
cp "$build/toolbin/velkor" "$build/toolbin/libvelkor4.so.1" "$build/pkcs11bin/velkor4-pkcs11.so" \
  bundle/
cp "$bridge" bundle/ext05.dll
cat >bundle/velkor4-bridge.conf <<EOF
# port 50: the test token; 52 and 53 name a module and a token that are not there
device 0 module $softhsm token $label
device 2 module $scratch/no-such-module.so token $label
device 3 module $softhsm token no such token
# port 54: the same token through a module that reports its PIN locked or on a final try
device 4 module $build/bridge/reporting-token.so token $label
# port 55: a token that keeps no data objects (with VELKOR_TEST_TOKEN_NO_DATA set)
device 5 module $build/bridge/reporting-token.so token no data objects
# port 56: a token that lets only a logged-in user create objects (VELKOR_TEST_TOKEN_LOGIN_REQUIRED)
device 6 module $build/bridge/reporting-token.so token login required
# ports 57 and 58: two tokens with one blank serial number (VELKOR_TEST_TOKEN_SERIAL)
device 7 module $build/bridge/reporting-token.so token blank serial a
device 8 module $build/bridge/reporting-token.so token blank serial b
EOF
export VELKOR_TEST_TOKEN_MODULE="$softhsm" VELKOR_TEST_TOKEN_PIN_STATE="$scratch/pin-state"
velkor() {  # velkor COMMAND [options]: on port 50
  local command="$1"
  shift
  "$scratch/bundle/velkor" "$command" --port 50 "$@"
}
cd work

issue_and_keygen "on the token"

step "SoftHSM's own client lists the key pair"
pkcs11-tool --module "$softhsm" --token-label "$label" --login --pin "$pin" --list-objects \
  >softhsm-objects.txt 2>&1
expect "a private key of the bridge, key number 0" \
  "Private Key Object; RSA" softhsm-objects.txt
grep -A4 "Private Key Object" softhsm-objects.txt >private-key.txt
expect "labelled and numbered by the card" "label: +velkor4-bridge key" private-key.txt
expect "CKA_ID is the key number" "ID: +00" private-key.txt
expect "sensitive and never extractable" "sensitive.*never extractable" private-key.txt
expect "the card's state is a data object of the bridge" "application: +'velkor4-bridge'" \
  softhsm-objects.txt

card_flow "the token's" "on the token"

if [ "$sanitized" -eq 0 ]; then
step "stacked: the PKCS#11 module on slot 50 signs through VELKOR4, the bridge and SoftHSM"
printf 'slot 50\n' >pkcs11.conf
VELKOR4_PKCS11_CONFIG="$PWD/pkcs11.conf" pkcs11-tool --module "$scratch/bundle/velkor4-pkcs11.so" \
  --login --pin "$pin" --sign --mechanism SHA256-RSA-PKCS --input-file invoice.txt \
  --output-file invoice-p11.sig >stacked.txt 2>&1 || { cat stacked.txt >&2; fail "stacked signing"; }
openssl dgst -sha256 -verify cert-key.pem -signature invoice-p11.sig invoice.txt >/dev/null ||
  fail "OpenSSL does not accept the signature made through the stacked modules"
passed "OpenSSL verifies the SHA256-RSA-PKCS signature"
fi

step "a token without data objects: the state in an image on the host, the key on the token"
no_data() {  # no_data COMMAND [options]: on port 55, whose token refuses data objects
  local command="$1"
  shift
  VELKOR_TEST_TOKEN_NO_DATA=1 "$scratch/bundle/velkor" "$command" --port 55 "$@"
}
printf '%s\n' "$pin" | no_data issue --pin-stdin --id "$card_id" --codes-out codes-55.txt \
  >/dev/null
printf '%s\n' "$pin" | no_data keygen --with-pin --pin-stdin --key 0 --pem host-key.pem \
  >/dev/null
printf 'twenty bytes to sign' >block.bin
printf '%s\n' "$pin" | no_data sign --with-pin --pin-stdin --key 0 --in block.bin \
  --out block.sig >/dev/null
openssl pkeyutl -verifyrecover -pubin -inkey host-key.pem -in block.sig -out block-back.bin
same_file "the token's key signs; OpenSSL recovers the data" block.bin block-back.bin
no_data identity >identity-55.txt
expect "the card reads back its ID" "^id: +$card_id" identity-55.txt
ls "$scratch/host"/*.vcard >host-images.txt 2>/dev/null || fail "no image on the host"
passed "the state is $(basename "$(cat host-images.txt)")"
pkcs11-tool --module "$softhsm" --token-label "no data objects" --login --pin "$pin" \
  --list-objects >no-data-objects.txt 2>&1
expect "the private key is on the token" "Private Key Object; RSA" no-data-objects.txt
if grep -q "Data object" no-data-objects.txt; then fail "a data object was made"; fi
passed "no data object on that token"

step "a token that lets only its logged-in user create objects: issue, keys, records, backup"
login_required() {  # login_required COMMAND [options]: on port 56
  local command="$1"
  shift
  VELKOR_TEST_TOKEN_LOGIN_REQUIRED=1 "$scratch/bundle/velkor" "$command" --port 56 "$@"
}
printf '%s\n' "$pin" | login_required issue --pin-stdin --id "$card_id" --log-count 20 \
  --codes-out codes-56.txt >issue-56.txt 2>&1 || { cat issue-56.txt >&2; fail "issuing on port 56"; }
printf '%s\n' "$pin" | login_required keygen --with-pin --pin-stdin --key 0 --pem lr-key.pem \
  >/dev/null
openssl req -new -key ca.key -subj "/CN=login required card" -out lr.csr 2>/dev/null
openssl x509 -req -in lr.csr -CA ca.pem -CAkey ca.key -force_pubkey lr-key.pem -days 1 \
  -outform DER -out lr-cert.der 2>/dev/null
login_required cert-write --file 4 --in lr-cert.der >/dev/null  # without the PIN
printf '%s\n' "$pin" | login_required sign-record --with-pin --pin-stdin --type 1 --log \
  --tag-text ORDER-0001 --in order.txt --out lr-record1.bin >/dev/null
printf '%s\n' "$pin" | login_required sign-record --with-pin --pin-stdin --type 2 --log \
  --tag-text INVOICE-0002 --in invoice.txt --out lr-record2.bin >/dev/null
login_required cert-read --file 4 --out lr-cert-back.der >/dev/null
same_file "file 4 holds the certificate written without the PIN" lr-cert.der lr-cert-back.der
check_record_signatures lr-key.pem lr-record1.bin order.txt lr-record2.bin invoice.txt
printf '%s\n' "$pin" | login_required log-backup --with-pin --pin-stdin --tag-text LOG-BACKUP \
  --out lr-backup.bin --data-out lr-backup-tags.bin >/dev/null
same_file "the backup lists the logged tags" expected-tags.bin lr-backup-tags.bin
tail -c 128 lr-backup.bin >lr-backup.sig
{ head -c 62 lr-backup.bin; openssl dgst -md5 -binary expected-tags.bin; } >lr-expected.block
openssl pkeyutl -verifyrecover -pubin -inkey lr-key.pem -in lr-backup.sig -out lr-recovered.block
same_file "the backup's signature" lr-expected.block lr-recovered.block
if printf '000000\n' | login_required pin-verify --pin-stdin >lr-wrong.txt 2>&1; then
  fail "a wrong PIN was accepted"
fi
expect "a wrong PIN is counted before the token sees it: W" '"W"' lr-wrong.txt
pkcs11-tool --module "$softhsm" --token-label "login required" --login --pin "$pin" \
  --list-objects >lr-objects.txt 2>&1
expect "the state went to the token with the PIN" "application: +'velkor4-bridge'" lr-objects.txt
printf '%s\n' "$pin" | login_required pin-verify --pin-stdin >/dev/null ||
  fail "the right PIN was refused after a wrong one"
passed "the right PIN after a wrong one"

step "states planted without the PIN: the highest generation, a huge one, a twin, the last one"
plant() { "$build/bridge/plant-state" "$softhsm" "login required" "$1" >"plant-$1.txt"; }
on56() {  # on56 COMMAND [options]: port 56 with the PIN, its token as it is
  local command="$1"
  shift
  printf '%s\n' "$pin" | "$scratch/bundle/velkor" "$command" --port 56 --with-pin --pin-stdin "$@"
}
log_entries() {  # log_entries FILE: the entries port 56's log holds
  "$scratch/bundle/velkor" log-read --port 56 >"$1"
  sed -n 's/^entries: *//p' "$1"
}
plant top
expect "an undestroyable copy with generation 2^64-1 is on the token" "^states: 2$" plant-top.txt
on56 log-reset --count 10 >reset-56.txt
[ "$(log_entries log-56.txt)" = 0 ] || fail "the log reset reported success and kept its entries"
on56 sign-record --type 2 --log --tag-text AFTER-TOP --in order.txt --out after-top.bin >/dev/null
[ "$(log_entries log-56.txt)" = 1 ] || fail "a record reported logged is not in the log"
passed "the copy outranks nothing: the reset and the record are in the log"
plant huge
on56 sign-record --type 2 --log --tag-text AFTER-HUGE --in order.txt --out after-huge.bin >/dev/null
[ "$(log_entries log-56.txt)" = 2 ] || fail "a huge object beside the state lost a record"
passed "a 64 MiB object that is no state is passed over"
if VELKOR_TEST_TOKEN_RACE=1 on56 sign-record --type 2 --log --tag-text RACE --in order.txt \
  --out race.bin >race.txt 2>&1; then
  fail "a change outranked by another writer's state reported success"
fi
expect "a state written meanwhile makes the change fail" "newer card state" race.txt
on56 sign-record --type 2 --log --tag-text AFTER-RACE --in order.txt --out after-race.bin \
  >/dev/null || fail "the card was stuck after a refused change"
log_entries log-56.txt >/dev/null
grep -q "tag=$(tag_bytes AFTER-RACE | od -An -tx1 | tr -d ' \n')" log-56.txt ||
  fail "the record after the refused change is not in the log"
passed "the next change goes on from the newer state"
plant edge
before="$(log_entries log-56.txt)"
if on56 log-reset --count 10 >edge.txt 2>&1; then
  fail "a change past the last generation reported success"
fi
expect "the last generation is named" "last generation" edge.txt
[ "$(log_entries log-56.txt)" = "$before" ] || fail "the refused reset changed the log"
passed "refused, and the log is as it was"

step "a token call that fails is named with its code, and nothing reports success"
if VELKOR_TEST_TOKEN_DEVICE_ERROR=1 "$scratch/bundle/velkor" cert-write --port 54 --file 4 \
  --in lr-cert.der >device-error.txt 2>&1; then
  fail "a change that the token refused reported success"
fi
expect "the call and its CKR_ code" "velkor4-bridge: C_CreateObject: CKR_DEVICE_ERROR \(0x30\)" \
  device-error.txt
velkor cert-read --file 4 --out cert-still.der >/dev/null
same_file "file 4 is as it was" card-cert.der cert-still.der

step "two tokens with one blank serial number are two cards"
blank() {  # blank PORT COMMAND [options]
  local port="$1" command="$2"
  shift 2
  VELKOR_TEST_TOKEN_SERIAL=0000000000000000 VELKOR_TEST_TOKEN_NO_DATA=1 \
    "$scratch/bundle/velkor" "$command" --port "$port" "$@"
}
printf '%s\n' "$pin" | blank 57 issue --pin-stdin --id 41414141414141414141414141414141 \
  --codes-out codes-57.txt >/dev/null
printf '%s\n' "$pin" | blank 58 issue --pin-stdin --id 42424242424242424242424242424242 \
  --codes-out codes-58.txt >/dev/null
blank 57 identity >identity-57.txt
blank 58 identity >identity-58.txt
expect "port 57 keeps its own card" "^id: +41414141414141414141414141414141" identity-57.txt
expect "port 58 keeps its own card" "^id: +42424242424242424242424242424242" identity-58.txt

step "no private key material, PIN or code in the card's state or the bridge's files"
pkcs11-tool --module "$softhsm" --token-label "$label" --read-object --type data \
  --label "velkor4-bridge card" --output-file state.bin >/dev/null 2>&1
[ -s state.bin ] || fail "the card's state object could not be read"
modulus="$(openssl rsa -pubin -in card-key.pem -noout -modulus | sed 's/^Modulus=//')"
host_modulus="$(openssl rsa -pubin -in host-key.pem -noout -modulus | sed 's/^Modulus=//')"
# Every 128-byte window of what the bridge writes (the state object and the
# host folder) is tried as the private exponent.
python3 - "$modulus,$host_modulus" "$pin" codes-again.txt,codes-55.txt state.bin "$scratch/host" \
  "$scratch/sim-cards" <<'EOF'
import os, sys
moduli = [int(m, 16) for m in sys.argv[1].split(",")]
# Neither the PIN nor the card's unblock and reload values (the token's SO
# PIN unblocks) are kept in a state.
secrets = [sys.argv[2].encode()]
for codes in sys.argv[3].split(","):
    for line in open(codes):
        name, _, value = line.partition(": ")
        if name.endswith("_code"):
            secrets.append(value.strip().encode())
        elif name.endswith("_key_value"):
            secrets.append(bytes.fromhex(value.strip()))
if len(secrets) != 9:
    sys.exit("the codes files do not hold two codes and two key values each")
files = []
for place in sys.argv[4:]:
    if os.path.isdir(place):
        files += [os.path.join(d, f) for d, _, names in os.walk(place) for f in names]
    else:
        files.append(place)
for path in files:
    data = open(path, "rb").read()
    for n in moduli:
        probe = pow(2, 65537, n)
        for i in range(0, max(0, len(data) - 127)):
            d = int.from_bytes(data[i:i + 128], "big")
            if d > 1 and d < n and pow(probe, d, n) == 2:
                sys.exit("private exponent found in " + path)
    if path.endswith("state.bin") or path.endswith(".vcard"):
        for secret in secrets:
            if secret in data:
                sys.exit("a PIN, code or key value is in the card's state: " + path)
print("    ok: %d files, no private exponent; the states hold no PIN, code or key value"
      % len(files))
EOF
[ -z "$(ls -A "$scratch/sim-cards")" ] || fail "a virtual card image was made"
passed "no virtual card image was made"

if [ "$sanitized" -eq 0 ]; then
step "VelkorBridgeToken names the token and module of a device"
python3 - "$scratch/bundle/ext05.dll" "$label" "$softhsm" <<'EOF'
import ctypes, sys
bridge = ctypes.CDLL(sys.argv[1])
entry = bridge.VelkorBridgeToken
entry.restype = ctypes.c_uint32
entry.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_uint32]
buffer = ctypes.create_string_buffer(256)
result = entry(0, buffer, 256)
expected = (sys.argv[2] + "\t" + sys.argv[3]).encode()
if result != ord("1") or buffer.value != expected:
    sys.exit("device 0: %r %r" % (chr(result), buffer.value))
if entry(1, buffer, 256) != ord("U"):
    sys.exit("device 1 has no line, yet it answered")
if entry(0, buffer, len(expected)) != ord("O"):
    sys.exit("a buffer without room for the NUL was accepted")
print("    ok: device 0 is \"%s\" through %s; device 1 has none" % (sys.argv[2], sys.argv[3]))
EOF
step "a child of fork opens its own token session; the parent's stays usable"
python3 - "$scratch/bundle/ext05.dll" <<'EOF'
import ctypes, os, sys
card = ctypes.CDLL(sys.argv[1])
mode = ctypes.c_uint32(2)
length = ctypes.c_uint32(0)
serial = ctypes.create_string_buffer(16)
def read_serial():
    return card.readACdata(1, ctypes.byref(length), serial, 0)
if card.InitCommA(0, ctypes.byref(mode)) != ord("1") or read_serial() != ord("1"):
    sys.exit("the parent could not open the card")
mine = serial.raw[:8]
child = os.fork()
if child == 0:
    ok = read_serial() == ord("U")  # the parent's session is not the child's
    ok = ok and card.InitCommA(0, ctypes.byref(mode)) == ord("1") and read_serial() == ord("1")
    ok = ok and serial.raw[:8] == mine and card.closecom(0) == 0
    os._exit(0 if ok else 1)
_, status = os.waitpid(child, 0)
if status != 0:
    sys.exit("the child of fork used its parent's session or could not open its own")
if read_serial() != ord("1") or serial.raw[:8] != mine or card.closecom(0) != 0:
    sys.exit("the parent lost its session")
print("    ok: the child answers U until it opens the card itself; the parent goes on")
EOF
fi

step "a setuid program run by another account honours none of that account's variables"
if [ "$(id -u)" -ne 0 ]; then
  passed "left out: installing a setuid-root program needs root"
else
  other=54321  # a numeric id of no account: the caller
  mkdir -m 0777 "$scratch/caller"
  chmod 0755 "$scratch" "$scratch/bundle"
  cp "$build/bridge/raised-rights-probe" "$scratch/probe"
  chmod 4755 "$scratch/probe"
  cp "$build/bridge/planted-module.so" "$build/pkcs11bin/libvelkor4.so.1" \
    "$build/pkcs11bin/softcert.dll" "$scratch/caller/"
  printf 'device 9 module %s token anything\n' "$scratch/caller/planted-module.so" \
    >"$scratch/caller/planted.conf"
  printf 'slots of the caller\n' >"$scratch/caller/pkcs11.conf"
  as_caller() {  # as_caller COMMAND...: as uid $other with the caller's variables
    setpriv --reuid="$other" --regid="$other" --clear-groups \
      env VELKOR4_BRIDGE_CONFIG="$scratch/caller/planted.conf" \
      VELKOR4_BRIDGE_DIR="$scratch/caller/host" VELKOR4_BRIDGE_LOCK_DIR="$scratch/caller/locks" \
      VELKOR4_PKCS11_CONFIG="$scratch/caller/pkcs11.conf" VELKOR_SIM_DIR="$scratch/caller/cards" \
      HOME="$scratch/caller" XDG_DATA_HOME="$scratch/caller/data" \
      XDG_CONFIG_HOME="$scratch/caller/config" VELKOR_TEST_PLANTED_MARK="$scratch/caller/mark" "$@"
  }
  as_caller "$scratch/probe" bridge "$scratch/bundle/ext05.dll" >setuid-bridge.txt 2>&1 || true
  [ ! -e "$scratch/caller/mark" ] || fail "the bridge ran the caller's module: $(cat "$scratch/caller/mark")"
  passed "the caller's module was not loaded"
  expect "the configuration beside the module is read instead" \
    "^device 0: 1 $label	$softhsm\$" setuid-bridge.txt
  expect "device 9, named only by the caller's file, is not open" "^device 9: U" setuid-bridge.txt
  cp "$build/pkcs11bin/velkor4-pkcs11.so" "$scratch/caller/"
  as_caller "$scratch/probe" pkcs11 "$scratch/caller/velkor4-pkcs11.so" >setuid-pkcs11.txt 2>&1 || true
  expect "the PKCS#11 module does not read the caller's configuration" "^C_Initialize: 0x0$" \
    setuid-pkcs11.txt
  as_caller "$scratch/probe" sim "$scratch/caller/softcert.dll" >setuid-sim.txt 2>&1 || true
  expect "the virtual card opens" "^InitCommA: 1" setuid-sim.txt
  for place in host locks cards data config; do
    [ ! -e "$scratch/caller/$place" ] || fail "a module used the caller's folder $place"
  done
  passed "no module made or used a folder the caller named"
  # The same program without raised rights takes the variables as given
  # (a copy in the scratch folder: the build folder may be closed to others).
  install -m 0755 "$build/bridge/raised-rights-probe" "$scratch/plain-probe"
  setpriv --reuid="$other" --regid="$other" --clear-groups env \
    VELKOR4_BRIDGE_CONFIG="$scratch/caller/planted.conf" VELKOR_TEST_PLANTED_MARK="$scratch/caller/mark" \
    "$scratch/plain-probe" bridge "$scratch/bundle/ext05.dll" >plain-bridge.txt 2>&1 || true
  expect "without raised rights the variable names the file" "^device 0: U" plain-bridge.txt
  chmod 0700 "$scratch"
fi

step "velkor cards names each bridge port's token and module, or that it has none"
"$scratch/bundle/velkor" cards --all --json >cards.json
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
  --arg id "$card_id" --arg token_label "$label" --arg token_module "$softhsm"
cards_has "port 51: no token configured, not opened" \
  '.ports[] | select(.port == 51) | .card == "no" and .state == "no token configured" and (has("token") | not)'
cards_has "port 52: its token and module named, the module missing" \
  '.ports[] | select(.port == 52) | .token_module == $token_module and (.state | startswith("InitComPort"))' \
  --arg token_module "$scratch/no-such-module.so"

step "devices that the configuration does not serve answer \"not open\" at InitCommA"
for port in 51 52 53; do
  if "$scratch/bundle/velkor" identity --port "$port" >open-$port.txt 2>&1; then
    fail "port $port opened"
  fi
  expect "port $port: InitComPort gets the card's \"U\"" "InitComPort\($port\) failed .*\"U\"" \
    open-$port.txt
done
expect "port 52: the module that does not load is named" \
  "velkor4-bridge: device 2 \(.*no-such-module.so\): .*no-such-module.so" open-52.txt
expect "port 53: the token that is not there is named" \
  "velkor4-bridge: device 3 .*no initialised token labelled \"no such token\"" open-53.txt

step "a wrong PIN is refused and counted by the token; three block the card"
if printf '000000\n' | velkor pin-verify --pin-stdin >wrong1.txt 2>&1; then fail "a wrong PIN"; fi
expect "the first wrong PIN: W" '"W"' wrong1.txt
pkcs11-tool --module "$softhsm" --token-label "$label" --list-token-slots >flags.txt 2>&1 ||
  pkcs11-tool --module "$softhsm" -L >flags.txt 2>&1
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

step "unblock with the token's SO PIN (FAUnlockPass): the token's user PIN is the new one"
printf '%s\n%s\n%s\n' "$so_pin" "$new_pin" "$new_pin" | velkor pin-unblock --pin-stdin >/dev/null
printf '%s\n' "$new_pin" | velkor pin-verify --pin-stdin >/dev/null ||
  fail "the new PIN was refused"
pkcs11-tool --module "$softhsm" --token-label "$label" --login --pin "$new_pin" --list-objects \
  >after-unblock.txt 2>&1 || fail "the token does not take the new user PIN"
passed "the card and the token take the new PIN"

step "reload with the token's SO PIN (FAreloadPass); a wrong code is counted"
if printf '%s\n%s\n%s\n' 999999 "$pin" "$pin" | velkor pin-reload --pin-stdin \
  >reload-wrong.txt 2>&1; then
  fail "a wrong reload code was accepted"
fi
expect "a wrong code: W" '"W"' reload-wrong.txt
printf '%s\n%s\n%s\n' "$so_pin" "$pin" "$pin" | velkor pin-reload --pin-stdin >/dev/null
if printf '%s\n' "$new_pin" | velkor pin-verify --pin-stdin >/dev/null 2>&1; then
  fail "the PIN before the reload still works"
fi
printf '%s\n' "$pin" | velkor pin-verify --pin-stdin >/dev/null || fail "the reloaded PIN was refused"
passed "the reloaded PIN is the card's and the token's"

step "two processes logging on one card lose no entry"
printf '%s\n' "$pin" | velkor log-reset --with-pin --pin-stdin --count 253 >/dev/null
log_records() {  # log_records NAME COUNT
  for i in $(seq 1 "$2"); do
    printf '%s\n' "$pin" | velkor sign-record --with-pin --pin-stdin --type 2 --log \
      --tag-text "$1-$i" --in order.txt --out "$1-$i.bin" >/dev/null || return 1
  done
}
log_records A 8 & first=$!
log_records B 8 & second=$!
wait "$first" || fail "process A could not log"
wait "$second" || fail "process B could not log"
velkor log-read >log-after.txt
expect "16 entries from two processes" "^entries: +16$" log-after.txt
for name in A B; do
  for i in $(seq 1 8); do
    hex="$(tag_bytes "$name-$i" | od -An -tx1 | tr -d ' \n')"
    grep -q "tag=$hex" log-after.txt || fail "entry $name-$i is missing from the log"
  done
done
passed "every entry of both processes is in the log"

step "two accounts with two host folders, three processes each, logging on one token at once"
printf '%s\n' "$pin" | velkor log-reset --with-pin --pin-stdin --count 253 >/dev/null
# The shared folder of lock files as an administrator makes it: root's, sticky, open to all.
chmod 1777 "$scratch/locks"
mkdir -m 0777 "$scratch/accounts"
second=()
if [ "$(id -u)" -eq 0 ]; then
  # SoftHSM keeps its files to their owner: the second account may use them
  # all the same (CAP_DAC_OVERRIDE), as a token's users may use its device.
  chmod 0755 "$scratch" "$scratch/bundle"
  second=(setpriv --reuid=54321 --regid=54321 --clear-groups --inh-caps=+dac_override
          --ambient-caps=+dac_override)
fi
account_records() {  # account_records NAME HOST-FOLDER [COMMAND PREFIX...]
  local name="$1" host="$2"
  shift 2
  for i in 1 2 3 4 5; do
    printf '%s\n' "$pin" | "$@" env VELKOR4_BRIDGE_DIR="$host" "$scratch/bundle/velkor" \
      sign-record --port 50 --with-pin --pin-stdin --type 2 --log --tag-text "$name-$i" \
      --in "$scratch/work/order.txt" --out "$scratch/accounts/$name-$i.bin" >/dev/null ||
      return 1
  done
}
writers=()
for n in 1 2 3; do
  account_records "R$n" "$scratch/host-a" & writers+=($!)
  account_records "S$n" "$scratch/accounts/host-b" "${second[@]}" & writers+=($!)
done
for writer in "${writers[@]}"; do wait "$writer" || fail "a writer could not log"; done
velkor log-read >log-accounts.txt
expect "30 entries from six processes of two accounts" "^entries: +30$" log-accounts.txt
for name in R1 R2 R3 S1 S2 S3; do
  for i in 1 2 3 4 5; do
    grep -q "tag=$(tag_bytes "$name-$i" | od -An -tx1 | tr -d ' \n')" log-accounts.txt ||
      fail "entry $name-$i was reported logged and is not in the log"
  done
done
passed "every record reported logged is in the log"
chmod 0700 "$scratch"

step "folders planted or open to others are refused, and nothing is written through them"
mkdir -p "$scratch/elsewhere"
ln -s "$scratch/elsewhere" "$scratch/host-link"
if printf '%s\n' "$pin" | VELKOR4_BRIDGE_DIR="$scratch/host-link" no_data cert-write --file 4 \
  --in lr-cert.der >host-link.txt 2>&1; then
  fail "a host folder that is a link was used"
fi
expect "a host folder that is a link" "host-link: a link, not a folder" host-link.txt
[ -z "$(ls -A "$scratch/elsewhere")" ] || fail "a file was written through the link"
mkdir -m 0777 "$scratch/open-locks"
for case in "open-locks:other accounts may replace its files" "host-link:a link, not a folder"; do
  folder="${case%%:*}"
  if VELKOR4_BRIDGE_LOCK_DIR="$scratch/$folder" velkor identity >"locks-$folder.txt" 2>&1; then
    fail "the lock folder $folder was used"
  fi
  expect "lock folder $folder: ${case#*:}" "$folder: ${case#*:}" "locks-$folder.txt"
done
if [ "$(id -u)" -eq 0 ]; then
  mkdir -m 1777 "$scratch/foreign-locks"
  chown 54321 "$scratch/foreign-locks"
  if VELKOR4_BRIDGE_LOCK_DIR="$scratch/foreign-locks" velkor identity >foreign-locks.txt 2>&1; then
    fail "a lock folder of another account was used"
  fi
  expect "a lock folder of another account" "foreign-locks: it belongs to another account" \
    foreign-locks.txt
fi

step "twelve wrong PINs at once from twelve processes: exactly two W, then B"
for i in $(seq 1 12); do
  (printf '000000\n' | velkor pin-verify --pin-stdin >"at-once-$i.txt" 2>&1 || true) &
done
wait
wrong="$(grep -l '"W"' at-once-*.txt | wc -l)"
blocked="$(grep -l '"B"' at-once-*.txt | wc -l)"
[ "$wrong" -eq 2 ] && [ "$blocked" -eq 10 ] ||
  fail "twelve wrong PINs at once gave $wrong W and $blocked B"
passed "2 W and 10 B"
if printf '%s\n' "$pin" | velkor pin-verify --pin-stdin >/dev/null 2>&1; then
  fail "the right PIN opened a card blocked by processes at once"
fi
printf '%s\n%s\n%s\n' "$so_pin" "$pin" "$pin" | velkor pin-unblock --pin-stdin >/dev/null
printf '%s\n' "$pin" | velkor pin-verify --pin-stdin >/dev/null || fail "unblocking failed"
passed "blocked for the right PIN too, until unblocked"

step "an application logged in on the token itself stays logged in while the bridge checks PINs"
"$build/bridge/own-session-probe" login "$softhsm" "$label" "$pin" "$scratch/bundle/ext05.dll" 0 \
  >own-session.txt 2>&1 || { cat own-session.txt >&2; fail "the application's own session"; }
expect "a wrong PIN is still wrong" "^wrong PIN: W$" own-session.txt
expect "the application is not logged out by it" "^own session after the wrong PIN: logged in$" \
  own-session.txt
expect "the right PIN is right" "^right PIN: 1$" own-session.txt
expect "closing the port leaves the application logged in" "^own session at the end: logged in$" \
  own-session.txt

step "a process that keeps its port open sees changes made by others"
mkdir -p "$scratch/other-machine-locks"
"$build/bridge/own-session-probe" follow "$scratch/bundle/ext05.dll" 0 \
  "$scratch/other-machine-locks" >follow.txt 2>&1 || { cat follow.txt >&2; fail "following changes"; }
expect "a change on this machine, at once" "^after a change on this machine: ([0-9]+) \(set \1\)$" \
  follow.txt
expect "a change from elsewhere, within a second" \
  "^after a change elsewhere, a second later: ([0-9]+) \(set \1\)$" follow.txt

step "unloading the bridge with a port open finalises the token module; exiting so is clean"
for way in unload exit; do
  rm -f "$scratch/finalized.txt"
  VELKOR_TEST_TOKEN_FINALIZE_LOG="$scratch/finalized.txt" \
    "$build/bridge/own-session-probe" "$way" "$scratch/bundle/ext05.dll" 4 >"$way.txt" 2>&1 ||
    { cat "$way.txt" >&2; fail "$way with a port open"; }
  expect "$way: the port was open, the process ended cleanly" "^open: 1$" "$way.txt"
done
[ "$(cat "$scratch/finalized.txt" 2>/dev/null)" = "" ] ||
  fail "a token module was called at exit, after its own exit handlers"
VELKOR_TEST_TOKEN_FINALIZE_LOG="$scratch/finalized.txt" \
  "$build/bridge/own-session-probe" unload "$scratch/bundle/ext05.dll" 4 >unload.txt 2>&1
if [ "$sanitized" -eq 1 ] && grep -q "^still mapped: yes$" unload.txt; then
  passed "unloading left out: the sanitizer's runtime keeps unloaded modules mapped"
else
  expect "the bridge is unloaded" "^still mapped: no$" unload.txt
  [ "$(cat "$scratch/finalized.txt" 2>/dev/null)" = C_Finalize ] ||
    fail "unloaded with a port open: the token module was not finalised once"
  passed "unloaded: C_Finalize, once"
fi

step "a token that locks its PIN blocks the card; one on its final try leaves one"
printf 'locked' >"$scratch/pin-state"
if printf '%s\n' "$pin" | "$scratch/bundle/velkor" pin-verify --port 54 --pin-stdin \
  >locked.txt 2>&1; then
  fail "the card took a PIN that its token has locked"
fi
expect "the token's locked PIN: B" '"B"' locked.txt
rm "$scratch/pin-state"
if printf '%s\n' "$pin" | velkor pin-verify --pin-stdin >still-blocked.txt 2>&1; then
  fail "the card forgot that its token locked the PIN"
fi
expect "the card stays blocked" '"B"' still-blocked.txt
printf '%s\n%s\n%s\n' "$so_pin" "$pin" "$pin" | velkor pin-unblock --pin-stdin >/dev/null
printf 'final' >"$scratch/pin-state"
if printf '000000\n' | "$scratch/bundle/velkor" pin-verify --port 54 --pin-stdin \
  >final.txt 2>&1; then
  fail "a wrong PIN was accepted"
fi
expect "a wrong PIN on the token's final try blocks the card" '"B"' final.txt
rm "$scratch/pin-state"

step "the virtual card's table of entry-point cases, run against the bridge"
printf 'device 3 module %s token card table\n' "$softhsm" >table.conf
# The cases about image files and the card folder are the virtual card's own.
(cd "$build/simbin" &&
  VELKOR4_BRIDGE_CONFIG="$scratch/work/table.conf" VELKOR_SIM_TEST_MODULE="$bridge" \
    LD_LIBRARY_PATH="$build/simbin" ./velkor_sim_tests \
    --gtest_filter='CardModule.*:CardModuleFork.*:-CardModule.CardFolderThatCannotBeMadeIsReported:CardModule.PassphrasesAreNotStoredInTheImage:CardModule.ImageKeepsItsModeAndAReadOnlyOneIsLeftAlone:CardModule.LinkInTheImagesPlaceIsLeftAlone:CardModule.DeviceWithoutImageHoldsNoCardAndReadingCreatesNothing' \
    >"$scratch/work/table.txt" 2>&1) || { cat table.txt >&2; fail "the card's cases on the bridge"; }
expect "every case runs on the bridge" "\[==========\] 10 tests from .* ran" table.txt

printf 'bridge-test PASSED: the card on a SoftHSM token through velkor4-bridge\n'
