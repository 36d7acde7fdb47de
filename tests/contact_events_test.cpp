// Contact events and sensors: begins and ends that pair up, hits above the
// threshold, sensor overlaps on the frames the motion gives, the same
// streams at every thread count and after a rollback, and no change to any
// result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "demo/demo.h"
#include "demo/random.h"
#include "rigid2d/engine.h"
#include "tools/scene_runner.h"
#include "world_fixture.h"

using namespace rigid2d;

namespace {

constexpr float kStep = 1.0f / 60.0f;

// One frame's events as text, in the arrays' order.
std::string eventsText(const World* world) {
    const ContactEvents* e = worldContactEvents(world);
    std::string text;
    char line[128];
    for (int i = 0; i < e->beginCount; i++) {
        std::snprintf(line, sizeof line, "begin %u %u;", e->begins[i].shapeA->id, e->begins[i].shapeB->id);
        text += line;
    }
    for (int i = 0; i < e->endCount; i++) {
        std::snprintf(line, sizeof line, "end %u %u;", e->ends[i].shapeA->id, e->ends[i].shapeB->id);
        text += line;
    }
    for (int i = 0; i < e->hitCount; i++) {
        std::snprintf(line, sizeof line, "hit %u %u %a;", e->hits[i].shapeA->id, e->hits[i].shapeB->id,
                      double(e->hits[i].approachSpeed));
        text += line;
    }
    for (int i = 0; i < e->sensorBeginCount; i++) {
        std::snprintf(line, sizeof line, "in %u %u;", e->sensorBegins[i].sensor->id, e->sensorBegins[i].visitor->id);
        text += line;
    }
    for (int i = 0; i < e->sensorEndCount; i++) {
        std::snprintf(line, sizeof line, "out %u %u;", e->sensorEnds[i].sensor->id, e->sensorEnds[i].visitor->id);
        text += line;
    }
    return text;
}

// Follows a stream of touch events: every begin opens a pair that was not
// open, every end closes one that was; at the end, the open pairs are those
// touching in the last step.
struct TouchLedger {
    std::set<std::pair<uint32_t, uint32_t>> open;
    int begins = 0;
    std::string fault;

    void follow(const World* world, int step) {
        int frame = step;
        const ContactEvents* e = worldContactEvents(world);
        for (int i = 0; i < e->endCount; i++) {
            if (open.erase({e->ends[i].shapeA->id, e->ends[i].shapeB->id}) == 0 && fault.empty()) {
                fault = "step " + std::to_string(frame) + ": an end without its begin";
            }
        }
        for (int i = 0; i < e->beginCount; i++) {
            begins += 1;
            if (!open.insert({e->begins[i].shapeA->id, e->begins[i].shapeB->id}).second && fault.empty()) {
                fault = "step " + std::to_string(frame) + ": a begin of a pair already touching";
            }
        }
    }

