// The step's parallel work: loops over ranges of items that run on the
// world's threads (its pool or the application's task system) when the world
// has more than one and the loop is long enough to gain from it.
#pragma once

#include "engine/world/world.h"
#include "rigid2d/task_system.h"

namespace rigid2d {

// The sizes below which a phase stays on the calling thread, measured on
// this engine's benchmark worlds: bodies per range for the velocity and
// position updates, blocks of 64 moving shapes per range of the collision
// phase, buckets of the pair set per part of the prune's search and pairs
// per range of it, pairs for the contact solver, batch solves per time of
// the solver's wave (below which its waits cost more than its work), the
// soft step's groups of contacts and joints per range of a colour, its
// bodies per range of its walks of them, and the pairs per range of its
// colouring. The tests
// lower them to 1 so that small worlds spread too; results never depend on
// them.
struct ThreadedMinimums {
    int bodiesPerRange;
    int collisionBlocksPerRange;
    int pruneBucketsPerPart;
    int prunePairsPerRange;
    int solverPairs;
    int waveSolvesPerTime;
    int softGroupsPerRange;
    int softJointsPerRange;
    int softBodiesPerRange;  // the soft step's walks of its bodies, which run once a substep
    int softPairsPerRange;   // the colouring's reads and writes of the listed pairs
};
extern ThreadedMinimums threadedMinimums;

// Releases what worldSetThreadCount started; worldDestroy calls it.
void worldStopThreads(World* world);

// Calls fn(begin, end) over ranges that cover [0, count), on the world's
// threads when it has more than one and count is at least 2 * minRange, on
// the calling thread otherwise. Returns once every range has run. Each
// range's work must not depend on how the items are split into ranges.
template <typename Fn>
void worldParallelFor(World* world, int count, int minRange, Fn&& fn) {
    const TaskSystem& tasks = world->internals->taskSystem;
    if (tasks.threadCount <= 1 || count < 2 * minRange) {
        if (count > 0) fn(0, count);
        return;
    }
    using RangeFn = std::remove_reference_t<Fn>;
    TaskFn run = [](int begin, int end, void* context) { (*static_cast<RangeFn*>(context))(begin, end); };
    void* handle = tasks.start(run, count, minRange, &fn, tasks.userContext);
    if (handle != nullptr) tasks.finish(handle, tasks.userContext);
}

}  // namespace rigid2d
