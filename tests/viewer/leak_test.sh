#!/usr/bin/env bash
# Presses every key from 1 to 7 several times, then ends the viewer with
# SIGTERM: it must release the running demo and exit with status 0, and in the
# sanitizer build the address and leak sanitizers must report nothing (leaks
# inside the GL and X libraries are suppressed by name in lsan.supp).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

start_display
start_program "$viewer"

for round in 1 2 3; do
    for key in 1 2 3 4 5 6 7; do
        press "$key"
        sleep 0.15
        expect_running
    done
done

kill -TERM "$program_pid"
status=0
for ((i = 0; i < 100; i++)); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$program_pid" 2>/dev/null && fail "the viewer did not end within 10 s of SIGTERM"
wait "$program_pid" || status=$?
program_pid=
if grep -q -e 'runtime error' -e 'ERROR: AddressSanitizer' -e 'ERROR: LeakSanitizer' "$out/stderr.txt"; then
    cat "$out/stderr.txt" >&2
    fail "sanitizer report"
fi
((status == 0)) || { cat "$out/stderr.txt" >&2; fail "the viewer exited with status $status"; }
echo "PASS: 21 key presses, clean exit on SIGTERM, no sanitizer report"
