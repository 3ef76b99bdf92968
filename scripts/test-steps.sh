# Sourced by the test scripts that print their steps: each step's title, an
# "ok" line per check, and one FAILED line (with the script's name, in
# $test_name) that ends the script.
step() { printf -- '--> %s\n' "$1"; }
fail() { printf '%s FAILED: %s\n' "$test_name" "$1" >&2; exit 1; }
passed() { printf '    ok: %s\n' "$1"; }
expect() {  # expect WHAT PATTERN FILE
  grep -Eq "$2" "$3" || { sed 's/^/    /' "$3" >&2; fail "$1"; }
  passed "$1"
}
same_file() {  # same_file WHAT EXPECTED ACTUAL
  cmp -s "$2" "$3" || fail "$1: $3 differs from $2"
  passed "$1"
}
