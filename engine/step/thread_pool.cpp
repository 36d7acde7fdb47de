#include "engine/step/thread_pool.h"

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define RIGID2D_NO_THREADS 1
#endif

#if !defined(RIGID2D_NO_THREADS)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace rigid2d {

namespace {

// The cores the process may run on: those of its affinity mask where the
// system tells it (taskset narrows it), else all the hardware has.
int usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1, int(std::thread::hardware_concurrency()));
}

// How long an idle thread keeps watching for the next task, with a pause
// between polls, before it sleeps: a step starts many short tasks in a row,
// with short stretches on the calling thread between them. (Giving the core
// away between these polls made the calling thread's stretches slower on this
// engine's test machine.)
constexpr std::chrono::microseconds kSpinTime{700};
// Polls of a value another thread is about to change, with a pause between
// them, before a waiting caller gives its core away between polls: where
// there are more threads than cores the thread it waits for may need it.
constexpr int kPollsBeforeYield = 1000;

// A pause between polls, or after pollsBeforeYield of them the core given away.
void relaxOrYield(int poll, int pollsBeforeYield) {
    if (poll < pollsBeforeYield) {
        cpuRelax();
    } else {
        std::this_thread::yield();
    }
}

// One thread's span of a task's ranges: it claims them from the front; once
// its own are gone it claims the other spans' too.
struct alignas(64) RangeSpan {
    std::atomic<int> nextRange{0};
    int endRange = 0;
};

// One task. Its fields are written only while no thread holds it (users == 0)
// and read only by threads that hold it, so they need no atomics. The ranges
// are dealt to the threads in spans, the same for every task of the same
// size, so that a thread meets the same items, and their data in its cache,
// task after task.
struct alignas(64) TaskSlot {
    TaskFn task = nullptr;
    void* context = nullptr;
    int itemCount = 0;
    int rangeSize = 1;
    std::unique_ptr<RangeSpan[]> spans;  // one per thread
    alignas(64) std::atomic<int> doneItems{0};
    alignas(64) std::atomic<int> users{0};
};

}  // namespace

struct ThreadPool {
    int threadCount = 1;
    // With more threads than the process has cores, a thread that spins keeps
    // the core from the one it waits for: idle threads then sleep at once and
    // waiting callers give their core away between polls.
    std::chrono::microseconds spinTime = kSpinTime;
    int pollsBeforeYield = kPollsBeforeYield;
    // Tasks alternate between two slots, so that a thread still leaving task
    // n never meets task n + 1's fields being written.
    TaskSlot slots[2];
    alignas(64) std::atomic<uint32_t> generation{0};  // tasks started; 0 before the first
    alignas(64) std::atomic<int> sleepers{0};
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
};

namespace {

// Claims and runs the ranges of one span until none is left in it; gives
// the number of items it ran.
int runSpan(TaskSlot& slot, RangeSpan& span) {
    int done = 0;
    for (;;) {
        if (span.nextRange.load(std::memory_order_relaxed) >= span.endRange) return done;
        int range = span.nextRange.fetch_add(1, std::memory_order_relaxed);
        if (range >= span.endRange) return done;
        int begin = range * slot.rangeSize;
        int end = std::min(slot.itemCount, begin + slot.rangeSize);
        slot.task(begin, end, slot.context);
        done += end - begin;
    }
}

// Runs the ranges of the thread's own span, then those left in the others,
// and counts what it ran once at the end: a count per range had the threads
// take the one line of doneItems in turn, once for every range.
void runRanges(TaskSlot& slot, int self, int threads) {
    int done = 0;
    for (int k = 0; k < threads; k++) done += runSpan(slot, slot.spans[(self + k) % threads]);
    if (done > 0) slot.doneItems.fetch_add(done, std::memory_order_release);
}

// Takes part in task `generation` if it is still the current one, as thread
// `self` of the pool.
void joinTask(ThreadPool* pool, uint32_t generation, int self) {
    TaskSlot& slot = pool->slots[generation & 1];
    slot.users.fetch_add(1, std::memory_order_seq_cst);
    if (pool->generation.load(std::memory_order_seq_cst) == generation) runRanges(slot, self, pool->threadCount);
    slot.users.fetch_sub(1, std::memory_order_release);
}

// Waits for a generation other than seen: spins first, then sleeps.
uint32_t awaitTask(ThreadPool* pool, uint32_t seen) {
    auto sleepAt = std::chrono::steady_clock::now() + pool->spinTime;
    for (int poll = 0;; poll++) {
        uint32_t now = pool->generation.load(std::memory_order_acquire);
        if (now != seen || pool->stopping.load(std::memory_order_relaxed)) return now;
        cpuRelax();
        // The clock only now and then: reading it costs more than a poll.
        if (poll % 64 == 0 && std::chrono::steady_clock::now() >= sleepAt) break;
    }
    pool->sleepers.fetch_add(1, std::memory_order_seq_cst);
    pool->generation.wait(seen, std::memory_order_seq_cst);
    pool->sleepers.fetch_sub(1, std::memory_order_relaxed);
    return pool->generation.load(std::memory_order_acquire);
}

// Thread `self` of the pool (1 to threadCount - 1; 0 is the caller of
// threadPoolFinish).
void workerLoop(ThreadPool* pool, int self) {
    uint32_t seen = 0;
    for (;;) {
        seen = awaitTask(pool, seen);
        if (pool->stopping.load(std::memory_order_acquire)) return;
        joinTask(pool, seen, self);
    }
}

void wakeAll(ThreadPool* pool) {
    if (pool->sleepers.load(std::memory_order_seq_cst) > 0) pool->generation.notify_all();
}

}  // namespace

