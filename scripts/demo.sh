#!/usr/bin/env bash
# The end-to-end demo: installs what is missing, builds the library, the
# virtual card and the velkor tool, then issues a card and signs with it,
# first natively and then with the Win32 DLL and velkor.exe under Wine.
#
# Every signature is checked twice: by OpenSSL, which knows nothing of our
# code, and by the library's VerifySign through the tool. The cards live in
# a temporary folder, so the demo never touches anyone's cards.
#
# usage: scripts/demo.sh [--native-only]
# Runs without a terminal (CI): nothing is ever read from standard input.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

with_win32=1
case "${1:-}" in
  "") ;;
  --native-only) with_win32=0 ;;
  -h | --help)
    sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "usage: scripts/demo.sh [--native-only]" >&2
    exit 2
    ;;
esac

# A throwaway PIN for a throwaway card in a temporary folder.
readonly demo_pin=246810
readonly card_id=44454d4f2d434152442d303030303031  # "DEMO-CARD-000001"
readonly tag1=DEMO-ORDER-0001
readonly tag2=DEMO-INVOICE-0002
readonly tag_backup=DEMO-LOG-BACKUP

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velkor-demo.XXXXXX")"
verdict=""
finish() {
  local status=$?
  rm -rf "$scratch"
  if [ "$status" -ne 0 ] && [ -z "$verdict" ]; then
    printf '\nDEMO FAILED (%s): the step above ended with exit status %d\n' \
      "${platform:-install and build}" "$status"
  fi
  exit "$status"
}
trap finish EXIT

section() { printf '\n==== %s ====\n' "$1"; }
step() { printf '\n--> %s\n' "$1"; }
passed() { printf '    ok: %s\n' "$1"; }
fail() {
  verdict=failed
  printf '\nDEMO FAILED (%s): %s\n' "${platform:-install and build}" "$1"
  exit 1
}

# ---- install and build ------------------------------------------------------
section "installing missing packages"
bash scripts/install-deps.sh

build() {  # build DIR [cmake options...]
  local dir="$1"
  shift
  mkdir -p "$dir"
  # Quiet unless it fails: then its messages (not ninja's progress lines).
  if ! { cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR4_TESTS=OFF "$@" &&
         cmake --build "$dir" --target velkor_toolbin velkor4_pkcs11_bundle; } >"$dir/demo-build.log" 2>&1; then
    grep -Ev '^\[[0-9]+/[0-9]+\] ' "$dir/demo-build.log" | tail -n 200
    fail "the build of $dir failed (the whole log: $dir/demo-build.log)"
  fi
  passed "built $dir"
}
section "building natively (build/demo-native)"
build build/demo-native
if [ "$with_win32" -eq 1 ]; then
  section "building for Win32 (build/demo-win32)"
  build build/demo-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
fi

# ---- the demo on one platform -----------------------------------------------
# velkor ARGS...: runs the tool of the platform in the work folder, shows
# its output indented, and fails the demo when the tool fails.
velkor() {
  local shown
  if ! shown="$("${runner[@]}" "$tool" "$@" 2>&1)"; then
    printf '%s\n' "$shown" | tr -d '\r' | filter | sed 's/^/    /'
    fail "velkor $1 failed"
  fi
  printf '%s\n' "$shown" | tr -d '\r' | filter | sed 's/^/    /'
  last_output="$(printf '%s\n' "$shown" | tr -d '\r')"
}
# velkor_must_fail ARGS...: the tool must refuse.
velkor_must_fail() {
  local shown
  if shown="$("${runner[@]}" "$tool" "$@" 2>&1)"; then
    fail "velkor $1 accepted what it must refuse"
  fi
  printf '%s\n' "$shown" | tr -d '\r' | filter | sed 's/^/    /'
}
# Long hex values are shortened on screen; the files hold them whole.
filter() { sed -E 's/^(.{100}).{4,}$/\1.../'; }
field() { sed -n "s/^$1: *//p" <<<"$last_output" | head -n 1; }

same_file() {  # same_file WHAT EXPECTED ACTUAL
  cmp -s "$2" "$3" || fail "$1: $3 differs from $2"
  passed "$1"
}
# shellcheck source=scripts/record-signatures.sh
source "$root/scripts/record-signatures.sh"

