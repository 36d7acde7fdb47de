#!/usr/bin/env bash
# The viewer opens one visible window with its title and a 1024 x 768 client
# area, and keeps running.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

start_display
start_program "$viewer"

[[ $(xdotool getwindowname "$window") == "$window_title" ]] || fail "window title is '$(xdotool getwindowname "$window")'"
geometry=$(xwininfo -id "$window")
width=$(awk '/^ *Width:/ {print $2}' <<<"$geometry")
height=$(awk '/^ *Height:/ {print $2}' <<<"$geometry")
[[ $width == 1024 && $height == 768 ]] || fail "window is $width x $height"
count=$(xdotool search --onlyvisible --name "^${window_title}\$" | wc -l)
((count == 1)) || fail "$count visible windows with the title"

sleep 1
expect_running
echo "PASS: one window '$window_title' of $width x $height"
