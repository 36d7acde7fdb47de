// Time per world step of the seven demo scenes at steady state, and of scaled
// versions of their recipes, to show how a step grows with the body count.
//
// Every benchmark builds its world, runs warm-up frames, then times one
// displayed frame per iteration (the scene's own update, one to three world
// steps). Counters: bodies; contacts, those of a frame's last step, averaged;
// step_time, seconds per world step; body_time, seconds per world step and
// body (both printed as times, e.g. 868.3ns).
//
// Threads: `--threads=N` (or `--threads N`, 1 to 256, default 1) steps every
// world on N threads (worldSetThreadCount). It is read and taken out of the
// command line before Google Benchmark sees the rest, so it goes with any of
// the --benchmark_* flags; the count is in the output's context as
// "world_threads". On more than one thread read the Time column (wall clock):
// the CPU column and the rate counters count the calling thread's CPU only.
#include <CLI/CLI.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "bench/scaled_world.h"
#include "demo/random.h"
#include "tools/scene_runner.h"

using namespace rigid2d;

namespace {

constexpr int kSceneWarmUpFrames = 300;

// The threads every world steps on, from --threads.
int threadCount = 1;

// Sets a world just built to step on the --threads count.
void useThreads(ScaledWorld w) { worldSetThreadCount(w.world, threadCount); }

void setStepCounters(benchmark::State& state, int stepsPerFrame, int bodies, double contacts) {
    using benchmark::Counter;
    state.counters["bodies"] = bodies;
    state.counters["contacts"] = Counter(contacts, Counter::kAvgIterations);
    state.counters["step_time"] =
        Counter(stepsPerFrame, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["body_time"] = Counter(double(stepsPerFrame) * bodies,
                                          Counter::kIsIterationInvariantRate | Counter::kInvert);
}

// ---- The seven scenes ------------------------------------------------------

// World steps per displayed frame of each scene, in key order.
constexpr int kSceneStepsPerFrame[kDemoCount] = {2, 1, 1, 3, 2, 2, 3};

void BM_Scene(benchmark::State& state) {
    int index = int(state.range(0)) - 1;
    state.SetLabel(sceneName(index));
    demoRandomReset();
    int saved = stdoutSilence();  // scene 1 prints a line per contact
    sceneStart(index, SceneSolver::Impulse, threadCount);
    for (int i = 0; i < kSceneWarmUpFrames; i++) sceneAdvanceFrame();

    double contacts = 0.0;
    for (auto _ : state) {
        sceneAdvanceFrame();
        contacts += worldLastStepContacts(currentWorld);
    }
    stdoutRestore(saved);
    setStepCounters(state, kSceneStepsPerFrame[index], currentWorld->bodies->count, contacts);
    sceneFinish();
}
BENCHMARK(BM_Scene)->DenseRange(1, kDemoCount)->Unit(benchmark::kMicrosecond);

// ---- Scaled scenes ---------------------------------------------------------
//
// Built from engine calls (bench/scaled_world.h) with the materials, masses,
// time steps and solver settings of the scene they scale; the hashes get
// bucket counts in proportion to their shapes.

// Runs warm-up frames, then times one frame per iteration.
template <typename Frame>
void timeScaledFrames(benchmark::State& state, ScaledWorld w, int warmUpFrames, int stepsPerFrame,
                      Frame frame) {
    for (int i = 0; i < warmUpFrames; i++) frame(w);
    double contacts = 0.0;
    for (auto _ : state) {
        frame(w);
        contacts += worldLastStepContacts(w.world);
    }
    setStepCounters(state, stepsPerFrame, w.world->bodies->count, contacts);
}

void boxPyramid(benchmark::State& state, int iterations, int solver, int substeps) {
    ScaledWorld w = buildBoxPyramid(int(state.range(0)), iterations, solver, substeps);
    useThreads(w);
    timeScaledFrames(state, w, kBoxPyramidWarmUpSteps, 1,
                     [](ScaledWorld sw) { worldStep(sw.world, kBoxPyramidStep); });
    scaledWorldFree(w);
}

void BM_BoxPyramid(benchmark::State& state) { boxPyramid(state, 20, 0, 1); }
BENCHMARK(BM_BoxPyramid)->Arg(20)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

// The same pyramid with the impulse solver at 10 iterations and with the
// soft step at 4 and 8 substeps of one iteration.
void BM_BoxPyramidIterations10(benchmark::State& state) { boxPyramid(state, 10, 0, 1); }
BENCHMARK(BM_BoxPyramidIterations10)->Arg(100)->Unit(benchmark::kMicrosecond);
void BM_BoxPyramidSoft4(benchmark::State& state) { boxPyramid(state, 1, 1, 4); }
BENCHMARK(BM_BoxPyramidSoft4)->Arg(100)->Unit(benchmark::kMicrosecond);
void BM_BoxPyramidSoft8(benchmark::State& state) { boxPyramid(state, 1, 1, 8); }
BENCHMARK(BM_BoxPyramidSoft8)->Arg(100)->Unit(benchmark::kMicrosecond);

// The field's worlds, on the impulse solver at 10 iterations and on the
// soft step at 4 substeps of one iteration, one 1/60 s step per frame.
void fieldWorld(benchmark::State& state, ScaledWorld w) {
    useThreads(w);
    timeScaledFrames(state, w, kBoxPyramidWarmUpSteps, 1,
                     [](ScaledWorld sw) { worldStep(sw.world, kBoxPyramidStep); });
    scaledWorldFree(w);
}

void BM_LargePyramid(benchmark::State& state) { fieldWorld(state, buildLargePyramid(100, 0, 10, 1)); }
BENCHMARK(BM_LargePyramid)->Unit(benchmark::kMicrosecond);
void BM_LargePyramidSoft4(benchmark::State& state) { fieldWorld(state, buildLargePyramid(100, 1, 1, 4)); }
BENCHMARK(BM_LargePyramidSoft4)->Unit(benchmark::kMicrosecond);
void BM_ManyPyramids(benchmark::State& state) { fieldWorld(state, buildManyPyramids(20, 10, 0, 10, 1)); }
BENCHMARK(BM_ManyPyramids)->Unit(benchmark::kMicrosecond);
void BM_ManyPyramidsSoft4(benchmark::State& state) { fieldWorld(state, buildManyPyramids(20, 10, 1, 1, 4)); }
BENCHMARK(BM_ManyPyramidsSoft4)->Unit(benchmark::kMicrosecond);
void BM_JointGrid(benchmark::State& state) { fieldWorld(state, buildJointGrid(100, 0, 10, 1)); }
BENCHMARK(BM_JointGrid)->Unit(benchmark::kMicrosecond);
void BM_JointGridSoft4(benchmark::State& state) { fieldWorld(state, buildJointGrid(100, 1, 1, 4)); }
BENCHMARK(BM_JointGridSoft4)->Unit(benchmark::kMicrosecond);

// ---- Saved states -----------------------------------------------------------
//
// The rollback of a networked game on BM_BoxPyramid's world (impulse solver
// at 20 iterations, or the soft step): each iteration saves the state, steps
// once and restores it, and only the save and the restore are timed.
// Counters: state_bytes; body_bytes and contact_bytes, the state's bytes per
// moving body and per live contact point (pairs' own records counted with
// their contacts); save and restore, their times; of_step, save plus restore
// as a share of one step, timed in the same run.

void stateSaveRestore(benchmark::State& state, int iterations, int solver, int substeps) {
    ScaledWorld w = buildBoxPyramid(int(state.range(0)), iterations, solver, substeps);
    useThreads(w);
    World* world = w.world;
    for (int i = 0; i < 120; i++) worldStep(world, 1.0f / 60.0f);

    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    std::vector<unsigned char> buffer(2 * worldStateSize(world));
    // The step between a save and its restore is timed too: the ratio compares
    // times taken in the same moments of a shared machine.
    double saving = 0.0;
    double stepping = 0.0;
    double restoring = 0.0;
    size_t bytes = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        bytes = worldSaveState(world, buffer.data(), buffer.size());
        Clock::time_point t1 = Clock::now();
        worldStep(world, 1.0f / 60.0f);
        Clock::time_point t2 = Clock::now();
        StateError error = worldRestoreState(world, buffer.data(), bytes);
        Clock::time_point t3 = Clock::now();
        if (error != kStateOk) state.SkipWithError(stateErrorName(error));
        state.SetIterationTime(seconds(t0, t1) + seconds(t2, t3));
        saving += seconds(t0, t1);
        stepping += seconds(t1, t2);
        restoring += seconds(t2, t3);
    }
    double n = double(state.iterations());
    int bodies = world->bodies->count;
    int contacts = 0;
    std::vector<ContactPair*> pairs;
    hashSetEach(
        world->contactPairSet, [](void* pair, void* sum) { *static_cast<int*>(sum) += static_cast<ContactPair*>(pair)->contactCount; },
        &contacts);
    size_t bodyPart = size_t(bodies) * 56;
    state.counters["state_bytes"] = double(bytes);
    state.counters["body_bytes"] = 56;
    state.counters["contact_bytes"] = contacts > 0 ? double(bytes - bodyPart) / contacts : 0.0;
    state.counters["save"] = benchmark::Counter(saving / n * 1e6);
    state.counters["restore"] = benchmark::Counter(restoring / n * 1e6);
    state.counters["step"] = benchmark::Counter(stepping / n * 1e6);
    state.counters["of_step"] = (saving + restoring) / stepping;
    scaledWorldFree(w);
}

void BM_StateSaveRestore(benchmark::State& state) { stateSaveRestore(state, 20, 0, 1); }
BENCHMARK(BM_StateSaveRestore)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
void BM_StateSaveRestoreSoft4(benchmark::State& state) { stateSaveRestore(state, 1, 1, 4); }
BENCHMARK(BM_StateSaveRestoreSoft4)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- Hash sizing -----------------------------------------------------------
//
// One world stepped under different active-hash grids. Arguments: the cell
// size in world units, and the bucket count per hundred moving shapes (the
// hash rounds it up to the next prime of its table). The static hash keeps
// 40-unit cells in 999 buckets. Extra counters, taken once after timing from
// the last step's binning: buckets, the count in use; cells, the cells a
// shape's box covers; candidates, the other shapes its query reports (those
// sharing a bucket with it); overlaps, those of them whose boxes meet its box.
// The last three are averages per moving shape.

// A pyramid of square boxes side wide with the given number of boxes in its
// base row, centred on x, its bottom row just above the floor at floorY. The
// gaps scale with the side: for 30-unit boxes the layout is BM_BoxPyramid's.
int addBoxPyramid(ScaledWorld w, int base, float side, float x, float floorY, float friction) {
    float scale = side / 30.0f;
    Box box = boxOf(side, side);
    for (int row = 0; row < base; row++) {  // bottom row first
        int count = base - row;
        float x0 = x - 16.0f * scale * float(count - 1);
        float y = floorY + scale * (17.0f + 32.0f * float(row));
        for (int k = 0; k < count; k++) {
            addPolyBody(w, 4, box.vertices, 1.0f, {x0 + 32.0f * scale * float(k), y}, friction);
        }
    }
    return base * (base + 1) / 2;
}

struct HashSizingStats {
    World* world;
    float cellSize;
    double cells = 0.0;
    double candidates = 0.0;
    double overlaps = 0.0;
};

// Cells of a box, with the hash's cell coordinates (quotients truncated
// toward zero).
double coveredCells(BoundingBox bounds, float cellSize) {
    auto coord = [cellSize](float v) { return int64_t(v / cellSize); };
    return double(coord(bounds.right) - coord(bounds.left) + 1) *
           double(coord(bounds.top) - coord(bounds.bottom) + 1);
}

int countCandidate(void* object, void* found, void* data) {
    auto* stats = static_cast<HashSizingStats*>(data);
    stats->candidates += 1.0;
    if (bbIntersects(static_cast<Shape*>(object)->bounds, static_cast<Shape*>(found)->bounds)) {
        stats->overlaps += 1.0;
    }
    return 0;
}

void gatherHashSizingStats(void* object, void* data) {
    auto* stats = static_cast<HashSizingStats*>(data);
    auto* shape = static_cast<Shape*>(object);
    stats->cells += coveredCells(shape->bounds, stats->cellSize);
    spatialHashQuery(stats->world->activeShapes, shape, shape->bounds, countCandidate, stats);
}

// Settles the world under one grid (30-unit cells, ten buckets per shape), so
// that every grid is timed from the same state, then sizes the active hash
// from the arguments and times one step per iteration.
void timeHashSizing(benchmark::State& state, ScaledWorld w, int shapes) {
    useThreads(w);
    auto step = [](ScaledWorld sw) { worldStep(sw.world, 1.0f / 60.0f); };
    worldResizeActiveHash(w.world, 30.0f, 10 * shapes);
    for (int i = 0; i < 120; i++) step(w);

    float cellSize = float(state.range(0));
    int cellCount = int(std::ceil(double(state.range(1)) * double(shapes) / 100.0));
    worldResizeActiveHash(w.world, cellSize, cellCount);
    timeScaledFrames(state, w, 10, 1, step);

    HashSizingStats stats{w.world, cellSize};
    spatialHashEach(w.world->activeShapes, gatherHashSizingStats, &stats);
    state.counters["buckets"] = w.world->activeShapes->cellCount;
    state.counters["cells"] = stats.cells / shapes;
    state.counters["candidates"] = stats.candidates / shapes;
    state.counters["overlaps"] = stats.overlaps / shapes;
}

// BM_BoxPyramid's boxes and materials, 44 in the base row (990 boxes), on a
// floor 200 wider than the pyramid on both sides (no walls).
void BM_HashSizing(benchmark::State& state) {
    ScaledWorld w = scaledWorldCreate(20, {0.0f, -100.0f});
    worldResizeStaticHash(w.world, 40.0f, 999);
    float halfWidth = 16.0f * 44.0f + 200.0f;
    addStaticSegment(w, {-halfWidth, -240.0f}, {halfWidth, -240.0f});
    int boxes = addBoxPyramid(w, 44, 30.0f, 0.0f, -240.0f, 0.8f);
    timeHashSizing(state, w, boxes);
    scaledWorldFree(w);
}
BENCHMARK(BM_HashSizing)
    ->ArgNames({"cell", "buckets%"})
    ->ArgsProduct({{8, 15, 30, 60, 120, 240}, {25, 100, 300, 1000, 3000}})
    ->Args({45, 1000})
    ->Args({45, 3000})
    ->Args({100, 100})  // a new world's grid: 100-unit cells, 1000 buckets (made 1031)
    ->Unit(benchmark::kMicrosecond);

// Two sizes side by side on one floor: BM_HashSizing's boxes in a pyramid of
// 40 in the base row (820 boxes), and boxes of 240 units, eight times as
// wide, in a pyramid of 8 (36 boxes) covering more than twice the area.
void BM_HashSizingMixed(benchmark::State& state) {
    ScaledWorld w = scaledWorldCreate(20, {0.0f, -100.0f});
    worldResizeStaticHash(w.world, 40.0f, 999);
    float smallHalf = 16.0f * 40.0f;
    float bigHalf = 128.0f * 8.0f;
    float smallX = -(smallHalf + 100.0f);
    float bigX = bigHalf + 100.0f;
    addStaticSegment(w, {smallX - smallHalf - 200.0f, -240.0f}, {bigX + bigHalf + 200.0f, -240.0f});
    int shapes = addBoxPyramid(w, 40, 30.0f, smallX, -240.0f, 0.8f);
    shapes += addBoxPyramid(w, 8, 240.0f, bigX, -240.0f, 0.8f);
    timeHashSizing(state, w, shapes);
    scaledWorldFree(w);
}
BENCHMARK(BM_HashSizingMixed)
    ->ArgNames({"cell", "buckets%"})
    ->ArgsProduct({{15, 30, 60, 120, 240, 480}, {100, 1000}})
    ->Unit(benchmark::kMicrosecond);

// Scene 3 widened: the same peg rows and pentagons per unit of width, the
// field as wide as the pentagon count asks (640 for 300 pentagons).
float pegFieldX(float halfWidth) {
    return float(double(demoRandom()) / double(kDemoRandomMax) * 2.0 * double(halfWidth) -
                 double(halfWidth));
}

// data points to the field's half width; the margin of 20 is scene 3's.
void respawnPentagon(Body* body, void* data) {
    float halfWidth = *static_cast<float*>(data);
    if (body->position.y < -260.0f || std::fabs(body->position.x) > halfWidth + 20.0f) {
        body->position = {pegFieldX(halfWidth), 260.0f};
    }
}

void BM_PegField(benchmark::State& state) {
    int pentagons = int(state.range(0));
    demoRandomReset();
    float scale = float(pentagons) / 300.0f;
    float halfWidth = 320.0f * scale;
    int columns = int(std::ceil(2.0f * halfWidth / 80.0f)) + 1;

    ScaledWorld w = scaledWorldCreate(5, {0.0f, -100.0f});
    worldResizeStaticHash(w.world, 40.0f, scaledCellCount(6 * columns));
    worldResizeActiveHash(w.world, 30.0f, scaledCellCount(pentagons));

    const Vec2 peg[3] = {{-15.0f, -15.0f}, {0.0f, 10.0f}, {15.0f, -15.0f}};
    for (int c = 0; c < columns; c++) {
        float x = -halfWidth + 80.0f * float(c);
        for (int row = 0; row < 6; row++) {
            Vec2 offset = {row % 2 == 1 ? x + 40.0f : x, -240.0f + 70.0f * float(row)};
            PolyShape* shape = polyShapeCreate(w.staticBody, 3, peg, offset);
            shape->elasticity = 1.0f;
            shape->friction = 1.0f;
            worldAddStaticShape(w.world, shape);
        }
    }

    Vec2 pentagon[5];
    for (int i = 0; i < 5; i++) {
        float a = float(double(i) * (-2.0 * std::numbers::pi) / 5.0);
        pentagon[i] = {float(std::cos(double(a))) * 10.0f, float(std::sin(double(a))) * 10.0f};
    }
    for (int i = 0; i < pentagons; i++) {
        addPolyBody(w, 5, pentagon, 1.0f, {pegFieldX(halfWidth), 350.0f}, 0.4f);
    }

    useThreads(w);
    timeScaledFrames(state, w, 300, 1, [&halfWidth](ScaledWorld sw) {
        worldStep(sw.world, 1.0f / 60.0f);
        worldEachBody(sw.world, respawnPentagon, &halfWidth);
    });
    scaledWorldFree(w);
}
BENCHMARK(BM_PegField)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

// Scene 4 enlarged: the frame grows with the square root of the box count so
// the boxes fill the same share of it; the block of 60 x 30 boxes keeps its
// place in the frame, filled column by column.
void BM_SpinningFrame(benchmark::State& state) {
    int boxes = int(state.range(0));
    float scale = std::sqrt(float(boxes) / 21.0f);
    float half = 200.0f * scale;

    ScaledWorld w = scaledWorldCreate(10, {0.0f, -600.0f});
    worldResizeActiveHash(w.world, 30.0f, scaledCellCount(boxes));
    worldResizeStaticHash(w.world, 200.0f, 99);
    addStaticSegment(w, {-half, -half}, {-half, half});
    addStaticSegment(w, {-half, half}, {half, half});
    addStaticSegment(w, {half, half}, {half, -half});
    addStaticSegment(w, {half, -half}, {-half, -half});
    w.staticBody->angularVelocity = 0.4f;

    Box box = boxOf(60.0f, 30.0f);
    int rows = std::max(1, int(std::lround(7.0f * scale)));
    float left = -180.0f * scale;
    float bottom = -165.0f * scale;
    for (int n = 0; n < boxes; n++) {
        Vec2 position = {left + 30.0f + 60.0f * float(n / rows),
                         bottom + 15.0f + 30.0f * float(n % rows)};
        addPolyBody(w, 4, box.vertices, 1.0f, position, 0.7f);
    }

    useThreads(w);
    timeScaledFrames(state, w, 180, 3, [](ScaledWorld sw) {
        const float dt = 1.0f / 180.0f;
        for (int i = 0; i < 3; i++) {
            worldStep(sw.world, dt);
            bodyUpdatePosition(sw.staticBody, dt);
            worldRehashStatic(sw.world);
        }
    });
    scaledWorldFree(w);
}
BENCHMARK(BM_SpinningFrame)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

// Scene 7's hinge chain lengthened: 30 x 14 links 40 apart at height 100,
// hinged in the middle of every gap and to the static body at both ends.
void BM_HingeChain(benchmark::State& state) {
    int links = int(state.range(0));
    ScaledWorld w = scaledWorldCreate(10, {0.0f, -300.0f});
    worldResizeActiveHash(w.world, 50.0f, scaledCellCount(links));
    worldResizeStaticHash(w.world, 50.0f, 999);

    Box link = boxOf(30.0f, 14.0f);
    const float y = 100.0f;
    Body* previous = w.staticBody;
    for (int k = 0; k < links; k++) {
        float x = -100.0f + 40.0f * float(k);
        Body* body = addPolyBody(w, 4, link.vertices, 1.0f, {x, y}, 1.0f);
        worldAddJoint(w.world, hingeJointCreate(previous, body, {x - 20.0f, y}));
        previous = body;
    }
    Vec2 lastPivot = {previous->position.x + 20.0f, y};
    worldAddJoint(w.world, hingeJointCreate(previous, w.staticBody, lastPivot));

    useThreads(w);
    timeScaledFrames(state, w, 120, 3, [](ScaledWorld sw) {
        for (int i = 0; i < 3; i++) worldStep(sw.world, 1.0f / 180.0f);
    });
    scaledWorldFree(w);
}
BENCHMARK(BM_HingeChain)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The peer benchmark's wide pile, this engine alone (buildWidePile), at 10
// iterations.
void BM_WidePile(benchmark::State& state) {
    ScaledWorld w = buildWidePile(int(state.range(0)), 10);
    useThreads(w);
    timeScaledFrames(state, w, kWidePileWarmUpSteps, 1,
                     [](ScaledWorld sw) { worldStep(sw.world, kWidePileStep); });
    scaledWorldFree(w);
}
BENCHMARK(BM_WidePile)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMicrosecond);

}  // namespace

