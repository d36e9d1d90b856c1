#!/usr/bin/env bash
# Cold build time and the largest objects of the core libraries, for one or more commits side by side:
#   bench/build_stats.sh [COMMIT...]   (default: HEAD)
# Each commit is checked out into a fresh folder and built from nothing with the tests' flags
# (Debug, AddressSanitizer and UndefinedBehaviorSanitizer), the libraries only: tests, benchmarks and the
# window are left out so that the figures measure the core.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
commits=("$@")
((${#commits[@]})) || commits=(HEAD)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for commit in "${commits[@]}"; do
  short=$(git rev-parse --short "$commit")
  src="$work/$short"
  git worktree add --detach -q "$src" "$commit"
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPATHLYRA_SANITIZE=ON \
    -DPATHLYRA_TESTS=OFF -DPATHLYRA_BENCH=OFF -DPATHLYRA_SHELL=OFF >/dev/null
  start=$(date +%s.%N)
  # Processor time (user + system) of the build: unlike the wall time it hardly depends on what else runs.
  cpu=$( { TIMEFORMAT='%U %S'; time cmake --build "$src/build" -j "$(nproc)" >/dev/null 2>"$work/build.err"; } 2>&1 | awk '{print $1 + $2}')
  end=$(date +%s.%N)
  objects=$(find "$src/build" -name '*.o' -path '*pathlyra_*' | wc -l)
  total=$(find "$src/build" -name '*.o' -path '*pathlyra_*' -printf '%s\n' | awk '{s+=$1} END {printf "%.1f", s/1048576}')
  printf '\n== %s (%s): cold build %.1f s on %s cores, %.1f s of processor time; %s objects, %s MiB\n' \
    "$short" "$(git log -1 --format=%s "$commit" | cut -c1-60)" "$(echo "$end - $start" | bc)" "$(nproc)" "$cpu" \
    "$objects" "$total"
  find "$src/build" -name '*.o' -path '*pathlyra_*' -printf '%s %P\n' | sort -rn | head -8 |
    awk '{printf "  %6.1f MiB  %s\n", $1/1048576, $2}'
  git worktree remove --force "$src"
done
