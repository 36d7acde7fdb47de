// The step spread over several threads gives the one-thread step's bits: the
// seven scenes on both solvers at several thread counts, through the world's
// own pool and through an application's task system, the joints' showcase
// worlds, and the benchmarks' worlds, big enough to take the threaded paths
// at their real thresholds.
// No thread starts unless the application asks for more than one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/scaled_world.h"
#include "demo/random.h"
#include "engine/solver/soft_hinges.h"
#include "engine/solver/soft_lanes.h"
#include "engine/step/task_system.h"
#include "tests/golden_cases.h"
#include "tools/scene_runner.h"

using namespace rigid2d;
using golden::GoldenCase;
using golden::hex;

namespace {

// Makes every phase take its threaded path however small the world, for the
// life of the object.
struct ThreadedEverywhere {
    ThreadedMinimums saved = threadedMinimums;
    ThreadedEverywhere() {
        threadedMinimums = {
            .bodiesPerRange = 1,
            .collisionBlocksPerRange = 1,
            .pruneBucketsPerPart = 1,
            .prunePairsPerRange = 1,
            .solverPairs = 1,
            .waveSolvesPerTime = 0,
            .softGroupsPerRange = 1,
            .softJointsPerRange = 1,
            .softBodiesPerRange = 1,
            .softPairsPerRange = 1,
        };
    }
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
const Spread kSoftSpreads[] = {{"pool of 3", 3}, {"job system, ranges backwards", 0}};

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
    }
    // The soft step's passes meet every spread in the showcase worlds and
    // the benchmark worlds below: two spreads suffice here.
    for (const Spread& spread : kSoftSpreads) {
        EXPECT_EQ(hex(sceneChecksum(*soft, SceneSolver::Soft, spread)), hex(soft->checksum))
            << "soft step, " << spread.name;
    }
}

INSTANTIATE_TEST_SUITE_P(AllScenes, ThreadedScene, testing::ValuesIn(golden::kGoldenCases),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                             return "Scene" + std::to_string(info.param.scene);
                         });

// ---- The joints' showcase worlds ------------------------------------------

// A showcase world's checksum after its frames on one solver: on the calling
// thread alone (spread null) or spread as given.
uint64_t showcaseChecksum(int world, SceneSolver solver, const Spread* spread, int frames) {
    BackwardsJobs backwards;
    ThreadJobs threaded{{}, 3};
    sceneStart(kDemoCount + world, solver);
    TaskSystem system = spread != nullptr && spread->threads == 0 ? backwards.system() : threaded.system();
    if (spread != nullptr && spread->threads > 0) {
        worldSetThreadCount(currentWorld, spread->threads);
    } else if (spread != nullptr) {
        worldSetTaskSystem(currentWorld, &system);
    }
    for (int frame = 0; frame < frames; frame++) sceneAdvanceFrame();
    uint64_t checksum = worldChecksum(currentWorld);
    sceneFinish();
    return checksum;
}

class ThreadedShowcase : public testing::TestWithParam<int> {};

