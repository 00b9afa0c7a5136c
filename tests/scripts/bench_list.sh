#!/usr/bin/env bash
# Runs `scripts/bench --benchmark_list_tests=true` on an existing build and checks that every
# benchmark program ran and listed its benchmarks, so that the command cannot break silently.
# Usage: bench_list.sh BUILD_DIR PROGRAM...
set -euo pipefail
build=$1
shift
src=$(cd "$(dirname "$0")/../.." && pwd)
out=$(NB_BENCH_BUILT=$build bash "$src/scripts/bench" --benchmark_list_tests=true)
printf '%s\n' "$out"
status=0
for program in "$@"; do
  # The program's header, then at least one benchmark name before the next header.
  listed=$(printf '%s\n' "$out" | awk -v h="== $program" '$0 == h {on = 1; next} /^== / {on = 0} on && NF {n++} END {print n + 0}')
  if [ "$listed" -eq 0 ]; then
    echo "FAIL: $program did not run or listed no benchmarks" >&2
    status=1
  fi
done
exit $status
