// Spatial queries: points, boxes and segments in a world of 10 000 boxes, and
// a long ray through a sparse world whose table grows while its shapes stay
// few, to show the ray pays for the cells it crosses, not for the table.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/collision/query.h"
#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

constexpr uint32_t kAllLayers = 0xFFFFFFFFu;
constexpr int kQueryCount = 1024;  // distinct queries, cycled through

// 10 000 boxes of 10 x 10 at random angles on a jittered grid 20 apart (a
// square 2000 wide centred on the origin), in cells of 20 with four buckets
// per box, binned by one step without gravity; then fixed lists of random
// points, 40 x 40 boxes and 100-unit segments inside the square.
struct BoxWorld {
    World* world = worldCreate();
    std::vector<Vec2> points;
    std::vector<BoundingBox> boxes;
    std::vector<Vec2> segmentEnds;  // pairs: a, b

    BoxWorld() {
        constexpr int kSide = 100;
        constexpr float kSpacing = 20.0f;
        std::mt19937 random(2024);
        std::uniform_real_distribution<float> jitter(-4.0f, 4.0f);
        std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
        worldResizeActiveHash(world, 20.0f, 4 * kSide * kSide);
        const Vec2 outline[] = {{-5, -5}, {-5, 5}, {5, 5}, {5, -5}};
        float half = kSide * kSpacing / 2.0f;
        for (int k = 0; k < kSide * kSide; k++) {
            Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 4, outline, {0.0f, 0.0f}));
            body->position = {float(k % kSide) * kSpacing - half + jitter(random),
                              float(k / kSide) * kSpacing - half + jitter(random)};
            bodySetAngle(body, angle(random));
            worldAddBody(world, body);
            worldAddShape(world, polyShapeCreate(body, 4, outline, {0.0f, 0.0f}));
        }
        worldStep(world, 1.0f / 60.0f);

        std::uniform_real_distribution<float> inside(-half, half);
        for (int q = 0; q < kQueryCount; q++) {
            Vec2 p = {inside(random), inside(random)};
            points.push_back(p);
            boxes.push_back({p.x - 20.0f, p.y - 20.0f, p.x + 20.0f, p.y + 20.0f});
            Vec2 along = vecFromAngle(angle(random));
            segmentEnds.push_back(p);
            segmentEnds.push_back(vecAdd(p, vecScale(along, 100.0f)));
        }
    }
    ~BoxWorld() {
        worldFreeChildren(world);
        worldFree(world);
    }
    BoxWorld(const BoxWorld&) = delete;
    BoxWorld& operator=(const BoxWorld&) = delete;
};

BoxWorld& boxWorld() {
    static BoxWorld shared;
    return shared;
}

void countShape(Shape*, void* data) { *static_cast<int64_t*>(data) += 1; }
void countHit(const SegmentQueryHit*, void* data) { *static_cast<int64_t*>(data) += 1; }

void reportFound(benchmark::State& state, int64_t found) {
    state.counters["found"] = benchmark::Counter(double(found), benchmark::Counter::kAvgIterations);
}

void BM_PointQuery(benchmark::State& state) {
    BoxWorld& w = boxWorld();
    int64_t found = 0;
    size_t q = 0;
    for (auto _ : state) {
        worldPointQuery(w.world, w.points[q], kAllLayers, 0, countShape, &found);
        q = (q + 1) % w.points.size();
    }
    reportFound(state, found);
}
BENCHMARK(BM_PointQuery);

void BM_BoxQuery(benchmark::State& state) {
    BoxWorld& w = boxWorld();
    int64_t found = 0;
    size_t q = 0;
    for (auto _ : state) {
        worldBoxQuery(w.world, w.boxes[q], kAllLayers, 0, countShape, &found);
        q = (q + 1) % w.boxes.size();
    }
    reportFound(state, found);
}
BENCHMARK(BM_BoxQuery);

void BM_SegmentQuery(benchmark::State& state) {
    BoxWorld& w = boxWorld();
    int64_t found = 0;
    size_t q = 0;
    for (auto _ : state) {
        worldSegmentQuery(w.world, w.segmentEnds[2 * q], w.segmentEnds[2 * q + 1], kAllLayers, 0, countHit, &found);
        q = (q + 1) % kQueryCount;
    }
    reportFound(state, found);
}
BENCHMARK(BM_SegmentQuery);

void BM_SegmentQueryFirst(benchmark::State& state) {
    BoxWorld& w = boxWorld();
    int64_t found = 0;
    size_t q = 0;
    for (auto _ : state) {
        SegmentQueryHit hit;
        found += worldSegmentQueryFirst(w.world, w.segmentEnds[2 * q], w.segmentEnds[2 * q + 1], kAllLayers, 0, &hit);
        q = (q + 1) % kQueryCount;
    }
    reportFound(state, found);
}
BENCHMARK(BM_SegmentQueryFirst);

// A ray 100 000 units long across cells of 100 (1 000 columns, 500 rows)
// past eight static circles, with a table of range(0) buckets: its time
// should not grow with the table.
void BM_LongRaySparse(benchmark::State& state) {
    World* world = worldCreate();
    Body* ground = bodyCreate(INFINITY, INFINITY);
    worldResizeStaticHash(world, 100.0f, int(state.range(0)));
    Vec2 a = {-50000.0f, -20000.0f};
    Vec2 b = {50000.0f, 30000.0f};
    for (int k = 1; k <= 8; k++) {
        worldAddStaticShape(world, circleShapeCreate(ground, 30.0f, vecAdd(a, vecScale(vecSub(b, a), float(k) / 9.0f))));
    }
    int64_t found = 0;
    for (auto _ : state) worldSegmentQuery(world, a, b, kAllLayers, 0, countHit, &found);
    reportFound(state, found);
    state.counters["buckets"] = double(world->staticShapes->cellCount);
    state.counters["cells"] = double(spatialHashSegmentCells(
        world->staticShapes, a, b, [](int32_t, int32_t, void*) { return 1; }, nullptr));
    worldFreeChildren(world);
    worldFree(world);
    bodyFree(ground);
}
BENCHMARK(BM_LongRaySparse)->Arg(16411)->Arg(262147)->Arg(4194319)->Unit(benchmark::kMicrosecond);

}  // namespace
