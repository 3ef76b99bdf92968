#!/usr/bin/env bash
# usage: check_no_test_hooks.sh PRODUCT TEST_BUILD
# The product library must not contain the name of any environment variable
# that the test hooks read; the test build must contain each (otherwise this
# check would be looking for the wrong names).
set -euo pipefail
product="$1"
testing="$2"
hooks=(VELKOR4_TEST_DATE VELKOR4_TEST_SYSTEM_DIRECTORY)
failures=0
for name in "${hooks[@]}"; do
  if grep -aq "$name" "$product"; then
    echo "FAIL: $product contains $name" >&2
    failures=$((failures + 1))
  fi
  if ! grep -aq "$name" "$testing"; then
    echo "FAIL: $testing lacks $name: the hooks are not where this check looks" >&2
    failures=$((failures + 1))
  fi
done
# Nor any other variable read: the product imports no environment lookup.
if [ "$(head -c 2 "$product")" = MZ ]; then
  imports=$("${OBJDUMP:-i686-w64-mingw32-objdump}" -p "$product" | sed -n '/Import Tables/,$p')
else
  imports=$(nm -D --undefined-only "$product")
fi
[ -n "$imports" ] || { echo "FAIL: no import table read from $product" >&2; exit 1; }
# One exception on Windows: the driver-module search reads PATH, the last
# place of Windows' own search order for a library, as LoadLibrary would
# (natively the loader itself reads LD_LIBRARY_PATH, so nothing shows).
lookups=$(grep -E 'getenv|GetEnvironment|environ' <<<"$imports" || true)
if [ "$(head -c 2 "$product")" = MZ ]; then
  lookups=$(grep -vE '[[:space:]]GetEnvironmentVariableA$' <<<"$lookups" || true)
fi
if [ -n "$lookups" ]; then
  echo "FAIL: $product imports an environment lookup:" >&2
  printf '%s\n' "$lookups" >&2
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "product: no test hook (${hooks[*]}) and no environment lookup but the module search's PATH; test build: both hooks"
