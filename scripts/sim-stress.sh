#!/usr/bin/env bash
# The virtual card under many processes at once, through the velkor tool:
#   1. signed, logged records from several processes on one card: every
#      record reported as made is in the card's log, nothing else failed,
#      and the card image stays sound;
#   2. a burst of wrong PINs from many processes at once: exactly three
#      wrong tries in total block the PIN;
#   3. processes killed at random moments while they change a card: the
#      image is always the old card or the new one, never damaged.
#
# usage: sim-stress.sh BUNDLE   (a toolbin/ folder: velkor, library, virtual card)
# Environment: STRESS_PROCESSES (default 8), STRESS_RECORDS per process (12),
# STRESS_KILLS (12).
set -u

bundle=$(cd "${1:?usage: sim-stress.sh BUNDLE}" && pwd) || exit 1
tool=$bundle/velkor
processes=${STRESS_PROCESSES:-8}
records=${STRESS_RECORDS:-12}
kills=${STRESS_KILLS:-12}
export LD_LIBRARY_PATH="$bundle${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-sim-stress.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir cards system
export VELKOR_SIM_DIR=$work/cards VELKOR4_TEST_SYSTEM_DIRECTORY=$work/system
pin=246810
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# An issued card with a key and a stand-in certificate in file 4.
prepare_card() {  # port
  printf '%s\n' "$pin" | "$tool" issue --pin-stdin --port "$1" >/dev/null 2>&1 &&
    "$tool" keygen --port "$1" >/dev/null 2>&1 &&
    "$tool" cert-write --port "$1" --file 4 --in cert.der >/dev/null 2>&1 &&
    "$tool" log-reset --port "$1" --count 253 >/dev/null 2>&1
}

{ printf '\x30\x82\x01\x00'; head -c 256 /dev/urandom; } >cert.der
printf 'stress data' >data

# ---- 1. logged records from many processes --------------------------------
prepare_card 40 || fail "could not prepare the card on port 40"
signer() {  # process number
  local i
  for ((i = 1; i <= records; i++)); do
    if printf '%s\n' "$pin" | "$tool" sign-record --port 40 --with-pin --pin-stdin --type 1 --log \
      --tag-text "P$1-$i" --in data --out "rec-$1-$i" >"out-$1-$i" 2>&1; then
      echo "P$1-$i" >>"made-$1"
    else
      echo "P$1-$i: $(tr '\n' ' ' <"out-$1-$i")" >>"refused-$1"
    fi
  done
}
for ((p = 1; p <= processes; p++)); do signer "$p" & done
wait
made=$(cat made-* 2>/dev/null | wc -l)
if ls refused-* >/dev/null 2>&1; then
  fail "records refused while others signed: $(head -n 3 refused-*)"
fi
"$tool" log-read --port 40 >log.txt 2>&1 || fail "log-read after the stress: $(cat log.txt)"
logged=$(sed -n 's/^entries: *//p' log.txt)
if [ "$logged" != "$made" ]; then
  fail "$made records reported as logged, $logged in the log"
else
  echo "ok:   $processes processes x $records logged records: all $made in the log"
fi
# Every reported record's tag is in the log (tags as hex, zero-padded).
missing=0
while read -r tag; do
  hex=$(printf '%s' "$tag" | od -An -tx1 | tr -d ' \n')
  grep -q "tag=$hex" log.txt || missing=$((missing + 1))
done < <(cat made-* 2>/dev/null)
[ "$missing" -eq 0 ] || fail "$missing reported records missing from the log"
"$tool" identity --port 40 >/dev/null 2>&1 || fail "card image unusable after the stress"

# ---- 2. a burst of wrong PINs ---------------------------------------------
prepare_card 41 || fail "could not prepare the card on port 41"
burst=12
for ((p = 1; p <= burst; p++)); do
  printf '999999\n' | "$tool" pin-verify --port 41 --pin-stdin >"pin-$p" 2>&1 &
done
wait
wrong=$(cat pin-* | grep -c 'failed with 0x57')
blocked=$(cat pin-* | grep -c 'failed with 0x42')
if [ "$wrong" -ne 2 ] || [ "$blocked" -ne $((burst - 2)) ]; then
  fail "PIN burst: $wrong wrong and $blocked blocked answers (want 2 and $((burst - 2)))"
else
  echo "ok:   $burst wrong PINs at once: 2 wrong, then blocked"
fi
if printf '%s\n' "$pin" | "$tool" pin-verify --port 41 --pin-stdin >right.txt 2>&1; then
  fail "PIN burst: the right PIN is still accepted after $burst wrong tries"
elif grep -q 'failed with 0x42' right.txt; then
  echo "ok:   the right PIN is refused as blocked"
else
  fail "PIN burst: the right PIN got $(cat right.txt)"
fi

# ---- 3. killed at random moments ------------------------------------------
prepare_card 42 || fail "could not prepare the card on port 42"
damaged=0
for ((k = 1; k <= kills; k++)); do
  (
    for ((i = 1; i <= 50; i++)); do
      printf '%s\n' "$pin" | "$tool" sign-record --port 42 --with-pin --pin-stdin --type 1 --log \
        --tag-text "K$k-$i" --in data >/dev/null 2>&1
    done
  ) 2>/dev/null &
  runner=$!
  sleep "0.$((RANDOM % 40 + 5))"
  # The whole group: the loop and the tool it is running at that moment.
  pkill -KILL -P "$runner" 2>/dev/null
  kill -KILL "$runner" 2>/dev/null
  wait "$runner" 2>/dev/null
  if ! "$tool" identity --port 42 >kill.txt 2>&1; then
    damaged=$((damaged + 1))
    echo "    after kill $k: $(head -n 1 kill.txt)"
  fi
done
if [ "$damaged" -ne 0 ]; then
  fail "the card was unusable after $damaged of $kills kills"
else
  echo "ok:   $kills kills at random moments: the card image always sound"
fi

if [ "$failures" -ne 0 ]; then
  echo "sim-stress: $failures failure(s)"
  exit 1
fi
echo "sim-stress: all cases passed"
