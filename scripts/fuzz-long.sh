#!/usr/bin/env bash
# Long fuzzing outside the test command, and what follows from it.
#
#   scripts/fuzz-long.sh run [SECONDS] [WORKERS]
#       Fuzzes fuzz_exports for SECONDS (default 900) with WORKERS parallel
#       jobs (default: half the cores), then fuzz_digests, fuzz_pool and
#       fuzz_pkcs11 for a third of that time with half as many jobs, from fuzz/corpus plus
#       the work corpus that earlier runs left in build/fuzz-asan/long/. Prints the executions per target
#       and in total; exits non-zero on a finding (inputs under
#       build/fuzz-asan/long/artifacts/).
#   scripts/fuzz-long.sh merge
#       Adds to fuzz/corpus the work-corpus inputs that reach new edges
#       (edges only, not hit counts, so that the corpus in the repository
#       stays small).
#   scripts/fuzz-long.sh coverage
#       Builds the library for llvm-cov (build/fuzz-cov), replays
#       fuzz/corpus through the three targets and prints the line coverage
#       of each library source file, and which exports the corpus reached.
#
# The ASan/UBSan build is the one that scripts/robustness.sh makes. While a
# finding is open its regression seed stops every job at once; fuzz/README.md
# names the environment setting that lets long runs look past it.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_ROOT=${VELKOR4_BUILD_ROOT:-$ROOT/build}
ASAN_BUILD=$BUILD_ROOT/fuzz-asan
COV_BUILD=$BUILD_ROOT/fuzz-cov
LONG=$ASAN_BUILD/long
TARGETS=(exports digests pool pkcs11)
declare -A MAX_LEN=([exports]=4096 [digests]=4096 [pool]=512 [pkcs11]=2048)

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# libksba's own leaks on refused certificates (fuzz_pkcs11); nothing else matches.
export LSAN_OPTIONS=suppressions=$ROOT/fuzz/lsan-libksba.supp:print_suppressions=0

build() {  # build directory, extra cmake options...
  local dir=$1
  mkdir -p "$dir"
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DVELKOR4_FUZZ=ON "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" --target velkor4_robustness >/dev/null
}

run() {
  local seconds=${1:-900} workers=${2:-$(($(nproc) / 2))}
  ((workers >= 1)) || workers=1
  build "$ASAN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKOR4_SANITIZE=address,undefined
  local total=0 failed=0
  for target in "${TARGETS[@]}"; do
    local jobs=$workers time=$seconds
    if [[ $target != exports ]]; then
      jobs=$(((workers + 1) / 2))
      time=$(((seconds + 2) / 3))
    fi
    local logs=$LONG/logs/$target
    mkdir -p "$LONG/corpus/$target" "$LONG/artifacts" "$logs"
    rm -f "$logs"/fuzz-*.log
    echo "== fuzz_$target: $jobs processes for $time s"
    # One job per process; a job that finds something stops there, the
    # others go on.
    (cd "$logs" && "$ASAN_BUILD/fuzzbin/fuzz_$target" -jobs="$jobs" -workers="$jobs" \
        -max_total_time="$time" -timeout=20 -rss_limit_mb=2048 -max_len="${MAX_LEN[$target]}" \
        -print_final_stats=1 -artifact_prefix="$LONG/artifacts/$target-" \
        "$LONG/corpus/$target" "$ROOT/fuzz/corpus/$target" >/dev/null 2>&1) || failed=1
    local runs
    runs=$(cat "$logs"/fuzz-*.log | awk '/^stat::number_of_executed_units/ {s += $2} END {print s + 0}')
    echo "   executions: $runs"
    total=$((total + runs))
    if grep -q -E '==[0-9]+== ?ERROR: |robustness finding|runtime error' "$logs"/fuzz-*.log; then
      failed=1
      grep -h -A8 -E '==[0-9]+== ?ERROR: |robustness finding|runtime error' "$logs"/fuzz-*.log | head -40
    fi
  done
  echo "== total executions: $total"
  ls "$LONG/artifacts" 2>/dev/null || true
  ((failed == 0)) || { echo "FINDINGS: see $LONG/artifacts and $LONG/logs" >&2; exit 1; }
  echo "no findings"
}

merge() {
  for target in "${TARGETS[@]}"; do
    [[ -d $LONG/corpus/$target ]] || continue
    echo "== fuzz_$target: merging"
    "$ASAN_BUILD/fuzzbin/fuzz_$target" -merge=1 -use_counters=0 -max_len="${MAX_LEN[$target]}" \
        "$ROOT/fuzz/corpus/$target" "$LONG/corpus/$target" 2>&1 | grep -E 'MERGE-OUTER: [0-9]+ new' || true
  done
}

coverage() {
  build "$COV_BUILD" -DCMAKE_BUILD_TYPE=Debug -DVELKOR4_FUZZ_COVERAGE=ON
  local bin=$COV_BUILD/fuzzbin profiles=$COV_BUILD/profiles
  rm -rf "$profiles" && mkdir -p "$profiles"
  for target in "${TARGETS[@]}"; do
    LLVM_PROFILE_FILE="$profiles/$target-%p-%m.profraw" \
      "$bin/fuzz_$target" -runs=0 "$ROOT/fuzz/corpus/$target" >"$profiles/$target.log" 2>&1
  done
  llvm-profdata-14 merge -o "$profiles/library.profdata" "$profiles"/*.profraw
  llvm-cov-14 report "$bin/libvelkor4.so.1" -instr-profile="$profiles/library.profdata" \
      -ignore-filename-regex='include/' | sed "s|$ROOT/||" |
    awk 'NR <= 2 || /^-/ {next} NF >= 10 {printf "%-32s lines %6s missed %4s  %s\n", $1, $8, $9, $10}'
  echo "== exports reached by the corpus"
  local reached=0 missing=""
  for name in $(python3 -c "import runpy; print(' '.join(runpy.run_path('$ROOT/fuzz/corpus/make_seeds.py')['EXPORTS']))"); do
    local count
    count=$(llvm-cov-14 report "$bin/libvelkor4.so.1" -instr-profile="$profiles/library.profdata" \
              -show-functions "$ROOT/api" 2>/dev/null | awk -v n="$name" '$1 == n {print $2 - $3}')
    if [[ ${count:-0} -gt 0 ]]; then reached=$((reached + 1)); else missing+=" $name"; fi
  done
  echo "   $reached of 44 exports executed${missing:+; not reached:$missing}"
}

case ${1:-} in
  run) shift; run "$@" ;;
  merge) merge ;;
  coverage) coverage ;;
  *) sed -n '2,20p' "$0"; exit 2 ;;
esac
