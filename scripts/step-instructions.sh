#!/usr/bin/env bash
# Counts the instructions that worldStep executes in each of the seven scenes
# under callgrind, for one or two builds of run-scene; with two, prints the
# after/before ratio of each scene. Instruction counts do not depend on what
# else the machine is doing, so they show costs far below timing noise.
set -euo pipefail

usage() {
  cat <<'EOF_USAGE'
Usage: step-instructions.sh RUN_SCENE [AFTER_RUN_SCENE] [FRAMES]
Runs each scene for FRAMES frames (default 300) under valgrind's callgrind,
counting only the instructions inside worldStep, with RUN_SCENE (and
AFTER_RUN_SCENE, to compare two builds); prints one line per scene.
EOF_USAGE
}
refuse() {
  echo "step-instructions.sh: $1" >&2
  usage >&2
  exit 2
}
[[ ${1:-} == -h || ${1:-} == --help ]] && { usage; exit 0; }
for argument in "$@"; do
  [[ $argument == -* ]] && refuse "unknown option: $argument"
done
(($# >= 1 && $# <= 3)) || refuse "needs one or two run-scene programs and at most a frame count"
programs=("$1")
frames=300
if (($# >= 2)); then
  if [[ $2 =~ ^[1-9][0-9]*$ ]] && (($# == 2)); then frames=$2; else programs+=("$2"); fi
fi
if (($# == 3)); then
  [[ $3 =~ ^[1-9][0-9]*$ ]] || refuse "not a frame count: $3"
  frames=$3
fi
for program in "${programs[@]}"; do
  [[ -f $program && -x $program ]] || refuse "not a program: $program"
done
command -v valgrind >/dev/null || { echo "step-instructions.sh: needs valgrind" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The instructions inside worldStep of one scene's run.
count() {
  local program=$1 scene=$2 out=$work/$3
  valgrind --tool=callgrind --toggle-collect='rigid2d::worldStep*' --callgrind-out-file="$out" \
    "$program" -q "$scene" "$frames" >/dev/null 2>"$out.log"
  grep -o 'Collected : [0-9]*' "$out.log" | awk '{print $3}'
}

printf '%-6s %16s' scene "${programs[0]##*/}"
((${#programs[@]} == 2)) && printf ' %16s %8s' after ratio
printf '\n'
for scene in 1 2 3 4 5 6 7; do
  before=$(count "${programs[0]}" "$scene" "b$scene")
  printf '%-6s %16s' "$scene" "$before"
  if ((${#programs[@]} == 2)); then
    after=$(count "${programs[1]}" "$scene" "a$scene")
    printf ' %16s %8s' "$after" "$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.4f", a / b }')"
  fi
  printf '\n'
done