// Every joint kind, with motors, limits, springs, a moving target and joints
// broken between steps, on both solvers: the soft step solves the joints by
// colour on the world's threads.
TEST_P(ThreadedShowcase, EndsAsOnOneThreadOnEverySpread) {
    ThreadedEverywhere everywhere;
    const int frames = 300;
    for (SceneSolver solver : {SceneSolver::Impulse, SceneSolver::Soft}) {
        std::string one = hex(showcaseChecksum(GetParam(), solver, nullptr, frames));
        // The impulse solver runs its joints on the calling thread: two
        // spreads cover its contacts.
        const Spread* spreads = solver == SceneSolver::Soft ? kSpreads : kSoftSpreads;
        size_t count = solver == SceneSolver::Soft ? std::size(kSpreads) : std::size(kSoftSpreads);
        for (size_t k = 0; k < count; k++) {
            EXPECT_EQ(hex(showcaseChecksum(GetParam(), solver, &spreads[k], frames)), one)
                << sceneSolverName(solver) << ", " << spreads[k].name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Worlds, ThreadedShowcase, testing::Range(0, kShowcaseCount),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(showcaseWorlds[info.param].name);
                         });

// ---- The benchmarks' worlds, at the real thresholds -------------------------

struct BigWorld {
    const char* name;
    ScaledWorld (*build)();
    int steps;  // from the start: the pile's boxes meet after a few steps
};

const BigWorld kBigWorlds[] = {
    {"pyramid-5050", [] { return buildBoxPyramid(100, 20, 0, 1); }, 40},
    {"pile-16000", [] { return buildWidePile(16000, 10); }, 40},
    {"soft large pyramid", [] { return buildLargePyramid(100, 1, 1, 4); }, 40},
    {"soft joint grid", [] { return buildJointGrid(100, 1, 1, 4); }, 30},
};

// The world's checksum after its steps, on the calling thread alone, on a
// pool of `threads`, or (threads 0 or -1) on an application's task system.
uint64_t bigWorldChecksum(const BigWorld& recipe, int threads, int* tasksStarted = nullptr) {
    BackwardsJobs backwards;
    ThreadJobs threaded{{}, 4};
    ScaledWorld w = recipe.build();
    TaskSystem system = threads == 0 ? backwards.system() : threaded.system();
    if (threads > 0) {
        worldSetThreadCount(w.world, threads);
    } else {
        worldSetTaskSystem(w.world, &system);
    }
    for (int i = 0; i < recipe.steps; i++) worldStep(w.world, 1.0f / 60.0f);
    uint64_t checksum = worldChecksum(w.world);
    scaledWorldFree(w);
    if (tasksStarted != nullptr) *tasksStarted = backwards.tasks;
    return checksum;
}

TEST(ThreadedBenchmarkWorld, EveryThreadCountGivesTheOneThreadBits) {
    int cores = std::max(2, std::min(16, usableCores()));
    for (const BigWorld& recipe : kBigWorlds) {
        std::string one = hex(bigWorldChecksum(recipe, 1));
        for (int threads : {2, 3, 4, cores}) {
            EXPECT_EQ(hex(bigWorldChecksum(recipe, threads)), one) << recipe.name << ", pool of " << threads;
        }
        int tasks = 0;
        EXPECT_EQ(hex(bigWorldChecksum(recipe, 0, &tasks)), one) << recipe.name << ", job system, ranges backwards";
        EXPECT_GT(tasks, 0) << recipe.name << ": the job system was never handed a task";
        EXPECT_EQ(hex(bigWorldChecksum(recipe, -1)), one) << recipe.name << ", job system on threads";
    }
}

// A soft world with every kind of joint pass at once: two hanging bridges of
// planks held by hinges, plain but for every fifth (a motor), every seventh
// (limits) and a weld every eleventh, distance joints between the bridges,
// and boxes dropped on them, so that the colours' plain hinges fill groups
// and leave some over, and contacts and other joints share their bodies.
ScaledWorld buildMixedJoints() {
    ScaledWorld w = scaledWorldCreate(1, {0.0f, -100.0f});
    w.world->solver = 1;
    w.world->substeps = 4;
    addStaticSegment(w, {-1000.0f, -400.0f}, {1000.0f, -400.0f});
    Box plank = boxOf(28.0f, 8.0f);
    Box box = boxOf(20.0f, 20.0f);
    std::vector<Body*> planks[2];
    for (int bridge = 0; bridge < 2; bridge++) {
        float y = -60.0f * float(bridge);
        Body* previous = w.staticBody;
        for (int i = 0; i < 30; i++) {
            Vec2 at = {-435.0f + 30.0f * float(i), y};
            Body* body = addPolyBody(w, 4, plank.vertices, 1.0f, at, 0.6f);
            Vec2 pivot = {at.x - 15.0f, y};
            if (i % 11 == 10) {
                worldAddJoint(w.world, weldJointCreate(previous, body, pivot));
            } else {
                HingeJoint* hinge = hingeJointCreate(previous, body, pivot);
                worldAddJoint(w.world, hinge);
                if (i % 5 == 4) hingeJointSetMotor(hinge, 0.5f, 2000.0f);
                if (i % 7 == 6) hingeJointSetLimits(hinge, -0.2f, 0.2f);
            }
            planks[bridge].push_back(body);
            previous = body;
        }
        worldAddJoint(w.world, hingeJointCreate(previous, w.staticBody, {465.0f, y}));
    }
    for (int i = 3; i < 30; i += 6) {
        worldAddJoint(w.world, distanceJointCreate(planks[0][size_t(i)], planks[1][size_t(i)], {0.0f, 0.0f}, {0.0f, 0.0f}));
    }
    for (int i = 0; i < 16; i++) addPolyBody(w, 4, box.vertices, 2.0f, {-400.0f + 50.0f * float(i), 40.0f}, 0.6f);
    return w;
}

// The soft worlds with joints whose plain hinges go into lanes.
const BigWorld kHingeWorlds[] = {
    {"soft joint grid 16", [] { return buildJointGrid(16, 1, 1, 4); }, 60},
    {"soft mixed joints", buildMixedJoints, 120},
};

// The soft step's worlds at both lane widths, on one thread and on four: the
// colours' groups of eight pairs (or hinges) and of four give the same bits.
TEST(ThreadedBenchmarkWorld, EveryLaneWidthGivesTheSameBits) {
    std::vector<BigWorld> soft = {
        kBigWorlds[2],
        {"soft many pyramids 4 x 4", [] { return buildManyPyramids(4, 10, 1, 1, 4); }, 60},
        {"soft pyramid row", [] { return buildPyramidRow(8, 12, 1, 1, 4); }, 60},
    };
    soft.insert(soft.end(), std::begin(kHingeWorlds), std::end(kHingeWorlds));
    if (softLaneKernels8() == nullptr) GTEST_SKIP() << "no eight-lane kernels on this processor or build";
    for (const BigWorld& recipe : soft) {
        softUseLaneWidth(4);
        std::string four = hex(bigWorldChecksum(recipe, 1));
        softUseLaneWidth(8);
        EXPECT_EQ(hex(bigWorldChecksum(recipe, 1)), four) << recipe.name << ", eight lanes";
        EXPECT_EQ(hex(bigWorldChecksum(recipe, 4)), four) << recipe.name << ", eight lanes on four threads";
    }
}

// The plain hinges solved in lanes end in the bits of the same hinges solved
// through their slots, at every lane width this build has.
TEST(ThreadedBenchmarkWorld, HingeLanesGiveTheSlotsBits) {
    std::vector<int> widths = {4};
    if (softLaneKernels8() != nullptr) widths.push_back(8);
    for (const BigWorld& recipe : kHingeWorlds) {
        softUseHingeLanes(false);
        std::string slots = hex(bigWorldChecksum(recipe, 1));
        softUseHingeLanes(true);
        for (int width : widths) {
            softUseLaneWidth(width);
            EXPECT_EQ(hex(bigWorldChecksum(recipe, 1)), slots) << recipe.name << ", " << width << " lanes";
            EXPECT_EQ(hex(bigWorldChecksum(recipe, 3)), slots) << recipe.name << ", " << width << " lanes on three threads";
        }
    }
    softUseLaneWidth(widths.back());
}

TEST(ThreadedBenchmarkWorld, EveryThreadCountUpToTheCoresGivesTheOneThreadBits) {
    // Smaller worlds past the thresholds, on every count from 2 to the cores.
    const BigWorld smaller[] = {
        {"pyramid-1275", [] { return buildBoxPyramid(50, 20, 0, 1); }, 30},
        {"pile-4000", [] { return buildWidePile(4000, 10); }, 30},
    };
    int cores = std::max(2, std::min(32, usableCores()));
    for (const BigWorld& recipe : smaller) {
        std::string one = hex(bigWorldChecksum(recipe, 1));
        for (int threads = 2; threads <= cores; threads++) {
            EXPECT_EQ(hex(bigWorldChecksum(recipe, threads)), one) << recipe.name << ", pool of " << threads;
        }
    }
}

// ---- Threads started --------------------------------------------------------

// The process's threads, from /proc (Linux); -1 where it cannot be read.
int processThreads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

// The process's threads once they reach `expected`, or after a second. A
// joined thread can still be counted for a moment: the kernel lets the
// joiner go before it takes the thread off the process.
int threadsSettlingAt(int expected) {
    int now = processThreads();
    for (int tries = 0; now != expected && tries < 200; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = processThreads();
    }
    return now;
}

// The process's threads once a pool has come and gone (so that helper threads
// a sanitizer starts with the first thread are counted in) and the count has
// stopped changing.
int settledThreads() {
    World* world = worldCreate();
    worldSetThreadCount(world, 2);
    worldFree(world);
    int now = processThreads();
    for (int tries = 0; tries < 100; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int next = processThreads();
        if (next == now) break;
        now = next;
    }
    return now;
}

TEST(ThreadCount, NoThreadStartsUnlessAskedAndThePoolGoesWithTheWorld) {
    int before = settledThreads();
    if (before < 0) GTEST_SKIP() << "no /proc/self/status here";
    ScaledWorld w = buildWidePile(2000, 10);
    EXPECT_EQ(worldThreadCount(w.world), 1);
    for (int i = 0; i < 20; i++) worldStep(w.world, 1.0f / 60.0f);
    worldSetThreadCount(w.world, 1);
    worldStep(w.world, 1.0f / 60.0f);
    EXPECT_EQ(processThreads(), before) << "one thread asked for, yet threads started";

    worldSetThreadCount(w.world, 4);
    EXPECT_EQ(worldThreadCount(w.world), 4);
    EXPECT_EQ(processThreads(), before + 3) << "a pool of 4 is the calling thread and 3 more";
    worldStep(w.world, 1.0f / 60.0f);

    worldSetThreadCount(w.world, 1);
    EXPECT_EQ(threadsSettlingAt(before), before) << "going back to one thread stops the pool";
    worldSetThreadCount(w.world, 3);
    EXPECT_EQ(processThreads(), before + 2);
    scaledWorldFree(w);
    EXPECT_EQ(threadsSettlingAt(before), before) << "freeing the world stops its pool";
}

TEST(ThreadCount, ATaskSystemReplacesThePoolAndNullGoesBackToOneThread) {
    int before = settledThreads();
    ScaledWorld w = buildWidePile(2000, 10);
    BackwardsJobs jobs;
    TaskSystem system = jobs.system();
    worldSetThreadCount(w.world, 4);
    worldSetTaskSystem(w.world, &system);
    if (before >= 0) {
        EXPECT_EQ(threadsSettlingAt(before), before) << "the pool outlived the task system that replaced it";
    }
    EXPECT_EQ(worldThreadCount(w.world), system.threadCount);
    worldSetTaskSystem(w.world, nullptr);
    EXPECT_EQ(worldThreadCount(w.world), 1);
    for (int i = 0; i < 20; i++) worldStep(w.world, 1.0f / 60.0f);
    EXPECT_EQ(jobs.tasks, 0) << "the world used a task system it was told to drop";
    scaledWorldFree(w);
}

// ---- The step's profile ----------------------------------------------------

// The pile's profile after a few steps on the given threads, and its checksum.
struct ProfiledRun {
    StepProfile profile;
    uint64_t checksum;
};

ProfiledRun profiledPile(int threads, bool profiling) {
    ScaledWorld w = buildWidePile(4000, 10);
    worldSetThreadCount(w.world, threads);
    worldSetProfiling(w.world, profiling);
    for (int i = 0; i < 30; i++) worldStep(w.world, 1.0f / 60.0f);
    ProfiledRun run{profiling ? *worldStepProfile(w.world) : StepProfile{}, worldChecksum(w.world)};
    worldSetProfiling(w.world, false);
    EXPECT_EQ(worldStepProfile(w.world), nullptr) << "profiling off leaves no profile";
    scaledWorldFree(w);
    return run;
}

TEST(StepProfile, AddsUpChangesNothingAndIsOffByDefault) {
    ScaledWorld fresh = buildWidePile(1000, 10);
    EXPECT_EQ(worldStepProfile(fresh.world), nullptr);
    scaledWorldFree(fresh);

    uint64_t unprofiled = profiledPile(1, false).checksum;
    for (int threads : {1, 4}) {
        ProfiledRun run = profiledPile(threads, true);
        const StepProfile& p = run.profile;
        EXPECT_EQ(hex(run.checksum), hex(unprofiled)) << threads << " threads: profiling changed the results";
        EXPECT_GT(p.collide, 0.0);
        EXPECT_GT(p.solve, 0.0);
        EXPECT_LE(p.prune + p.velocities + p.collide + p.solve + p.positions, p.step);
        EXPECT_LE(p.collideOnOneThread, p.collide);
        EXPECT_LE(p.solveOnOneThread, p.solve);
        if (threads == 1) {
            EXPECT_EQ(p.collideOnOneThread, 0.0);
            EXPECT_EQ(p.solveOnOneThread, 0.0);
        } else {
            EXPECT_GT(p.collideOnOneThread, 0.0) << "the hand-over runs on the calling thread";
            EXPECT_GT(p.solveOnOneThread, 0.0) << "the pairs' levels are found on the calling thread";
        }
    }
}

}  // namespace
