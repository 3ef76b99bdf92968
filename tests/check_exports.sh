#!/usr/bin/env bash
# Checks the export directory of the built VELKOR4.dll against the module
# definition: library name, ordinal base 1, 58 ordinal places, and every
# name at its ordinal with nothing else exported.
set -euo pipefail
dll="$1"
def="$2"
objdump="${OBJDUMP:-i686-w64-mingw32-objdump}"

dump="$("$objdump" -p "$dll")"
fail() { echo "export check: $*" >&2; exit 1; }

grep -q "^Name .*VELKOR4.dll" <<<"$dump" || fail "export directory does not name VELKOR4.dll"
grep -q "Ordinal Base 1$" <<<"$dump" || fail "ordinal base is not 1"
count_field=$(grep -E "^[[:space:]]*Export Address Table[[:space:]]+[0-9a-f]+$" <<<"$dump" | head -1 | awk '{print $NF}')
[ "$((16#$count_field))" -eq 58 ] || fail "export address table has $((16#$count_field)) places, not 58"

# Ordinal/name pairs that the DLL exports (index + base = ordinal).
base=$(sed -nE 's/.*Ordinal Base ([0-9]+)$/\1/p' <<<"$dump")
actual=$(awk -v base="$base" '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
              on && /^[ \t]*\[/ {gsub(/[][]/, " "); print $1 + base, $2; next}
              on && NF == 0 {exit}' <<<"$dump" | sort -n)
expected=$(grep -E "^[ ]*[A-Za-z_0-9]+@[0-9]+ @[0-9]+" "$def" | sed -E 's/^[ ]*([A-Za-z_0-9]+)@[0-9]+ @([0-9]+).*/\2 \1/' | sort -n)
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "exported names or ordinals differ from the module definition"
fi
echo "export check: $(wc -l <<<"$actual") names at their ordinals, base 1, 58 places"
