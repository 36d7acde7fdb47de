/*
 * Chooses what runs a world's parallel loops: its own thread pool, the application's task system,
 * or the calling thread alone. Both setters refuse to act during a step and drop the previous
 * arrangement before installing the next. worldParallelFor then reads the result from
 * world->internals->taskSystem.
 */
#include "engine/step/task_system.h"

#include <algorithm>

#include "engine/core/check.h"
#include "engine/step/thread_pool.h"
#include "engine/world/world.h"

namespace rigid2d {

// worldParallelFor spreads a loop from twice its minimum: 4095 bodies stay on the calling thread,
// 4096 make two ranges of 2048.
ThreadedMinimums threadedMinimums = {
    .bodiesPerRange = 2048,
    .collisionBlocksPerRange = 4,
    .pruneBucketsPerPart = 2048,
    .prunePairsPerRange = 2048,
    .solverPairs = 1024,
    .waveSolvesPerTime = 256,
    .softGroupsPerRange = 8,
    .softJointsPerRange = 64,
    .softBodiesPerRange = 512,
    .softPairsPerRange = 512,
};

namespace {

// Counts the calling thread, so a full pool starts 255 threads of its own.
constexpr int kMaxThreads = 256;

bool checkBetweenSteps(const char* function, const World* world) {
    if (!checkNotNull(function, "world", world)) return false;
    // Swapping threads now could free the pool while a loop is running on it.
    if (world->internals->stepping) {
        checkFail(function, "called from inside worldStep");
        return false;
    }
    return true;
}

}  // namespace

void worldStopThreads(World* world) {
    // Joins the pool's threads before the pointer is cleared; null is accepted. An application's
    // task system is only forgotten, not released.
    threadPoolFree(world->internals->threadPool);
    world->internals->threadPool = nullptr;
    world->internals->taskSystem = TaskSystem{nullptr, nullptr, 1, nullptr};
}

void worldSetThreadCount(World* world, int threadCount) {
    if (!checkBetweenSteps("worldSetThreadCount", world)) return;
    worldStopThreads(world);
    threadCount = std::min(threadCount, kMaxThreads);
    // Counts of 1 or less, negative ones included, leave the world single-threaded.
    if (threadCount <= 1) return;
    ThreadPool* pool = threadPoolCreate(threadCount);
    if (pool == nullptr) return;  // no threads on this platform
    world->internals->threadPool = pool;
    world->internals->taskSystem = TaskSystem{threadPoolStart, threadPoolFinish, threadCount, pool};
}

void worldSetTaskSystem(World* world, const TaskSystem* system) {
    if (!checkBetweenSteps("worldSetTaskSystem", world)) return;
    // Tested before the old threads stop, so a rejected system leaves the current one working.
    if (system != nullptr && system->threadCount > 1 &&
        !(checkNotNull("worldSetTaskSystem", "system->start", system->start) &&
          checkNotNull("worldSetTaskSystem", "system->finish", system->finish))) {
        return;
    }
    worldStopThreads(world);
    if (system == nullptr || system->threadCount <= 1 || system->start == nullptr || system->finish == nullptr) return;
    // The struct is copied, but userContext is still the application's and must outlive its use
    // here.
    world->internals->taskSystem = *system;
    world->internals->taskSystem.threadCount = std::min(system->threadCount, kMaxThreads);
}

int worldThreadCount(const World* world) { return std::max(1, world->internals->taskSystem.threadCount); }

}  // namespace rigid2d
