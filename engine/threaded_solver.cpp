#include "engine/threaded_solver.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/contact_batch.h"
#include "engine/task_system.h"
#include "engine/thread_pool.h"
#include "engine/world.h"

namespace rigid2d {

namespace {

constexpr int kBodiesPerLoadRange = 1024;
constexpr int kPairsPerPlaceRange = 1024;
constexpr int kBatchesPerFinishRange = 16;
// Polls of a time's counter before a waiting thread takes the time's chunks
// that no thread has taken, and before it gives its core away.
constexpr int kPollsBeforeTaking = 200;
// A lone pair's work, in packed groups: about that of a batch of two rows.
constexpr size_t kLonePairWeight = 29;
constexpr int kPollsBeforeYield = 4000;

// Batches [firstBatch, firstBatch + batchCount) of one pass, run at one time
// of the wave by its owner, unless another thread takes it first.
struct WaveChunk {
    int pass;
    int firstBatch;
    int batchCount;
    int owner;
};

struct alignas(64) TimeCounter {
    std::atomic<int> chunksDone{0};
};

}  // namespace

// A wave: the chunks of several passes' levels in the order of their times;
// the chunks of one time run at the same time, and each time waits for the
// one before. Every level is cut alike in every pass, one part per thread, so
// that a thread meets the same batches, and their packed contacts, pass after
// pass. A thread that waits for a time first takes that time's chunks that no
// thread has taken, so the wave finishes however many threads take part, and
// in whatever order the task system runs them.
struct ThreadedSolver {
    std::vector<WaveChunk> chunks;  // by time
    std::vector<int> timeStart;     // chunks of time t: [timeStart[t], timeStart[t + 1])
    std::vector<int> cuts;          // the levels' parts (cutLevels)
    int cutThreads = 1;
    std::unique_ptr<TimeCounter[]> done;
    std::unique_ptr<std::atomic<bool>[]> taken;
    size_t doneCapacity = 0;
    size_t takenCapacity = 0;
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
    t->cutThreads = threads;
}

// Adds one pass's level to the wave, one chunk per part of it.
void addLevel(ThreadedSolver* t, int pass, int level) {
    int threads = t->cutThreads;
    const int* cut = &t->cuts[size_t(level) * (size_t(threads) + 1)];
    for (int owner = 0; owner < threads; owner++) {
        if (cut[owner] < cut[owner + 1]) t->chunks.push_back({pass, cut[owner], cut[owner + 1] - cut[owner], owner});
    }
}

void resetCounters(ThreadedSolver* t, int times) {
    if (t->doneCapacity < size_t(times)) {
        t->doneCapacity = std::max(size_t(times), 2 * t->doneCapacity);
        t->done = std::make_unique<TimeCounter[]>(t->doneCapacity);
    }
    for (int time = 0; time < times; time++) t->done[size_t(time)].chunksDone.store(0, std::memory_order_relaxed);
    size_t chunks = t->chunks.size();
    if (t->takenCapacity < chunks) {
        t->takenCapacity = std::max(chunks, 2 * t->takenCapacity);
        t->taken = std::make_unique<std::atomic<bool>[]>(t->takenCapacity);
    }
    for (size_t c = 0; c < chunks; c++) t->taken[c].store(false, std::memory_order_relaxed);
}

// Runs chunk c if no thread has taken it yet.
void takeChunk(ThreadedSolver* t, int time, int c) {
    std::atomic<bool>& taken = t->taken[size_t(c)];
    if (taken.load(std::memory_order_relaxed) || taken.exchange(true, std::memory_order_relaxed)) return;
    const WaveChunk& chunk = t->chunks[size_t(c)];
    contactBatchesRunBatches(t->batches, chunk.pass, chunk.firstBatch, chunk.firstBatch + chunk.batchCount, t->invDt);
    t->done[size_t(time)].chunksDone.fetch_add(1, std::memory_order_release);
}

// Returns once every chunk of the time has run, running those no thread has
// taken.
void finishTime(ThreadedSolver* t, int time) {
    int first = t->timeStart[size_t(time)];
    int end = t->timeStart[size_t(time) + 1];
    const std::atomic<int>& done = t->done[size_t(time)].chunksDone;
    for (int polls = 0; done.load(std::memory_order_acquire) != end - first; polls++) {
        // The owners are given a while first, so that their chunks stay
        // where their packed contacts are; then the chunks nobody has taken
        // are taken here.
        if (polls == kPollsBeforeTaking) {
            for (int c = first; c < end; c++) takeChunk(t, time, c);
        }
        if (polls < kPollsBeforeYield) {
            cpuRelax();
        } else {
            std::this_thread::yield();
        }
    }
}

// One range of the wave's task: the chunks of owners [begin, end), time by
// time.
void runWaveRange(int begin, int end, void* context) {
    auto* t = static_cast<ThreadedSolver*>(context);
    int times = int(t->timeStart.size()) - 1;
    for (int time = 0; time < times; time++) {
        if (time > 0) finishTime(t, time - 1);
        for (int c = t->timeStart[size_t(time)]; c < t->timeStart[size_t(time) + 1]; c++) {
            int owner = t->chunks[size_t(c)].owner;
            if (owner >= begin && owner < end) takeChunk(t, time, c);
        }
    }
}

// Passes [firstPass, endPass) as one wave: pass p runs level l at time
// (p - firstPass) * spacing + l.
void runPasses(World* world, ThreadedSolver* t, int firstPass, int endPass, int spacing) {
    const ContactBatches* s = t->batches;
    int levels = int(s->levelStart.size()) - 1;
    int passes = endPass - firstPass;
    int times = (passes - 1) * spacing + levels;
    int threads = worldThreadCount(world);
    t->chunks.clear();
    t->timeStart.assign(1, 0);
    for (int time = 0; time < times; time++) {
        for (int k = 0; k < passes; k++) {
            int level = time - k * spacing;
            if (level < 0 || level >= levels) continue;
            addLevel(t, firstPass + k, level);
        }
        t->timeStart.push_back(int(t->chunks.size()));
    }
    resetCounters(t, times);
    worldParallelFor(world, threads, 1, [t](int begin, int end) { runWaveRange(begin, end, t); });
}

// How a solve's passes run.
enum class PassRunner {
    kWave,     // the wave, over the world's threads
    kCalling,  // batch after batch on the calling thread, where a wave would wait more than it works
};

PassRunner chooseRunner(const World* world, const ContactBatches* s, int passes) {
    int levels = int(s->levelStart.size()) - 1;
    int64_t times = int64_t(passes - 1) * (s->levelSpan + 1) + levels;
    int64_t solves = int64_t(passes) * s->levelStart[size_t(levels)];
    bool waveGains = solves >= times * threadedMinimums.waveSolvesPerThread * worldThreadCount(world);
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
    int batches = s->levelStart.back();
    for (int pass = firstPass; pass < endPass; pass++) contactBatchesRunBatches(s, pass, 0, batches, t->invDt);
}

// Joints whose bodies touch pairs: each pass waits for the one before, and the
// joints' pass runs between, on the calling thread.
void runPassesInTurn(World* world, ThreadedSolver* t, PassRunner runner, int passes, float invDt) {
    ContactBatches* s = t->batches;
    for (int pass = 0; pass < passes; pass++) {
        runPassRange(world, t, runner, pass, pass + 1);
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
    worldPreStepJoints(world, invDt);
    for (int pass = 1; pass < passes; pass++) worldApplyJointImpulses(world);
}

void buildLevels(World* world, ContactBatches* s) {
    contactBatchesLevelStart(s, world->contactPairList, world->bodies, world->structureEdits);
    worldParallelFor(world, world->bodies->count, kBodiesPerLoadRange,
                     [s](int begin, int end) { contactBatchesLevelLoad(s, begin, end); });
    worldParallelFor(world, world->contactPairList->count, kPairsPerPlaceRange,
                     [s](int begin, int end) { contactBatchesLevelPlace(s, begin, end); });
    int levels = contactBatchesLevelOrder(s);
    worldParallelFor(world, levels, 1, [s](int begin, int end) { contactBatchesLevelEmit(s, begin, end); });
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
    PassRunner runner = chooseRunner(world, s, passes);
    if (runner == PassRunner::kWave) cutLevels(t, worldThreadCount(world));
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
