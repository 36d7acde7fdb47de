#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the viewer need;
# with --web also those of the WebAssembly build and its browser tests
# (emscripten, Chromium, the DevTools client). As root it runs apt-get;
# otherwise it names what is missing and fails.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: install-deps.sh [--web]
Installs the Debian packages the build, the tests and the viewer need (as
root; otherwise names the missing ones and fails); --web adds those of the
WebAssembly build and its browser tests.
EOF
}
web=false
case "$*" in
  "") ;;
  --web) web=true ;;
  -h | --help) usage; exit 0 ;;
  *)
    echo "install-deps.sh: unknown arguments: $*" >&2
    usage >&2
    exit 2
    ;;
esac

packages=(
  cmake g++ make clang libclang-rt-14-dev pkgconf doxygen
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  freeglut3-dev libgl1-mesa-dev libglu1-mesa-dev
  xvfb xdotool imagemagick x11-utils libgl1-mesa-dri
)
if $web; then
  packages+=(emscripten chromium python3 python3-websocket)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
