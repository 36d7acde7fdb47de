#!/usr/bin/env bash
# Builds the application in this folder against the engine in every way a
# project can take it, with g++ and clang++, runs it and checks its output:
#   1. the engine alone is built and installed into a scratch prefix;
#   2. find_package(rigid2d) from that prefix, with g++ and with clang++;
#   3. pkg-config from that prefix, with g++ and with clang++;
#   4. add_subdirectory and FetchContent of the source tree, and FetchContent
#      from a git repository of it at its main branch, with every package the
#      project's other parts use hidden from find_package.
# Usage: run.sh [work directory] (default: a temporary one, removed at the end)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
if (($#)); then
  work=$1
  rm -rf "$work"
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
jobs=$(nproc)
prefix="$work/prefix"
hidden=()
for package in GTest benchmark CLI11 GLUT OpenGL box2d; do
  hidden+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON")
done

check_output() {
  local what=$1 program=$2
  local output
  output=$("$program/falling_box") || { echo "consumer ($what): falling_box failed" >&2; exit 1; }
  if ! diff -u "$here/expected_output.txt" - <<<"$output"; then
    echo "consumer ($what): falling_box printed something else" >&2
    exit 1
  fi
  "$program/namespacing" >/dev/null || { echo "consumer ($what): namespacing failed" >&2; exit 1; }
  echo "consumer ($what): ok"
}

echo "--- the engine alone, installed into $prefix ---"
cmake -S "$root" -B "$work/engine" -DCMAKE_BUILD_TYPE=Release -DRIGID2D_BUILD_TESTS=OFF \
  -DRIGID2D_BUILD_VIEWER=OFF -DRIGID2D_BUILD_TOOLS=OFF -DRIGID2D_BUILD_BENCH=OFF "${hidden[@]}" \
  -Wno-dev --no-warn-unused-cli >/dev/null
cmake --build "$work/engine" -j "$jobs" >/dev/null
cmake --install "$work/engine" --prefix "$prefix" >/dev/null
[[ -f "$prefix/share/doc/rigid2d/LICENSE" ]] || { echo "the package carries no LICENSE" >&2; exit 1; }

for cxx in g++ clang++; do
  build="$work/package-$cxx"
  cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
    -DRIGID2D_CONSUMER_MODE=package >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  check_output "find_package, $cxx" "$build"

  build="$work/pkg-config-$cxx"
  mkdir -p "$build"
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs rigid2d)
  # shellcheck disable=SC2086  # the flags are words
  "$cxx" -std=c++17 -Wall -Wextra -Werror "$here/main.cpp" $flags -o "$build/falling_box"
  # shellcheck disable=SC2086
  "$cxx" -std=c++17 -Wall -Wextra -Werror "$here/namespacing.cpp" $flags -o "$build/namespacing"
  check_output "pkg-config, $cxx" "$build"
done

# A repository of the source tree as it stands, the files git would commit
# (tracked or new, not ignored), in one commit on a branch named main, for
# FetchContent to clone over file:// as it would the published repository.
repository="$work/repository"
mkdir -p "$repository"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      [[ -e "$root/$file" || -L "$root/$file" ]] && printf '%s\0' "$file"
    done | tar -C "$root" --null -T - -cf - | tar -C "$repository" -xf -
else
  tar -C "$root" --exclude=./build --exclude=./out -cf - . | tar -C "$repository" -xf -
fi
git_quietly() {
  git -C "$repository" -c user.name=consumer -c user.email=consumer@localhost -c commit.gpgsign=false \
    -c core.hooksPath=/dev/null "$@" >/dev/null
}
git_quietly init -b main
git_quietly add -A
git_quietly commit -m "The engine's source tree"

for mode in subdirectory fetch git; do
  build="$work/$mode"
  # No build type given: the engine must not write one into this cache.
  cmake -S "$here" -B "$build" -DRIGID2D_CONSUMER_MODE="$mode" -DRIGID2D_SOURCE_DIR="$root" \
    -DRIGID2D_GIT_REPOSITORY="file://$repository" -DRIGID2D_GIT_TAG=main \
    -DRIGID2D_CONSUMER_EXPECTED_BUILD_TYPE= "${hidden[@]}" --no-warn-unused-cli >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  check_output "$mode" "$build"
done
