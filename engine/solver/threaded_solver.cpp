#include "engine/solver/threaded_solver.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/solver/contact_batch.h"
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
size_t batchWeight(const ContactBatches* s, int batch) {
    auto b = size_t(batch);
    if (s->slots[4 * b + 1] == nullptr) return kLonePairWeight;
    size_t next = b + 1 < s->laneOffset.size() ? s->laneOffset[b + 1] : s->lanes.size();
    return next - s->laneOffset[b];
}

// Cuts every level into one part per thread of about the same work, the same
// for every pass: cuts[level * (threads + 1) + k] is the first batch of part k.
void cutLevels(ThreadedSolver* t, int threads) {
    const ContactBatches* s = t->batches;
    int levels = int(s->levelStart.size()) - 1;
    auto stride = size_t(threads) + 1;
    t->cuts.resize(size_t(levels) * stride);
    for (int level = 0; level < levels; level++) {
        int first = s->levelStart[size_t(level)];
        int end = s->levelStart[size_t(level) + 1];
        size_t total = 0;
        for (int b = first; b < end; b++) total += batchWeight(s, b);
        int* cut = &t->cuts[size_t(level) * stride];
        size_t sum = 0;
        int k = 1;
        cut[0] = first;
        for (int b = first; b < end && k < threads; b++) {
            // Batch b opens part k once the parts before hold k / threads of the work.
            while (k < threads && sum * size_t(threads) >= total * size_t(k)) cut[k++] = b;
            sum += batchWeight(s, b);
        }
        while (k <= threads) cut[k++] = end;
    }
    t->owners = threads;
}

int shareBegin(const ThreadedSolver* t, int time, int owner) {
    return t->shareStart[size_t(time) * size_t(t->owners + 1) + size_t(owner)];
}

// Runs the owner's share of the time unless another thread has claimed it.
void runShare(ThreadedSolver* t, int owner, int time) {
    OwnerProgress& progress = t->progress[owner];
    int expected = time;
    if (progress.claimed.load(std::memory_order_relaxed) != time ||
        !progress.claimed.compare_exchange_strong(expected, time + 1, std::memory_order_relaxed)) {
        return;
    }
    for (int c = shareBegin(t, time, owner); c < shareBegin(t, time, owner + 1); c++) {
        const WaveChunk& chunk = t->chunks[size_t(c)];
        contactBatchesRunBatches(t->batches, chunk.pass, chunk.firstBatch, chunk.firstBatch + chunk.batchCount,
                                 t->invDt);
    }
    progress.done.store(time, std::memory_order_release);
}

