#include "engine/threaded_solver.h"

#include <algorithm>
#include <vector>

#include "engine/contact_batch.h"
#include "engine/task_system.h"
#include "engine/world.h"

namespace rigid2d {

namespace {

// Batches per range of a level: a batch takes a few hundred nanoseconds.
constexpr int kBatchesPerRange = 4;
constexpr int kBodiesPerLoadRange = 1024;

// The batches of one pass's level that run at one time.
struct LevelRun {
    int pass;
    int firstBatch;
    int batchCount;
};

// Runs every batch of the given runs, spread over the world's threads.
void runTogether(World* world, const std::vector<LevelRun>& runs, float invDt) {
    ContactBatches* s = world->contactBatches;
    int total = 0;
    for (const LevelRun& run : runs) total += run.batchCount;
    worldParallelFor(world, total, kBatchesPerRange, [&](int begin, int end) {
        int first = 0;
        for (const LevelRun& run : runs) {
            int from = std::max(begin, first);
            int to = std::min(end, first + run.batchCount);
            if (from < to) {
                contactBatchesRunBatches(s, run.pass, run.firstBatch + from - first, run.firstBatch + to - first, invDt);
            }
            first += run.batchCount;
        }
    });
}

LevelRun levelOf(const ContactBatches* s, int pass, int level) {
    int first = s->levelStart[size_t(level)];
    return {pass, first, s->levelStart[size_t(level) + 1] - first};
}

void runPassesInTurn(World* world, int passes, float invDt) {
    ContactBatches* s = world->contactBatches;
    int levels = int(s->levelStart.size()) - 1;
    std::vector<LevelRun> runs(1);
    for (int pass = 0; pass < passes; pass++) {
        for (int level = 0; level < levels; level++) {
            runs[0] = levelOf(s, pass, level);
            runTogether(world, runs, invDt);
        }
        contactBatchesStoreShared(s);
        if (pass == 0) {
            worldPreStepJoints(world, invDt);
        } else {
            worldApplyJointImpulses(world);
        }
        contactBatchesLoadShared(s);
    }
}

void runPassesOverlapped(World* world, int passes, float invDt) {
    ContactBatches* s = world->contactBatches;
    int levels = int(s->levelStart.size()) - 1;
    int spacing = s->levelSpan + 1;
    int times = (passes - 1) * spacing + levels;
    std::vector<LevelRun> runs;
    for (int time = 0; time < times; time++) {
        runs.clear();
        for (int pass = std::max(0, (time - levels + spacing) / spacing); pass < passes; pass++) {
            int level = time - pass * spacing;
            if (level < 0) break;
            if (level < levels) runs.push_back(levelOf(s, pass, level));
        }
        runTogether(world, runs, invDt);
    }
    // No joint body is in a pair: the joints' passes touch nothing of the
    // contacts', so they run after them, in their own order.
    worldPreStepJoints(world, invDt);
    for (int pass = 1; pass < passes; pass++) worldApplyJointImpulses(world);
}

}  // namespace

bool worldSolvesThreaded(const World* world) {
    return world->taskSystem.threadCount > 1 && world->solver == 0 && contactBatchesCanLevel() &&
           world->contactPairList->count >= threadedMinimums.solverPairs;
}

void worldSolveThreaded(World* world, float invDt) {
    ContactBatches* s = world->contactBatches;
    contactBatchesBuildLevels(s, world->contactPairList);
    PtrArray* joints = world->joints;
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<Joint*>(joints->items[i]);
        contactBatchesShareBody(s, joint->bodyA);
        contactBatchesShareBody(s, joint->bodyB);
    }
    contactBatchesSizeLanes(s);
    int bodies = int(s->bodies.size());
    worldParallelFor(world, bodies, kBodiesPerLoadRange,
                     [s](int begin, int end) { contactBatchesLoadBodies(s, begin, end); });

    int passes = 1 + std::max(0, world->iterations);
    if (s->shared.empty()) {
        runPassesOverlapped(world, passes, invDt);
    } else {
        runPassesInTurn(world, passes, invDt);
    }

    int batches = int(s->slots.size() / 4);
    worldParallelFor(world, batches, 4 * kBatchesPerRange,
                     [s](int begin, int end) { contactBatchesFinishBatches(s, begin, end); });
    worldParallelFor(world, bodies, kBodiesPerLoadRange,
                     [s](int begin, int end) { contactBatchesFinishBodies(s, begin, end); });
}

}  // namespace rigid2d
