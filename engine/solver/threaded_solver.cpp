#include "engine/solver/threaded_solver.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/check.h"
#include "engine/solver/contact_batch.h"
#include "engine/solver/joint.h"
#include "engine/step/step_profile.h"
#include "engine/step/task_system.h"
#include "engine/step/thread_pool.h"
#include "engine/world/world.h"

namespace rigid2d {

namespace {

constexpr int kBodiesPerLoadRange = 1024;
constexpr int kPairsPerPlaceRange = 1024;
constexpr int kBatchesPerFinishRange = 16;
// Polls of an owner's progress before a waiting thread takes the shares of
// the time that nobody has claimed, and before it gives its core away.
constexpr int kPollsBeforeTaking = 200;
constexpr int kPollsBeforeYield = 4000;
// Steps a world whose passes would not spread solves on one thread before
// its levels are looked at again.
constexpr int kOneThreadSteps = 60;
// A lone pair's work, in packed groups: about that of a batch of two rows.
constexpr size_t kLonePairWeight = 29;

// Batches [firstBatch, firstBatch + batchCount) of one pass, run at one time
// of the wave by its owner, unless another thread takes the owner's share of
// that time first.
struct WaveChunk {
    int pass;
    int firstBatch;
    int batchCount;
};

// One owner's progress through the wave: the first time it has not claimed,
// and the last time whose chunks of it have run.
struct alignas(64) OwnerProgress {
    std::atomic<int> claimed{0};
    std::atomic<int> done{-1};
};

}  // namespace

// A wave: the chunks of several passes' levels in the order of their times;
// the chunks of one time run at the same time, and each time waits for the
// one before. Every level is cut alike in every pass, one part per thread
// (its owner), so that a thread meets the same batches, and their packed
// contacts, pass after pass. An owner claims its share of each time, runs it
// and marks it done, with no other thread's write in between; a thread that
// has waited a while for a time takes the shares of it nobody has claimed,
// so the wave finishes however many threads take part, and in whatever order
// the task system runs them.
struct ThreadedSolver {
    std::vector<WaveChunk> chunks;  // by time, then owner
    // The chunks of owner k at time t: [shareStart[t * (owners + 1) + k], shareStart[... + k + 1]).
    std::vector<int> shareStart;
    std::vector<int> cuts;  // the levels' parts (cutLevels)
    int owners = 1;
    int times = 0;
    std::unique_ptr<OwnerProgress[]> progress;
    int progressCapacity = 0;
    // Steps before this one solve on one thread (see worldSolvesThreaded).
    int64_t oneThreadUntilStep = 0;
    ContactBatches* batches = nullptr;
    float invDt = 0.0f;
};

namespace {

// The work of a batch, in packed groups: a lone pair is weighed as a batch of
// two contact rows.
size_t batchWeight(const ContactBatches* batches, int batch) {
    auto b = size_t(batch);
    if (batches->slots[kLaneWidth * b + 1] == nullptr) return kLonePairWeight;
    size_t next = b + 1 < batches->laneOffset.size() ? batches->laneOffset[b + 1] : batches->lanes.size();
    return next - batches->laneOffset[b];
}

// Cuts every level into one part per thread of about the same work, the same
// for every pass: cuts[level * (threads + 1) + k] is the first batch of part k.
void cutLevels(ThreadedSolver* solver, int threads) {
    const ContactBatches* batches = solver->batches;
    int levels = int(batches->levelStart.size()) - 1;
    auto stride = size_t(threads) + 1;
    solver->cuts.resize(size_t(levels) * stride);
    for (int level = 0; level < levels; level++) {
        int first = batches->levelStart[size_t(level)];
        int end = batches->levelStart[size_t(level) + 1];
        size_t total = 0;
        for (int b = first; b < end; b++) total += batchWeight(batches, b);
        int* cut = &solver->cuts[size_t(level) * stride];
        size_t sum = 0;
        int k = 1;
        cut[0] = first;
        for (int b = first; b < end && k < threads; b++) {
            // Batch b opens part k once the parts before hold k / threads of the work.
            while (k < threads && sum * size_t(threads) >= total * size_t(k)) cut[k++] = b;
            sum += batchWeight(batches, b);
        }
        while (k <= threads) cut[k++] = end;
    }
    solver->owners = threads;
}

int shareBegin(const ThreadedSolver* solver, int time, int owner) {
    return solver->shareStart[size_t(time) * size_t(solver->owners + 1) + size_t(owner)];
}

// Runs the owner's share of the time unless another thread has claimed it.
void runShare(ThreadedSolver* solver, int owner, int time) {
    OwnerProgress& progress = solver->progress[owner];
    int expected = time;
    if (progress.claimed.load(std::memory_order_relaxed) != time ||
        !progress.claimed.compare_exchange_strong(expected, time + 1, std::memory_order_relaxed)) {
        return;
    }
    for (int c = shareBegin(solver, time, owner); c < shareBegin(solver, time, owner + 1); c++) {
        const WaveChunk& chunk = solver->chunks[size_t(c)];
        contactBatchesRunBatches(solver->batches, chunk.pass, chunk.firstBatch, chunk.firstBatch + chunk.batchCount,
                                 solver->invDt);
    }
    progress.done.store(time, std::memory_order_release);
}

// Returns once every owner's share of the time has run; after a while, runs
// the shares nobody has claimed.
void finishTime(ThreadedSolver* solver, int time) {
    for (int owner = 0; owner < solver->owners; owner++) {
        const std::atomic<int>& done = solver->progress[owner].done;
        for (int polls = 0; done.load(std::memory_order_acquire) < time; polls++) {
            // The owners are given a while first, so that their chunks stay
            // where their packed contacts are.
            if (polls == kPollsBeforeTaking) {
                for (int other = owner; other < solver->owners; other++) runShare(solver, other, time);
            }
            if (polls < kPollsBeforeYield) {
                cpuRelax();
            } else {
                std::this_thread::yield();
            }
        }
    }
}

// One range of the wave's task: the shares of owners [begin, end), time by
// time.
void runWaveRange(int begin, int end, void* context) {
    auto* solver = static_cast<ThreadedSolver*>(context);
    for (int time = 0; time < solver->times; time++) {
        if (time > 0) finishTime(solver, time - 1);
        for (int owner = begin; owner < end; owner++) runShare(solver, owner, time);
    }
}

void resetProgress(ThreadedSolver* solver) {
    if (solver->progressCapacity < solver->owners) {
        solver->progressCapacity = solver->owners;
        solver->progress = std::make_unique<OwnerProgress[]>(size_t(solver->owners));
    }
    for (int owner = 0; owner < solver->owners; owner++) {
        solver->progress[owner].claimed.store(0, std::memory_order_relaxed);
        solver->progress[owner].done.store(-1, std::memory_order_relaxed);
    }
}

// Passes [firstPass, endPass) as one wave: pass p runs level l at time
// (p - firstPass) * spacing + l.
void runPasses(World* world, ThreadedSolver* solver, int firstPass, int endPass, int spacing) {
    const ContactBatches* batches = solver->batches;
    int levels = int(batches->levelStart.size()) - 1;
    int passes = endPass - firstPass;
    int owners = solver->owners;
    auto stride = size_t(owners) + 1;
    solver->times = (passes - 1) * spacing + levels;
    solver->chunks.clear();
    solver->shareStart.resize(size_t(solver->times) * stride);
    for (int time = 0; time < solver->times; time++) {
        for (int owner = 0; owner < owners; owner++) {
            solver->shareStart[size_t(time) * stride + size_t(owner)] = int(solver->chunks.size());
            for (int k = 0; k < passes; k++) {
                int level = time - k * spacing;
                if (level < 0 || level >= levels) continue;
                const int* cut = &solver->cuts[size_t(level) * stride];
                if (cut[owner] < cut[owner + 1]) {
                    solver->chunks.push_back({firstPass + k, cut[owner], cut[owner + 1] - cut[owner]});
                }
            }
        }
        solver->shareStart[size_t(time) * stride + size_t(owners)] = int(solver->chunks.size());
    }
    resetProgress(solver);
    worldParallelFor(world, owners, 1, [solver](int begin, int end) { runWaveRange(begin, end, solver); });
}

// How a solve's passes run.
enum class PassRunner {
    kWave,     // the wave, over the world's threads
    kCalling,  // batch after batch on the calling thread, where a wave would wait more than it works
};

PassRunner chooseRunner(const ContactBatches* batches, int passes) {
    int levels = int(batches->levelStart.size()) - 1;
    int64_t times = int64_t(passes - 1) * (batches->levelSpan + 1) + levels;
    int64_t solves = int64_t(passes) * batches->levelStart[size_t(levels)];
    bool waveGains = solves >= times * threadedMinimums.waveSolvesPerTime;
    return waveGains ? PassRunner::kWave : PassRunner::kCalling;
}

// Passes [firstPass, endPass) of the contacts, which nothing else changes
// meanwhile.
void runPassRange(World* world, ThreadedSolver* solver, PassRunner runner, int firstPass, int endPass) {
    ContactBatches* batches = solver->batches;
    if (runner == PassRunner::kWave) {
        runPasses(world, solver, firstPass, endPass, batches->levelSpan + 1);
        return;
    }
    ProfileScope alone(world, &StepProfile::solveOnOneThread);
    int batchCount = batches->levelStart.back();
    for (int pass = firstPass; pass < endPass; pass++) contactBatchesRunBatches(batches, pass, 0, batchCount, solver->invDt);
}

// Joints whose bodies touch pairs: each pass waits for the one before, and the
// joints' pass runs between, on the calling thread.
void runPassesInTurn(World* world, ThreadedSolver* solver, PassRunner runner, int passes, float invDt) {
    ContactBatches* batches = solver->batches;
    for (int pass = 0; pass < passes; pass++) {
        runPassRange(world, solver, runner, pass, pass + 1);
        ProfileScope alone(world, &StepProfile::solveOnOneThread);
        contactBatchesStoreShared(batches);
        if (pass == 0) {
            worldPreStepJoints(world, invDt);
        } else {
            worldApplyJointImpulses(world);
        }
        contactBatchesLoadShared(batches);
    }
}

void runPassesOverlapped(World* world, ThreadedSolver* solver, PassRunner runner, int passes, float invDt) {
    runPassRange(world, solver, runner, 0, passes);
    // No joint body is in a pair: the joints' passes touch nothing of the
    // contacts', so they run after them, in their own order.
    ProfileScope alone(world, &StepProfile::solveOnOneThread);
    worldPreStepJoints(world, invDt);
    for (int pass = 1; pass < passes; pass++) worldApplyJointImpulses(world);
}

void buildLevels(World* world, ContactBatches* batches) {
    {
        ProfileScope alone(world, &StepProfile::solveOnOneThread);
        contactBatchesLevelStart(batches, world->contactPairList, world->bodies, world->internals->structureEdits);
    }
    worldParallelFor(world, world->bodies->count, kBodiesPerLoadRange,
                     [batches](int begin, int end) { contactBatchesLevelLoad(batches, begin, end); });
    worldParallelFor(world, world->contactPairList->count, kPairsPerPlaceRange,
                     [batches](int begin, int end) { contactBatchesLevelPlace(batches, begin, end); });
    int levels = 0;
    {
        ProfileScope alone(world, &StepProfile::solveOnOneThread);
        levels = contactBatchesLevelOrder(batches);
    }
    worldParallelFor(world, levels, 1, [batches](int begin, int end) { contactBatchesLevelEmit(batches, begin, end); });
    ProfileScope alone(world, &StepProfile::solveOnOneThread);
    PtrArray* joints = world->joints;
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<Joint*>(joints->items[i]);
        contactBatchesShareBody(batches, joint->bodyA);
        contactBatchesShareBody(batches, joint->bodyB);
    }
}

}  // namespace

