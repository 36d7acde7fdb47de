// The world's own pool of threads, behind the TaskSystem interface: one task
// at a time, whose ranges are dealt to the pool's threads and the caller of
// threadPoolFinish in one span each, alike for every task of the same size,
// so that a thread meets the same items step after step; a thread done with
// its span takes what is left of the others'. Between tasks the threads spin
// for a while (a step starts many short tasks in a row), then sleep; a pool
// of more threads than the process has cores sleeps at once.
#pragma once

#include "rigid2d/task_system.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace rigid2d {

// A pause between two polls of a value another thread is about to change.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

struct ThreadPool;

// A pool of threadCount - 1 threads, which with the caller of threadPoolFinish
// makes threadCount; the caller owns it and stops it with threadPoolFree.
// Null where the platform has no threads.
ThreadPool* threadPoolCreate(int threadCount);
// Stops and joins the threads; accepts null.
void threadPoolFree(ThreadPool* pool);

// TaskSystem::start for a pool (userContext is the ThreadPool). One task at a
// time: finish each task before starting the next.
void* threadPoolStart(TaskFn task, int itemCount, int minRange, void* taskContext, void* userContext);
// TaskSystem::finish: the caller runs ranges too, then waits for the others.
void threadPoolFinish(void* handle, void* userContext);

}  // namespace rigid2d
