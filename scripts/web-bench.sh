#!/usr/bin/env bash
# Times the 5 050-box pyramid (bench/pyramid_steps) natively and as
# WebAssembly under node: builds both, runs them in turn on one core, prints
# each side's median time per step and the ratio wasm / native, and says
# whether the WebAssembly build is within 1.5 times native. Fails when the two
# builds end on different checksums, that is when they did not compute the
# same steps.
#   scripts/web-bench.sh [--scalar] [RUNS]    (5 runs of each by default)
# --scalar times build/web-scalar instead of build/web-simd. Environment:
# CORE, the core both run on (2); STEPS and ROUNDS, pyramid_steps' --steps and
# --rounds (its defaults); NODE_FLAGS, extra options for node.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: web-bench.sh [--scalar] [RUNS]
Times bench/pyramid_steps natively (build/release) and as WebAssembly under
node (build/web-simd, or build/web-scalar with --scalar), RUNS runs of each
(default 5), on one core, and compares them. Environment: CORE (default 2),
STEPS and ROUNDS (pyramid_steps' --steps and --rounds), NODE_FLAGS.
EOF
}
refuse() {
  echo "web-bench.sh: $1" >&2
  usage >&2
  exit 2
}
[[ ${1:-} == -h || ${1:-} == --help ]] && { usage; exit 0; }

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
web_name=web-simd
web_options=(-DRIGID2D_WEB_SIMD=ON)
if [[ ${1:-} == --scalar ]]; then
  web_name=web-scalar
  web_options=()
  shift
fi
(($# <= 1)) || refuse "unknown arguments: $*"
[[ ${1:-} == -* ]] && refuse "unknown option: $1"
runs=${1:-5}
[[ $runs =~ ^[1-9][0-9]*$ ]] || refuse "Not a run count: $runs"
for variable in STEPS ROUNDS; do
  [[ -z ${!variable:-} || ${!variable} =~ ^[1-9][0-9]*$ ]] || refuse "$variable is not a count: ${!variable}"
done
[[ -z ${CORE:-} || $CORE =~ ^[0-9]+$ ]] || refuse "CORE is not a core number: $CORE"
core=${CORE:-2}
program_options=()
[[ -n ${STEPS:-} ]] && program_options+=(--steps "$STEPS")
[[ -n ${ROUNDS:-} ]] && program_options+=(--rounds "$ROUNDS")
read -r -a node_flags <<<"${NODE_FLAGS:-}"

for tool in emcmake node taskset python3; do
  command -v "$tool" >/dev/null || { echo "$tool not found (scripts/install-deps.sh --web)" >&2; exit 1; }
done
# emscripten's tools load node modules from Debian's folder.
export NODE_PATH=/usr/share/nodejs

native_build="$root/build/release"
web_build="$root/build/$web_name"
# Runs a configure or build command quietly, showing its output's end if it fails.
quietly() {
  local log
  log=$("$@" 2>&1) || { tail -n 30 <<<"$log" >&2; echo "Failed: $*" >&2; exit 1; }
}
# Configured every time: make knows no pyramid_steps target in a folder last
# configured before the target was added, and would not configure it itself.
quietly cmake -S "$root" -B "$native_build" -DCMAKE_BUILD_TYPE=Release -DRIGID2D_BUILD_BENCH=ON
quietly emcmake cmake -S "$root" -B "$web_build" -DCMAKE_BUILD_TYPE=Release -DRIGID2D_BUILD_BENCH=ON "${web_options[@]}"
quietly cmake --build "$native_build" -j "$(nproc)" --target pyramid_steps
quietly cmake --build "$web_build" -j "$(nproc)" --target pyramid_steps
native=("$native_build/bench/pyramid_steps")
wasm=(node "${node_flags[@]}" "$web_build/bench/pyramid_steps.js")

results=$(mktemp)
trap 'rm -f "$results"' EXIT
# One run of one side: appends "side median checksum" to the results.
run() {
  local side=$1
  shift
  local output
  output=$(taskset -c "$core" "$@" "${program_options[@]}")
  awk -v side="$side" '$1 == "step" && $2 == "ms" { median = $4 } $1 == "checksum" { sum = $2 }
    END { if (median == "" || sum == "") exit 1; print side, median, sum }' <<<"$output" >>"$results" ||
    { echo "$side: no timing in its output:" >&2; echo "$output" >&2; exit 1; }
}
echo "pyramid_steps on core $core, $runs runs of each, native and $web_name in turn"
for ((i = 1; i <= runs; i++)); do
  # Alternate which side goes first, so that neither always follows the other.
  if ((i % 2 == 1)); then
    run native "${native[@]}"
    run wasm "${wasm[@]}"
  else
    run wasm "${wasm[@]}"
    run native "${native[@]}"
  fi
done

python3 - "$results" "$web_name" <<'PY'
import statistics, sys
times = {"native": [], "wasm": []}
sums = {"native": set(), "wasm": set()}
for line in open(sys.argv[1]):
    side, median, checksum = line.split()
    times[side].append(float(median))
    sums[side].add(checksum)
native = statistics.median(times["native"])
wasm = statistics.median(times["wasm"])
ratio = wasm / native
# Each run's pair, taken back to back, for a view less swayed by the machine's load drifting.
pairs = [w / n for w, n in zip(times["wasm"], times["native"])]
print(f"native       median {native:.3f} ms per step   runs " + " ".join(f"{t:.3f}" for t in times["native"]))
print(f"{sys.argv[2]:12} median {wasm:.3f} ms per step   runs " + " ".join(f"{t:.3f}" for t in times["wasm"]))
print(f"ratio        {ratio:.2f} wasm / native: " + ("within" if ratio <= 1.5 else "over") + " 1.5x")
print(f"run ratios   median {statistics.median(pairs):.2f}   runs " + " ".join(f"{r:.2f}" for r in pairs))
print("checksum     native " + " ".join(sorted(sums["native"])) + ", wasm " + " ".join(sorted(sums["wasm"])))
if len(sums["native"] | sums["wasm"]) != 1:
    print("checksums differ: the two builds did not compute the same steps", file=sys.stderr)
    sys.exit(1)
PY