void threadedSolverFree(ThreadedSolver* solver) { delete solver; }

bool worldSolvesThreaded(const World* world) {
    // A world whose last leveled solve ran its passes on the calling thread
    // takes the one-thread solver for a while: its pairs' order changes
    // slowly, and the levels cost more than they give.
    const ThreadedSolver* solver = world->internals->threadedSolver;
    if (solver != nullptr && world->stepCount < solver->oneThreadUntilStep) return false;
    return world->internals->taskSystem.threadCount > 1 && world->solver == 0 && contactBatchesCanLevel() &&
           world->contactPairList->count >= threadedMinimums.solverPairs;
}

void worldSolveThreaded(World* world, float invDt) {
    if (world->internals->threadedSolver == nullptr) world->internals->threadedSolver = new ThreadedSolver();
    ThreadedSolver* solver = world->internals->threadedSolver;
    ContactBatches* batches = world->internals->contactBatches;
    solver->batches = batches;
    solver->invDt = invDt;
    buildLevels(world, batches);
    if (kChecked) contactBatchesCheck(batches);

    int passes = 1 + std::max(0, world->iterations);
    PassRunner runner = chooseRunner(batches, passes);
    if (runner == PassRunner::kWave) {
        cutLevels(solver, worldThreadCount(world));
    } else {
        solver->oneThreadUntilStep = int64_t(world->stepCount) + kOneThreadSteps;
    }
    if (batches->shared.empty()) {
        runPassesOverlapped(world, solver, runner, passes, invDt);
    } else {
        runPassesInTurn(world, solver, runner, passes, invDt);
    }

    int batchCount = int(batches->slots.size() / kLaneWidth);
    worldParallelFor(world, batchCount, kBatchesPerFinishRange,
                     [batches](int begin, int end) { contactBatchesFinishBatches(batches, begin, end); });
    worldParallelFor(world, int(batches->bodies.size()), kBodiesPerLoadRange,
                     [batches](int begin, int end) { contactBatchesFinishBodies(batches, begin, end); });
}

}  // namespace rigid2d
