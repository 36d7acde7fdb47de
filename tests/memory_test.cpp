// Demo 3 runs for ever: after warm-up its memory must stay flat. Checked on
// the engine's own structures (bins, contact pairs, arrays) and, outside the
// sanitizer build, on the live heap as glibc counts it.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>

#include "demo/demo.h"

using namespace rigid2d;

namespace {

constexpr int kWarmUpFrames = 10000;
constexpr int kFrames = 100000;
constexpr int kDemoPegField = 2;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapIsCounted = false;  // the sanitizer's allocator keeps its own books
#else
constexpr bool kHeapIsCounted = true;
#endif

// Every bin the hash ever allocated: its blocks of bins.
int binCount(const SpatialHash* hash) { return hash->binBlockCount * kSpatialHashBinsPerBlock; }

struct Footprint {
    int activeBins;
    int staticBins;
    int livePairs;
    int pairSetSize;
    int pairListCapacity;
    int bodiesCapacity;
    size_t heapBytes;
};

Footprint measure() {
    return {binCount(currentWorld->activeShapes),
            binCount(currentWorld->staticShapes),
            currentWorld->contactPairSet->entryCount,
            currentWorld->contactPairSet->size,
            currentWorld->contactPairList->capacity,
            currentWorld->bodies->capacity,
            kHeapIsCounted ? mallinfo2().uordblks : 0};
}

void runFrames(int frames, Footprint& peak) {
    for (int i = 0; i < frames; i++) {
        frameTicks += 1;
        demoAt(currentDemo).update(frameTicks);
        if (frameTicks % 100 != 0) continue;
        Footprint now = measure();
        peak.activeBins = std::max(peak.activeBins, now.activeBins);
        peak.livePairs = std::max(peak.livePairs, now.livePairs);
        peak.heapBytes = std::max(peak.heapBytes, now.heapBytes);
    }
}

TEST(PegFieldMemory, StaysFlatOverAHundredThousandFrames) {
    initCollisionTable();
    currentDemo = kDemoPegField;
    frameTicks = 0;
    demoAt(currentDemo).init();

    Footprint warm{};
    runFrames(kWarmUpFrames, warm);
    Footprint afterWarmUp = measure();
    Footprint peak{};
    runFrames(kFrames - kWarmUpFrames, peak);
    Footprint end = measure();

    std::printf("after %d frames: %d active bins, %d static bins, %d live pairs, heap %zu bytes\n",
                kWarmUpFrames, afterWarmUp.activeBins, afterWarmUp.staticBins, afterWarmUp.livePairs,
                afterWarmUp.heapBytes);
    std::printf("after %d frames: %d active bins, %d static bins, %d live pairs (peak %d), heap %zu bytes (peak %zu)\n",
                kFrames, end.activeBins, end.staticBins, end.livePairs, peak.livePairs, end.heapBytes,
                peak.heapBytes);

    EXPECT_EQ(currentWorld->bodies->count, 300);
    EXPECT_EQ(end.staticBins, afterWarmUp.staticBins);
    EXPECT_EQ(end.bodiesCapacity, afterWarmUp.bodiesCapacity);
    // Bins are pooled and pairs expire: what a late, rare pile-up may add is
    // a small margin, never steady growth.
    EXPECT_LE(end.activeBins, afterWarmUp.activeBins + afterWarmUp.activeBins / 20);
    EXPECT_LE(peak.livePairs, afterWarmUp.livePairs * 2);
    EXPECT_LE(end.pairSetSize, hashSetNextPrime(afterWarmUp.pairSetSize + 1));
    EXPECT_LE(end.pairListCapacity, afterWarmUp.pairListCapacity + 20);
    if (kHeapIsCounted) {
        EXPECT_LE(peak.heapBytes, afterWarmUp.heapBytes + 64 * 1024);
    }
    demoAt(currentDemo).destroy();
}

}  // namespace
