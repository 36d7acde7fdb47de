// Compares rotationFromAngleFast with the library's cosine and sine (double,
// rounded to float) for every float angle of magnitude up to
// kRotationFastBound, on a number of threads, and prints the mismatches
// (there must be none) and how often the fast form left the angle to the
// library. A one-off check, not run by the tests: about 2.3e9 angles.
//
//   rotation_check [THREADS]
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/core/rotation.h"

using namespace rigid2d;

namespace {

struct Tally {
    uint64_t angles = 0;
    uint64_t mismatches = 0;
    uint64_t refused = 0;
};

bool sameBits(Vec2 a, Vec2 b) {
    return std::bit_cast<uint32_t>(a.x) == std::bit_cast<uint32_t>(b.x) &&
           std::bit_cast<uint32_t>(a.y) == std::bit_cast<uint32_t>(b.y);
}

// Every angle whose bits (sign included) are in [begin, end).
void checkBits(uint64_t begin, uint64_t end, Tally* tally) {
    for (uint64_t bits = begin; bits < end; bits++) {
        float angle = std::bit_cast<float>(uint32_t(bits));
        tally->angles++;
        Vec2 fast;
        if (!rotationFromAngleFast(angle, &fast)) {
            tally->refused++;
            continue;
        }
        if (!sameBits(fast, vecFromAngle(angle))) {
            if (tally->mismatches < 10) std::printf("mismatch at %a\n", double(angle));
            tally->mismatches++;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int threads = argc > 1 ? std::atoi(argv[1]) : 4;
    if (threads < 1) threads = 1;
    // The positive angles are bits [0, last]; the negative ones the same
    // with the sign bit set.
    uint64_t last = std::bit_cast<uint32_t>(kRotationFastBound);
    uint64_t count = last + 1;
    std::vector<Tally> tallies(size_t(threads) * 2);
    std::vector<std::thread> workers;
    for (int sign = 0; sign < 2; sign++) {
        for (int t = 0; t < threads; t++) {
            uint64_t begin = count * uint64_t(t) / uint64_t(threads);
            uint64_t end = count * uint64_t(t + 1) / uint64_t(threads);
            uint64_t offset = sign == 0 ? 0 : 0x80000000u;
            workers.emplace_back(checkBits, begin + offset, end + offset, &tallies[size_t(sign * threads + t)]);
        }
    }
    for (std::thread& worker : workers) worker.join();
    Tally total;
    for (const Tally& tally : tallies) {
        total.angles += tally.angles;
        total.mismatches += tally.mismatches;
        total.refused += tally.refused;
    }
    std::printf("angles %llu (|angle| <= %g), mismatches %llu, left to the library %llu (1 in %.0f)\n",
                (unsigned long long)total.angles, double(kRotationFastBound), (unsigned long long)total.mismatches,
                (unsigned long long)total.refused, double(total.angles) / double(total.refused ? total.refused : 1));
    return total.mismatches == 0 ? 0 : 1;
}
