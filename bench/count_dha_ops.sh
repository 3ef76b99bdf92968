#!/usr/bin/env bash
# Counts the operations per block of a DHA block function in a compiled
# object, for the bounds printed by velkor4_bench:
#   bench/count_dha_ops.sh build/bench/CMakeFiles/velkor4.dir/soft/dha.cpp.o
#   bench/count_dha_ops.sh build/bench/CMakeFiles/velkor4.dir/soft/dha_vector_schedule.cpp.o
# The three-input form (dha.cpp) or the vector-schedule form
# (dha_vector_schedule.cpp), by the function the object holds. The function's
# outer loop is one block. Vector arithmetic, logic and shuffles are counted
# (the three-input form's bound: they share the vector ports); register copies
# (vmov*, mov) and stores are listed apart, since they take no port of their
# own; the scalar instructions are what the vector-schedule form leaves to the
# ALU ports.
set -euo pipefail
object="${1:?usage: count_dha_ops.sh OBJECT}"
symbol=$(nm "$object" | awk '$3 ~ /DhaBlocksTernary|vector_form6Blocks/ {print $3}' | sort | tail -1)
[ -n "$symbol" ] || { echo "no three-input or vector-schedule DHA function in $object" >&2; exit 1; }
objdump -d --no-show-raw-insn --disassemble="$symbol" "$object" | awk '
  function hex(s,   i, v) {
    v = 0; s = tolower(s); gsub(/[^0-9a-fx]/, "", s); sub(/^0x/, "", s);
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1;
    return v
  }
  match($0, /^ *[0-9a-f]+:\t/) {
    split(substr($0, RSTART, RLENGTH), a, ":"); address = hex(a[1]);
    split(substr($0, RSTART + RLENGTH), f, /[ \t]+/); op = f[1]; target = f[2];
    n++; addr[n] = address; mnem[n] = op;
    if (op ~ /^j/ && op != "jmp" && hex(target) < address) {
      if (address - hex(target) > span) { span = address - hex(target); from = hex(target); to = address }
    }
  }
  END {
    if (span == 0) { print "no block loop found" > "/dev/stderr"; exit 1 }
    for (i = 1; i <= n; i++) {
      if (addr[i] < from || addr[i] > to) continue;
      op = mnem[i]; all++;
      if (op ~ /^v?mov/) copies++;
      else if (op ~ /^v/) { vector++; kind[op]++ }
      else { scalar++; skind[op]++ }
    }
    for (op in kind) printf "%6d %s\n", kind[op], op | "sort -rn";
    close("sort -rn");
    printf "vector operations per block: %d (on 3 ports: %.1f cycles, %.2f cycles/byte)\n", vector, vector / 3, vector / 192;
    for (op in skind) printf "%6d %s\n", skind[op], op | "sort -rn";
    close("sort -rn");
    printf "moves and stores: %d, scalar operations (ALU ports): %d, all instructions: %d\n", copies, scalar, all;
  }'
