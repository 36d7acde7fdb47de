// Spreading a world's step over several threads.
//
// A world steps on the calling thread alone unless the application asks for
// more: either a pool of threads the world starts and owns
// (worldSetThreadCount), or the application's own job system, reached
// through two callbacks (worldSetTaskSystem). Either way the results are bit
// for bit those of one thread: the work is split into ranges that do not
// depend on the number of threads, and whatever depends on order is merged
// in the one-thread order on the calling thread.
//
// Collision callbacks (CollisionHandler) are always called on the thread
// that calls worldStep, in the order of the one-thread step; with more than
// one thread the narrow phase of every candidate pair has run by then, so a
// callback must not change what the narrow phase reads (shapes and their
// bodies' positions).
#pragma once

namespace rigid2d {

struct World;

// A piece of the step's work over the items [begin, end) of a task. context
// is the step's; the callee must not keep it.
using TaskFn = void (*)(int begin, int end, void* context);

// Starts a task over the items [0, itemCount): the job system must call
// task(begin, end, taskContext) over ranges that cover every item exactly
// once, on any of its threads (the calling one included), at least minRange
// items to a range except the last. It may run everything before returning.
// Returns a handle for finish (null when the work is already done).
// userContext is TaskSystem::userContext.
using TaskStartFn = void* (*)(TaskFn task, int itemCount, int minRange, void* taskContext, void* userContext);

// Returns once every range of the task started with the handle has run;
// called once per handle that start returned, never with null.
using TaskFinishFn = void (*)(void* handle, void* userContext);

// An application's job system. threadCount is how many threads may run the
// task's ranges at once (the world splits work finer the more there are);
// 1 or less makes the world step on the calling thread alone.
struct TaskSystem {
    TaskStartFn start;    // starts a task's ranges
    TaskFinishFn finish;  // waits for a started task's ranges
    int threadCount;      // threads that may run ranges at once
    void* userContext;    // handed to start and finish
};

// Steps the world on threadCount threads: the calling one and threadCount - 1
// threads of a pool the world starts now and owns (stopped by worldDestroy or
// by the next call). 1 (or less) steps on the calling thread alone, the
// default; counts above 256 are taken as 256. Replaces any task system set
// before. Where the platform has no threads (WebAssembly without pthreads) the
// world keeps one thread. Call between steps.
void worldSetThreadCount(World* world, int threadCount);

// Hands the step's parallel work to the application's job system; a copy of
// *system is kept, and system->userContext must outlive the world or the next
// call. Stops any pool of worldSetThreadCount. Null goes back to the calling
// thread alone. Call between steps.
void worldSetTaskSystem(World* world, const TaskSystem* system);

// The number of threads the world steps on: 1, the pool's count, or the task
// system's threadCount.
int worldThreadCount(const World* world);

}  // namespace rigid2d
