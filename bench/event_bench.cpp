// Contact events at length, and what they cost.
//
//   event_bench [--frames N] [--threads T]
//   event_bench --cost WORLD [--steps N] [--events]
//
// Without --cost it runs every scene, and a random world of 500 bodies in a box, for N
// frames (10 000) with every shape asking for events, on one thread and on
// T (8), and checks that every begin-touch has exactly one end-touch after
// it or is still touching at the end, that every sensor entry has one exit
// or is still inside, and that the two thread counts give the same event
// streams; it prints a line per world and exits with 1 on a fault.
//
// --cost steps one world (scene1 to scene7, or pyramid: the soft step's large
// pyramid) for N frames, with every shape asking for events or (without
// --events) none: run it under callgrind, counting worldStep's instructions,
// to compare the two.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/scaled_world.h"
#include "demo/demo.h"
#include "demo/random.h"
#include "tools/scene_runner.h"

using namespace rigid2d;

namespace {

constexpr float kStep = 1.0f / 60.0f;

void askEverywhere(World* world) {
    auto ask = [](void* shape, void*) { shapeSetContactEvents(static_cast<Shape*>(shape), true); };
    spatialHashEach(world->activeShapes, ask, nullptr);
    spatialHashEach(world->staticShapes, ask, nullptr);
}

using Key = std::pair<uint32_t, uint32_t>;

// The events of a run, step by step, and their ledger.
struct Stream {
    std::vector<uint32_t> words;  // every event, in order: kind, then ids
    std::set<Key> touching;
    std::set<Key> inside;
    std::string fault;
    long touches = 0;

