#include "engine/solver/solver_wave.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/solver/contact_batch.h"
#include "engine/step/task_system.h"
#include "engine/step/thread_pool.h"
#include "engine/world/world.h"

namespace rigid2d {

namespace {

// Polls of an owner's progress before a waiting thread takes the shares of
// the time that nobody has claimed, and before it gives its core away.
constexpr int kPollsBeforeTaking = 200;
constexpr int kPollsBeforeYield = 4000;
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
struct SolverWave {
    std::vector<WaveChunk> chunks;  // by time, then owner
    // The chunks of owner k at time t: [shareStart[t * (owners + 1) + k], shareStart[... + k + 1]).
    std::vector<int> shareStart;
    std::vector<int> cuts;  // the levels' parts (cutLevels)
    int owners = 1;
    int times = 0;
    std::unique_ptr<OwnerProgress[]> progress;
    int progressCapacity = 0;
    int64_t idleUntilStep = 0;  // see solverWaveIdleUntil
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
void cutLevels(SolverWave* wave, int threads) {
    const ContactBatches* batches = wave->batches;
    int levels = int(batches->levelStart.size()) - 1;
    auto stride = size_t(threads) + 1;
    wave->cuts.resize(size_t(levels) * stride);
    for (int level = 0; level < levels; level++) {
        int first = batches->levelStart[size_t(level)];
        int end = batches->levelStart[size_t(level) + 1];
        size_t total = 0;
        for (int b = first; b < end; b++) total += batchWeight(batches, b);
        int* cut = &wave->cuts[size_t(level) * stride];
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
    wave->owners = threads;
}

int shareBegin(const SolverWave* wave, int time, int owner) {
    return wave->shareStart[size_t(time) * size_t(wave->owners + 1) + size_t(owner)];
}

// Runs the owner's share of the time unless another thread has claimed it.
void runShare(SolverWave* wave, int owner, int time) {
    OwnerProgress& progress = wave->progress[owner];
    int expected = time;
    if (progress.claimed.load(std::memory_order_relaxed) != time ||
        !progress.claimed.compare_exchange_strong(expected, time + 1, std::memory_order_relaxed)) {
        return;
    }
    for (int c = shareBegin(wave, time, owner); c < shareBegin(wave, time, owner + 1); c++) {
        const WaveChunk& chunk = wave->chunks[size_t(c)];
        contactBatchesRunBatches(wave->batches, chunk.pass, chunk.firstBatch, chunk.firstBatch + chunk.batchCount,
                                 wave->invDt);
    }
    progress.done.store(time, std::memory_order_release);
}

// Returns once every owner's share of the time has run; after a while, runs
// the shares nobody has claimed.
void finishTime(SolverWave* wave, int time) {
    for (int owner = 0; owner < wave->owners; owner++) {
        const std::atomic<int>& done = wave->progress[owner].done;
        for (int polls = 0; done.load(std::memory_order_acquire) < time; polls++) {
            // The owners are given a while first, so that their chunks stay
            // where their packed contacts are.
            if (polls == kPollsBeforeTaking) {
                for (int other = owner; other < wave->owners; other++) runShare(wave, other, time);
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
    auto* wave = static_cast<SolverWave*>(context);
    for (int time = 0; time < wave->times; time++) {
        if (time > 0) finishTime(wave, time - 1);
        for (int owner = begin; owner < end; owner++) runShare(wave, owner, time);
    }
}

void resetProgress(SolverWave* wave) {
    if (wave->progressCapacity < wave->owners) {
        wave->progressCapacity = wave->owners;
        wave->progress = std::make_unique<OwnerProgress[]>(size_t(wave->owners));
    }
    for (int owner = 0; owner < wave->owners; owner++) {
        wave->progress[owner].claimed.store(0, std::memory_order_relaxed);
        wave->progress[owner].done.store(-1, std::memory_order_relaxed);
    }
}

// Passes [firstPass, endPass) as one wave: pass p runs level l at time
// (p - firstPass) * spacing + l.
void runPasses(World* world, SolverWave* wave, int firstPass, int endPass, int spacing) {
    const ContactBatches* batches = wave->batches;
    int levels = int(batches->levelStart.size()) - 1;
    int passes = endPass - firstPass;
    int owners = wave->owners;
    auto stride = size_t(owners) + 1;
    wave->times = (passes - 1) * spacing + levels;
    wave->chunks.clear();
    wave->shareStart.resize(size_t(wave->times) * stride);
    for (int time = 0; time < wave->times; time++) {
        for (int owner = 0; owner < owners; owner++) {
            wave->shareStart[size_t(time) * stride + size_t(owner)] = int(wave->chunks.size());
            for (int k = 0; k < passes; k++) {
                int level = time - k * spacing;
                if (level < 0 || level >= levels) continue;
                const int* cut = &wave->cuts[size_t(level) * stride];
                if (cut[owner] < cut[owner + 1]) {
                    wave->chunks.push_back({firstPass + k, cut[owner], cut[owner + 1] - cut[owner]});
                }
            }
        }
        wave->shareStart[size_t(time) * stride + size_t(owners)] = int(wave->chunks.size());
    }
    resetProgress(wave);
    worldParallelFor(world, owners, 1, [wave](int begin, int end) { runWaveRange(begin, end, wave); });
}

}  // namespace

SolverWave* solverWaveCreate() { return new SolverWave(); }

void solverWaveFree(SolverWave* wave) { delete wave; }

int64_t solverWaveIdleUntil(const SolverWave* wave) { return wave->idleUntilStep; }

void solverWaveIdleFor(SolverWave* wave, int64_t untilStep) { wave->idleUntilStep = untilStep; }

bool solverWaveGains(const World* world, const ContactBatches* batches, int passes) {
    if (world->internals->taskSystem.threadCount <= 1 || world->contactPairList->count < threadedMinimums.solverPairs) {
        return false;
    }
    int levels = int(batches->levelStart.size()) - 1;
    int64_t times = int64_t(passes - 1) * (batches->levelSpan + 1) + levels;
    int64_t solves = int64_t(passes) * batches->levelStart[size_t(levels)];
    return solves >= times * threadedMinimums.waveSolvesPerTime;
}

void solverWaveStart(SolverWave* wave, ContactBatches* batches, int threads, float invDt) {
    wave->batches = batches;
    wave->invDt = invDt;
    cutLevels(wave, threads);
}

void solverWaveRun(World* world, SolverWave* wave, int firstPass, int endPass) {
    runPasses(world, wave, firstPass, endPass, wave->batches->levelSpan + 1);
}

}  // namespace rigid2d
