#!/usr/bin/env bash
# Builds and runs the peer benchmark against Box2D 2.4.1 (Debian's
# libbox2d-dev, installed here when run as root). Arguments go to peer_bench;
# see `peer-bench.sh --help`.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: peer-bench.sh [OPTIONS]
Builds bench/peer_bench in build/release (installing libbox2d-dev as root)
and runs it with these options:
  --rounds N         timed rounds per scene (default 7)
  --steps N          steps of each engine per round (default 60)
  --warmup N         untimed steps before the first round (default 120)
  --scene NAME...    scenes to run (default: all, as bench/peer_bench.cpp lists them)
  --threads N        threads this engine steps on, 1 to 256 (Box2D 2.4 steps on one)
  --box2d-discrete   switch off Box2D's continuous collision
  -h, --help         print this help and exit
EOF
}
refuse() {
  echo "peer-bench.sh: $1" >&2
  usage >&2
  exit 2
}
# The options are checked here, before the build; peer_bench checks the
# scene names itself.
arguments=("$@")
for ((i = 0; i < ${#arguments[@]}; i++)); do
  argument=${arguments[i]}
  option=${argument%%=*}
  values=()
  if [[ $argument == *=* ]]; then
    values=("${argument#*=}")
  elif [[ $option == --scene ]]; then
    while ((i + 1 < ${#arguments[@]})) && [[ ${arguments[i + 1]} != -* ]]; do
      values+=("${arguments[i + 1]}")
      i=$((i + 1))
    done
  elif [[ $option =~ ^--(rounds|steps|warmup|threads)$ ]] && ((i + 1 < ${#arguments[@]})); then
    values=("${arguments[i + 1]}")
    i=$((i + 1))
  fi
  case $option in
    -h | --help) usage; exit 0 ;;
    --box2d-discrete) [[ $argument == "$option" ]] || refuse "$option takes no value" ;;
    --rounds | --steps | --warmup | --threads)
      ((${#values[@]} == 1)) || refuse "$option needs a number"
      value=${values[0]}
      [[ $value =~ ^[0-9]+$ ]] || refuse "$option: not a whole number: $value"
      case $option in
        --warmup) ;;
        --threads) ((10#$value >= 1 && 10#$value <= 256)) || refuse "--threads: not from 1 to 256: $value" ;;
        *) ((10#$value >= 1)) || refuse "$option: not a positive number: $value" ;;
      esac
      ;;
    --scene)
      ((${#values[@]} >= 1)) || refuse "--scene needs a scene name"
      for value in "${values[@]}"; do [[ -n $value ]] || refuse "--scene: an empty scene name"; done
      ;;
    *) refuse "unknown argument: $argument" ;;
  esac
done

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
