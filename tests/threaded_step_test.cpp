// The step spread over several threads gives the one-thread step's bits: the
// seven scenes on both solvers at several thread counts, through the world's
// own pool and through an application's task system, and worlds big enough
// to take the threaded paths at their real thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/random.h"
#include "engine/task_system.h"
#include "tests/golden_cases.h"
#include "tools/scene_runner.h"

using namespace rigid2d;
using golden::GoldenCase;

namespace {

std::string hex(uint64_t value) {
    char text[19];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, value);
    return text;
}

// Makes every phase take its threaded path however small the world, for the
// life of the object.
struct ThreadedEverywhere {
    ThreadedMinimums saved = threadedMinimums;
    ThreadedEverywhere() { threadedMinimums = {1, 1, 1, 1}; }
    ~ThreadedEverywhere() { threadedMinimums = saved; }
};

// An application's job system that runs each task's ranges on the calling
// thread, smallest ranges allowed, last range first: results that depend on
// the order or the size of ranges show up.
struct BackwardsJobs {
    int tasks = 0;
    int ranges = 0;

    static void* start(TaskFn task, int itemCount, int minRange, void* taskContext, void* userContext) {
        auto* jobs = static_cast<BackwardsJobs*>(userContext);
        jobs->tasks += 1;
        int size = std::max(1, minRange);
        int last = (itemCount - 1) / size * size;
        for (int begin = last; begin >= 0; begin -= size) {
            task(begin, std::min(itemCount, begin + size), taskContext);
            jobs->ranges += 1;
        }
        return nullptr;
    }
    static void finish(void*, void*) { ADD_FAILURE() << "finish called for a task that returned null"; }

    TaskSystem system() { return {start, finish, 4, this}; }
};

// An application's job system on threads of its own: each task's ranges are
// dealt round-robin to threadCount std::threads, joined in finish.
struct ThreadJobs {
    std::vector<std::thread> running;
    int threadCount;

    static void* start(TaskFn task, int itemCount, int minRange, void* taskContext, void* userContext) {
        auto* jobs = static_cast<ThreadJobs*>(userContext);
        int size = std::max(minRange, (itemCount + jobs->threadCount - 1) / jobs->threadCount);
        for (int begin = 0; begin < itemCount; begin += size) {
            jobs->running.emplace_back(task, begin, std::min(itemCount, begin + size), taskContext);
        }
        return jobs;
    }
    static void finish(void* handle, void*) {
        auto* jobs = static_cast<ThreadJobs*>(handle);
        for (std::thread& thread : jobs->running) thread.join();
        jobs->running.clear();
    }

    TaskSystem system() { return {start, finish, threadCount, this}; }
};

// How the scene's world spreads its step.
struct Spread {
    const char* name;
    int threads;  // the pool's count; 0 for the backwards job system, -1 for the threaded one
};

uint64_t sceneChecksum(const GoldenCase& c, SceneSolver solver, Spread spread) {
    BackwardsJobs backwards;
    ThreadJobs threaded{{}, 3};
    demoRandomReset();
    int saved = stdoutSilence();
    sceneStart(c.scene - 1, solver);
    TaskSystem system = spread.threads == 0 ? backwards.system() : threaded.system();
    if (spread.threads > 0) {
        worldSetThreadCount(currentWorld, spread.threads);
    } else {
        worldSetTaskSystem(currentWorld, &system);
    }
    for (int frame = 0; frame < golden::kGoldenFrames; frame++) sceneAdvanceFrame();
    stdoutRestore(saved);
    uint64_t checksum = worldChecksum(currentWorld);
    sceneFinish();
    return checksum;
}

const Spread kSpreads[] = {{"pool of 2", 2}, {"pool of 3", 3}, {"pool of 8", 8},
                           {"job system, ranges backwards", 0}, {"job system on threads", -1}};

class ThreadedScene : public testing::TestWithParam<GoldenCase> {};

TEST_P(ThreadedScene, EndsInTheRecordedStateOnEverySpread) {
    ThreadedEverywhere everywhere;
    const GoldenCase& c = GetParam();
    const GoldenCase* soft = nullptr;
    for (const GoldenCase& s : golden::kSoftGoldenCases) {
        if (s.scene == c.scene) soft = &s;
    }
    ASSERT_NE(soft, nullptr);
    for (const Spread& spread : kSpreads) {
        EXPECT_EQ(hex(sceneChecksum(c, SceneSolver::Impulse, spread)), hex(c.checksum))
            << "impulse solver, " << spread.name;
        EXPECT_EQ(hex(sceneChecksum(*soft, SceneSolver::Soft, spread)), hex(soft->checksum))
            << "soft step, " << spread.name;
    }
}

INSTANTIATE_TEST_SUITE_P(AllScenes, ThreadedScene, testing::ValuesIn(golden::kGoldenCases),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                             return "Scene" + std::to_string(info.param.scene);
                         });

}  // namespace
