#!/usr/bin/env bash
# Builds the viewer's web page (the WebAssembly SIMD build) and serves it on
# 127.0.0.1 only, printing its address; Ctrl-C stops the server.
#   scripts/web.sh [PORT]     (default 8080)
# Keys 1 to 7 switch between the seven demos, as in the desktop viewer.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
port=${1:-8080}
[[ $port =~ ^[0-9]+$ ]] && ((port > 0 && port < 65536)) || { echo "Not a port number: $port" >&2; exit 2; }

"$root/scripts/install-deps.sh" --web
# emscripten's tools load node modules from Debian's folder.
export NODE_PATH=/usr/share/nodejs
build="$root/build/web-simd"
emcmake cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRIGID2D_WEB_SIMD=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target viewer

echo "The seven scenes: http://127.0.0.1:$port/"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$build/page"
