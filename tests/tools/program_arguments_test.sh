#!/usr/bin/env bash
# The tools' and benchmarks' command lines: each program answers --help with
# a usage that names its options, on standard output, and exits 0; it refuses
# an argument it does not know before it runs anything, with a first line on
# standard error that names the argument, and a non-zero exit.
# Usage: program_arguments_test.sh PROGRAM...
set -euo pipefail

# program | a piece of text its --help prints; one entry per piece
help_texts=(
  "falling-body|Usage: "
  "falling-body|-h,--help"
  "resting-overlap|Usage: "
  "resting-overlap|-h,--help"
  "run-scene|[OPTIONS] scene [frames]"
  "run-scene|--rollback-every K"
  "run-scene|--threads N"
  "run-scene|--events"
  "pyramid_steps|[--steps N] [--rounds R] [--threads T (1 to 256)]"
  "pyramid_steps|-h, --help"
  "continuous_bench|--cost"
  "continuous_bench|--world NAME"
  "spatial_hash_bench|[--benchmark_filter=<regex>]"
  "query_bench|[--benchmark_filter=<regex>]"
  "scene_bench|--threads"
  "scene_bench|[--benchmark_filter=<regex>]"
  "thread_scaling|--threads LIST"
  "thread_scaling|--repeat"
  "thread_scaling|--wave-always"
  "sleep_bench|--settle"
  "sleep_bench|--world"
  "event_bench|--cost"
  "event_bench|--frames"
  "stability|--only"
  "stability|--quick"
  "peer_bench|--rounds"
  "peer_bench|--scene"
  "peer_bench|--box2d-discrete"
)
# Arguments no program takes: an option and a word.
unknown=(--bogus bogus)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# Runs a program with a time limit, its output in $out and $err; sets status.
run() {
  status=0
  timeout 60 "$@" >"$out" 2>"$err" </dev/null || status=$?
}

(($# > 0)) || { echo "usage: program_arguments_test.sh PROGRAM..." >&2; exit 2; }
checks=0
for program in "$@"; do
  name=$(basename "$program")
  texts=()
  for entry in "${help_texts[@]}"; do
    [[ ${entry%%|*} == "$name" ]] && texts+=("${entry#*|}")
  done
  if ((${#texts[@]} == 0)); then
    fail "$name has no entry in the table of help texts"
    continue
  fi

  run "$program" --help
  if ((status != 0)); then
    fail "$name --help exited with $status: $(head -n 1 "$err")"
  fi
  for text in "${texts[@]}"; do
    grep -qF -- "$text" "$out" || fail "$name --help printed no '$text'"
  done
  checks=$((checks + 1))

  for argument in "${unknown[@]}"; do
    run "$program" "$argument"
    if ((status == 0)); then
      fail "$name $argument succeeded"
    elif ((status == 124)); then
      fail "$name $argument was still running after 60 s"
    elif ! head -n 1 "$err" | grep -qF -- "$argument"; then
      fail "$name $argument said '$(head -n 1 "$err")', which does not name $argument"
    elif [[ -s $out ]]; then
      fail "$name $argument printed on standard output: $(head -n 1 "$out")"
    fi
    checks=$((checks + 1))
  done
done
((failures == 0)) && echo "program arguments: $# programs, $checks checks as expected"
exit $((failures > 0))
