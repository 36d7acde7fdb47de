# Shared by the window tests: a private Xvfb display, one program under test
# in a real window there, key presses, screenshots and the output it printed.
#
# A test script sources this file with its arguments:
#   VIEWER UNKNOWN_SHAPE_VIEWER PICTURE_CHECK OUTPUT_DIR
# Everything started here is ended on exit, whether the test passes or not.

set -euo pipefail

viewer=$1
unknown_shape_viewer=$2
picture_check=$3
out=$4
lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

readonly window_title='Press 1-7 to switch demos'

rm -rf "$out"
mkdir -p "$out"

xvfb_pid=
program_pid=
window=

cleanup() {
    local status=$?
    if [[ -n $program_pid ]]; then
        kill "$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
    fi
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    if ((status != 0)); then
        echo "Output of the failed test: $out" >&2
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in Xvfb xdpyinfo xdotool xwininfo import stdbuf; do
    command -v "$tool" >/dev/null || fail "$tool is missing; scripts/install-deps.sh installs it"
done

# A display number picked at random from a wide range, so tests running at
# the same time rarely try the same one; a number that is taken, or whose lock
# turns out to belong to another server, is given up for another. -noreset
# keeps the server from resetting, and refusing connections meanwhile, when
# the probing client disconnects.
start_display() {
    local attempt i number
    for ((attempt = 0; attempt < 20; attempt++)); do
        number=$((100 + RANDOM % 900))
        [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]] && continue
        Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp -noreset 2>"$out/xvfb.log" &
        xvfb_pid=$!
        for ((i = 0; i < 100; i++)); do
            kill -0 "$xvfb_pid" 2>/dev/null || break
            if [[ $(tr -d ' \n' 2>/dev/null <"/tmp/.X$number-lock") == "$xvfb_pid" ]] &&
                xdpyinfo -display ":$number" >/dev/null 2>&1; then
                export DISPLAY=":$number"
                return
            fi
            sleep 0.1
        done
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=
    done
    fail "Xvfb did not start on a free display (see $out/xvfb.log)"
}

# Mesa renders in software; the sanitizer runtime must accept stdbuf's
# preloaded library, and leaks inside the GL and X libraries are not ours.
export LIBGL_ALWAYS_SOFTWARE=1
export ASAN_OPTIONS=verify_asan_link_order=0
export UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS="suppressions=$lib_dir/lsan.supp:print_suppressions=0"

# Runs the program with line-buffered standard output, so its lines can be
# counted while it runs, and waits for its window.
start_program() {
    stdbuf -oL "$@" >"$out/stdout.txt" 2>"$out/stderr.txt" &
    program_pid=$!
    local i
    for ((i = 0; i < 100; i++)); do
        window=$(xdotool search --onlyvisible --name "^${window_title}\$" 2>/dev/null | head -n 1 || true)
        if [[ -n $window ]]; then
            # GLUT leaves the position to the window manager; without one the
            # window may overhang the screen edge, so put it in the corner.
            xdotool windowmove --sync "$window" 0 0
            return
        fi
        expect_running
        sleep 0.1
    done
    fail "no visible window titled '$window_title' within 10 s"
}

expect_running() {
    kill -0 "$program_pid" 2>/dev/null || {
        cat "$out/stderr.txt" >&2
        fail "the program under test has ended"
    }
    if grep -q -e 'runtime error' -e 'ERROR: AddressSanitizer' -e 'ERROR: LeakSanitizer' "$out/stderr.txt"; then
        cat "$out/stderr.txt" >&2
        fail "sanitizer report"
    fi
}

press() {
    xdotool windowfocus --sync "$window"
    xdotool key --delay 20 "$@"
}

# Saves the window's picture as a binary PPM of 8 bits per channel.
screenshot() {
    import -silent -window "$window" -depth 8 "ppm:$1"
}

# Takes screenshots named LABEL-N.ppm until one passes the picture check with
# the remaining arguments, for at most SECONDS; prints the passing file's path.
await_picture() {
    local label=$1
    local seconds=$2
    shift 2
    local tries=$((seconds * 5))
    local file i
    for ((i = 1; i <= tries; i++)); do
        expect_running
        file="$out/$label-$i.ppm"
        screenshot "$file"
        if "$picture_check" "$file" "$@" >"$file.check"; then
            echo "$file"
            return
        fi
        sleep 0.2
    done
    cat "$file.check" >&2
    fail "the picture in $file never passed: viewer_picture_check $*"
}

collision_lines() {
    grep -c '^Collision at ' "$out/stdout.txt" || true
}
