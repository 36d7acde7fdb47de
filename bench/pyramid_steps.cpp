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

// A count from 1 to most from text, or 0 when it is not one.
int countOf(const char* text, int most) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 1 || value > most) return 0;
    return int(value);
}

void printUsage(std::FILE* out, const char* program) {
    std::fprintf(out, "usage: %s [--steps N] [--rounds R] [--threads T (1 to %d)]\n", program, kMaxThreads);
}

// A refused command line: what is wrong with it, then the usage line.
int refuse(const char* program, const char* message, const char* argument) {
    std::fprintf(stderr, "%s: %s %s\n", program, message, argument);
    printUsage(stderr, program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int steps = 50;  // a round takes about half a second natively
    int rounds = 5;
    int threads = 1;
    for (int i = 1; i < argc; i += 2) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(stdout, argv[0]);
            std::printf("Times R rounds of N steps of the 5 050-box pyramid, after its warm-up steps, and prints\n"
                        "the median, fastest and slowest round in ms per step and the world's checksum.\n"
                        "  --steps N     steps per round, 1 to %d (default 50)\n"
                        "  --rounds R    rounds, 1 to %d (default 5)\n"
                        "  --threads T   threads the world steps on, 1 to %d (default 1)\n"
                        "  -h, --help    print this help and exit\n",
                        kMaxCount, kMaxCount, kMaxThreads);
            return 0;
        }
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
            return refuse(argv[0], "unknown argument", argv[i]);
        }
        if (i + 1 >= argc) return refuse(argv[0], "no value after", argv[i]);
        *target = countOf(argv[i + 1], most);
        if (*target == 0) {
            std::fprintf(stderr, "%s: %s needs a count from 1 to %d, not %s\n", argv[0], argv[i], most, argv[i + 1]);
            printUsage(stderr, argv[0]);
            return 2;
        }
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
