#!/usr/bin/env bash
# Builds the API reference of the public headers (engine/include/rigid2d/)
# with Doxygen, from docs/Doxyfile, into build/api-docs/html/ (or into the
# folder given). Fails when Doxygen warns, as it does for every public
# declaration left undocumented.
# Usage: api-docs.sh [OUTPUT_FOLDER]
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: api-docs.sh [OUTPUT_FOLDER]
Builds the API reference of engine/include/rigid2d/ with Doxygen (docs/Doxyfile)
into OUTPUT_FOLDER/html (default: build/api-docs/html). Fails on any Doxygen
warning, such as an undocumented public declaration.
USAGE
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) echo "api-docs.sh: unknown option: $1" >&2; usage >&2; exit 2 ;;
esac
(($# <= 1)) || { echo "api-docs.sh: takes at most one folder" >&2; usage >&2; exit 2; }

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
command -v doxygen >/dev/null || {
  echo "api-docs.sh: doxygen is missing: run scripts/install-deps.sh (or apt-get install doxygen)" >&2
  exit 1
}
out=${1:-$root/build/api-docs}
mkdir -p "$out"
out=$(cd "$out" && pwd)

cd "$root"
if ! RIGID2D_ROOT=$root RIGID2D_API_DOCS=$out doxygen docs/Doxyfile; then
  echo "api-docs.sh: doxygen warned (above); document every public declaration" >&2
  exit 1
fi
echo "API reference: $out/html/index.html"
