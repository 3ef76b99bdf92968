#!/usr/bin/env bash
# The velkor tool's main paths and its failures, run through the tool itself
# against the virtual card in a card folder of its own.
#
# usage: tool_test.sh BUNDLE HEADER [EMULATOR...]
#   BUNDLE   folder with velkor, the library and the virtual card (toolbin/)
#   HEADER   include/velkor4.h, whose result codes the tool must know
#   EMULATOR the command that runs the Win32 tool (wine), empty natively
set -u

bundle=$(cd "$1" && pwd) || exit 1
header=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
shift 2
emulator=("$@")
tool=$bundle/velkor
[ -e "$tool.exe" ] && tool=$tool.exe
export WINEDEBUG=${WINEDEBUG:--all}
# Natively the library finds driver modules in its own folder through its
# RUNPATH; under AddressSanitizer, whose dlopen stands between, it does not.
export LD_LIBRARY_PATH="$bundle${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# Under wine, one server for all the runs (it exits 10 s after the last).
if [ ${#emulator[@]} -gt 0 ] && command -v wineserver >/dev/null; then
  wineserver -p10 2>/dev/null || true
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-tool-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir cards system

# Paths handed to the Win32 tool through the environment are Windows paths.
host_path() {
  if [ ${#emulator[@]} -gt 0 ]; then winepath -w "$1" 2>/dev/null; else echo "$1"; fi
}
export VELKOR_SIM_DIR
VELKOR_SIM_DIR=$(host_path "$work/cards")
export VELKOR4_TEST_SYSTEM_DIRECTORY
VELKOR4_TEST_SYSTEM_DIRECTORY=$(host_path "$work/system")

failures=0
output=""

# velkor STDIN ARGS...: runs the tool; sets $output (both streams, no CRs)
# and $status.
velkor() {
  local input=$1
  shift
  output=$(
    printf '%b' "$input" | "${emulator[@]}" "$tool" "$@" 2>&1 | tr -d '\r'
    exit "${PIPESTATUS[1]}"
  )
  status=$?
}

# check NAME WANT_STATUS PATTERN STDIN ARGS...: one case; PATTERN is an
# extended regular expression that the output must match.
check() {
  local name=$1 want=$2 pattern=$3 input=$4
  shift 4
  velkor "$input" "$@"
  # Nothing of the cryptographic library's own chatter (under Wine its
  # random generator's disk probe notes) reaches the user.
  if [ "$status" != "$want" ] || ! grep -Eq -- "$pattern" <<<"$output" ||
     grep -q 'diskperf' <<<"$output"; then
    echo "FAIL: $name: exit $status (want $want), output:"
    sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  else
    echo "ok:   $name"
  fi
}

# expect_same NAME A B: two values that must agree.
expect_same() {
  if [ "$2" == "$3" ] && [ -n "$2" ]; then
    echo "ok:   $1"
  else
    echo "FAIL: $1: \"$2\" differs from \"$3\""
    failures=$((failures + 1))
  fi
}

field() { sed -n "s/^$1: *//p" <<<"$output" | head -n 1; }

id=00112233445566778899aabbccddeeff
uk=0f0e0d0c0b0a09080706050403020100
# The virtual card unblocks the PIN with the first six bytes of the first
# key value ("UNBLK1") and reloads it with those of the second ("RELOAD").
key1=554e424c4b31$(printf '%020d' 0)
key2=52454c4f4144$(printf '%020d' 1)
pin=123456

# ---- result codes: one table, the header's ---------------------------------
velkor "" codes
codes=$output
header_codes=$(sed -n 's/^#define \(VK_[A-Z_]*\) \(0x[0-9A-Fa-f]*\).*/\1 \2/p' "$header")
if [ -z "$header_codes" ]; then
  echo "FAIL: codes: no result codes found in $header"
  failures=$((failures + 1))
fi
while read -r name value; do
  if grep -Eqi -- "byte=$value .*name=$name " <<<"$codes"; then
    echo "ok:   codes: $name $value"
  else
    echo "FAIL: codes: $name $value from the header is not in the tool's table"
    failures=$((failures + 1))
  fi
done <<<"$header_codes"

# ---- help for every subcommand ---------------------------------------------
velkor "" --help
for command in $(sed -n 's/^  \([a-z0-9-]*\)  .*/\1/p' <<<"$output"); do
  check "help: $command" 0 "^usage: velkor $command \[options\]" "" "$command" --help
  if ! grep -q "^  velkor $command" <<<"$output"; then
    echo "FAIL: help: $command shows no example"
    failures=$((failures + 1))
  fi
done
check "unexpected argument" 2 'unexpected argument "0011"' "" identity 0011
check "unknown option" 2 "unknown option --frobnicate" "" identity --frobnicate
check "help: unknown command" 2 'unknown command "frobnicate"' "" frobnicate

# ---- issuing and identity -------------------------------------------------
check "issue" 0 "^id: +$id" "$pin\n$key1\n$key2\n" issue --pin-stdin --id "$id" --uk "$uk" \
  --enter-keys --log-count 10
check "issue: entered keys are not shown" 0 "^keys: +entered" "$pin\n$key1\n$key2\n" \
  issue --port 41 --pin-stdin --enter-keys
if grep -q "$key1" <<<"$output"; then
  echo "FAIL: issue: a key value was shown"
  failures=$((failures + 1))
fi
check "issue: generated keys are not shown" 0 "^keys: +generated \(not shown\)" "$pin\n" \
  issue --port 42 --pin-stdin
check "issue: key value not hex" 2 "First key value: not a hex digit" "$pin\nzz\n$key2\n" \
  issue --port 43 --pin-stdin --enter-keys
check "issue: key value missing" 2 "standard input ended" "$pin\n$key1\n" \
  issue --port 43 --pin-stdin --enter-keys
check "issue: key values not taken from the command line" 2 "unknown option --key1" "$pin\n" \
  issue --port 43 --pin-stdin --key1 "$key1"
check "identity" 0 "^p: +0{32}" "" identity
check "identity: the ID as issued" 0 "^id: +$id" "" identity
check "identity: the UK as issued" 0 "^uk: +$uk" "" identity
check "identity --set-p" 0 "^p: +a{32}" "" identity --set-p "$(printf 'a%.0s' {1..32})"
check "identity --json" 0 "^\{\"command\":\"identity\",\"ok\":true,\"id\":\"$id\"" "" identity --json

# ---- bad hex: refused before the card is touched ----------------------------
check "bad hex: not a digit" 2 "--id: not a hex digit: 'g' at position 3" "$pin\n" \
  issue --pin-stdin --id 00g12233445566778899aabbccddeeff
check "bad hex: odd digit count" 2 "--id: odd number of hex digits" "$pin\n" \
  issue --pin-stdin --id 0011223344556677889
check "bad hex: wrong length" 2 "--uk: expected 16 bytes \(32 hex digits\), got 3" "$pin\n" \
  issue --pin-stdin --uk 00:11:22
check "bad hex: modulus" 2 "--modulus: not a hex digit" "" verify --modulus xyz --digest 00 \
  --signature none
check "bad hex: tag" 2 "--tag: expected 17 bytes" "" sign-record --tag 0011 --in /dev/null
check "bad hex: the card kept its ID" 0 "^id: +$id" "" identity

# ---- a port that cannot be opened -----------------------------------------
check "closed port: no module for port 5" 1 \
  'InitComPort\(5\) failed with 0x01 \(VK_OPEN_FAILED\): module not loadable' "" identity --port 5
check "closed port: the module named, and where the tool looked" 1 \
  'rdrser.dll not found: looked in .*(LD_LIBRARY_PATH|PATH)' "" identity --port 5
check "closed port: --json names the byte" 1 '"ok":false.*"result":"0x01","name":"VK_OPEN_FAILED"' \
  "" identity --port 5 --json
check "port out of range" 2 "--port: 100 is outside 0 to 99" "" identity --port 100

# ---- PINs -----------------------------------------------------------------
check "pin-verify" 0 "^verified: +true" "$pin\n" pin-verify --pin-stdin
check "wrong PIN: the virtual card's meaning and tries left" 1 \
  'VerifyPasswd failed with 0x57 "W" \(VELKOR_SIM_WRONG_PASSPHRASE, virtual card\): wrong PIN: 2 tries left' \
  "999999\n" pin-verify --pin-stdin
check "PIN not taken from the command line" 2 "unknown option --pin" "" pin-verify --pin "$pin"
check "--pin: the hint to --pin-stdin" 2 \
  "never taken from the command line.*--pin-stdin: printf '%s\\\\n' \"\\\$PIN\" \| velkor sign --pin-stdin --with-pin" \
  "" sign --pin "$pin"
check "PIN of the wrong length" 2 "PIN must be exactly 6 characters" "12345\n" pin-verify --pin-stdin
# At a terminal the prompt says the rule, and a PIN that does not fit, or
# two entries that differ, are asked again (natively: a pseudo-terminal).
if [ ${#emulator[@]} -eq 0 ] && command -v python3 >/dev/null; then
  answers=$(dirname "$header")/../tools/terminal_answers.py
  at_terminal() {  # at_terminal NAME WANT PATTERN PROMPT ANSWER ... -- ARGS...
    local name=$1 want=$2 pattern=$3
    shift 3
    output=$(python3 "$answers" "$@" 2>&1)
    status=$?
    if [ "$status" = "$want" ] && grep -Eq -- "$pattern" <<<"$output"; then
      echo "ok:   $name"
    else
      echo "FAIL: $name: exit $status (want $want), output:"
      sed 's/^/    /' <<<"$output"
      failures=$((failures + 1))
    fi
  }
  rule="(exactly 6 characters):"
  at_terminal "issue at a terminal: the rule in the prompt, a short PIN asked again" 0 \
    "New PIN must be exactly 6 characters, not 4; try again" \
    "New PIN $rule" 1234 "New PIN $rule" "$pin" "again $rule" "$pin" -- "$tool" issue --port 46
  at_terminal "issue at a terminal: the issued card takes that PIN" 0 "^verified: +true" \
    "PIN $rule" "$pin" -- "$tool" pin-verify --port 46
  at_terminal "issue at a terminal: two entries that differ, asked again" 0 \
    "the two entries differ; try again" "New PIN $rule" "$pin" "again $rule" 654321 \
    "New PIN $rule" "$pin" "again $rule" "$pin" -- "$tool" issue --port 46 --force
  at_terminal "issue at a terminal: three PINs that do not fit" 2 \
    "velkor issue: New PIN must be exactly 6 characters$" "New PIN $rule" 1 "New PIN $rule" 12 \
    "New PIN $rule" 1234567 -- "$tool" issue --port 46 --force
else
  echo "skip: PIN prompts at a terminal (natively, with python3)"
fi
check "help issue: the PIN rule" 0 "new PIN: exactly 6 characters" "" help issue
check "no PIN on standard input" 2 "standard input ended" "" pin-verify --pin-stdin
check "pin-change" 0 "^result: +done" "$pin\n654321\n" pin-change --pin-stdin
check "pin-change: old PIN refused" 1 "VerifyPasswd failed with 0x57" "$pin\n" pin-verify --pin-stdin
check "pin-change: new PIN verifies" 0 "^verified: +true" "654321\n" pin-verify --pin-stdin
check "pin-unblock: wrong code" 1 "FAUnlockPass failed with 0x57" "XXXXXX\n111111\n" \
  pin-unblock --pin-stdin
check "pin-unblock" 0 "^result: +done" "UNBLK1\n111111\n" pin-unblock --pin-stdin
check "pin-unblock: new PIN verifies" 0 "^verified: +true" "111111\n" pin-verify --pin-stdin
check "pin-reload" 0 "^result: +done" "RELOAD\n$pin\n" pin-reload --pin-stdin
check "pin-reload: new PIN verifies" 0 "^verified: +true" "$pin\n" pin-verify --pin-stdin

# ---- keys and certificates ------------------------------------------------
check "keygen" 0 "^modulus: +[0-9a-f]{256}$" "" keygen --key 0 --pem key.pem --der key.der
modulus=$(field modulus)
if command -v openssl >/dev/null; then
  expect_same "keygen: OpenSSL reads the PEM key" "$modulus" \
    "$(openssl rsa -pubin -in key.pem -noout -modulus 2>&1 | sed 's/^Modulus=//' | tr A-F a-f)"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj "/CN=velkor test" -days 1 \
    -out cert.pem 2>/dev/null
  openssl x509 -in cert.pem -outform DER -out cert.der
  # A certificate for the card's key, signed by the throwaway CA above.
  openssl req -new -key ca.key -subj "/CN=velkor test card" -out card.csr 2>/dev/null
  openssl x509 -req -in card.csr -CA cert.pem -CAkey ca.key -force_pubkey key.pem -days 1 \
    -outform DER -out card.der 2>/dev/null
else
  echo "FAIL: openssl is needed for the certificate cases"
  failures=$((failures + 1))
fi
check "cert-write: PEM" 0 "^format: +PEM \(CERTIFICATE\)" "" cert-write --file 3 --in cert.pem
check "cert-read: DER out" 0 "^length: +$(wc -c <cert.der)" "" cert-read --file 3 --out back.der
if cmp -s cert.der back.der; then echo "ok:   cert-read: the DER as written"; else
  echo "FAIL: cert-read: the DER read back differs"
  failures=$((failures + 1))
fi
# Data written to standard output ("-") keeps the report off it.
"${emulator[@]}" "$tool" cert-read --file 3 --out - >stdout.der 2>/dev/null
if cmp -s cert.der stdout.der; then echo "ok:   cert-read --out -: the DER alone"; else
  echo "FAIL: cert-read --out -: standard output is not the DER"
  failures=$((failures + 1))
fi
"${emulator[@]}" "$tool" keygen --key 2 --pem - 2>/dev/null | tr -d '\r' >stdout.pem
if openssl pkey -pubin -in stdout.pem -noout 2>/dev/null; then
  echo "ok:   keygen --pem -: a public key that OpenSSL reads"
else
  echo "FAIL: keygen --pem -: standard output is not a PEM public key"
  failures=$((failures + 1))
fi
check "cert-write: DER" 0 "^format: +DER" "" cert-write --file 4 --in card.der
check "cert-write: input file missing" 2 "cannot open missing.pem" "" cert-write --in missing.pem
printf -- '-----BEGIN CERTIFICATE-----\nMII*\n-----END CERTIFICATE-----\n' >damaged.pem
check "cert-write: damaged PEM" 2 "not a base64 character" "" cert-write --in damaged.pem
check "cert-read: file without a certificate" 1 \
  'ReadCER failed with 0x64 "d" \(VK_PORT_NOT_OPEN\)' "" cert-read --file 5
check "cert-read: card file that does not exist" 1 "ReadCER failed with 0x4E \"N\"" "" \
  cert-read --file 32

# ---- signed records and the log -------------------------------------------
printf 'pay 10.00 to account 42' >data1
head -c 1000 /dev/zero | tr '\0' 'x' >data2
check "sign-record: PIN not verified" 1 "SignDatawithHead failed with 0x56 \"V\"" "" \
  sign-record --type 1 --tag-text T1 --in data1
check "sign-record: type 1" 0 "^certificate_excerpt: +$(od -An -tx1 -j17 -N6 card.der | tr -d ' \n')" \
  "$pin\n" sign-record --with-pin --pin-stdin --type 1 --tag-text T1 --log --in data1 --out rec1
check "verify-record: type 1" 0 "^valid: +true" "" verify-record --pubkey key.pem --record rec1 \
  --data data1
check "verify-record: the card's certificate as the key" 0 "^valid: +true" "" \
  verify-record --pubkey card.der \
  --record rec1 --data data1
printf 'pay 99.00 to account 42' >forged
check "verify-record: other data" 1 '^valid: +false' "" \
  verify-record --pubkey key.pem --record rec1 --data forged
check "verify-record: key held on the card" 0 "verified_by: +PublicDecryptUsePKFile" "" \
  verify-record --key-file 0 --record rec1 --data data1
check "sign-record: type 1 data too long" 1 'SignDatawithHead failed with 0x32 "2" \(VK_BAD_RECORD\)' \
  "$pin\n" sign-record --with-pin --pin-stdin --type 1 --tag-text T1 --in data2
check "sign-record: type 3" 1 "0x32 \"2\" \(VK_BAD_RECORD\)" "$pin\n" \
  sign-record --with-pin --pin-stdin --type 3 --tag-text T1 --in data1
check "sign-record: type 2" 0 "^type: +2" "$pin\n" \
  sign-record --with-pin --pin-stdin --type 2 --tag-text T2 --log --in data2 --out rec2
if grep -Eq '^logged: +true' <<<"$output"; then echo "ok:   sign-record: logged: true"; else
  echo "FAIL: sign-record: no logged: true in: $output"; failures=$((failures + 1))
fi
tail -c 128 rec2 >sig2
# A record's signature ends in the MD5 of its data, after the header: as a
# signature of that digest alone it is refused, unless only the tail is
# compared, which the output then says.
check "verify: a type 2 record is no signature of its MD5 alone" 1 \
  "not exactly the expected one" "" \
  verify --modulus "$modulus" --md5-of data2 --signature sig2
check "verify --tail: the record's MD5 tail, with a warning" 0 \
  "^warning: +only the last 16 bytes" "" \
  verify --modulus "$modulus" --md5-of data2 --signature sig2 --tail
check "verify --tail: wrong digest" 1 "VerifySign failed with 0x65" "" verify --modulus "$modulus" \
  --md5-of data1 --signature sig2 --tail
check "verify: wrong digest" 1 "^valid: +false" "" verify --modulus "$modulus" \
  --md5-of data1 --signature sig2
# Signatures over the MD5 of data1: alone, in a DigestInfo, and a forged
# block whose tail is that digest.
md5_1=$(openssl dgst -md5 -binary data1 | od -An -tx1 | tr -d ' \n')
openssl dgst -md5 -binary data1 >md5-1
printf '\x30\x20\x30\x0c\x06\x08\x2a\x86\x48\x86\xf7\x0d\x02\x05\x05\x00\x04\x10' | cat - md5-1 >info-md5-1
{ printf 'PAY 1000000 EUR TO MALLORY '; cat md5-1; } >forged-md5-1
for name in md5-1 info-md5-1 forged-md5-1; do
  check "sign: $name" 0 "^length: +128" "$pin\n" sign --with-pin --pin-stdin --in "$name" \
    --out "$name.sig"
done
while IFS='|' read -r name want pattern options; do
  # shellcheck disable=SC2086  # the options are words
  check "verify: $name" "$want" "$pattern" "" verify $options
done <<CASES
the digest alone|0|^valid: +true|--modulus $modulus --signature md5-1.sig --md5-of data1
the digest alone as hex|0|^valid: +true|--modulus $modulus --signature md5-1.sig --digest $md5_1
the digest alone, key on the card|0|verified_by: +PublicDecryptUsePKFile|--key-file 0 --signature md5-1.sig --md5-of data1
the forged tail refused|1|^valid: +false|--modulus $modulus --signature forged-md5-1.sig --md5-of data1
the forged tail refused, key on the card|1|^valid: +false|--key-file 0 --signature forged-md5-1.sig --md5-of data1
the forged tail with --tail|0|^warning: +only the last 16 bytes|--modulus $modulus --signature forged-md5-1.sig --md5-of data1 --tail
a DigestInfo with --hash md5|0|^valid: +true|--modulus $modulus --signature info-md5-1.sig --md5-of data1 --hash md5
a DigestInfo without --hash|1|^valid: +false|--modulus $modulus --signature info-md5-1.sig --md5-of data1
the digest alone with --hash md5|1|^valid: +false|--modulus $modulus --signature md5-1.sig --md5-of data1 --hash md5
--hash sha256 with --md5-of|2|use --hash md5 with it|--modulus $modulus --signature md5-1.sig --md5-of data1 --hash sha256
--hash sha1 with a 16-byte digest|2|a sha1 digest is 20 bytes, not 16|--modulus $modulus --signature md5-1.sig --digest $md5_1 --hash sha1
an unknown hash|2|--hash: one of md5, sha1|--modulus $modulus --signature md5-1.sig --digest $md5_1 --hash sha3
CASES
openssl dgst -md5 -verify key.pem -signature info-md5-1.sig data1 >/dev/null 2>&1
expect_same "OpenSSL accepts the DigestInfo signature that --hash md5 accepts" "$?" 0
# sign --hash: signatures that OpenSSL checks as it checks its own, over
# inputs around the hashes' block and padding boundaries.
for size in 0 55 56 64 111 112 1000; do head -c "$size" data2 >"in$size"; done
for name in sha1 sha256 sha384 sha512 md5; do
  for size in 0 55 56 64 111 112 1000; do
    velkor "$pin\n" sign --with-pin --pin-stdin --hash "$name" --in "in$size" --out "in$size.$name.sig"
    verdict=$(openssl dgst "-$name" -verify key.pem -signature "in$size.$name.sig" "in$size" 2>&1)
    expect_same "sign --hash $name, $size bytes: openssl dgst -verify" "$status $verdict" "0 Verified OK"
  done
done
check "sign --hash: the digest shown" 0 "^digest: +$(openssl dgst -sha256 -binary in1000 | od -An -tx1 | tr -d ' \n')" \
  "$pin\n" sign --with-pin --pin-stdin --hash sha256 --in in1000
check "verify --hash sha256: the signature of sign --hash" 0 "^valid: +true" "" \
  verify --modulus "$modulus" --hash sha256 --signature in1000.sha256.sig \
  --digest "$(openssl dgst -sha256 -binary in1000 | od -An -tx1 | tr -d ' \n')"
check "sign --hash: an unknown hash" 2 "--hash: one of md5, sha1" "" sign --hash sha3 --in in55

# csr: a request that OpenSSL verifies and a CA certifies.
check "csr" 0 "^checked: +the card's signature verifies" "$pin\n" csr --with-pin --pin-stdin \
  --pubkey key.pem --subject "/CN=VELKOR4 tool test/O=VELKOR4 tests/C=DE" --out card.csr
verdict=$(openssl req -in card.csr -verify -noout -subject 2>&1)
expect_same "csr: openssl req -verify" "$verdict" \
  "$(printf 'Certificate request self-signature verify OK\nsubject=CN = VELKOR4 tool test, O = VELKOR4 tests, C = DE')"
openssl req -x509 -newkey rsa:2048 -nodes -keyout csr-ca.key -subj /CN=csr-ca -days 2 \
  -out csr-ca.pem >/dev/null 2>&1
openssl x509 -req -in card.csr -CA csr-ca.pem -CAkey csr-ca.key -CAcreateserial -days 2 \
  -out csr-card.pem >/dev/null 2>&1
expect_same "csr: the CA's certificate verifies" "$(openssl verify -CAfile csr-ca.pem csr-card.pem 2>&1)" \
  "csr-card.pem: OK"
expect_same "csr: the certificate holds the card's key" \
  "$(openssl x509 -in csr-card.pem -noout -pubkey)" "$(cat key.pem)"
check "csr: the certificate verifies the card's signatures" 0 "^valid: +true" "" \
  verify --pubkey csr-card.pem --md5-of data1 --signature md5-1.sig
check "csr --hash sha512" 0 "^hash: +sha512" "$pin\n" csr --with-pin --pin-stdin \
  --pubkey key.pem --subject "/CN=a\/b" --hash sha512 --out card512.csr
expect_same "csr --hash sha512: openssl req -verify, an escaped slash" \
  "$(openssl req -in card512.csr -verify -noout -subject 2>&1)" \
  "$(printf 'Certificate request self-signature verify OK\nsubject=CN = a/b')"
openssl req -x509 -newkey rsa:1024 -nodes -keyout other.key -subj /CN=other -days 2 \
  -out other.pem >/dev/null 2>&1
check "csr: a public key that is not the card key's" 1 "is not the key in other.pem" "$pin\n" \
  csr --with-pin --pin-stdin --pubkey other.pem --subject /CN=x --out wrong.csr
[ -s wrong.csr ] && { echo "FAIL: csr: a request was written for the wrong key"; failures=$((failures + 1)); }
while IFS='|' read -r subject message; do
  check "csr: subject $subject" 2 "$message" "" csr --pubkey key.pem --subject "$subject" --out x.csr
done <<'CASES'
CN=no slash|write it as /CN=name/O=organisation
/XX=unknown|"XX=unknown" is not one of CN=
/CN=|CN takes 1 to 64 characters
/C=DEU|C takes 1 to 2 letters
/CN=a/O|"O" is not one of
CASES
check "csr: no subject" 2 "--subject" "" csr --pubkey key.pem --out x.csr

printf 'twenty bytes, signed' >digest20
check "sign: raw bytes" 0 "^length: +128" "$pin\n" sign --with-pin --pin-stdin --key 0 \
  --in digest20 --out sig20
check "verify: raw signature" 0 "^valid: +true" "" verify --modulus "$modulus" \
  --digest "$(od -An -tx1 digest20 | tr -d ' \n')" --signature sig20
check "verify: key held on the card, other digest" 1 "^valid: +false" "" \
  verify --key-file 0 --digest 00112233 --signature sig20
check "verify --tail: key held on the card, other digest" 1 "VerifySignUsePKFile failed with 0x65" "" \
  verify --key-file 0 --digest 00112233 --signature sig20 --tail
check "log-read" 0 "^entries: +2" "" log-read
check "log-read: newest first" 0 "^records: record=1 kind=entry tag=$(printf T2 | od -An -tx1 | tr -d ' \n')0{30} " \
  "" log-read
check "log-read: a printable tag also as text" 0 \
  "^records: record=1 kind=entry tag=$(printf T2 | od -An -tx1 | tr -d ' \n')0{30} tag_text=T2 bytes=" "" log-read
check "log-read --json: tag_text" 0 '"records":\[\{"record":1,"kind":"entry","tag":"5432[0]{30}","tag_text":"T2","bytes"' \
  "" log-read --json
check "log-backup" 0 "^entries: +2" "$pin\n" log-backup --with-pin --pin-stdin --tag-text BACKUP \
  --out backup --data-out tags
check "log-backup: the tags as text too" 0 "^tags: entry=1 tag=5431[0]{30} tag_text=T1$" "$pin\n" \
  log-backup --with-pin --pin-stdin --tag-text BACKUP
check "log-backup: its own tag as text" 0 "^tag_text: +BACKUP$" "$pin\n" \
  log-backup --with-pin --pin-stdin --tag-text BACKUP
check "sign-record: a tag that is not text shows in hex only" 0 "^tag: +ff[0]{32}$" "$pin\n" \
  sign-record --with-pin --pin-stdin --type 1 --tag ff$(printf '0%.0s' {1..32}) --in data1
if grep -q '^tag_text' <<<"$output"; then
  echo "FAIL: sign-record: a tag of byte 0xff shown as text"
  failures=$((failures + 1))
else
  echo "ok:   sign-record: no tag_text for a tag that is not text"
fi
{ printf T1; head -c 15 /dev/zero; printf T2; head -c 15 /dev/zero; } >expected-tags
if cmp -s tags expected-tags; then echo "ok:   log-backup: the logged tags, oldest first"; else
  echo "FAIL: log-backup: the tags differ from T1, T2"
  failures=$((failures + 1))
fi
check "verify-record: log backup" 0 "^valid: +true" "" verify-record --pubkey key.pem \
  --record backup --data tags
check "log-reset: count out of range" 1 'ResetLog failed with 0x69 "i" \(VK_LOG_COUNT_RANGE\)' "" \
  log-reset --count 2
check "log-reset" 0 "^count: +5" "" log-reset --count 5
check "log-backup: no entries" 1 'BackupLog failed with 0x67 "g" \(VK_LOG_NO_ENTRIES\)' "$pin\n" \
  log-backup --with-pin --pin-stdin --tag-text BACKUP
check "sign-record: not logged without --log" 0 "^logged: +false" "$pin\n" \
  sign-record --with-pin --pin-stdin --type 2 --tag-text T2 --in data2
# The log entry's write fails (the disk full: ENOSPC injected into the one
# image replacement that --log adds; a really full disk would fail the PIN
# check first, whose try counter is written before the comparison). The
# record is made, the entry is not, and the output says so.
if [ ${#emulator[@]} -eq 0 ] && command -v strace >/dev/null; then
  renames() {
    strace -f -qq -e trace=rename,renameat,renameat2 "$tool" "$@" 2>&1 <<<"$pin" >/dev/null |
      grep -c 'rename'
  }
  without_log=$(renames sign-record --with-pin --pin-stdin --type 2 --tag-text T2 --in data2)
  with_log=$(renames sign-record --with-pin --pin-stdin --type 2 --tag-text T2 --log --in data2)
  expect_same "sign-record: --log adds one image write" "$with_log" "$((without_log + 1))"
  output=$(strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 \
    -e inject=rename,renameat,renameat2:error=ENOSPC:when=$with_log \
    "$tool" sign-record --with-pin --pin-stdin --type 2 --tag-text T2 --log --in data2 \
    --out rec-unlogged 2>&1 <<<"$pin")
  status=$?
  for pattern in 'log entry\) failed with 0x49' '^logged: +false' '^signature: +[0-9a-f]{256}'; do
    if [ "$status" -eq 1 ] && grep -Eq -- "$pattern" <<<"$output"; then
      echo "ok:   sign-record: the log write fails: $pattern"
    else
      echo "FAIL: sign-record: the log write fails: exit $status (want 1), no $pattern in:"
      sed 's/^/    /' <<<"$output"
      failures=$((failures + 1))
    fi
  done
else
  echo "skip: sign-record with a failing log write (natively, with strace)"
fi

# ---- the help examples run as shown -----------------------------------------
# On the issued card, with the files they name; the PIN comes from standard
# input, which is not a terminal here.
head -c 20 /dev/urandom >block.bin
printf 'invoice 0001' >data.txt
for command in sign sign-record log-backup; do
  velkor "" help "$command"
  example=$(sed -n '/^example:/{n;s/^ *velkor //p}' <<<"$output")
  read -r -a words <<<"$example"
  check "help $command: its example runs as shown" 0 "." "$pin\n" "${words[@]}"
done
for file in block.sig rec.bin backup.bin backup.tags; do
  if [ -s "$file" ]; then echo "ok:   help examples: $file written"; else
    echo "FAIL: help examples: $file not written"
    failures=$((failures + 1))
  fi
done

# ---- ports and cards ----------------------------------------------------------
# The card folder as it stands: names, sizes, modes and contents.
folder_state() {
  (cd cards && for file in $(ls -A | sort); do
    printf '%s %s %s\n' "$file" "$(stat -c '%s %a' "$file")" "$(cksum <"$file")"
  done)
}
# The lock files of earlier commands go: a card that no command changes
# gets none from cards.
rm -f cards/*.lock
folder_before=$(folder_state)
check "cards: the issued card and its ID" 0 \
  "^ports: port=40 module=softcert.dll card=yes state=issued id=$id" "" cards
check "cards: one line for the rows not installed" 0 \
  "^not_installed: +0-9 rdrser.dll, 10-19 rdrusb.dll, .*90-99 ext09.dll \(velkor cards --all" "" cards
lines=$(grep -c . <<<"$output")
ports_shown=$(grep -c '^ports: ' <<<"$output")
cards_held=$(ls cards | grep -c '\.vcard$')
expect_same "cards: one line per loaded row, per card held, and two more" "$lines" \
  "$((1 + cards_held + 2))"
expect_same "cards: a line for each port holding a card only" "$ports_shown" "$cards_held"
check "cards --all: a port without a card image" 0 \
  "^ports: port=47 module=softcert.dll card=no state=no card image" "" cards --all
check "cards --all: a row without its module" 0 "^rows: ports=0-9 module=rdrser.dll loaded=false why=" \
  "" cards --all
check "cards --json" 0 \
  '^\{"command":"cards","ok":true,"not_installed":"0-9 rdrser.dll, .*"cards":[1-9][0-9]*,"rows":\[\{"ports":"40-49","module":"softcert.dll","loaded":true,"virtual_card":true\}\],"ports":\[\{"port":40,' \
  "" cards --json
check "cards --all --json" 0 \
  '"ports":\[.*\{"port":47,"module":"softcert.dll","card":"no"' "" cards --all --json
expect_same "cards left the card folder as it was" "$(folder_state)" "$folder_before"
check "reading a port without a card: no card" 1 \
  'ReadID failed with 0x4D "M".*no card in this port.*velkor issue' "" identity --port 47
images=$(cd cards && ls | grep -c 'card7\.' || true)
expect_same "cards and reading made no image for port 47" "$images" 0

# ---- software services and the module table -------------------------------
check "md5" 0 "^md5: +900150983cd24fb0d6963f7d28e17f72" "abc" md5
check "md5: input file missing" 2 "cannot open no-such-file" "" md5 no-such-file
# Under Wine (ANSI code page 1252): a name that the code page cannot hold
# is refused, never mapped onto another file ("Łódź" onto "Lodz", "∕" onto
# a folder separator).
if [ ${#emulator[@]} -gt 0 ]; then
  saved_lc_all=${LC_ALL-}
  export LC_ALL=C.UTF-8
  printf 'abc' >Lodz.txt
  mkdir -p sub
  check "Win32: an input name the code page cannot hold" 2 "argument 2 has characters that this system's ANSI code page \(1252\) cannot hold" \
    "" md5 'Łódź.txt'
  check "Win32: an output name with a division slash" 2 "argument 4 has characters" "" md5 Lodz.txt --out 'sub∕x.out'
  check "Win32: an output name leading out of the folder" 2 "argument 4 has characters" "" \
    md5 Lodz.txt --out '..∕escaped.out'
  check "Win32: a Cyrillic output name" 2 "cannot hold" "" md5 Lodz.txt --out 'Люба.out'
  check "Win32: a name the code page holds" 0 "^md5: +900150983cd24fb0d6963f7d28e17f72" "" md5 'Lodz.txt'
  [ -e sub/x.out ] || [ -e ../escaped.out ] &&
    { echo "FAIL: Win32: a refused name was written"; failures=$((failures + 1)); }
  if [ -n "$saved_lc_all" ]; then LC_ALL=$saved_lc_all; else unset LC_ALL; fi
fi
check "dha: 16 bytes" 0 "^dha: +[0-9a-f]{32}$" "abc" dha
check "dha: 4 bytes" 0 "^dha: +[0-9a-f]{8}$" "abc" dha --length 4
check "dha: other length" 2 "--length: 16, 8 or 4" "abc" dha --length 5
check "random-get: no pool file yet" 0 \
  "warning: the pool could not be read, these are the library's fill bytes: .*tempR.txt does not exist yet \(the first random-mix creates it\)" \
  "" random-get
check "random-get" 0 "^pool: +[0-9a-f]{32}$" "" random-get
pool_before=$(field pool)
check "random-mix" 0 "^pool: +[0-9a-f]{32}$" "" random-mix 0102030405060708090a0b0c0d0e0f10
if [ "$(field pool)" != "$pool_before" ]; then echo "ok:   random-mix: the pool changed"; else
  echo "FAIL: random-mix: the pool did not change"
  failures=$((failures + 1))
fi
check "random-mix: same bytes again" 0 "^pool: +" "" random-mix --value 0102030405060708090a0b0c0d0e0f10
expect_same "random-mix: mixing twice restores the pool" "$(field pool)" "$pool_before"
check "random-get: the pool was read" 0 "^pool_read: +true$" "" random-get
check "random-mix: bad hex" 2 "value: expected 16 bytes" "" random-mix 0102
# random-mix reads the pool back: nothing stored is a failure that says where
# the pool is and why. Each row: NAME | FOLDER (under $work) | PATTERN.
mkdir -p linked
ln -s "$work/system/tempR.txt" linked/tempR.txt
pool_cases="no pool folder|no-such-folder|the folder .*no-such-folder does not exist"
[ ${#emulator[@]} -eq 0 ] &&
  pool_cases+=$'\n'"a link as the pool file|linked|.*linked/tempR.txt is a symbolic link, which the library does not follow"
system_folder=$VELKOR4_TEST_SYSTEM_DIRECTORY
while IFS='|' read -r name folder pattern; do
  VELKOR4_TEST_SYSTEM_DIRECTORY=$(host_path "$work/$folder")
  check "random-mix: $name" 1 "nothing was stored: the pool is not writable here: $pattern" "" \
    random-mix 0102030405060708090a0b0c0d0e0f10
  grep -q "^mixed:" <<<"$output" && { echo "FAIL: random-mix: $name: says mixed"; failures=$((failures + 1)); }
done <<<"$pool_cases"
VELKOR4_TEST_SYSTEM_DIRECTORY=$system_folder
# A user who may not write the pool file (numeric ids, no account), where
# root can run the tool as one.
if [ ${#emulator[@]} -eq 0 ] && [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null &&
  setpriv --reuid=64125 --regid=64125 --clear-groups -- test -x "$tool"; then
  mkdir -p shared && cp system/tempR.txt shared/ && chmod 0660 shared/tempR.txt
  chmod 0711 "$work" shared
  got=$(VELKOR4_TEST_SYSTEM_DIRECTORY=$work/shared \
    setpriv --reuid=64125 --regid=64125 --clear-groups -- "$tool" random-mix \
    0102030405060708090a0b0c0d0e0f10 2>&1)
  status=$?
  if [ "$status" = 1 ] && grep -q "this user may not read and write .*shared/tempR.txt (owner root, group root, mode 0660)" <<<"$got"; then
    echo "ok:   random-mix: a user without access to the pool is told so"
  else
    echo "FAIL: random-mix: a user without access to the pool: exit $status: $got"
    failures=$((failures + 1))
  fi
  # A pool of a group the user is not in: both commands name the fix;
  # random-get still gives the library's fill bytes, and says so.
  if getent group nogroup >/dev/null; then
    chgrp nogroup shared/tempR.txt
    for run in "random-mix 1 0102030405060708090a0b0c0d0e0f10" "random-get 0"; do
      read -r command want value <<<"$run"
      got=$(VELKOR4_TEST_SYSTEM_DIRECTORY=$work/shared \
        setpriv --reuid=64125 --regid=64125 --clear-groups -- "$tool" "$command" $value 2>&1)
      status=$?
      if [ "$status" = "$want" ] && grep -q "members of the group nogroup may use it: adduser USER nogroup" <<<"$got" &&
         { [ "$command" != random-get ] ||
           { grep -q "warning: the pool could not be read, these are the library's fill bytes" <<<"$got" &&
             grep -Eq "^pool_read: +false" <<<"$got" && grep -Eq "^pool: +(5a){16}$" <<<"$got"; }; }; then
        echo "ok:   $command: a user outside the pool's group is told how to join it"
      else
        echo "FAIL: $command: a user outside the pool's group: exit $status (want $want): $got"
        failures=$((failures + 1))
      fi
    done
  fi
  chmod 0700 "$work"
else
  echo "skip: random-mix: a user without access to the pool (needs root, setpriv and a tool others may run)"
fi
check "modules" 0 "^modules: slot=0 name=softcert.dll ports=40-49 entry_points=" "" modules
check "modules --all: a row without its module" 0 "^probes: port=0 result=0x01 meaning=module not" \
  "" modules --all

# ---- the tool never reports success for what did not happen ---------------
# Each fault is one row: NAME | EXIT | PATTERN | STDIN | ARGS (words; no
# spaces inside an argument). Sparse files cost no disk.
truncate -s $((4294967296 + 3)) huge
truncate -s 2147483648 big-for-dha
: >empty.der
mkdir -p outdir/inside
printf '%s\n' "$pin" >pin.txt
# A device whose every write fails: opened before the card, failing after.
full_device=/dev/full
[ ${#emulator[@]} -gt 0 ] && full_device='Z:\dev\full'
cat >cases.txt <<CASES
md5: length above 32 bits | 2 | huge is 4294967299 bytes; .*at most 4294967295 bytes | | md5 huge
dha: length above its signed 32 bits | 2 | at most 2147483647 bytes | | dha big-for-dha
verify-record: data above 32 bits | 2 | huge is 4294967299 bytes.*4294967295 | | verify-record --pubkey key.pem --record rec1 --data huge
verify: --md5-of above 32 bits | 2 | at most 4294967295 bytes | | verify --modulus $modulus --md5-of huge --signature sig20
sign-record: data above 32 bits | 2 | at most 4294967295 bytes | $pin\n | sign-record --with-pin --pin-stdin --type 2 --tag-text T9 --in huge
md5: a stream is bounded | 2 | standard input and other streams are held in memory | | md5 /dev/zero
cert-write: reads no more than fits | 2 | /dev/zero is more than 4096 bytes; a card file holds a certificate of at most 1022 bytes | | cert-write --file 4 --in /dev/zero
cert-write: empty certificate | 2 | empty.der: no certificate in it \(empty\) | | cert-write --file 4 --in empty.der
sign-record: output opened before the card | 2 | cannot create /nonexistent/x | $pin\n | sign-record --with-pin --pin-stdin --type 1 --log --tag-text LOST --in data1 --out /nonexistent/x
keygen: output opened before the card | 2 | cannot create /nonexistent/x | | keygen --key 0 --pem /nonexistent/x
keygen: no output written when another fails to open | 2 | cannot create /nonexistent/x | | keygen --key 0 --der ok.der --pem /nonexistent/x
keygen: card changed, then the output failed | 1 | cannot write .*full.*the card was changed all the same: key 5 on the card is a new key pair | | keygen --key 5 --pem $full_device
issue: an issued card needs --force | 1 | already issued \(ID $id\).*add --force | $pin\n | issue --pin-stdin
sign-record: no certificate in file 4 | 1 | no certificate in file 4: store one with .velkor cert-write --file 4 | $pin\n | sign-record --port 44 --with-pin --pin-stdin --type 1 --tag-text T1 --in data1
sign-record: PIN not verified, the next step | 1 | PIN not verified in this session: add --with-pin | | sign-record --type 1 --tag-text T1 --in data1
card not issued: the next step | 1 | velkor issue | | identity --port 45
help COMMAND | 0 | ^usage: velkor md5 \[options\] | | help md5
-h | 0 | ^usage: velkor dha \[options\] | | dha -h
pin-unblock: standard input order in its help | 0 | reads the unblock code, then the new PIN | | help pin-unblock
pin-reload: standard input order in its help | 0 | reads the reload code, then the new PIN | | pin-reload --help
sign-record: the certificate prerequisite in its help | 0 | needs a certificate in file 4 | | sign-record --help
md5 --out: the raw digest | 0 | ^out: +md5.bin | abc | md5 --out md5.bin
issue --codes-out: an existing file is refused | 2 | cannot create pin.txt: it exists already | $pin\n | issue --port 46 --pin-stdin --codes-out pin.txt
issue: says the generated codes were not kept | 0 | generated unblock and reload codes were not kept | $pin\n | issue --port 47 --pin-stdin
--json: a bad option is one JSON object | 2 | ^\{"command":"md5","ok":false,.*"usage":"unknown option --frob | | md5 --json --frob
--json: key style is underscores | 0 | "data_out":"tags2" | $pin\n | log-backup --json --with-pin --pin-stdin --tag-text B2 --data-out tags2
CASES
printf '%s\n' "$pin" | "${emulator[@]}" "$tool" issue --port 44 --pin-stdin >/dev/null 2>&1
"${emulator[@]}" "$tool" keygen --port 44 >/dev/null 2>&1
printf 'T3\n' | "${emulator[@]}" "$tool" sign-record --with-pin --pin-stdin --type 1 --log \
  --tag-text T3 --in data1 >/dev/null 2>&1 <pin.txt
velkor "" log-read
entries_before=$(field entries)
while IFS='|' read -r name want pattern input args; do
  name=${name% } want=${want// /} pattern=${pattern# } pattern=${pattern% } input=${input// /}
  # shellcheck disable=SC2086
  check "$name" "$want" "$pattern" "$input" $args
done <cases.txt
velkor "" log-read
expect_same "sign-record: no log entry when the output cannot be opened" "$(field entries)" \
  "$entries_before"
[ ! -e ok.der ] && echo "ok:   keygen: no DER left behind" ||
  { echo "FAIL: keygen: ok.der was written though the PEM output failed"; failures=$((failures + 1)); }
check "keygen: key 0 kept when its output failed" 0 "^valid: +true" "" \
  verify-record --key-file 0 --record rec1 --data data1
if [ "$(od -An -tx1 md5.bin | tr -d ' \n')" = 900150983cd24fb0d6963f7d28e17f72 ]; then
  echo "ok:   md5 --out: the file holds the digest"
else
  echo "FAIL: md5 --out: md5.bin does not hold the digest"
  failures=$((failures + 1))
fi
leftovers=$(ls ./*.velkor-*.tmp outdir/*.tmp 2>/dev/null | wc -l)
expect_same "outputs: no temporaries left behind" "$leftovers" 0

# No arguments: the usage on standard error, nothing on standard output.
usage_out=$("${emulator[@]}" "$tool" 2>/dev/null)
usage_status=$?
usage_err=$("${emulator[@]}" "$tool" 2>&1 >/dev/null)
if [ "$usage_status" = 2 ] && [ -z "$usage_out" ] && grep -q "^usage: velkor COMMAND" <<<"$usage_err"; then
  echo "ok:   no arguments: usage on standard error, exit 2"
else
  echo "FAIL: no arguments: exit $usage_status, stdout \"$usage_out\""
  failures=$((failures + 1))
fi

# Standard output that cannot be written is a failure.
if [ -w /dev/full ] && [ ${#emulator[@]} -eq 0 ]; then
  for run in "md5 data1" "identity" "random-get" "log-read --json"; do
    # shellcheck disable=SC2086
    "$tool" $run >/dev/full 2>full.err
    full_status=$?
    if [ "$full_status" -ne 0 ] && grep -q "cannot write standard output" full.err; then
      echo "ok:   /dev/full: $run exits $full_status"
    else
      echo "FAIL: /dev/full: $run exits $full_status: $(cat full.err)"
      failures=$((failures + 1))
    fi
  done
fi

# --json: exactly one valid JSON object on standard output, errors included,
# with bytes that are not UTF-8 in its strings.
json_one() {  # NAME STDIN ARGS...
  local name=$1 input=$2
  shift 2
  local out
  out=$(printf '%b' "$input" | "${emulator[@]}" "$tool" "$@" 2>/dev/null | tr -d '\r')
  if [ "$(jq -s 'length' <<<"$out" 2>/dev/null)" = 1 ] && jq -e 'type == "object"' <<<"$out" >/dev/null 2>&1; then
    echo "ok:   json: $name"
  else
    echo "FAIL: json: $name: $out"
    failures=$((failures + 1))
  fi
}
json_one "a bad option" "" md5 --json --frob
json_one "an unknown command" "" frobnicate --json
json_one "a file name that is not UTF-8" "" md5 --json "$(printf 'no-\377\376-file')"
json_one "a card failure" "" identity --json --port 5
json_one "a wrong PIN" "999998\n" pin-verify --json --pin-stdin
json_one "help" "" md5 --json --help
json_one "the log" "" log-read --json

# issue --codes-out: the codes kept owner-only, never printed, and they
# unblock the PIN once it is blocked.
check "issue --codes-out" 0 "^codes: +written to codes.txt \(readable by its owner only\)" \
  "$pin\n" issue --port 48 --pin-stdin --codes-out codes.txt
unblock=$(sed -n 's/^unblock_code: //p' codes.txt)
if [ ${#unblock} = 6 ] && ! grep -q "$unblock" <<<"$output"; then
  echo "ok:   issue --codes-out: a typeable code, not printed"
else
  echo "FAIL: issue --codes-out: unblock code \"$unblock\" missing or printed"
  failures=$((failures + 1))
fi
if [ ${#emulator[@]} -eq 0 ]; then
  expect_same "issue --codes-out: owner only" "$(stat -c %a codes.txt)" 600
fi
for try in 1 2 3; do velkor "000000\n" pin-verify --port 48 --pin-stdin; done
check "blocked PIN: the next step named" 1 "PIN blocked after three wrong tries: unblock it with .velkor pin-unblock" \
  "$pin\n" pin-verify --port 48 --pin-stdin
check "blocked PIN: unblocked with the kept code" 0 "^result: +done" "$unblock\n222222\n" \
  pin-unblock --port 48 --pin-stdin
check "issue --force on an issued card" 0 "^keys: +generated" "$pin\n" issue --port 48 \
  --pin-stdin --force

# ---- outputs that are not regular files ------------------------------------
# A FIFO or device is written in place, a link keeps standing and its target
# gets the bytes; nothing that is not a regular file is replaced.
abc_md5=900150983cd24fb0d6963f7d28e17f72
if [ ${#emulator[@]} -eq 0 ]; then
  mkfifo out.fifo codes.fifo
  # The readers give up after a while, so that a tool that never opens the
  # FIFO fails the case instead of hanging it.
  timeout 20 cat out.fifo >fifo.bytes &
  reader=$!
  check "--out a FIFO" 0 "^out: +out.fifo" "abc" md5 --out out.fifo
  wait "$reader"
  expect_same "--out a FIFO: its reader got the digest" \
    "$(od -An -tx1 fifo.bytes | tr -d ' \n')" "$abc_md5"
  [ -p out.fifo ] && echo "ok:   --out a FIFO: still a FIFO" ||
    { echo "FAIL: --out a FIFO: replaced"; failures=$((failures + 1)); }
  timeout 60 cat codes.fifo >codes.bytes &
  reader=$!
  check "--codes-out a FIFO" 0 "^codes: +written to codes.fifo" "$pin\n" \
    issue --port 49 --pin-stdin --codes-out codes.fifo
  wait "$reader"
  grep -q "^unblock_code: " codes.bytes && [ -p codes.fifo ] &&
    echo "ok:   --codes-out a FIFO: its reader got the codes" ||
    { echo "FAIL: --codes-out a FIFO: no codes read, or replaced"; failures=$((failures + 1)); }
  # A character device of its own (the null device's numbers): only root
  # may make one.
  if mknod null.dev c 1 3 2>/dev/null; then
    check "--out a device" 0 "^out: +null.dev" "abc" md5 --out null.dev
    [ -c null.dev ] && echo "ok:   --out a device: still a device" ||
      { echo "FAIL: --out a device: replaced"; failures=$((failures + 1)); }
  else
    echo "skip: --out a device: mknod needs root"
  fi
  printf 'old bytes' >link.target
  chmod 0640 link.target
  ln -s link.target out.link
  check "--out a symbolic link" 0 "^out: +out.link" "abc" md5 --out out.link
  [ -L out.link ] && echo "ok:   --out a symbolic link: still a link" ||
    { echo "FAIL: --out a symbolic link: replaced"; failures=$((failures + 1)); }
  expect_same "--out a symbolic link: its target got the digest" \
    "$(od -An -tx1 link.target | tr -d ' \n')" "$abc_md5"
  expect_same "--out a symbolic link: its target keeps its mode" "$(stat -c %a link.target)" 640
  ln -s missing.target dangling.link
  check "--out a link to nothing: refused" 2 "a symbolic link to a file that does not exist" \
    "abc" md5 --out dangling.link
  [ ! -e missing.target ] && echo "ok:   --out a link to nothing: nothing created" ||
    { echo "FAIL: --out a link to nothing: created its target"; failures=$((failures + 1)); }
  check "--out a directory: refused" 2 "cannot write outdir: it is a directory" "abc" \
    md5 --out outdir
else
  check "--out the null device" 0 "^out: +NUL" "abc" md5 --out NUL
  leftovers=$(ls -A | grep -ci '^nul' || true)
  expect_same "--out the null device: no file made" "$leftovers" 0
fi

# A module that is not a valid one, and one that lacks the entry points.
alone=$work/alone
mkdir -p "$alone"
cp "$bundle"/* "$alone"/
rm -f "$alone/softcert.dll"
printf 'not a module' >"$alone/tokenb.dll"
# The library itself is a valid module without the driver entry points.
for library in "$alone"/libvelkor4.so.[0-9] "$alone"/[Vv][Ee][Ll][Kk][Oo][Rr]4.dll; do
  [ -e "$library" ] && cp "$library" "$alone/ext05.dll"
done
alone_tool=$alone/$(basename "$tool")
for row in "30|not a valid module" "50|lacks [0-9]+ of the 39 driver entry points: InitCommA, closecom"; do
  port=${row%%|*} want=${row#*|}
  got=$(LD_LIBRARY_PATH=$alone "${emulator[@]}" "$alone_tool" identity --port "$port" 2>&1 | tr -d '\r')
  if grep -Eq -- "$want" <<<"$got"; then echo "ok:   module on port $port: $want"; else
    echo "FAIL: module on port $port: $got"
    failures=$((failures + 1))
  fi
done

# Natively: a row whose file is a link to another row's module is refused,
# and the diagnosis says why.
if [ ${#emulator[@]} -eq 0 ]; then
  linked=$work/linked
  mkdir -p "$linked"
  cp "$bundle"/* "$linked"/
  ln -sf softcert.dll "$linked/ext06.dll"
  got=$(LD_LIBRARY_PATH=$linked "$linked/$(basename "$tool")" modules --all 2>&1)
  want="port=60 result=0x01 .*ext06.dll .*is the module already loaded for softcert.dll"
  if grep -Eq -- "$want" <<<"$got"; then echo "ok:   a row linked to another row's module"; else
    echo "FAIL: a row linked to another row's module: $got"
    failures=$((failures + 1))
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all velkor tool cases passed"