// Returns once every owner's share of the time has run; after a while, runs
// the shares nobody has claimed.
void finishTime(ThreadedSolver* t, int time) {
    for (int owner = 0; owner < t->owners; owner++) {
        const std::atomic<int>& done = t->progress[owner].done;
        for (int polls = 0; done.load(std::memory_order_acquire) < time; polls++) {
            // The owners are given a while first, so that their chunks stay
            // where their packed contacts are.
            if (polls == kPollsBeforeTaking) {
                for (int other = owner; other < t->owners; other++) runShare(t, other, time);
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
    auto* t = static_cast<ThreadedSolver*>(context);
    for (int time = 0; time < t->times; time++) {
        if (time > 0) finishTime(t, time - 1);
        for (int owner = begin; owner < end; owner++) runShare(t, owner, time);
    }
}

void resetProgress(ThreadedSolver* t) {
    if (t->progressCapacity < t->owners) {
        t->progressCapacity = t->owners;
        t->progress = std::make_unique<OwnerProgress[]>(size_t(t->owners));
    }
    for (int owner = 0; owner < t->owners; owner++) {
        t->progress[owner].claimed.store(0, std::memory_order_relaxed);
        t->progress[owner].done.store(-1, std::memory_order_relaxed);
    }
}

// Passes [firstPass, endPass) as one wave: pass p runs level l at time
// (p - firstPass) * spacing + l.
void runPasses(World* world, ThreadedSolver* t, int firstPass, int endPass, int spacing) {
    const ContactBatches* s = t->batches;
    int levels = int(s->levelStart.size()) - 1;
    int passes = endPass - firstPass;
    int owners = t->owners;
    auto stride = size_t(owners) + 1;
    t->times = (passes - 1) * spacing + levels;
    t->chunks.clear();
    t->shareStart.resize(size_t(t->times) * stride);
    for (int time = 0; time < t->times; time++) {
        for (int owner = 0; owner < owners; owner++) {
            t->shareStart[size_t(time) * stride + size_t(owner)] = int(t->chunks.size());
            for (int k = 0; k < passes; k++) {
                int level = time - k * spacing;
                if (level < 0 || level >= levels) continue;
                const int* cut = &t->cuts[size_t(level) * stride];
                if (cut[owner] < cut[owner + 1]) {
                    t->chunks.push_back({firstPass + k, cut[owner], cut[owner + 1] - cut[owner]});
                }
            }
        }
        t->shareStart[size_t(time) * stride + size_t(owners)] = int(t->chunks.size());
    }
    resetProgress(t);
    worldParallelFor(world, owners, 1, [t](int begin, int end) { runWaveRange(begin, end, t); });
}

// How a solve's passes run.
enum class PassRunner {
    kWave,     // the wave, over the world's threads
    kCalling,  // batch after batch on the calling thread, where a wave would wait more than it works
};

PassRunner chooseRunner(const ContactBatches* s, int passes) {
    int levels = int(s->levelStart.size()) - 1;
    int64_t times = int64_t(passes - 1) * (s->levelSpan + 1) + levels;
    int64_t solves = int64_t(passes) * s->levelStart[size_t(levels)];
    bool waveGains = solves >= times * threadedMinimums.waveSolvesPerTime;
    return waveGains ? PassRunner::kWave : PassRunner::kCalling;
}

// Passes [firstPass, endPass) of the contacts, which nothing else changes
// meanwhile.
void runPassRange(World* world, ThreadedSolver* t, PassRunner runner, int firstPass, int endPass) {
    ContactBatches* s = t->batches;
    if (runner == PassRunner::kWave) {
        runPasses(world, t, firstPass, endPass, s->levelSpan + 1);
        return;
    }
    ProfileScope alone(world, &StepProfile::solveOnOneThread);
    int batches = s->levelStart.back();
    for (int pass = firstPass; pass < endPass; pass++) contactBatchesRunBatches(s, pass, 0, batches, t->invDt);
}

// Joints whose bodies touch pairs: each pass waits for the one before, and the
// joints' pass runs between, on the calling thread.
void runPassesInTurn(World* world, ThreadedSolver* t, PassRunner runner, int passes, float invDt) {
    ContactBatches* s = t->batches;
    for (int pass = 0; pass < passes; pass++) {
        runPassRange(world, t, runner, pass, pass + 1);
        ProfileScope alone(world, &StepProfile::solveOnOneThread);
        contactBatchesStoreShared(s);
        if (pass == 0) {
            worldPreStepJoints(world, invDt);
        } else {
            worldApplyJointImpulses(world);
        }
        contactBatchesLoadShared(s);
    }
}

void runPassesOverlapped(World* world, ThreadedSolver* t, PassRunner runner, int passes, float invDt) {
    runPassRange(world, t, runner, 0, passes);
    // No joint body is in a pair: the joints' passes touch nothing of the
    // contacts', so they run after them, in their own order.
    ProfileScope alone(world, &StepProfile::solveOnOneThread);
    worldPreStepJoints(world, invDt);
    for (int pass = 1; pass < passes; pass++) worldApplyJointImpulses(world);
}

void buildLevels(World* world, ContactBatches* s) {
    {
        ProfileScope alone(world, &StepProfile::solveOnOneThread);
        contactBatchesLevelStart(s, world->contactPairList, world->bodies, world->structureEdits);
    }
    worldParallelFor(world, world->bodies->count, kBodiesPerLoadRange,
                     [s](int begin, int end) { contactBatchesLevelLoad(s, begin, end); });
    worldParallelFor(world, world->contactPairList->count, kPairsPerPlaceRange,
                     [s](int begin, int end) { contactBatchesLevelPlace(s, begin, end); });
    int levels = 0;
    {
        ProfileScope alone(world, &StepProfile::solveOnOneThread);
        levels = contactBatchesLevelOrder(s);
    }
    worldParallelFor(world, levels, 1, [s](int begin, int end) { contactBatchesLevelEmit(s, begin, end); });
    ProfileScope alone(world, &StepProfile::solveOnOneThread);
    PtrArray* joints = world->joints;
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<Joint*>(joints->items[i]);
        contactBatchesShareBody(s, joint->bodyA);
        contactBatchesShareBody(s, joint->bodyB);
    }
}

}  // namespace

void threadedSolverFree(ThreadedSolver* solver) { delete solver; }

bool worldSolvesThreaded(const World* world) {
    // A world whose last leveled solve ran its passes on the calling thread
    // takes the one-thread solver for a while: its pairs' order changes
    // slowly, and the levels cost more than they give.
    const ThreadedSolver* t = world->threadedSolver;
    if (t != nullptr && world->stepCount < t->oneThreadUntilStep) return false;
    return world->taskSystem.threadCount > 1 && world->solver == 0 && contactBatchesCanLevel() &&
           world->contactPairList->count >= threadedMinimums.solverPairs;
}

void worldSolveThreaded(World* world, float invDt) {
    if (world->threadedSolver == nullptr) world->threadedSolver = new ThreadedSolver();
    ThreadedSolver* t = world->threadedSolver;
    ContactBatches* s = world->contactBatches;
    t->batches = s;
    t->invDt = invDt;
    buildLevels(world, s);

    int passes = 1 + std::max(0, world->iterations);
    PassRunner runner = chooseRunner(s, passes);
    if (runner == PassRunner::kWave) {
        cutLevels(t, worldThreadCount(world));
    } else {
        t->oneThreadUntilStep = int64_t(world->stepCount) + kOneThreadSteps;
    }
    if (s->shared.empty()) {
        runPassesOverlapped(world, t, runner, passes, invDt);
    } else {
        runPassesInTurn(world, t, runner, passes, invDt);
    }

    int batches = int(s->slots.size() / 4);
    worldParallelFor(world, batches, kBatchesPerFinishRange,
                     [s](int begin, int end) { contactBatchesFinishBatches(s, begin, end); });
    worldParallelFor(world, int(s->bodies.size()), kBodiesPerLoadRange,
                     [s](int begin, int end) { contactBatchesFinishBodies(s, begin, end); });
}

}  // namespace rigid2d
