// Cost of one broad-phase step: spatialHashQueryRehash over N small boxes
// scattered at a fixed density, with the bucket count kept proportional to N.
// The cost should grow linearly with N; per_object is the time per box.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "rigid2d/spatial_hash.h"

using namespace rigid2d;

namespace {

constexpr float kCellSize = 20.0f;
constexpr float kBoxSize = 8.0f;
constexpr float kSpacing = 16.0f;  // mean distance between box corners
constexpr int kBucketsPerBox = 2;

struct Box {
    BoundingBox bounds;
};

BoundingBox boxBounds(void* object) { return static_cast<Box*>(object)->bounds; }

int countPair(void*, void*, void* data) {
    *static_cast<int64_t*>(data) += 1;
    return 0;
}

// Boxes on a square grid centred on the origin, each jittered within its
// spacing by a fixed generator so every run sees the same scene.
std::vector<Box> makeBoxes(int count) {
    std::vector<Box> boxes(size_t(count), Box{});
    int side = int(std::ceil(std::sqrt(double(count))));
    float half = float(side) * kSpacing * 0.5f;
    uint32_t seed = 12345u;
    auto jitter = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24) * (kSpacing - kBoxSize);
    };
    for (int k = 0; k < count; k++) {
        float x = float(k % side) * kSpacing - half + jitter();
        float y = float(k / side) * kSpacing - half + jitter();
        boxes[size_t(k)].bounds = {x, y, x + kBoxSize, y + kBoxSize};
    }
    return boxes;
}

void BM_QueryRehash(benchmark::State& state) {
    int count = int(state.range(0));
    std::vector<Box> boxes = makeBoxes(count);
    SpatialHash* hash = spatialHashCreate(kCellSize, kBucketsPerBox * count, boxBounds);
    for (int k = 0; k < count; k++) spatialHashInsert(hash, &boxes[size_t(k)], uint32_t(k), boxes[size_t(k)].bounds);

    int64_t pairs = 0;
    spatialHashQueryRehash(hash, countPair, &pairs);  // warms the bin pool
    for (auto _ : state) {
        pairs = 0;
        spatialHashQueryRehash(hash, countPair, &pairs);
        benchmark::DoNotOptimize(pairs);
    }

    state.SetComplexityN(count);
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    state.counters["per_object"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["pairs"] = double(pairs);
    state.counters["buckets"] = double(hash->cellCount);
    spatialHashFree(hash);
}

BENCHMARK(BM_QueryRehash)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

}  // namespace
