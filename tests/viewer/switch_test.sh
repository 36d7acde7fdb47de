#!/usr/bin/env bash
# Keys '2' to '7' each replace the running scene: the window then shows that
# scene (and no longer passes the previous scene's picture check), and demo 1's
# "Collision at" lines stop once another demo runs.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

start_display
start_program "$viewer"

previous=$(await_picture demo1 10 1 --contacts)
(($(collision_lines) > 0)) || fail "demo 1 printed no 'Collision at' line"

for key in 2 3 4 5 6 7; do
    if "$picture_check" "$previous" "$key" >"$previous.as-$key.check"; then
        fail "the picture before key $key ($previous) already passes the check of demo $key"
    fi
    press "$key"
    previous=$(await_picture "demo$key" 10 "$key")
    echo "key $key: $previous"
    if [[ $key == 2 ]]; then
        lines_after_switch=$(collision_lines)
    fi
done

sleep 0.5
expect_running
lines=$(collision_lines)
((lines == lines_after_switch)) || fail "'Collision at' lines went on after demo 1 was replaced ($lines_after_switch, then $lines)"
echo "PASS: keys 2 to 7 switched the scene; demo 1's output stopped at $lines lines"