    // The asking pairs of the last step's list, by id.
    static std::set<std::pair<uint32_t, uint32_t>> touching(const World* world) {
        std::set<std::pair<uint32_t, uint32_t>> pairs;
        const PtrArray* list = world->contactPairList;
        for (int i = 0; i < list->count; i++) {
            const auto* pair = static_cast<const ContactPair*>(list->items[i]);
            uint32_t a = pair->shapeA->id, b = pair->shapeB->id;
            if (pair->shapeA->contactEvents || pair->shapeB->contactEvents) pairs.insert({std::min(a, b), std::max(a, b)});
        }
        return pairs;
    }
};

void askEverywhere(World* world) {
    auto ask = [](void* shape, void*) { shapeSetContactEvents(static_cast<Shape*>(shape), true); };
    spatialHashEach(world->activeShapes, ask, nullptr);
    spatialHashEach(world->staticShapes, ask, nullptr);
}

// ---- The seven scenes ----------------------------------------------------------------

constexpr int kSceneFrames = 600;

struct SceneRun {
    std::vector<std::string> frames;
    TouchLedger ledger;
    uint64_t checksum = 0;
};

// Every step's events, read by the post-step callback (a scene's frame may
// step more than once).
void followStep(World* world, void* data) {
    auto* run = static_cast<SceneRun*>(data);
    run->frames.push_back(eventsText(world));
    run->ledger.follow(world, int(run->frames.size()));
}

SceneRun runScene(int scene, SceneSolver solver, int threads, bool events) {
    demoRandomReset();
    int saved = stdoutSilence();
    sceneStart(scene - 1, solver, threads);
    if (events) askEverywhere(currentWorld);
    SceneRun run;
    worldSetPostStepCallback(currentWorld, followStep, &run);
    for (int frame = 1; frame <= kSceneFrames; frame++) sceneAdvanceFrame();
    stdoutRestore(saved);
    EXPECT_EQ(run.ledger.open, TouchLedger::touching(currentWorld)) << "scene " << scene;
    run.checksum = worldChecksum(currentWorld);
    sceneFinish();
    return run;
}

struct SceneEvents : ::testing::TestWithParam<std::tuple<int, SceneSolver>> {};

TEST_P(SceneEvents, PairUpAreTheSameOnFourThreadsAndChangeNoResult) {
    auto [scene, solver] = GetParam();
    SceneRun one = runScene(scene, solver, 1, true);
    EXPECT_EQ(one.ledger.fault, "");
    EXPECT_GT(one.ledger.begins, 0);
    SceneRun four = runScene(scene, solver, 4, true);
    EXPECT_EQ(one.frames, four.frames);
    EXPECT_EQ(one.checksum, runScene(scene, solver, 1, false).checksum);
}

INSTANTIATE_TEST_SUITE_P(AllScenes, SceneEvents,
                         ::testing::Combine(::testing::Range(1, 8),
                                            ::testing::Values(SceneSolver::Impulse, SceneSolver::Soft)),
                         [](const auto& info) {
                             return "Scene" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == SceneSolver::Soft ? "Soft" : "Impulse");
                         });

// ---- Touches and hits ---------------------------------------------------------------

struct Touches : WorldFixture {
    Body* box = nullptr;
    Shape* boxShape = nullptr;
    Shape* floor = nullptr;

    Touches() {
        world->gravity = {0.0f, -100.0f};
        floor = addStaticSegment({-300.0f, 0.0f}, {300.0f, 0.0f});
        box = addBoxBody({0.0f, 100.0f}, 30.0f, 30.0f);
        boxShape = static_cast<Shape*>(bodyLinkedShapeFirst(box));
        shapeSetContactEvents(boxShape, true);
    }
    static Shape* bodyLinkedShapeFirst(Body* body) {
        Shape* found = nullptr;
        bodyEachShape(body, [](Shape* shape, void* out) { *static_cast<Shape**>(out) = shape; }, &found);
        return found;
    }
};

TEST_F(Touches, ALandingBeginsWithAHitAndALiftEndsIt) {
    int begins = 0, ends = 0, hits = 0;
    float hitSpeed = 0.0f;
    int landed = -1;
    for (int i = 0; i < 120; i++) {
        worldStep(world, kStep);
        const ContactEvents* e = worldContactEvents(world);
        if (e->beginCount > 0 && landed < 0) landed = i;
        begins += e->beginCount;
        ends += e->endCount;
        hits += e->hitCount;
        if (e->hitCount > 0) hitSpeed = e->hits[0].approachSpeed;
    }
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 0);
    ASSERT_EQ(hits, 1) << "the landing, and no hit while it rests";
    // Dropped 85 units under 100 units/s²: it lands at about sqrt(2 g h).
    EXPECT_NEAR(hitSpeed, std::sqrt(2.0f * 100.0f * 85.0f), 10.0f);
    EXPECT_GT(landed, 0);

    box->velocity = {0.0f, 200.0f};
    int endedAt = -1;
    for (int i = 0; i < 10 && endedAt < 0; i++) {
        worldStep(world, kStep);
        const ContactEvents* e = worldContactEvents(world);
        if (e->endCount == 1 && e->ends[0].shapeB == boxShape) endedAt = i;
    }
    // A step collides where the last one left the bodies: the box touches at
    // the start of its first step up, and no longer at the start of the next.
    EXPECT_EQ(endedAt, 1);
}