    void fail(const char* what, int step) {
        if (fault.empty()) fault = std::string(what) + " at step " + std::to_string(step);
    }
};

void followStep(World* world, void* data) {
    auto* s = static_cast<Stream*>(data);
    const ContactEvents* e = worldContactEvents(world);
    int step = world->stepCount;
    for (int i = 0; i < e->endCount; i++) {
        Key k = {e->ends[i].shapeA->id, e->ends[i].shapeB->id};
        if (s->touching.erase(k) == 0) s->fail("an end without a begin", step);
        s->words.insert(s->words.end(), {0u, k.first, k.second});
    }
    for (int i = 0; i < e->beginCount; i++) {
        Key k = {e->begins[i].shapeA->id, e->begins[i].shapeB->id};
        if (!s->touching.insert(k).second) s->fail("a second begin", step);
        s->touches += 1;
        s->words.insert(s->words.end(), {1u, k.first, k.second});
    }
    for (int i = 0; i < e->sensorEndCount; i++) {
        Key k = {e->sensorEnds[i].sensor->id, e->sensorEnds[i].visitor->id};
        if (s->inside.erase(k) == 0) s->fail("a sensor exit without an entry", step);
        s->words.insert(s->words.end(), {2u, k.first, k.second});
    }
    for (int i = 0; i < e->sensorBeginCount; i++) {
        Key k = {e->sensorBegins[i].sensor->id, e->sensorBegins[i].visitor->id};
        if (!s->inside.insert(k).second) s->fail("a second sensor entry", step);
        s->words.insert(s->words.end(), {3u, k.first, k.second});
    }
    for (int i = 0; i < e->hitCount; i++) s->words.insert(s->words.end(), {4u, e->hits[i].shapeA->id, e->hits[i].shapeB->id});
}

// The pairs of the last step's list, by id.
std::set<Key> listed(const World* world) {
    std::set<Key> pairs;
    const PtrArray* list = world->contactPairList;
    for (int i = 0; i < list->count; i++) {
        const auto* pair = static_cast<const ContactPair*>(list->items[i]);
        uint32_t a = pair->shapeA->id, b = pair->shapeB->id;
        pairs.insert({std::min(a, b), std::max(a, b)});
    }
    return pairs;
}

// A random world: 500 boxes and balls of sizes 6 to 30 with random speeds,
// in a box of static walls, with a sensor strip across its middle.
ScaledWorld buildRandomWorld() {
    ScaledWorld w = scaledWorldCreate(10, {0.0f, -100.0f});
    worldResizeActiveHash(w.world, 40.0f, scaledCellCount(500));
    addStaticSegment(w, {-600.0f, 0.0f}, {600.0f, 0.0f});
    addStaticSegment(w, {-600.0f, 0.0f}, {-600.0f, 1200.0f});
    addStaticSegment(w, {600.0f, 0.0f}, {600.0f, 1200.0f});
    std::mt19937 random(2026);
    std::uniform_real_distribution<float> x(-560.0f, 560.0f), y(40.0f, 1100.0f), size(6.0f, 30.0f), speed(-200.0f, 200.0f);
    for (int i = 0; i < 500; i++) {
        Vec2 at = {x(random), y(random)};
        float s = size(random);
        Body* body = nullptr;
        if (i % 2 == 0) {
            Box box = boxOf(s, s);
            body = addPolyBody(w, 4, box.vertices, 1.0f, at, 0.6f);
        } else {
            body = bodyCreate(1.0f, circleMoment(1.0f, 0.0f, 0.5f * s, {0.0f, 0.0f}));
            body->position = at;
            worldAddBody(w.world, body);
            CircleShape* ball = circleShapeCreate(body, 0.5f * s, {0.0f, 0.0f});
            ball->friction = 0.6f;
            worldAddShape(w.world, ball);
        }
        body->velocity = {speed(random), speed(random)};
    }
    const Vec2 strip[] = {{-600.0f, 300.0f}, {-600.0f, 340.0f}, {600.0f, 340.0f}, {600.0f, 300.0f}};
    PolyShape* sensor = polyShapeCreate(w.staticBody, 4, strip, {0.0f, 0.0f});
    sensor->sensor = 1;
    worldAddStaticShape(w.world, sensor);
    return w;
}

struct Run {
    Stream stream;
    std::set<Key> listedAtEnd;
};

Run runScene(int scene, int threads, int frames) {
    Run run;
    demoRandomReset();
    int saved = stdoutSilence();
    sceneStart(scene - 1, SceneSolver::Impulse, threads);
    askEverywhere(currentWorld);
    worldSetPostStepCallback(currentWorld, followStep, &run.stream);
    for (int frame = 0; frame < frames; frame++) sceneAdvanceFrame();
    stdoutRestore(saved);
    run.listedAtEnd = listed(currentWorld);
    sceneFinish();
    return run;
}

Run runRandom(int threads, int frames) {
    Run run;
    ScaledWorld w = buildRandomWorld();
    if (threads != 1) worldSetThreadCount(w.world, threads);
    askEverywhere(w.world);
    worldSetPostStepCallback(w.world, followStep, &run.stream);
    for (int frame = 0; frame < frames; frame++) worldStep(w.world, kStep);
    run.listedAtEnd = listed(w.world);
    scaledWorldFree(w);
    return run;
}

// Checks one world's two runs; prints its line; gives whether it passed.
bool report(const char* name, const Run& one, const Run& many, int threads) {
    std::string fault = one.stream.fault;
    if (fault.empty() && one.stream.touching != one.listedAtEnd) fault = "the open touches are not the touching pairs";
    if (fault.empty() && one.stream.words != many.stream.words) fault = "the streams differ on " + std::to_string(threads) + " threads";
    std::printf("%-8s %9ld begins %7zu open at the end  %s\n", name, one.stream.touches, one.stream.touching.size(),
                fault.empty() ? "ok" : fault.c_str());
    std::fflush(stdout);
    return fault.empty();
}

int check(int frames, int threads) {
    bool ok = true;
    for (int scene = 1; scene <= 7; scene++) {
        std::string name = "scene" + std::to_string(scene);
        ok = report(name.c_str(), runScene(scene, 1, frames), runScene(scene, threads, frames), threads) && ok;
    }
    ok = report("random", runRandom(1, frames), runRandom(threads, frames), threads) && ok;
    return ok ? 0 : 1;
}

int cost(const std::string& world, int steps, bool events) {
    if (world == "pyramid") {
        ScaledWorld w = buildLargePyramid(100, 1, 1, 4);
        if (events) askEverywhere(w.world);
        for (int i = 0; i < steps; i++) worldStep(w.world, kStep);
        std::printf("checksum %016llx\n", static_cast<unsigned long long>(worldChecksum(w.world)));
        scaledWorldFree(w);
        return 0;
    }
    int scene = world.back() - '0';
    demoRandomReset();
    int saved = stdoutSilence();
    sceneStart(scene - 1);
    if (events) askEverywhere(currentWorld);
    for (int i = 0; i < steps; i++) sceneAdvanceFrame();
    stdoutRestore(saved);
    std::printf("checksum %016llx\n", static_cast<unsigned long long>(worldChecksum(currentWorld)));
    sceneFinish();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Contact events at length, and what they cost"};
    int frames = 10000;
    int threads = 8;
    std::string world;
    int steps = 300;
    bool events = false;
    app.add_option("--frames", frames, "frames per world of the check")->check(CLI::PositiveNumber);
    app.add_option("--threads", threads, "the check's other thread count")->check(CLI::Range(2, 256));
    app.add_option("--cost", world, "step this world instead of checking: scene1 to scene7, or pyramid")
        ->check(CLI::IsMember({"scene1", "scene2", "scene3", "scene4", "scene5", "scene6", "scene7", "pyramid"}));
    app.add_option("--steps", steps, "frames (steps of the pyramid) of --cost")->check(CLI::PositiveNumber);
    app.add_flag("--events", events, "with --cost: every shape asks for events");
    CLI11_PARSE(app, argc, argv);
    if (world.empty()) return check(frames, threads);
    return cost(world, steps, events);
}
