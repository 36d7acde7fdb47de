#!/usr/bin/env bash
# Times two builds of scene_bench against each other: each benchmark alone in
# a fresh process, the two binaries alternating, for a number of rounds, then
# prints each benchmark's median time per frame and the median of the
# rounds' after/before ratios.
# Usage: bench-compare.sh BEFORE_SCENE_BENCH AFTER_SCENE_BENCH [ROUNDS] [BENCHMARK...]
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: bench-compare.sh BEFORE_SCENE_BENCH AFTER_SCENE_BENCH [ROUNDS] [BENCHMARK...]
Times two scene_bench programs against each other: each BENCHMARK (a name as
scene_bench --benchmark_list_tests prints it; default: the seven scenes and
four scaled worlds) alone in a fresh process, the two alternating, for ROUNDS
rounds (default 3); prints each one's median time and after/before ratio.
EOF
}
refuse() {
  echo "bench-compare.sh: $1" >&2
  usage >&2
  exit 2
}
[[ ${1:-} == -h || ${1:-} == --help ]] && { usage; exit 0; }
for argument in "$@"; do
  [[ $argument == -* ]] && refuse "unknown option: $argument"
done
(($# >= 2)) || refuse "needs the two scene_bench programs to compare"
for program in "$1" "$2"; do
  [[ -f $program && -x $program ]] || refuse "not a program: $program"
done
if (($# >= 3)) && ! [[ $3 =~ ^[1-9][0-9]*$ ]]; then
  refuse "not a round count: $3"
fi

before=$1
after=$2
rounds=${3:-3}
shift $(($# < 3 ? $# : 3))
benchmarks=("$@")
if ((${#benchmarks[@]} == 0)); then
  benchmarks=(BM_Scene/1 BM_Scene/2 BM_Scene/3 BM_Scene/4 BM_Scene/5 BM_Scene/6 BM_Scene/7
    BM_BoxPyramid/100 BM_PegField/1000 BM_SpinningFrame/2000 BM_HingeChain/1000)
fi

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for ((round = 1; round <= rounds; round++)); do
  for benchmark in "${benchmarks[@]}"; do
    for side in before after; do
      binary=$before
      [[ $side == after ]] && binary=$after
      # CSV columns: name, iterations, real_time, ...
      time=$("$binary" --benchmark_filter="^$benchmark\$" --benchmark_format=csv 2>/dev/null |
        awk -F, -v name="\"$benchmark\"" '$1 == name { print $3 }')
      echo "$round $benchmark $side $time" >>"$results"
    done
  done
done

python3 - "$results" <<'PY'
import collections, statistics, sys
times = collections.defaultdict(lambda: collections.defaultdict(list))
for line in open(sys.argv[1]):
    _, name, side, time = line.split()
    times[name][side].append(float(time))
print(f"{'benchmark':24} {'before':>10} {'after':>10} {'ratio':>6}  rounds")
for name, sides in times.items():
    ratios = [a / b for a, b in zip(sides["after"], sides["before"])]
    print(f"{name:24} {statistics.median(sides['before']):10.1f} {statistics.median(sides['after']):10.1f} "
          f"{statistics.median(ratios):6.2f}  " + " ".join(f"{r:.2f}" for r in ratios))
PY
