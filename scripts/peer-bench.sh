#!/usr/bin/env bash
# Builds and runs the peer benchmark against Box2D 2.4.1 (Debian's
# libbox2d-dev, installed here when run as root). Arguments go to peer_bench;
# see `peer-bench.sh --help`.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
status=$(dpkg-query -W -f='${Status}' libbox2d-dev 2>/dev/null || true)
if [[ "$status" != "install ok installed" ]]; then
  if [[ $(id -u) -eq 0 ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libbox2d-dev
  else
    echo "The peer benchmark needs Box2D: sudo apt-get install libbox2d-dev" >&2
    exit 1
  fi
fi
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target peer_bench
exec "$root/build/release/bench/peer_bench" "$@"