run_demo() {  # run_demo PLATFORM BUNDLE [RUNNER...]
  platform="$1"
  local bundle="$2"
  shift 2
  runner=("$@")
  tool="$bundle/velkor"
  [ -e "$tool.exe" ] && tool="$tool.exe"
  local work="$scratch/$platform"
  mkdir -p "$work/cards"
  cd "$work"
  # The virtual card keeps its card images here, nowhere else.
  if [ ${#runner[@]} -gt 0 ]; then
    VELKOR_SIM_DIR="$(winepath -w "$work/cards" 2>/dev/null)"
  else
    VELKOR_SIM_DIR="$work/cards"
  fi
  export VELKOR_SIM_DIR

  section "demo: $platform"

  step "issue a card on port 40, the virtual card (InitICcard, WriteICcard)"
  printf '%s\n' "$demo_pin" | velkor issue --pin-stdin --id "$card_id" --log-count 20
  velkor identity
  [ "$(field id)" = "$card_id" ] || fail "the card does not read back the ID it was issued with"
  passed "the card reads back its ID"

  step "generate the card's key pair (GenerateRSAKey)"
  velkor keygen --key 0 --pem card-key.pem
  openssl rsa -pubin -in card-key.pem -noout -text | sed -n '1p' | sed 's/^/    openssl: /'

  step "make an X.509 certificate for the card's key with OpenSSL (a throwaway CA signs it)"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj "/CN=VELKOR4 demo CA" \
    -days 1 -out ca.pem 2>/dev/null
  openssl req -new -key ca.key -subj "/CN=VELKOR4 demo card $card_id" -out card.csr 2>/dev/null
  openssl x509 -req -in card.csr -CA ca.pem -CAkey ca.key -force_pubkey card-key.pem -days 1 \
    -outform DER -out card-cert.der 2>/dev/null
  openssl verify -CAfile ca.pem <(openssl x509 -inform DER -in card-cert.der) >/dev/null ||
    fail "OpenSSL does not accept the certificate"
  passed "certificate of $(wc -c <card-cert.der) bytes, signed by the demo CA"

  step "store it in certificate file 4 and read it back (WriteCER, ReadCER)"
  velkor cert-write --file 4 --in card-cert.der
  velkor cert-read --file 4 --out card-cert-back.der
  same_file "certificate file 4 holds the DER certificate" card-cert.der card-cert-back.der
  # From here on the key comes from the certificate read off the card.
  openssl x509 -inform DER -in card-cert-back.der -pubkey -noout >cert-key.pem
  same_file "the certificate carries the card's key" card-key.pem cert-key.pem

  printf 'order 0001: 3 boxes of paper, deliver to dock 4' >order.txt
  for line in $(seq 1 40); do printf 'invoice 0002 line %02d: 1 item at 10.00\n' "$line"; done \
    >invoice.txt

  step "signed record of type \"1\" with logging (SignDatawithHead)"
  printf '%s\n' "$demo_pin" |
    velkor sign-record --with-pin --pin-stdin --type 1 --log --tag-text "$tag1" --in order.txt \
      --out record1.bin
  step "signed record of type \"2\" with logging (SignDatawithHead)"
  printf '%s\n' "$demo_pin" |
    velkor sign-record --with-pin --pin-stdin --type 2 --log --tag-text "$tag2" --in invoice.txt \
      --out record2.bin

  step "check the records' headers and signatures with OpenSSL alone"
  check_header record1.bin 1 "$tag1"
  check_header record2.bin 2 "$tag2"
  # Type "1": the card signed 0x00, the header and the data zero-padded to
  # 65 bytes, 128 bytes in all, as one raw RSA block; type "2": the header
  # and the MD5 digest of the data, 78 bytes.
  check_record_signatures cert-key.pem record1.bin order.txt record2.bin invoice.txt

  step "check both records through the tool: every byte of each signed block"
  velkor verify-record --pubkey card-cert-back.der --record record1.bin --data order.txt
  velkor verify-record --pubkey card-cert-back.der --record record2.bin --data invoice.txt
  step "and the MD5 tail of the second with the library's VerifySign (--tail)"
  velkor verify --tail --pubkey card-cert-back.der --md5-of invoice.txt --signature record2.sig
  printf 'order 0001: 9 boxes of paper, deliver to dock 4' >altered-order.txt
  step "an altered order must be refused"
  velkor_must_fail verify-record --pubkey card-cert-back.der --record record1.bin \
    --data altered-order.txt
  passed "the altered order is refused"

  step "the card's log holds both tags (ReadLog)"
  velkor log-read
  [ "$(field entries)" = 2 ] || fail "the log should hold 2 entries"
  passed "2 entries"

  step "back up the log and have the card sign the backup (BackupLog)"
  printf '%s\n' "$demo_pin" |
    velkor log-backup --with-pin --pin-stdin --tag-text "$tag_backup" --out backup.bin \
      --data-out backup-tags.bin
  { tag_bytes "$tag1"; tag_bytes "$tag2"; } >expected-tags.bin
  same_file "the backup lists the logged tags, oldest first" expected-tags.bin backup-tags.bin
  check_header backup.bin 2 "$tag_backup"
  { head -c 62 backup.bin; openssl dgst -md5 -binary expected-tags.bin; } >expected-backup.block
  tail -c 128 backup.bin >backup.sig
  openssl pkeyutl -verifyrecover -pubin -inkey cert-key.pem -in backup.sig \
    -out recovered-backup.block
  same_file "OpenSSL: the backup's signature covers its header and the MD5 of the tags" \
    expected-backup.block recovered-backup.block
  velkor verify-record --pubkey card-cert-back.der --record backup.bin --data expected-tags.bin

  if [ ${#runner[@]} -eq 0 ]; then
    step "sign with pkcs11-tool through the PKCS#11 module velkor4-pkcs11; OpenSSL verifies"
    printf 'slot 40\n' >pkcs11.conf
    local shown
    if ! shown="$(VELKOR4_PKCS11_CONFIG="$work/pkcs11.conf" pkcs11-tool \
      --module "$bundle/../pkcs11bin/velkor4-pkcs11.so" --login --pin "$demo_pin" --sign \
      --mechanism SHA256-RSA-PKCS --input-file invoice.txt --output-file invoice-p11.sig 2>&1)"; then
      printf '%s\n' "$shown" | sed 's/^/    /'
      fail "pkcs11-tool could not sign with the card"
    fi
    printf '%s\n' "$shown" | sed 's/^/    pkcs11-tool: /'
    openssl dgst -sha256 -verify cert-key.pem -signature invoice-p11.sig invoice.txt >/dev/null ||
      fail "OpenSSL does not accept the signature made through PKCS#11"
    passed "OpenSSL verifies the SHA256-RSA-PKCS signature with the certificate's key"
  fi

  cd "$root"
  printf '\n    %s: every step passed\n' "$platform"
}

# check_header RECORD TYPE TAG: the 62-byte header as the card should have
# built it, checked byte for byte by the script.
check_header() {
  local record="$1" type="$2" tag="$3"
  {
    printf '%s' "$type"
    printf '%b' "$(sed 's/../\\x&/g' <<<"$card_id")"
    printf '0000000000000000'
  } >expected-header-start.bin
  head -c 33 "$record" >header-start.bin
  same_file "$record: type $type, the card's ID, sixteen \"0\"" expected-header-start.bin \
    header-start.bin
  tag_bytes "$tag" >expected-tag.bin
  tail -c +40 "$record" | head -c 17 >header-tag.bin
  same_file "$record: the operation tag $tag" expected-tag.bin header-tag.bin
  tail -c +18 card-cert.der | head -c 6 >expected-excerpt.bin
  tail -c +57 "$record" | head -c 6 >header-excerpt.bin
  same_file "$record: bytes 17-22 of certificate file 4" expected-excerpt.bin header-excerpt.bin
}

run_demo native "$root/build/demo-native/toolbin"
if [ "$with_win32" -eq 1 ]; then
  # shellcheck source=scripts/wine-env.sh
  source scripts/wine-env.sh
  if command -v wineserver >/dev/null; then wineserver -p10 2>/dev/null || true; fi
  run_demo win32 "$root/build/demo-win32/toolbin" wine
fi

platforms="natively"
[ "$with_win32" -eq 1 ] && platforms="natively and with the Win32 DLL under Wine"
verdict=passed
printf '\nDEMO PASSED: card issued, records signed and logged, all signatures verified by OpenSSL and VerifySign, %s\n' \
  "$platforms"