TEST_F(Touches, AHighThresholdMakesNoHitAndShapesThatDoNotAskMakeNoEvents) {
    worldSetHitEventThreshold(world, 1000.0f);
    int hits = 0, begins = 0;
    for (int i = 0; i < 120; i++) {
        worldStep(world, kStep);
        hits += worldContactEvents(world)->hitCount;
        begins += worldContactEvents(world)->beginCount;
    }
    EXPECT_EQ(hits, 0);
    EXPECT_EQ(begins, 1);
    shapeSetContactEvents(boxShape, false);
    box->velocity = {0.0f, 200.0f};
    for (int i = 0; i < 60; i++) {
        worldStep(world, kStep);
        const ContactEvents* e = worldContactEvents(world);
        EXPECT_EQ(e->beginCount + e->endCount + e->hitCount, 0);
    }
}

// Falling asleep ends no touch and waking begins none: a stack that sleeps
// and is woken reports only the touches that truly begin or end.
TEST_F(WorldFixture, SleepingAndWakingEndAndBeginNothing) {
    world->gravity = {0.0f, -100.0f};
    worldSetSleeping(world, true);
    addStaticSegment({-300.0f, 0.0f}, {300.0f, 0.0f});
    std::vector<Body*> stack;
    for (int k = 0; k < 3; k++) stack.push_back(addBoxBody({0.0f, 15.0f + 30.0f * float(k)}, 30.0f, 30.0f));
    askEverywhere(world);
    TouchLedger ledger;
    int step = 0;
    auto run = [&](int steps) {
        for (int i = 0; i < steps; i++) {
            worldStep(world, kStep);
            ledger.follow(world, ++step);
        }
    };
    run(180);
    ASSERT_TRUE(bodyIsSleeping(stack[2]));
    EXPECT_EQ(ledger.begins, 3);
    EXPECT_EQ(ledger.open.size(), 3u) << "asleep, the three touches go on";
    bodyWake(stack[0]);  // between steps: its pairs touched in the last step
    run(1);
    EXPECT_EQ(ledger.begins, 3);
    Body* ball = addBody({0.0f, 200.0f}, 1.0f, circleMoment(1.0f, 0.0f, 5.0f, {0.0f, 0.0f}));
    shapeSetContactEvents(addCircle(ball, 5.0f), true);
    run(180);
    EXPECT_EQ(ledger.fault, "");
    EXPECT_EQ(ledger.begins, 4) << "the ball's landing only";
    EXPECT_EQ(ledger.open.size(), 4u);
}

// ---- Sensors --------------------------------------------------------------------------

// A ball falls through a sensor box on the static body: one begin and one
// end, on the steps whose starting pose (the last step's end) first and last
// overlaps the box, as the integration of its fall gives them.
TEST_F(WorldFixture, ABallFallingThroughASensorEntersAndLeavesOnTheFramesOfItsMotion) {
    world->gravity = {0.0f, -100.0f};
    const Vec2 box[] = {{-20.0f, 100.0f}, {-20.0f, 140.0f}, {20.0f, 140.0f}, {20.0f, 100.0f}};
    PolyShape* sensor = polyShapeCreate(ground, 4, box, {0.0f, 0.0f});
    sensor->sensor = 1;
    worldAddStaticShape(world, sensor);
    constexpr float kRadius = 5.0f;
    Body* ball = addBody({0.0f, 300.0f}, 1.0f, circleMoment(1.0f, 0.0f, kRadius, {0.0f, 0.0f}));
    CircleShape* circle = addCircle(ball, kRadius);

    // The fall as the integration computes it, in the same floats.
    float y = 300.0f, v = 0.0f;
    int expectIn = -1, expectOut = -1;
    std::vector<int> in, out;
    for (int step = 0; step < 200; step++) {
        bool overlapping = y - kRadius < 140.0f && y + kRadius > 100.0f;
        if (overlapping && expectIn < 0) expectIn = step;
        if (!overlapping && expectIn >= 0 && expectOut < 0) expectOut = step;
        v = v * 1.0f + -100.0f * kStep;
        y = y + (v + 0.0f) * kStep;

        worldStep(world, kStep);
        const ContactEvents* e = worldContactEvents(world);
        for (int i = 0; i < e->sensorBeginCount; i++) {
            EXPECT_EQ(e->sensorBegins[i].sensor, sensor);
            EXPECT_EQ(e->sensorBegins[i].visitor, circle);
            in.push_back(step);
        }
        for (int i = 0; i < e->sensorEndCount; i++) out.push_back(step);
    }
    ASSERT_GT(expectOut, expectIn);
    EXPECT_EQ(in, std::vector<int>{expectIn});
    EXPECT_EQ(out, std::vector<int>{expectOut});
    EXPECT_LT(ball->position.y, 0.0f) << "the sensor never stopped it";
}

