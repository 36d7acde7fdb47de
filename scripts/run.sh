#!/usr/bin/env bash
# Builds the project and runs the main program.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/run" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/run" -j "$(nproc)" --target falling-body
exec "$root/build/run/tools/falling-body" "$@"
