#!/usr/bin/env bash
# Demo 1 runs from the start: white background, black walls and stairs where
# the projection puts them, a blue dot in the box, red contact dots once the
# box lands, and the box's "Collision at" lines on standard output.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

start_display
start_program "$viewer"

picture=$(await_picture demo1 10 1 --contacts)
cat "$picture.check"

lines=$(collision_lines)
((lines > 0)) || fail "no 'Collision at' line on standard output"
# Every line: the contact point, the box's collision type 1, the other
# shape's type 0 and the handler's datum 42.
pattern='^Collision at \( ?-?[0-9]+\.[0-9]{3}, +-?[0-9]+\.[0-9]{3}\)\. \(1 - 0\) 42$'
if grep -v -E "$pattern" "$out/stdout.txt" | grep -q .; then
    grep -v -E "$pattern" "$out/stdout.txt" | head -n 5 >&2
    fail "unexpected lines on standard output"
fi

expect_running
echo "PASS: demo 1 drawn as expected ($picture), $lines 'Collision at' lines"
