#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ (fuzzer, address and
# undefined-behaviour sanitizers) and runs each for a bounded time, starting
# from the seed corpus kept in tests/fuzz/corpus. Usage: fuzz.sh [seconds]
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: fuzz.sh [SECONDS]
Builds the libFuzzer targets (clang++, in build/fuzz) and runs each one for
SECONDS seconds (default 60) from the seed corpus in tests/fuzz/corpus;
failing inputs are copied to build/fuzz-failures.
EOF
}
refuse() {
  echo "fuzz.sh: $1" >&2
  usage >&2
  exit 2
}
[[ ${1:-} == -h || ${1:-} == --help ]] && { usage; exit 0; }
(($# <= 1)) || refuse "takes one argument, not $#: $*"
[[ ${1:-60} =~ ^[1-9][0-9]*$ ]] || refuse "not a number of seconds: $1"

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
build="$root/build/fuzz"

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRIGID2D_FUZZ=ON -DRIGID2D_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target narrow_phase_fuzz hash_set_fuzz spatial_hash_fuzz world_state_fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in narrow_phase hash_set spatial_hash world_state; do
  echo "=== fuzzing $name for ${seconds}s ==="
  mkdir -p "$work/$name"
  # New inputs go to the scratch corpus; the seeds in the repository stay as they are.
  "$build/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$name-" "$work/$name" "$root/tests/fuzz/corpus/$name" 2>&1 |
    grep -E 'Done|stat::number_of_executed_units|ERROR|SUMMARY|==ERROR|narrow phase:|hash set:|spatial hash:|world state:' || true
  if ls "$work/$name-"* >/dev/null 2>&1; then
    echo "fuzzer $name found a failing input:" >&2
    for f in "$work/$name-"*; do mkdir -p "$root/build/fuzz-failures"; cp "$f" "$root/build/fuzz-failures/"; done
    exit 1
  fi
done
echo "fuzzing passed"
