#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test:
#   1. the normal build (g++ -O3), all tests including the window tests,
#      then the API reference (Doxygen, failing on undocumented declarations);
#   2. the AddressSanitizer + UndefinedBehaviorSanitizer build (without the
#      benchmark programs), all tests but the longest runs, stopping
#      at the first report (soak and viewer leak runs included),
#      with the library's precondition checks on;
#   3. the AddressSanitizer + UndefinedBehaviorSanitizer build with the
#      precondition checks off, as a release package has them: the tests of
#      misuse (every broken call reported and refused, nothing crashing),
#      removal and a world's life;
#   4. the ThreadSanitizer build (g++ -O1), the tests that run threads,
#      stopping at the first report;
#   5. a small application built against the installed package (g++ and
#      clang++, CMake and pkg-config) and against the source tree
#      (add_subdirectory, FetchContent) with nothing else installed, its
#      world stepping on two threads;
#   6. the golden results again with g++ -O0 (with the portable one-pair-at-a-
#      time contact solver), g++ -O2 and clang++ -O2, which must all give the
#      same checksums, on one thread and on several;
#   7. the WebAssembly builds (scalar and SIMD): the golden results under node
#      and in headless Chromium, the viewer's web page and the testbed's page
#      in Chromium (its recordings replayed by the normal build's run-scene);
#   8. the libFuzzer targets for a bounded time (FUZZ_SECONDS each, default 60).
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: test.sh
Installs what is missing, then builds and runs every test, stage by stage
(the comment at the top of scripts/test.sh lists them). It takes no
arguments; FUZZ_SECONDS sets each fuzzer's time (default 60).
EOF
}
if (($# > 0)); then
  [[ $# == 1 && ($1 == -h || $1 == --help) ]] && { usage; exit 0; }
  echo "test.sh: takes no arguments, not: $*" >&2
  usage >&2
  exit 2
fi
if ! [[ ${FUZZ_SECONDS:-60} =~ ^[1-9][0-9]*$ ]]; then
  echo "test.sh: FUZZ_SECONDS is not a number of seconds: $FUZZ_SECONDS" >&2
  exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh" --web
jobs=$(nproc)

# Each stage's heading, with the time since the run began, so that a slow
# stage shows in the log.
began=$SECONDS
stage() {
  local spent=$((SECONDS - began))
  printf '=== %s (at %dm%02ds) ===\n' "$1" $((spent / 60)) $((spent % 60))
}

configure_and_build() {
  local name=$1
  shift
  local targets=()
  while (($#)) && [[ $1 != -- ]]; do targets+=(--target "${1%#*}"); shift; done  # NAME#N as run_programs takes it
  [[ ${1:-} == -- ]] && shift
  cmake -S "$root" -B "$root/build/$name" -DRIGID2D_WERROR=ON "$@" >/dev/null
  cmake --build "$root/build/$name" -j "$jobs" "${targets[@]}"
}

# Runs the test programs named, from the folder given, as many at once as
# there are cores (so list the longest first), each as
# "${program_prefix[@]}" PROGRAM "${program_args[@]}"; NAME#N runs the
# program in N GoogleTest shards side by side. Then shows each one's output
# in the order listed, and fails if any of them failed.
program_prefix=()
program_args=()
run_programs() {
  local dir=$1
  shift
  local logs runs=() entry name shards k
  logs=$(mktemp -d)
  for entry in "$@"; do
    name=${entry%#*}
    shards=1
    [[ $entry == *#* ]] && shards=${entry#*#}
    for ((k = 0; k < shards; k++)); do runs+=("$name $shards $k"); done
  done
  # xargs appends each run's name, shard count and shard to the arguments.
  printf '%s\n' "${runs[@]}" | xargs -P "$jobs" -L1 bash -c '
    dir=$1 logs=$2 n=$3
    shift 3
    prefix=("${@:1:n}")
    shift "$n"
    args=("${@:1:$#-3}")
    name=${*: -3:1} shards=${*: -2:1} index=${*: -1}
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$index "${prefix[@]}" "$dir/$name" "${args[@]}" \
      >"$logs/$name.$index.log" 2>&1
    echo $? >"$logs/$name.$index.rc"' _ "$dir" "$logs" "${#program_prefix[@]}" "${program_prefix[@]}" \
    "${program_args[@]}" || true
  local failed=0 run
  for run in "${runs[@]}"; do
    read -r name shards k <<<"$run"
    cat "$logs/$name.$k.log"
    if [[ $(cat "$logs/$name.$k.rc" 2>/dev/null) != 0 ]]; then
      echo "$name (shard $((k + 1)) of $shards) failed" >&2
      failed=1
    fi
  done
  rm -rf "$logs"
  return $failed
}

# Builds with the given CMake arguments and runs every test, but for those
# whose names match the regular expression in $skip_tests, if set.
run_all_tests() {
  local name=$1
  shift
  stage "$name build: every test"
  configure_and_build "$name" -- "$@"
  local skip=()
  [[ -n ${skip_tests:-} ]] && skip=(-E "$skip_tests")
  ctest --test-dir "$root/build/$name" --output-on-failure -j "$jobs" "${skip[@]}"
}

run_all_tests release -DCMAKE_BUILD_TYPE=Release -DRIGID2D_SANITIZE=OFF

stage "API reference"
# Doxygen over the public headers; an undocumented declaration fails it.
"$root/scripts/api-docs.sh" "$root/build/api-docs"
# The sanitizer builds compile at -O1 with line tables only (-g1): half the
# build time of -O2 -g, the same test times, and reports that still name
# every frame's file and line.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  -DRIGID2D_SANITIZE=ON)
# The benchmark programs are left to the normal build, which tests their
# arguments: under the sanitizers they only lengthen the build. So are the
# longest runs under the sanitizers, whose paths the other runs take with the
# size thresholds lowered: the benchmarks' big worlds on every thread count,
# the threaded runs of scenes 2 and 5 (as in the ThreadSanitizer build) and
# of the joints' showcase worlds (which the ThreadSanitizer build runs), and
# the peg field's memory over a hundred thousand frames (any leak shows in the
# other runs too).
skip_tests='^ThreadedBenchmarkWorld\.EveryThreadCountGivesTheOneThreadBits$|^AllScenes/ThreadedScene\..*/Scene[25]$'
skip_tests+='|^Worlds/ThreadedShowcase\.|^PegFieldMemory\.'
run_all_tests sanitize "${sanitizer_flags[@]}" -DRIGID2D_BUILD_BENCH=OFF
skip_tests=

stage "sanitizer build without checked mode: misuse is refused as in a release package"
# (The longest first, as run_programs wants them.)
unchecked_tests=(world_lifecycle_test world_state_test query_test check_test world_removal_test)
configure_and_build sanitize-unchecked "${unchecked_tests[@]}" -- "${sanitizer_flags[@]}" -DRIGID2D_CHECKS=OFF
program_args=(--gtest_brief=1)
run_programs "$root/build/sanitize-unchecked/tests" "${unchecked_tests[@]}"

stage "ThreadSanitizer build: the threaded tests"
# The step on the world's pool and on applications' job systems, and the
# engine's per-thread state (shape ids, vecFormat's buffer).
threaded_tests=(threaded_step_test#2 contact_events_test sleep_test capsule_collision_test continuous_test shape_test vector_test)
configure_and_build tsan "${threaded_tests[@]}" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIGID2D_SANITIZE=OFF \
  -DRIGID2D_TSAN=ON
# g++ 12's ThreadSanitizer cannot place its shadow memory ("unexpected memory
# mapping") when the kernel randomises mappings with more than 28 bits; there
# its runs go without address randomisation.
tsan_run=()
if (($(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28) > 28)); then
  tsan_run=(setarch "$(uname -m)" -R)
fi
# The benchmarks' big worlds, and scenes 2 and 5, take the paths the other
# scenes take with the size thresholds lowered, many times slower under the
# sanitizer: they are left to the other builds, as are the threaded runs of
# scenes 3 and 4 (whose contacts' paths on the threads scene 7 and the
# showcase worlds take too), the events' longest scenes (2, 3 and 5), the
# capsules' reference check and their scenes, which start no thread.
tsan_skip='ThreadedBenchmarkWorld.*:AllScenes/*/Scene2:AllScenes/*/Scene5'
tsan_skip+=':AllScenes/ThreadedScene.*/Scene3:AllScenes/ThreadedScene.*/Scene4'
tsan_skip+=':AllScenes/SceneEvents.*/Scene2*:AllScenes/SceneEvents.*/Scene3*:AllScenes/SceneEvents.*/Scene5*'
tsan_skip+=':CapsuleContacts.*:AllScenes/ScenesWithCapsuleContacts.*'
program_prefix=(env "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1" "${tsan_run[@]}")
program_args=(--gtest_brief=1 --gtest_filter="-$tsan_skip")
run_programs "$root/build/tsan/tests" "${threaded_tests[@]}"
program_prefix=()

stage "the engine as another project's dependency"
bash "$root/tests/consumer/run.sh" "$root/build/consumer"

stage "golden results across compilers, optimisation levels and thread counts"
determinism_builds=(
  "gcc-O0|g++|Debug||ON"
  "gcc-O2|g++|Release|-O2 -DNDEBUG|OFF"
  "clang-O2|clang++|Release|-O2 -DNDEBUG|OFF"
)
determinism_tests=(threaded_step_test#2 world_state_test golden_test capsule_collision_test sleep_test continuous_test
  contact_batch_test)
for entry in "${determinism_builds[@]}"; do
  IFS='|' read -r name compiler type flags scalar <<<"$entry"
  echo "--- $name ---"
  configure_and_build "$name" "${determinism_tests[@]}" -- -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_FLAGS_RELEASE="$flags" -DRIGID2D_SANITIZE=OFF \
    -DRIGID2D_SCALAR_SOLVER="$scalar" -DRIGID2D_LTO=OFF
  # Link-time optimisation is left to the normal build. Every build leaves
  # the threaded runs of the two longest scenes (2 and 5) to the normal build,
  # as the sanitizer builds do: the other scenes and the benchmarks' worlds
  # take their paths on the threads. The unoptimised build also leaves the
  # benchmarks' big worlds to the others, and the joints' showcase worlds,
  # which hold the threads to the calling thread's own results rather than
  # to recorded ones.
  skip='AllScenes/ThreadedScene.*/Scene2:AllScenes/ThreadedScene.*/Scene5'
  [[ $type == Debug ]] && skip="ThreadedBenchmarkWorld.*:CapsuleContacts.*:Worlds/ThreadedShowcase.*:$skip"
  program_args=(--gtest_brief=1 --gtest_filter="-$skip")
  run_programs "$root/build/$name/tests" "${determinism_tests[@]}"
done

stage "WebAssembly builds: golden results under node and in Chromium, the web page"
# emscripten's tools load node modules from Debian's folder.
export NODE_PATH=/usr/share/nodejs
for entry in "web-scalar|OFF" "web-simd|ON"; do
  IFS='|' read -r name simd <<<"$entry"
  echo "--- $name ---"
  emcmake cmake -S "$root" -B "$root/build/$name" -DCMAKE_BUILD_TYPE=Release -DRIGID2D_WERROR=ON \
    -DRIGID2D_WEB_SIMD="$simd" -DRIGID2D_NATIVE_RUN_SCENE="$root/build/release/tools/run-scene" >/dev/null
  cmake --build "$root/build/$name" -j "$jobs"
  ctest --test-dir "$root/build/$name" --output-on-failure -j 2
done

stage "fuzzing"
"$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}"

stage "done"
echo "All tests passed: normal and sanitizer builds, the ThreadSanitizer build, the consumer builds, golden results in every build and on several threads, the WebAssembly builds in node and Chromium, fuzzing."
