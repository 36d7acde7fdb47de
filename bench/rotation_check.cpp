// Compares rotationFromAngleFast and rotationsFromAngles with the library's
// cosine and sine (double, rounded to float) for every float angle of
// magnitude up to kRotationFastBound, on a number of threads, and prints the
// mismatches (there must be none) and how often the fast form left the angle
// to the library. A one-off check, not run by the tests: about 2.3e9 angles.
//
//   rotation_check [THREADS]
#include <algorithm>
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

void countMismatch(float angle, Tally* tally) {
    if (tally->mismatches < 10) std::printf("mismatch at %a\n", double(angle));
    tally->mismatches++;
}

// Every angle whose bits (sign included) are in [begin, end), through the
// fast form alone and through rotationsFromAngles eight at a time.
void checkBits(uint64_t begin, uint64_t end, Tally* tally) {
    constexpr int kGroup = 8;
    for (uint64_t first = begin; first < end; first += kGroup) {
        int count = int(std::min<uint64_t>(kGroup, end - first));
        float angles[kGroup];
        Vec2 library[kGroup];
        Vec2 sideBySide[kGroup];
        for (int i = 0; i < count; i++) {
            angles[i] = std::bit_cast<float>(uint32_t(first + uint64_t(i)));
            library[i] = vecFromAngle(angles[i]);
        }
        rotationsFromAngles(angles, sideBySide, count);
        for (int i = 0; i < count; i++) {
            tally->angles++;
            if (!sameBits(sideBySide[i], library[i])) countMismatch(angles[i], tally);
            Vec2 fast;
            if (!rotationFromAngleFast(angles[i], &fast)) {
                tally->refused++;
            } else if (!sameBits(fast, library[i])) {
                countMismatch(angles[i], tally);
            }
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
