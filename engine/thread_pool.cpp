#include "engine/thread_pool.h"

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define RIGID2D_NO_THREADS 1
#endif

#if !defined(RIGID2D_NO_THREADS)

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace rigid2d {

namespace {

// How long an idle thread keeps watching for the next task before it sleeps,
// in polls of the task counter (roughly 50 to 100 µs).
constexpr int kSpinPolls = 20000;

// One task. Its fields are written only while no thread holds it (users == 0)
// and read only by threads that hold it, so they need no atomics.
struct alignas(64) TaskSlot {
    TaskFn task = nullptr;
    void* context = nullptr;
    int itemCount = 0;
    int rangeSize = 1;
    alignas(64) std::atomic<int> nextItem{0};
    alignas(64) std::atomic<int> doneItems{0};
    alignas(64) std::atomic<int> users{0};
};

}  // namespace

struct ThreadPool {
    int threadCount = 1;
    // Tasks alternate between two slots, so that a thread still leaving task
    // n never meets task n + 1's fields being written.
    TaskSlot slots[2];
    alignas(64) std::atomic<uint32_t> generation{0};  // tasks started; 0 before the first
    alignas(64) std::atomic<int> sleepers{0};
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
};

namespace {

// Claims and runs ranges of the slot's task until none is left.
void runRanges(TaskSlot& slot) {
    int count = slot.itemCount;
    for (;;) {
        int begin = slot.nextItem.fetch_add(slot.rangeSize, std::memory_order_relaxed);
        if (begin >= count) return;
        int end = std::min(count, begin + slot.rangeSize);
        slot.task(begin, end, slot.context);
        slot.doneItems.fetch_add(end - begin, std::memory_order_release);
    }
}

// Takes part in task `generation` if it is still the current one.
void joinTask(ThreadPool* pool, uint32_t generation) {
    TaskSlot& slot = pool->slots[generation & 1];
    slot.users.fetch_add(1, std::memory_order_seq_cst);
    if (pool->generation.load(std::memory_order_seq_cst) == generation) runRanges(slot);
    slot.users.fetch_sub(1, std::memory_order_release);
}

// Waits for a generation other than seen: spins first, then sleeps.
uint32_t awaitTask(ThreadPool* pool, uint32_t seen) {
    for (int poll = 0; poll < kSpinPolls; poll++) {
        uint32_t now = pool->generation.load(std::memory_order_acquire);
        if (now != seen || pool->stopping.load(std::memory_order_relaxed)) return now;
        cpuRelax();
    }
    pool->sleepers.fetch_add(1, std::memory_order_seq_cst);
    pool->generation.wait(seen, std::memory_order_seq_cst);
    pool->sleepers.fetch_sub(1, std::memory_order_relaxed);
    return pool->generation.load(std::memory_order_acquire);
}

void workerLoop(ThreadPool* pool) {
    uint32_t seen = 0;
    for (;;) {
        seen = awaitTask(pool, seen);
        if (pool->stopping.load(std::memory_order_acquire)) return;
        joinTask(pool, seen);
    }
}

void wakeAll(ThreadPool* pool) {
    if (pool->sleepers.load(std::memory_order_seq_cst) > 0) pool->generation.notify_all();
}

}  // namespace

ThreadPool* threadPoolCreate(int threadCount) {
    auto* pool = new ThreadPool();
    pool->threadCount = std::max(1, threadCount);
    pool->threads.reserve(size_t(pool->threadCount - 1));
    for (int i = 1; i < pool->threadCount; i++) pool->threads.emplace_back(workerLoop, pool);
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
    int ranges = 4 * pool->threadCount;
    slot.rangeSize = std::max({1, minRange, (itemCount + ranges - 1) / ranges});
    slot.nextItem.store(0, std::memory_order_relaxed);
    slot.doneItems.store(0, std::memory_order_relaxed);
    pool->generation.store(generation, std::memory_order_seq_cst);
    wakeAll(pool);
    return pool;
}

void threadPoolFinish(void*, void* userContext) {
    auto* pool = static_cast<ThreadPool*>(userContext);
    TaskSlot& slot = pool->slots[pool->generation.load(std::memory_order_relaxed) & 1];
    runRanges(slot);
    while (slot.doneItems.load(std::memory_order_acquire) != slot.itemCount) cpuRelax();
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
