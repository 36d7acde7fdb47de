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
names=(narrow_phase hash_set spatial_hash world_state)

# One fuzzer's run, its output kept for the report below. New inputs go to
# the scratch corpus; the seeds in the repository stay as they are. A crash
# leaves an artifact, which the report finds.
fuzz_one() {
  local name=$1
  mkdir -p "$work/$name"
  "$build/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$name-" "$work/$name" "$root/tests/fuzz/corpus/$name" >"$work/$name.log" 2>&1 || true
}

# As many fuzzers at once as there are cores: each runs on one.
at_once=$(nproc)
for name in "${names[@]}"; do
  while (($(jobs -rp | wc -l) >= at_once)); do wait -n || true; done
  fuzz_one "$name" &
done
wait

for name in "${names[@]}"; do
  echo "=== fuzzing $name for ${seconds}s ==="
  grep -E 'Done|stat::number_of_executed_units|ERROR|SUMMARY|==ERROR|narrow phase:|hash set:|spatial hash:|world state:' \
    "$work/$name.log" || true
  if ls "$work/$name-"* >/dev/null 2>&1; then
    echo "fuzzer $name found a failing input:" >&2
    for f in "$work/$name-"*; do mkdir -p "$root/build/fuzz-failures"; cp "$f" "$root/build/fuzz-failures/"; done
    exit 1
  fi
done
echo "fuzzing passed"