// ---- Removal ------------------------------------------------------------------
//
// A wall of boxes resting on a floor, ten rows high, in a hash sized for it.
// Each iteration steps once (not timed), so every box has its live pairs
// again, then times taking ten boxes' shapes out of the world and adding them
// back: the cost of a removal, with its pairs, must not grow with the world.
void BM_RemoveShape(benchmark::State& state) {
    int boxes = int(state.range(0));
    ScaledWorld w = scaledWorldCreate(10, {0.0f, -100.0f});
    int perRow = boxes / 10;
    float halfWidth = 15.5f * float(perRow) + 100.0f;
    worldResizeActiveHash(w.world, 30.0f, 10 * boxes);
    addStaticSegment(w, {-halfWidth, -240.0f}, {halfWidth, -240.0f});
    Box box = boxOf(30.0f, 30.0f);
    std::vector<Shape*> shapes;
    for (int i = 0; i < boxes; i++) {
        Vec2 at = {-15.5f * float(perRow) + 31.0f * float(i % perRow), -224.5f + 30.5f * float(i / perRow)};
        addPolyBody(w, 4, box.vertices, 1.0f, at, 0.8f);
    }
    spatialHashEach(w.world->activeShapes, [](void* shape, void* list) {
        static_cast<std::vector<Shape*>*>(list)->push_back(static_cast<Shape*>(shape));
    }, &shapes);
    useThreads(w);
    for (int i = 0; i < 30; i++) worldStep(w.world, 1.0f / 60.0f);
    // The first removal makes the world's index of the pairs of each shape.
    worldAddShape(w.world, worldRemoveShape(w.world, shapes[0]));

    size_t next = 0;
    for (auto _ : state) {
        worldStep(w.world, 1.0f / 60.0f);
        auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < 10; k++) {
            Shape* shape = shapes[next];
            next = (next + 7919) % shapes.size();
            worldRemoveShape(w.world, shape);
            worldAddShape(w.world, shape);
        }
        auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count() / 10.0);
    }
    state.counters["shapes"] = boxes;
    state.counters["pairs"] = w.world->contactPairSet->entryCount;
    // For scale: one walk over every moving shape, what a removal must not cost.
    auto start = std::chrono::steady_clock::now();
    int walked = 0;
    spatialHashEach(w.world->activeShapes, [](void*, void* count) { ++*static_cast<int*>(count); }, &walked);
    double walk = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["walk_time"] = walk;  // seconds
    scaledWorldFree(w);
}
BENCHMARK(BM_RemoveShape)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(40000)
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);

// Takes --threads out of the command line, then hands the rest to Google
// Benchmark, which refuses what it does not know.
int main(int argc, char** argv) {
    CLI::App app{"Scene benchmarks; every other argument goes to Google Benchmark."};
    app.allow_extras();
    app.set_help_flag();  // --help is Google Benchmark's
    app.add_option("--threads", threadCount, "threads every world steps on")->check(CLI::Range(1, 256));
    CLI11_PARSE(app, argc, argv);

    std::vector<std::string> rest = app.remaining();
    // Google Benchmark prints its own options and exits; this program's go first.
    if (std::find(rest.begin(), rest.end(), "--help") != rest.end()) {
        std::printf("%sGoogle Benchmark's options:\n", app.help().c_str());
        std::fflush(stdout);
    }
    std::vector<char*> arguments = {argv[0]};
    for (std::string& argument : rest) arguments.push_back(argument.data());
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    benchmark::AddCustomContext("world_threads", std::to_string(threadCount));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
