#!/usr/bin/env bash
# Builds the viewer and starts it. Keys 1 to 7 switch between the seven demos.
#
# Without a display (DISPLAY unset, or it cannot be opened) the viewer runs in
# a virtual display instead: each scene is shown in turn by pressing its key,
# and one screenshot per scene is saved under out/screenshots/.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: run.sh [GLUT OPTIONS]
Builds the viewer (in build/run) and starts it; keys 1 to 7 switch demos.
Without a display it runs in Xvfb and saves a screenshot of each scene under
out/screenshots/. The arguments go to the viewer's glutInit:
  -display DISPLAY  -geometry WxH+X+Y  -iconic  -direct  -indirect  -gldebug  -sync
EOF
}
refuse() {
    echo "run.sh: $1" >&2
    usage >&2
    exit 2
}
# The viewer hands its arguments to glutInit, which leaves those it does not
# know unread: only GLUT's own options are taken.
arguments=("$@")
for ((i = 0; i < ${#arguments[@]}; i++)); do
    case ${arguments[i]} in
        -h | --help) usage; exit 0 ;;
        -iconic | -direct | -indirect | -gldebug | -sync) ;;
        -display | -geometry)
            ((i + 1 < ${#arguments[@]})) || refuse "${arguments[i]} needs a value"
            i=$((i + 1))
            ;;
        *) refuse "unknown argument: ${arguments[i]}" ;;
    esac
done

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/run" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/run" -j "$(nproc)" --target viewer
viewer="$root/build/run/demo/viewer"

if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
    exec "$viewer" "$@"
fi

readonly window_title='Press 1-7 to switch demos'
readonly scenes=(
    "staircase with a reporting box"
    "box pyramid and ball"
    "pentagon rain on a peg field"
    "boxes in a spinning frame"
    "domino pyramid"
    "staircase with a box-and-wheel body"
    "joint chains and spring car"
)
# Simulated time grows with the frames shown, so each scene is given a
# couple of seconds to get moving before its screenshot.
readonly seconds_per_scene=2.5

shots="$root/out/screenshots"
mkdir -p "$shots"
rm -f "$shots"/demo-*.png "$shots"/viewer-output.txt

xvfb_pid=
viewer_pid=
cleanup() {
    local pid
    for pid in $viewer_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

echo "No display can be opened: running the viewer in a virtual display (Xvfb)."
# A free display number from a wide range; the server is ours once its lock
# file names it and it answers. -noreset keeps it from resetting when the
# probing client leaves.
start_display() {
    local attempt i number
    for ((attempt = 0; attempt < 20; attempt++)); do
        number=$((100 + RANDOM % 900))
        [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]] && continue
        Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null &
        xvfb_pid=$!
        for ((i = 0; i < 100; i++)); do
            kill -0 "$xvfb_pid" 2>/dev/null || break
            if [[ $(tr -d ' \n' 2>/dev/null <"/tmp/.X$number-lock") == "$xvfb_pid" ]] &&
                xdpyinfo -display ":$number" >/dev/null 2>&1; then
                export DISPLAY=":$number"
                return 0
            fi
            sleep 0.1
        done
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=
    done
    return 1
}
start_display || { echo "Xvfb did not start" >&2; exit 1; }

stdbuf -oL "$viewer" "$@" >"$shots/viewer-output.txt" 2>&1 &
viewer_pid=$!
window=
for ((i = 0; i < 100; i++)); do
    window=$(xdotool search --onlyvisible --name "^${window_title}\$" 2>/dev/null | head -n 1 || true)
    [[ -n $window ]] && break
    kill -0 "$viewer_pid" 2>/dev/null || { cat "$shots/viewer-output.txt" >&2; exit 1; }
    sleep 0.1
done
[[ -n $window ]] || { echo "The viewer opened no window" >&2; exit 1; }
# Without a window manager the window may overhang the screen's corner.
xdotool windowmove --sync "$window" 0 0

for key in 1 2 3 4 5 6 7; do
    xdotool windowfocus --sync "$window"
    xdotool key "$key"
    sleep "$seconds_per_scene"
    import -silent -window "$window" "png:$shots/demo-$key.png"
    echo "Demo $key (${scenes[key - 1]}): $shots/demo-$key.png"
done

lines=$(grep -c '^Collision at ' "$shots/viewer-output.txt" || true)
echo "The viewer's output ($lines 'Collision at' lines from demo 1): $shots/viewer-output.txt"
