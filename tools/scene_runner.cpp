/*
 * Runs one physics scene at a time without a viewer, for tools that need to step, save and measure
 * it. A scene index covers the viewer's demos first and the showcase worlds after them, and the
 * lookups by name, label and callback all split it at kDemoCount. sceneStart must come first,
 * since advancing, saving, restoring and finishing work on the globals currentDemo, frameTicks and
 * currentWorld. The remaining functions read figures from a world, mute standard output and count
 * usable cores.
 */
#include "tools/scene_runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif

#if defined(__EMSCRIPTEN__)
#include <emscripten.h>
#endif

#include "demo/random.h"

using namespace rigid2d;

namespace {

const char* const kSceneNames[kDemoCount] = {
    "Staircase with a reporting box",
    "Box pyramid and ball",
    "Pentagon rain on a peg field",
    "Boxes in a spinning frame",
    "Domino pyramid",
    "Staircase with a box-and-wheel body",
    "Joint chains and spring car",
};

void countShape(void*, void* data) { *static_cast<int*>(data) += 1; }

int shapeCount(SpatialHash* hash) {
    int count = 0;
    spatialHashEach(hash, countShape, &count);
    return count;
}

// The viewer's scenes, then the showcase worlds, with the viewer's destroy.
Demo sceneAt(int index) {
    // Showcase indices are shifted down by kDemoCount, so index kDemoCount itself selects
    // showcaseWorlds[0]. The index is not range checked.
    if (index < kDemoCount) return demoAt(index);
    const ShowcaseWorld& world = showcaseWorlds[index - kDemoCount];
    return {world.init, world.update, demoDestroy};
}

}  // namespace

const char* sceneName(int index) {
    return index < kDemoCount ? kSceneNames[index] : showcaseWorlds[index - kDemoCount].title;
}

// Demo labels count from one: index 0 is "1". sceneIndexOf compares against these labels, so the
// text "3" finds index 2.
std::string sceneLabel(int index) {
    return index < kDemoCount ? std::to_string(index + 1) : showcaseWorlds[index - kDemoCount].name;
}

int sceneIndexOf(const std::string& text) {
    for (int i = 0; i < kSceneCount; i++) {
        if (text == sceneLabel(i)) return i;
    }
    return -1;
}

const char* sceneSolverName(SceneSolver solver) { return solver == SceneSolver::Soft ? "soft" : "impulse"; }

// On an unknown name the function returns false and leaves *solver as it was, so a caller's
// default survives.
bool sceneSolverParse(const char* name, SceneSolver* solver) {
    for (SceneSolver s : {SceneSolver::Impulse, SceneSolver::Soft}) {
        if (std::strcmp(name, sceneSolverName(s)) == 0) {
            *solver = s;
            return true;
        }
    }
    return false;
}

void sceneStart(int index, SceneSolver solver, int threadCount, bool sleeping) {
    initCollisionTable();
    currentDemo = index;
    frameTicks = 0;
    sceneAt(index).init();
    // These settings follow init so that they override what the scene chose for currentWorld. An
    // Impulse solver, a thread count of 1 or sleeping false changes nothing here.
    if (solver == SceneSolver::Soft) {
        currentWorld->solver = 1;
        currentWorld->substeps = 4;
        currentWorld->iterations = 1;
    }
    if (threadCount != 1) worldSetThreadCount(currentWorld, threadCount);
    if (sleeping) worldSetSleeping(currentWorld, true);
}

void sceneAdvanceFrame() {
    // The counter goes up before the update, so the first frame after sceneStart sees tick 1.
    frameTicks += 1;
    sceneAt(currentDemo).update(frameTicks);
}

void sceneFinish() { sceneAt(currentDemo).destroy(); }

namespace {

// What a scene keeps beyond its world.
struct SceneFields {
    int32_t demo;
    int32_t frameTicks;
    uint32_t random;
};

}  // namespace