ThreadPool* threadPoolCreate(int threadCount) {
    auto* pool = new ThreadPool();
    pool->threadCount = std::max(1, threadCount);
    if (pool->threadCount > usableCores()) {
        pool->spinTime = std::chrono::microseconds{0};
        pool->pollsBeforeYield = 0;
    }
    for (TaskSlot& slot : pool->slots) slot.spans = std::make_unique<RangeSpan[]>(size_t(pool->threadCount));
    pool->threads.reserve(size_t(pool->threadCount - 1));
    for (int i = 1; i < pool->threadCount; i++) pool->threads.emplace_back(workerLoop, pool, i);
    return pool;
}

void threadPoolFree(ThreadPool* pool) {
    if (pool == nullptr) return;
    pool->stopping.store(true, std::memory_order_seq_cst);
    pool->generation.fetch_add(1, std::memory_order_seq_cst);
    pool->generation.notify_all();
    for (std::thread& thread : pool->threads) thread.join();
    delete pool;
}

void* threadPoolStart(TaskFn task, int itemCount, int minRange, void* taskContext, void* userContext) {
    auto* pool = static_cast<ThreadPool*>(userContext);
    uint32_t generation = pool->generation.load(std::memory_order_relaxed) + 1;
    if (generation == 0) generation = 1;  // 0 is what the threads start from
    TaskSlot& slot = pool->slots[generation & 1];
    // A thread that joined this slot's previous task may still be leaving it.
    // seq_cst, against the joiner's increment of users and load of generation.
    while (slot.users.load(std::memory_order_seq_cst) != 0) cpuRelax();
    slot.task = task;
    slot.context = taskContext;
    slot.itemCount = itemCount;
    // About four ranges per thread, so that a thread held up elsewhere on a
    // shared machine leaves its share to the others.
    int threads = pool->threadCount;
    int wanted = 4 * threads;
    slot.rangeSize = std::max({1, minRange, (itemCount + wanted - 1) / wanted});
    int ranges = (itemCount + slot.rangeSize - 1) / slot.rangeSize;
    for (int k = 0; k < threads; k++) {
        slot.spans[k].nextRange.store(int(int64_t(ranges) * k / threads), std::memory_order_relaxed);
        slot.spans[k].endRange = int(int64_t(ranges) * (k + 1) / threads);
    }
    slot.doneItems.store(0, std::memory_order_relaxed);
    pool->generation.store(generation, std::memory_order_seq_cst);
    wakeAll(pool);
    return pool;
}

void threadPoolFinish(void*, void* userContext) {
    auto* pool = static_cast<ThreadPool*>(userContext);
    TaskSlot& slot = pool->slots[pool->generation.load(std::memory_order_relaxed) & 1];
    runRanges(slot, 0, pool->threadCount);
    for (int poll = 0; slot.doneItems.load(std::memory_order_acquire) != slot.itemCount; poll++) {
        relaxOrYield(poll, pool->pollsBeforeYield);
    }
}

}  // namespace rigid2d

#else  // no threads on this platform

namespace rigid2d {

ThreadPool* threadPoolCreate(int) { return nullptr; }
void threadPoolFree(ThreadPool*) {}
void* threadPoolStart(TaskFn task, int itemCount, int, void* taskContext, void*) {
    task(0, itemCount, taskContext);
    return nullptr;
}
void threadPoolFinish(void*, void*) {}

}  // namespace rigid2d

#endif
