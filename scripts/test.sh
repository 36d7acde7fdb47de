#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: in the
# normal build and in the AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)

run_build() {
  local name=$1
  shift
  local build="$root/build/$name"
  echo "=== $name build ==="
  cmake -S "$root" -B "$build" -DRIGID2D_WERROR=ON "$@"
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
}

run_build release -DCMAKE_BUILD_TYPE=Release -DRIGID2D_SANITIZE=OFF
run_build sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIGID2D_SANITIZE=ON
echo "All tests passed in both builds."