// The buffer holds SceneFields first and the world's own state directly behind it;
// sceneRestoreState relies on that order.
std::vector<unsigned char> sceneSaveState() {
    SceneFields fields = {currentDemo, frameTicks, demoRandomState()};
    std::vector<unsigned char> state(sizeof(fields) + worldStateSize(currentWorld));
    std::memcpy(state.data(), &fields, sizeof(fields));
    size_t written = worldSaveState(currentWorld, state.data() + sizeof(fields), state.size() - sizeof(fields));
    // A world save that wrote nothing yields an empty vector, which sceneRestoreState rejects as
    // kStateTruncated.
    state.resize(written == 0 ? 0 : sizeof(fields) + written);
    return state;
}

StateError sceneRestoreState(const std::vector<unsigned char>& state) {
    SceneFields fields;
    if (state.size() < sizeof(fields)) return kStateTruncated;
    std::memcpy(&fields, state.data(), sizeof(fields));
    // The state fits only the scene it was saved from, so that scene must already be started.
    if (fields.demo != currentDemo) return kStateStructureDiffers;
    StateError error =
        worldRestoreState(currentWorld, state.data() + sizeof(fields), state.size() - sizeof(fields));
    if (error != kStateOk) return error;
    // The tick and random state are set only after the world has accepted its part, so an error
    // return leaves both unchanged.
    frameTicks = fields.frameTicks;
    demoRandomSetState(fields.random);
    return kStateOk;
}

WorldCensus worldCensus(const World* world) {
    WorldCensus census = {};
    census.bodies = world->bodies->count;
    census.movingShapes = shapeCount(world->activeShapes) + shapeCount(world->sleepingShapes);
    census.staticShapes = shapeCount(world->staticShapes);
    census.livePairs = world->contactPairSet->entryCount;
    census.touchingPairs = world->contactPairList->count;
    census.contacts = worldLastStepContacts(world);
    return census;
}

// Sums contacts over the touching pairs: two pairs with 2 and 1 contacts give 3.
int worldLastStepContacts(const World* world) {
    int contacts = 0;
    for (int i = 0; i < world->contactPairList->count; i++) {
        contacts += static_cast<const ContactPair*>(world->contactPairList->items[i])->contactCount;
    }
    return contacts;
}

double worldKineticEnergy(const World* world) {
    double energy = 0.0;
    for (int i = 0; i < world->bodies->count; i++) {
        const Body* body = static_cast<const Body*>(world->bodies->items[i]);
        double vx = body->velocity.x;
        double vy = body->velocity.y;
        double w = body->angularVelocity;
        // Mass and moment are tested separately, so a body with only one of them infinite still
        // adds its other term. An infinite value would turn the sum into infinity, or NaN at zero
        // speed.
        if (std::isfinite(body->mass)) energy += 0.5 * double(body->mass) * (vx * vx + vy * vy);
        if (std::isfinite(body->moment)) energy += 0.5 * double(body->moment) * (w * w);
    }
    return energy;
}

#if defined(__EMSCRIPTEN__)

// Emscripten's dup cannot copy node's standard streams, so descriptor 1 trades
// its stream with the null device's descriptor instead, and back.
EM_JS(void, swapWithStdout, (int fd), {
    var other = FS.streams[fd];
    var out = FS.streams[1];
    FS.streams[1] = other;
    FS.streams[fd] = out;
    other.fd = 1;
    out.fd = fd;
});

int stdoutSilence() {
    std::fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    if (null < 0) return -1;
    swapWithStdout(null);
    return null;  // now holding the real standard output
}

void stdoutRestore(int saved) {
    if (saved < 0) return;
    // Text buffered while silenced must drain into the null device before the swap, or it would
    // appear on the real output.
    std::fflush(stdout);
    swapWithStdout(saved);
    close(saved);
}

#else

int stdoutSilence() {
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    if (saved < 0) return -1;
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        if (null >= 0) close(null);
        close(saved);
        return -1;
    }
    // Descriptor 1 now refers to the null device by itself, so the extra descriptor can go. The
    // caller keeps saved and hands it to stdoutRestore, which closes it.
    close(null);
    return saved;
}

void stdoutRestore(int saved) {
    if (saved < 0) return;
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
}

#endif

int usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the cores this process may run on: pinned to 2 of 8, it gets 2.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return std::max(1, int(std::thread::hardware_concurrency()));
}
