#!/usr/bin/env bash
# run-scene's command line: each bad argument is refused with a message that
# says what is wrong with it, and a good one runs.
# Usage: run_scene_arguments_test.sh RUN_SCENE
set -euo pipefail
run_scene=$1
failures=0

# arguments | the message's first line
cases=(
  "abc|scene: Value abc is not a whole number"
  "2.5|scene: Value 2.5 is not a whole number"
  "9|scene: Value 9 not in range 1 to 7"
  "0|scene: Value 0 not in range 1 to 7"
  "2 ten|frames: Value ten is not a whole number"
  "2 1e3|frames: Value 1e3 is not a whole number"
  "2 0|frames: Value 0 not in range 1 to 10000000"
  "2 99999999999|frames: Value 99999999999 not in range 1 to 10000000"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r arguments expected <<<"$entry"
  # shellcheck disable=SC2086  # the arguments are words
  if output=$("$run_scene" $arguments -q 2>&1); then
    echo "FAIL: run-scene $arguments succeeded" >&2
    failures=$((failures + 1))
  elif [[ $(head -n 1 <<<"$output") != "$expected" ]]; then
    echo "FAIL: run-scene $arguments said '$(head -n 1 <<<"$output")', expected '$expected'" >&2
    failures=$((failures + 1))
  fi
done

if ! "$run_scene" 2 5 -q | grep -q '^checksum '; then
  echo "FAIL: run-scene 2 5 printed no checksum" >&2
  failures=$((failures + 1))
fi
((failures == 0)) && echo "run-scene arguments: ${#cases[@]} refusals and one run as expected"
exit $((failures > 0))
