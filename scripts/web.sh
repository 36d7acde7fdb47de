#!/usr/bin/env bash
# Builds the viewer's web page and the testbed's page (the WebAssembly SIMD
# build) and serves them on 127.0.0.1 only, printing their addresses; Ctrl-C
# stops the server.
#   scripts/web.sh [PORT]     (default 8080)
# Keys 1 to 7 switch between the seven demos, as in the desktop viewer.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: web.sh [PORT]
Builds the viewer's web page and the testbed's page (WebAssembly SIMD, in
build/web-simd) and serves them on 127.0.0.1:PORT (default 8080) until Ctrl-C:
the viewer at /, the testbed at /testbed.html.
EOF
}
refuse() {
  echo "web.sh: $1" >&2
  usage >&2
  exit 2
}
[[ ${1:-} == -h || ${1:-} == --help ]] && { usage; exit 0; }
(($# <= 1)) || refuse "takes one argument, not $#: $*"

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
port=${1:-8080}
if ! [[ $port =~ ^[0-9]{1,5}$ ]] || ((10#$port == 0 || 10#$port > 65535)); then
  refuse "Not a port number: $port"
fi

"$root/scripts/install-deps.sh" --web
# emscripten's tools load node modules from Debian's folder.
export NODE_PATH=/usr/share/nodejs
build="$root/build/web-simd"
emcmake cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRIGID2D_WEB_SIMD=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target viewer testbed_page

echo "The seven scenes: http://127.0.0.1:$port/"
echo "The testbed:      http://127.0.0.1:$port/testbed.html"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$build/page"
