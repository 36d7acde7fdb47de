#!/usr/bin/env bash
# A moving shape of an unknown kind is reported once per frame and the frame
# goes on: the program's output alternates one "Bad enumeration" line with the
# two world steps of demo 1's update, and the window still shows demo 1.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

start_display
start_program "$unknown_shape_viewer"

await_picture demo1 10 1 >/dev/null
sleep 1
expect_running

message='Bad enumeration in drawObject().'
# B for a message, s for a world step; the text ends mid-frame when read.
sequence=$(grep -v '^Collision at ' "$out/stdout.txt" |
    awk -v message="$message" '$0 == message {printf "B"; next} $0 == "step" {printf "s"; next} {printf "?"}')
frames=$(tr -cd B <<<"$sequence" | wc -c)
((frames >= 10)) || fail "only $frames messages"
[[ $sequence =~ ^(Bss)+(B|Bs)?$ ]] || fail "messages and steps out of order: ${sequence:0:60}..."
collisions=$(collision_lines)
((collisions > 0)) || fail "demo 1 printed no 'Collision at' line"

echo "PASS: $frames frames, one message each, the updates went on ($collisions 'Collision at' lines)"