// A sensor never changes a result: the same world with one, added last,
// steps to the same checksum; nor does asking for events.
TEST(Sensors, ChangeNoResultOfTheWorldTheyWatch) {
    uint64_t checksums[3];
    for (int variant = 0; variant < 3; variant++) {
        demoRandomReset();
        int saved = stdoutSilence();
        sceneStart(1);  // scene 2: the pyramid and its ball
        if (variant >= 1) {
            const Vec2 box[] = {{-100.0f, -200.0f}, {-100.0f, 0.0f}, {100.0f, 0.0f}, {100.0f, -200.0f}};
            PolyShape* sensor = polyShapeCreate(staticBody, 4, box, {0.0f, 0.0f});
            sensor->sensor = 1;
            worldAddStaticShape(currentWorld, sensor);
        }
        if (variant == 2) askEverywhere(currentWorld);
        int entered = 0;
        for (int frame = 0; frame < 300; frame++) {
            sceneAdvanceFrame();
            entered += worldContactEvents(currentWorld)->sensorBeginCount;
        }
        stdoutRestore(saved);
        if (variant >= 1) {
            EXPECT_GT(entered, 0) << "the sensor should see the boxes";
        }
        checksums[variant] = worldChecksum(currentWorld);
        sceneFinish();
    }
    EXPECT_EQ(checksums[1], checksums[0]);
    EXPECT_EQ(checksums[2], checksums[0]);
}

// ---- Rollback -------------------------------------------------------------------------

TEST(Events, ARollbackReplaysTheSameEvents) {
    demoRandomReset();
    int saved = stdoutSilence();
    sceneStart(1, SceneSolver::Soft);
    askEverywhere(currentWorld);
    const Vec2 box[] = {{-200.0f, -240.0f}, {-200.0f, -100.0f}, {200.0f, -100.0f}, {200.0f, -240.0f}};
    PolyShape* sensor = polyShapeCreate(staticBody, 4, box, {0.0f, 0.0f});
    sensor->sensor = 1;
    worldAddStaticShape(currentWorld, sensor);
    for (int frame = 0; frame < 60; frame++) sceneAdvanceFrame();
    std::vector<unsigned char> state(worldStateSize(currentWorld));
    ASSERT_EQ(worldSaveState(currentWorld, state.data(), state.size()), state.size());
    std::vector<std::string> first;
    for (int frame = 0; frame < 200; frame++) {
        worldStep(currentWorld, kStep);
        first.push_back(eventsText(currentWorld));
    }
    ASSERT_EQ(worldRestoreState(currentWorld, state.data(), state.size()), kStateOk);
    std::vector<std::string> again;
    for (int frame = 0; frame < 200; frame++) {
        worldStep(currentWorld, kStep);
        again.push_back(eventsText(currentWorld));
    }
    stdoutRestore(saved);
    EXPECT_EQ(first, again);
    size_t nonEmpty = 0;
    for (const std::string& f : first) nonEmpty += !f.empty();
    EXPECT_GT(nonEmpty, 5u);
    sceneFinish();
}

}  // namespace
