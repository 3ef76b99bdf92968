#!/usr/bin/env bash
# The test command: installs what is missing, builds the native library (plain
# and with AddressSanitizer + UndefinedBehaviorSanitizer) and the Win32 DLL,
# runs the suite on each (Win32 under Wine), then the robustness checks
# (fuzzing, thread stress, leak check) and the end-to-end demo.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Builds say nothing unless they fail: then the log's messages (all but
# ninja's progress lines) are shown, and the log stays in the build folder.
build() {  # build DIR [cmake options...]
  local dir="$1" log
  shift
  mkdir -p "$dir"
  log="$dir/test-build.log"
  if ! { cmake -S . -B "$dir" -G Ninja "$@" && cmake --build "$dir"; } >"$log" 2>&1; then
    grep -Ev '^\[[0-9]+/[0-9]+\] ' "$log" | tail -n 200
    echo "build of $dir failed (the whole log: $log)"
    return 1
  fi
  echo "built $dir"
}

# Each section's time, and at the end one line per section: the summary
# stands last also when a section fails.
sections=()
current=""
started=0
close_section() {
  [ -n "$current" ] || return 0
  sections+=("$(printf '%-72s %5d s  %s' "$current" "$((SECONDS - started))" "$1")")
  current=""
}
section() {
  close_section ok
  current="$1"
  started=$SECONDS
  printf '\n==== %s ====\n' "$1"
}
summary() {
  local status=$?
  close_section "$([ "$status" -eq 0 ] && echo ok || echo FAILED)"
  printf '\n==== summary ====\n'
  printf '%s\n' "${sections[@]}"
  if [ "$status" -eq 0 ]; then
    echo "all checks passed in $SECONDS s"
  else
    echo "test command FAILED (exit status $status) after $SECONDS s"
  fi
  exit "$status"
}
trap summary EXIT

section "dependencies (scripts/install-deps.sh)"
mkdir -p build
if ! bash scripts/install-deps.sh >build/install-deps.log 2>&1; then
  tail -n 50 build/install-deps.log
  echo "installing the dependencies failed (the whole log: build/install-deps.log)"
  exit 1
fi

# Every optional part asked for: one whose dependencies are missing fails
# configure here instead of being skipped. Warnings are errors here.
everything=(-DVELKOR4_WERROR=ON -DVELKOR4_TESTS=ON -DVELKOR4_TOOLS=ON -DVELKOR4_VIRTUAL_CARD=ON -DVELKOR4_PKCS11=ON
            -DVELKOR4_DOCS=ON)

section "native build"
build build/test-native -DCMAKE_BUILD_TYPE=Release "${everything[@]}"
ctest --test-dir build/test-native --output-on-failure
bash scripts/sim-stress.sh build/test-native/toolbin

section "standard PKCS#11 clients on the virtual card"
bash scripts/pkcs11-test.sh build/test-native

section "the token bridge on a SoftHSM token"
bash bridge/tests/bridge-test.sh build/test-native

section "the token bridge on a TPM 2.0 (swtpm, tpm2-abrmd, tpm2-pkcs11)"
bash bridge/tests/bridge-tpm-test.sh build/test-native

section "native build with AddressSanitizer and UndefinedBehaviorSanitizer"
build build/test-asan -DCMAKE_BUILD_TYPE=Debug -DVELKOR4_SANITIZE=address,undefined "${everything[@]}"
# Leaks are checked on their own by the robustness script: here the tests
# unload the library with ports still open, whose contexts are kept on purpose.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/test-asan --output-on-failure
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  bash bridge/tests/bridge-test.sh build/test-asan --sanitized
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  bash bridge/tests/bridge-tpm-test.sh build/test-asan --sanitized

section "Win32 build under Wine"
build build/test-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  "${everything[@]}"
source scripts/wine-env.sh
ctest --test-dir build/test-win32 --output-on-failure

section "the Win32 token bridge under Wine on a Win32 SoftHSM token"
bash bridge/tests/bridge-win32-test.sh build/test-win32

section "consumer test: install, packages, a program built against them"
bash scripts/consumer-test.sh build/test-native build/test-win32

if [ -x scripts/robustness.sh ]; then
  section "fuzzing, thread stress and leak check"
  bash scripts/robustness.sh
fi

if [ -x scripts/demo.sh ]; then
  section "end-to-end demo"
  bash scripts/demo.sh
fi

close_section ok
