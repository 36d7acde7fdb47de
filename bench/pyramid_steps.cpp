// Time per world step of BM_BoxPyramid/100's world (5 050 boxes, impulse
// solver at 20 iterations), as a plain program that runs natively and under
// node, so that the WebAssembly builds can be timed against the native one.
//
//   pyramid_steps [--steps N] [--rounds R] [--threads T]
//
// Builds the pyramid, sets it to step on T threads (default 1; where the
// platform has no threads, as WebAssembly without pthreads, the world keeps
// one and the threads line says so), runs the same warm-up steps, then times
// R rounds of N steps each, one after another on the same world, and prints
// the median, fastest and slowest round in milliseconds per step, then the
// world's checksum: equal checksums, for the same --steps and --rounds, show
// that two builds (or two thread counts) computed the same steps.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/scaled_world.h"
#include "tools/scene_runner.h"

using namespace rigid2d;

namespace {

constexpr int kBase = 100;
constexpr int kIterations = 20;

constexpr int kMaxCount = 1000000;
constexpr int kMaxThreads = 256;  // worldSetThreadCount takes larger counts as this

// A count from 1 to most from argv[i + 1], or 0 when it is missing or bad.
int countArgument(int argc, char** argv, int i, int most) {
    if (i + 1 >= argc) return 0;
    char* end = nullptr;
    long value = std::strtol(argv[i + 1], &end, 10);
    if (*argv[i + 1] == '\0' || *end != '\0' || value < 1 || value > most) return 0;
    return int(value);
}

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--steps N] [--rounds R] [--threads T (1 to %d)]\n", program, kMaxThreads);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int steps = 50;  // a round takes about half a second natively
    int rounds = 5;
    int threads = 1;
    for (int i = 1; i < argc; i += 2) {
        int* target = nullptr;
        int most = kMaxCount;
        if (std::strcmp(argv[i], "--steps") == 0) {
            target = &steps;
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            target = &rounds;
        } else if (std::strcmp(argv[i], "--threads") == 0) {
            target = &threads;
            most = kMaxThreads;
        } else {
            return usage(argv[0]);
        }
        *target = countArgument(argc, argv, i, most);
        if (*target == 0) return usage(argv[0]);
    }

    ScaledWorld w = buildBoxPyramid(kBase, kIterations, 0, 1);
    worldSetThreadCount(w.world, threads);
    for (int i = 0; i < kBoxPyramidWarmUpSteps; i++) worldStep(w.world, kBoxPyramidStep);

    using Clock = std::chrono::steady_clock;
    std::vector<double> perStep;
    for (int r = 0; r < rounds; r++) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < steps; i++) worldStep(w.world, kBoxPyramidStep);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        perStep.push_back(ms / steps);
    }
    std::vector<double> sorted = perStep;
    std::sort(sorted.begin(), sorted.end());
    size_t n = sorted.size();
    double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;

    std::printf("bodies       %d\n", w.world->bodies->count);
    std::printf("contacts     %d\n", worldLastStepContacts(w.world));
    if (worldThreadCount(w.world) == threads) {
        std::printf("threads      %d\n", threads);
    } else {
        std::printf("threads      %d asked, %d on this platform\n", threads, worldThreadCount(w.world));
    }
    std::printf("steps        %d warm-up, then %d rounds of %d\n", kBoxPyramidWarmUpSteps, rounds, steps);
    std::printf("rounds ms    ");
    for (double ms : perStep) std::printf(" %.3f", ms);
    std::printf("\n");
    std::printf("step ms      median %.3f min %.3f max %.3f\n", median, sorted.front(), sorted.back());
    std::printf("checksum     0x%016" PRIx64 "\n", worldChecksum(w.world));
    scaledWorldFree(w);
    return 0;
}
