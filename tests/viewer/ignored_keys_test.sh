#!/usr/bin/env bash
# Keys other than '1' to '7' change nothing: demo 1 goes on from where it was
# (its box is not put back at the start) and keeps printing its lines.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

start_display
start_program "$viewer"

# The box starts at (-280, 240); wait until it has tumbled away from there.
start_point=-280,240
await_picture moved 15 1 --not-near "$start_point" >/dev/null
lines_before=$(collision_lines)

press 0 8 9 a q x Escape space Return minus exclam
# A rebuilt demo 1 would show its box near the start for about a second of
# frames; look at once, and again a little later.
for ((i = 1; i <= 3; i++)); do
    file="$out/after-keys-$i.ppm"
    screenshot "$file"
    "$picture_check" "$file" 1 --not-near "$start_point" >"$file.check" || {
        cat "$file.check" >&2
        fail "demo 1 changed after the ignored keys ($file)"
    }
    sleep 0.2
done

for ((i = 0; i < 50; i++)); do
    (($(collision_lines) > lines_before)) && break
    sleep 0.1
done
lines_after=$(collision_lines)
((lines_after > lines_before)) || fail "demo 1 stopped printing after the ignored keys"

expect_running
echo "PASS: ignored keys left demo 1 running ($lines_before, then $lines_after lines)"
