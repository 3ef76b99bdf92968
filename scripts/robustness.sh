#!/usr/bin/env bash
# Robustness checks of the library, short and deterministic (part of the
# test command):
#   1. a clang build with libFuzzer, AddressSanitizer and UndefinedBehavior-
#      Sanitizer; each fuzz target runs a fixed number of inputs with a fixed
#      seed, starting from the seed corpus in fuzz/corpus;
#   2. the leak check under AddressSanitizer's leak checker;
#   3. a clang build with ThreadSanitizer, the thread stress and the port
#      lifetime tests (closes and reopens during calls, drivers that call back
#      into the library).
# Every step runs; the exit status is non-zero if any of them found anything.
# Crashing inputs are kept under build/fuzz-asan/artifacts/. Long fuzzing:
# scripts/fuzz-long.sh.
#
# Environment: VELKOR4_BUILD_ROOT (default <repo>/build), JOBS (build jobs).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_ROOT=${VELKOR4_BUILD_ROOT:-$ROOT/build}
ASAN_BUILD=$BUILD_ROOT/fuzz-asan
TSAN_BUILD=$BUILD_ROOT/fuzz-tsan
JOBS=${JOBS:-$(nproc)}

# Inputs per target: under a minute each on one core.
EXPORTS_RUNS=80000
DIGESTS_RUNS=300000
POOL_RUNS=30000
PKCS11_RUNS=60000

# A build says nothing unless it fails: then its messages are shown (all
# but ninja's progress lines).
quiet_build() {  # build directory, target
  cmake --build "$1" --target "$2" -j "$JOBS" >"$1.$2.log" 2>&1 ||
    { grep -Ev '^\[[0-9]+/[0-9]+\] ' "$1.$2.log" | tail -n 200; return 1; }
}

configure() {  # build directory, sanitizers
  mkdir -p "$1"
  cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DVELKOR4_FUZZ=ON -DVELKOR4_SANITIZE="$2" >"$1.configure.log" 2>&1 ||
    { cat "$1.configure.log"; return 1; }
  quiet_build "$1" velkor4_robustness
}

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1

echo "== ASan/UBSan/libFuzzer build: $ASAN_BUILD"
configure "$ASAN_BUILD" address,undefined
BIN=$ASAN_BUILD/fuzzbin
ARTIFACTS=$ASAN_BUILD/artifacts
mkdir -p "$ARTIFACTS"

run_target() {  # target, runs, seed directory, extra options...
  local target=$1 runs=$2 seeds=$3
  shift 3
  local scratch
  scratch=$(mktemp -d)
  echo "== $target: $runs inputs from $(ls "$seeds" | wc -l) seeds"
  # New inputs go to the scratch directory; the seed corpus stays as it is.
  if ! "$BIN/$target" -runs="$runs" -seed=1 -timeout=20 -rss_limit_mb=2048 \
        -artifact_prefix="$ARTIFACTS/$target-" -print_final_stats=1 "$@" \
        "$scratch" "$seeds" >"$ARTIFACTS/$target.log" 2>&1; then
    tail -n 60 "$ARTIFACTS/$target.log"
    rm -rf "$scratch"
    echo "FINDING in $target; input and log under $ARTIFACTS" >&2
    return 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$ARTIFACTS/$target.log" || true
  rm -rf "$scratch"
}

findings=()
run_target fuzz_exports "$EXPORTS_RUNS" "$ROOT/fuzz/corpus/exports" -max_len=4096 ||
  findings+=(fuzz_exports)
run_target fuzz_digests "$DIGESTS_RUNS" "$ROOT/fuzz/corpus/digests" -max_len=4096 ||
  findings+=(fuzz_digests)
run_target fuzz_pool "$POOL_RUNS" "$ROOT/fuzz/corpus/pool" -max_len=512 || findings+=(fuzz_pool)
# The PKCS#11 module's parsers; libksba's own leaks on refused certificates
# are set aside (fuzz/lsan-libksba.supp), the module's are not.
if [ -x "$BIN/fuzz_pkcs11" ]; then
  LSAN_OPTIONS=suppressions=$ROOT/fuzz/lsan-libksba.supp:print_suppressions=0 \
    run_target fuzz_pkcs11 "$PKCS11_RUNS" "$ROOT/fuzz/corpus/pkcs11" -max_len=2048 ||
    findings+=(fuzz_pkcs11)
fi

echo "== leak check"
"$BIN/fuzz_leak_check" || findings+=(leak_check)

echo "== ThreadSanitizer build: $TSAN_BUILD"
configure "$TSAN_BUILD" thread
echo "== thread stress"
"$TSAN_BUILD/fuzzbin/fuzz_stress_threads" || findings+=(thread_stress)
echo "== port lifetimes under ThreadSanitizer"
quiet_build "$TSAN_BUILD" lifetime_tests
# The library's fork handler holds every port's lock at once (259 locks),
# more than ThreadSanitizer's deadlock detector can follow (64): data races
# are still checked here, lock orders by the thread stress above.
(cd "$TSAN_BUILD/tests/lifetime/bin" &&
  TSAN_OPTIONS=$TSAN_OPTIONS:detect_deadlocks=0 LD_LIBRARY_PATH=$PWD ./lifetime_tests --gtest_brief=1) ||
  findings+=(lifetime_tsan)

if ((${#findings[@]} > 0)); then
  echo "robustness: FINDINGS in ${findings[*]}" >&2
  exit 1
fi
echo "robustness: no findings"
