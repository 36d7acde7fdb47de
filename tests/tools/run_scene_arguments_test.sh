#!/usr/bin/env bash
# run-scene's command line: each bad argument is refused with a message that
# says what is wrong with it, and a good one runs; a probe and a ray print
# the shapes they find; a run on several threads prints one thread's summary.
# Usage: run_scene_arguments_test.sh RUN_SCENE
set -euo pipefail
run_scene=$1
failures=0

# arguments | the message's first line
cases=(
  "abc|scene: Value abc is not a scene: 1 to 7, car, door, bridge, drag, lift, weld"
  "2.5|scene: Value 2.5 is not a scene: 1 to 7, car, door, bridge, drag, lift, weld"
  "9|scene: Value 9 is not a scene: 1 to 7, car, door, bridge, drag, lift, weld"
  "0|scene: Value 0 is not a scene: 1 to 7, car, door, bridge, drag, lift, weld"
  "Car|scene: Value Car is not a scene: 1 to 7, car, door, bridge, drag, lift, weld"
  "2 ten|frames: Value ten is not a whole number"
  "2 1e3|frames: Value 1e3 is not a whole number"
  "2 0|frames: Value 0 not in range 1 to 10000000"
  "2 99999999999|frames: Value 99999999999 not in range 1 to 10000000"
  "2 --probe 1,abc|--probe: Value 1,abc is not a point X,Y"
  "2 --probe 1|--probe: Value 1 is not a point X,Y"
  "2 --probe nan,0|--probe: Value nan,0 is not a point X,Y"
  "2 --ray 1,2,3|--ray: Value 1,2,3 is not a segment X1,Y1,X2,Y2"
  "2 --ray 0,0,1,2,|--ray: Value 0,0,1,2, is not a segment X1,Y1,X2,Y2"
  "2 --solver box2d|--solver: box2d not in {impulse,soft}"
  "2 --depth 4|--depth requires --rollback-every"
  "2 --rollback-every 0|--rollback-every: Value 0 not in range 1 to 10000000"
  "2 --rollback-every 3 --depth 0|--depth: Value 0 not in range 1 to 1000"
  "2 --threads 0|--threads: Value 0 not in range 1 to 256"
  "2 --threads -1|--threads: Value -1 not in range 1 to 256"
  "2 --threads 257|--threads: Value 257 not in range 1 to 256"
  "2 --threads abc|--threads: Value abc is not a whole number"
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
# A showcase world runs by its name and is named so in the summary.
if ! "$run_scene" lift 5 -q | grep -qxF "scene        lift (Lift and pusher on sliders)"; then
  echo "FAIL: run-scene lift 5 printed no line naming the lift world" >&2
  failures=$((failures + 1))
fi
# The solver line names the solver the world stepped with.
for entry in "|solver       impulse, 20 iterations" "--solver soft|solver       soft, 4 substeps of 1 iteration(s)"; do
  IFS='|' read -r arguments expected <<<"$entry"
  # shellcheck disable=SC2086  # the arguments are words
  if ! "$run_scene" 2 5 -q $arguments | grep -qxF "$expected"; then
    echo "FAIL: run-scene 2 5 $arguments printed no line '$expected'" >&2
    failures=$((failures + 1))
  fi
done
# After 5 frames of scene 2 (arguments | a whole line the run must print): the
# ball resting on the floor, the floor, and a ray along the floor through both
# walls and the ball.
queries=(
  "--probe 0,-225|probe shape  108 circle moving"
  "--probe=-300,-240|probe        (-300.000, -240.000): 1 shape"
  "--probe=-300,-240|probe shape  2 segment static"
  "--ray -330,-230,330,-230|ray          (-330.000, -230.000) to (330.000, -230.000): 3 hits"
  "--ray -330,-230,330,-230|ray hit      0 segment static fraction 0.015152 point (-320.000, -230.000) normal (-1.000, 0.000)"
  "--ray -330,-230,330,-230|ray hit      108 circle moving fraction 0.478573 point (-14.142, -230.000) normal (-0.943, -0.333)"
)
for entry in "${queries[@]}"; do
  IFS='|' read -r arguments expected <<<"$entry"
  # shellcheck disable=SC2086  # the arguments are words
  if ! "$run_scene" 2 5 -q $arguments | grep -qxF "$expected"; then
    echo "FAIL: run-scene 2 5 $arguments printed no line '$expected'" >&2
    failures=$((failures + 1))
  fi
done
# The rollback loop on both solvers, in the scene with a turning static body
# and in the one whose update draws random numbers.
for arguments in "4 120 --rollback-every 1 --depth 8" "3 120 --rollback-every 7 --depth 20 --solver soft" \
  "car 120 --rollback-every 5 --depth 10 --solver soft"; do
  # shellcheck disable=SC2086  # the arguments are words
  if ! "$run_scene" $arguments -q | grep -qxF "rollback     final checksum equals a straight run's"; then
    echo "FAIL: run-scene $arguments did not end as a straight run" >&2
    failures=$((failures + 1))
  fi
done
# On 4 threads a scene ends as on one: every line of the summary but the
# frame times is the same (the pyramid and ball, the peg field's random rain).
threaded=("2 300" "3 300 --solver soft" "drag 200 --solver soft")
for arguments in "${threaded[@]}"; do
  # shellcheck disable=SC2086  # the arguments are words
  if ! one=$("$run_scene" $arguments -q --threads 1) || ! four=$("$run_scene" $arguments -q --threads 4); then
    echo "FAIL: run-scene $arguments failed on 1 or 4 threads" >&2
    failures=$((failures + 1))
  elif [[ $(grep -v '^frame time ' <<<"$four") != $(grep -v '^frame time ' <<<"$one") ]]; then
    echo "FAIL: run-scene $arguments on 4 threads printed another summary than on 1:" >&2
    diff <(grep -v '^frame time ' <<<"$one") <(grep -v '^frame time ' <<<"$four") >&2 || true
    failures=$((failures + 1))
  fi
done
((failures == 0)) && echo "run-scene arguments: ${#cases[@]} refusals, one run, ${#queries[@]} query lines and ${#threaded[@]} runs on 4 threads as expected"
exit $((failures > 0))
