// Sleeping: settled islands fall asleep, what is moving never does, and
// islands wake exactly when touched or edited, on both solvers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/scaled_world.h"
#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

constexpr float kStep = 1.0f / 60.0f;

void stepFor(World* world, float seconds) {
    int steps = int(seconds / kStep + 0.5f);
    for (int i = 0; i < steps; i++) worldStep(world, kStep);
}

const char* solverName(const ::testing::TestParamInfo<int>& info) { return info.param == 0 ? "Impulse" : "Soft"; }

void useSolver(World* world, int solver) {
    worldSetSolver(world, solver == 0 ? kSolverImpulse : kSolverSoftStep);
}

Body* addBall(ScaledWorld w, Vec2 position, float radius) {
    Body* body = bodyCreate(1.0f, circleMoment(1.0f, 0.0f, radius, {0.0f, 0.0f}));
    body->position = position;
    worldAddBody(w.world, body);
    CircleShape* circle = circleShapeCreate(body, radius, {0.0f, 0.0f});
    circle->friction = 0.8f;
    worldAddShape(w.world, circle);
    return body;
}

Body* addBox(ScaledWorld w, Vec2 position, float size) {
    Box box = boxOf(size, size);
    return addPolyBody(w, 4, box.vertices, 1.0f, position, 0.8f);
}

std::vector<Body*> bodiesOf(World* world) {
    std::vector<Body*> bodies;
    for (int i = 0; i < world->bodies->count; i++) bodies.push_back(static_cast<Body*>(world->bodies->items[i]));
    return bodies;
}

// ---- A row of pyramids ---------------------------------------------------------

constexpr int kPyramids = 6;
constexpr int kBase = 10;
constexpr float kPitch = 32.0f * kBase + 40.0f;  // as buildPyramidRow lays them out

float pyramidCentre(int k) { return -0.5f * kPitch * kPyramids + kPitch * (float(k) + 0.5f); }

// Which pyramid a body stands in, by its place.
int pyramidOf(const Body* body) { return int(std::floor((body->position.x + 0.5f * kPitch * kPyramids) / kPitch)); }

struct PyramidRow : ::testing::TestWithParam<int> {
    ScaledWorld w = buildPyramidRow(kPyramids, kBase, GetParam(), GetParam() == 0 ? 10 : 1, 4);
    ~PyramidRow() override { scaledWorldFree(w); }
};

TEST_P(PyramidRow, SettlesAsleepAndABallWakesOnlyThePyramidItLandsOn) {
    worldSetSleeping(w.world, true);
    std::vector<Body*> boxes = bodiesOf(w.world);
    stepFor(w.world, 10.0f);
    int asleep = 0;
    for (const Body* box : boxes) asleep += bodyIsSleeping(box);
    EXPECT_GE(asleep, int(0.95 * double(boxes.size())));

    // Every pyramid asleep now, so a wake shows up at once.
    stepFor(w.world, 5.0f);
    ASSERT_EQ(worldAwakeBodyCount(w.world), 0);
    Body* ball = addBall(w, {pyramidCentre(2), 30.0f * kBase + 60.0f}, 8.0f);
    int steps = 0;
    while (worldAwakeBodyCount(w.world) == 1 && steps++ < 120) worldStep(w.world, kStep);
    ASSERT_GT(worldAwakeBodyCount(w.world), 1) << "the ball never touched the pyramid";
    for (const Body* box : boxes) {
        EXPECT_EQ(bodyIsSleeping(box), pyramidOf(box) != 2) << "box at x " << box->position.x;
    }
    stepFor(w.world, 1.0f);
    for (const Body* box : boxes) {
        if (pyramidOf(box) != 2) {
            EXPECT_TRUE(bodyIsSleeping(box));
        }
    }
    EXPECT_FALSE(bodyIsSleeping(ball) && ball->position.y > 30.0f * kBase + 30.0f);
}

TEST_P(PyramidRow, GivesTheSameBitsOnOneThreadAndOnFour) {
    ScaledWorld threaded = buildPyramidRow(kPyramids, kBase, GetParam(), GetParam() == 0 ? 10 : 1, 4);
    worldSetThreadCount(threaded.world, 4);
    for (World* world : {w.world, threaded.world}) {
        worldSetSleeping(world, true);
        stepFor(world, 8.0f);
    }
    for (ScaledWorld copy : {w, threaded}) addBall(copy, {pyramidCentre(1), 30.0f * kBase + 60.0f}, 8.0f);
    for (World* world : {w.world, threaded.world}) stepFor(world, 3.0f);
    EXPECT_EQ(worldChecksum(w.world), worldChecksum(threaded.world));
    EXPECT_EQ(worldAwakeBodyCount(w.world), worldAwakeBodyCount(threaded.world));
    scaledWorldFree(threaded);
}

// States saved while the pyramids settle, sleep and wake, each restored at
// the end of the run (across every sleep and wake since) and replayed.
TEST_P(PyramidRow, RollsBackExactlyAcrossSleepsAndWakes) {
    worldSetSleeping(w.world, true);
    Body* ball = addBall(w, {pyramidCentre(3), 30.0f * kBase + 400.0f}, 8.0f);
    ball->velocity = {0.0f, -100.0f};
    constexpr int kSteps = 300;
    constexpr int kEvery = 50;
    std::vector<uint64_t> checksums;
    std::vector<std::vector<unsigned char>> states;
    std::vector<int> awake;
    for (int i = 0; i < kSteps; i++) {
        if (i % kEvery == 0) {
            states.emplace_back(worldStateSize(w.world));
            ASSERT_EQ(worldSaveState(w.world, states.back().data(), states.back().size()), states.back().size());
        }
        worldStep(w.world, kStep);
        checksums.push_back(worldChecksum(w.world));
        awake.push_back(worldAwakeBodyCount(w.world));
    }
    ASSERT_LT(awake[40], awake[0]) << "the pyramids should be asleep before the ball lands";
    ASSERT_GT(*std::max_element(awake.begin() + 60, awake.end()), 1) << "the ball should have woken its pyramid";
    for (size_t k = states.size(); k-- > 0;) {
        ASSERT_EQ(worldRestoreState(w.world, states[k].data(), states[k].size()), kStateOk);
        for (int i = int(k) * kEvery; i < kSteps; i++) {
            worldStep(w.world, kStep);
            ASSERT_EQ(worldChecksum(w.world), checksums[size_t(i)]) << "state " << k << ", step " << i;
            ASSERT_EQ(worldAwakeBodyCount(w.world), awake[size_t(i)]) << "state " << k << ", step " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothSolvers, PyramidRow, ::testing::Values(0, 1), solverName);

// ---- What moves never sleeps ------------------------------------------------------

struct NeverSleeps : ::testing::TestWithParam<int> {};

TEST_P(NeverSleeps, ABoxThrownStraightUpNorAPendulumAtTheTopOfItsSwing) {
    ScaledWorld w = scaledWorldCreate(10, {0.0f, -100.0f});
    useSolver(w.world, GetParam());
    worldSetSleeping(w.world, true);
    addStaticSegment(w, {-500.0f, 0.0f}, {500.0f, 0.0f});
    Body* thrown = addBox(w, {-200.0f, 15.0f}, 30.0f);
    thrown->velocity = {0.0f, 300.0f};  // three seconds up, three down
    // Released level with its pivot: at rest at the top of every swing.
    Body* bob = addBall(w, {300.0f, 400.0f}, 10.0f);
    HingeJoint* hinge = hingeJointCreate(w.staticBody, bob, {200.0f, 400.0f});
    worldAddJoint(w.world, hinge);
    for (int i = 0; i < 600; i++) {
        worldStep(w.world, kStep);
        if (thrown->position.y > 20.0f) {
            ASSERT_FALSE(bodyIsSleeping(thrown)) << "step " << i;
        }
        ASSERT_FALSE(bodyIsSleeping(bob)) << "step " << i;
    }
    scaledWorldFree(w);
}

INSTANTIATE_TEST_SUITE_P(BothSolvers, NeverSleeps, ::testing::Values(0, 1), solverName);

// ---- A woken stack goes on as an awake one ---------------------------------------

struct WokenStack : ::testing::TestWithParam<int> {};

TEST_P(WokenStack, EndsWithinOneUnitOfTheSameStackKeptAwake) {
    ScaledWorld copies[2];
    std::vector<Body*> boxes[2];
    for (int c = 0; c < 2; c++) {
        copies[c] = scaledWorldCreate(10, {0.0f, -100.0f});
        useSolver(copies[c].world, GetParam());
        worldSetSleeping(copies[c].world, c == 1);
        addStaticSegment(copies[c], {-500.0f, 0.0f}, {500.0f, 0.0f});
        for (int k = 0; k < 5; k++) boxes[c].push_back(addBox(copies[c], {0.0f, 15.0f + 30.0f * float(k)}, 30.0f));
        stepFor(copies[c].world, 4.0f);
    }
    ASSERT_TRUE(bodyIsSleeping(boxes[1][4]));
    for (int c = 0; c < 2; c++) {
        Body* ball = addBall(copies[c], {5.0f, 250.0f}, 6.0f);
        ball->velocity = {0.0f, -50.0f};
        stepFor(copies[c].world, 3.0f);
    }
    for (size_t k = 0; k < boxes[0].size(); k++) {
        EXPECT_LT(vecLength(vecSub(boxes[0][k]->position, boxes[1][k]->position)), 1.0f) << "box " << k;
    }
    for (ScaledWorld& copy : copies) scaledWorldFree(copy);
}

INSTANTIATE_TEST_SUITE_P(BothSolvers, WokenStack, ::testing::Values(0, 1), solverName);

// ---- The wake rules ------------------------------------------------------------------

// Two stacks of three boxes far apart, asleep; `near` is the first stack,
// with a small box on top of it and a hinge holding its bottom box.
struct TwoStacks {
    ScaledWorld w;
    std::vector<Body*> near, far;
    Body* cap;
    Shape* capShape;
    HingeJoint* hinge;

    explicit TwoStacks(int solver) : w(scaledWorldCreate(10, {0.0f, -100.0f})) {
        useSolver(w.world, solver);
        worldSetSleeping(w.world, true);
        addStaticSegment(w, {-800.0f, 0.0f}, {800.0f, 0.0f});
        for (int k = 0; k < 3; k++) {
            near.push_back(addBox(w, {-300.0f, 15.0f + 30.0f * float(k)}, 30.0f));
            far.push_back(addBox(w, {300.0f, 15.0f + 30.0f * float(k)}, 30.0f));
        }
        cap = addBox(w, {-300.0f, 95.0f}, 10.0f);
        near.push_back(cap);
        capShape = bodyLinkedShapeOf(cap);
        hinge = hingeJointCreate(w.staticBody, near[0], {-300.0f, 15.0f});
        worldAddJoint(w.world, hinge);
        stepFor(w.world, 4.0f);
    }
    ~TwoStacks() { scaledWorldFree(w); }

    static Shape* bodyLinkedShapeOf(Body* body) {
        Shape* found = nullptr;
        bodyEachShape(body, [](Shape* shape, void* out) { *static_cast<Shape**>(out) = shape; }, &found);
        return found;
    }
};

struct WakeCase {
    const char* name;
    void (*edit)(TwoStacks& s);
    bool farWakes;          // the edit concerns every island
    bool nearSleepsAgain;   // the first stack may settle again afterwards
};

struct Wakes : ::testing::TestWithParam<std::tuple<WakeCase, int>> {};

TEST_P(Wakes, TheEditedIslandAndNoOther) {
    const WakeCase& c = std::get<0>(GetParam());
    TwoStacks s(std::get<1>(GetParam()));
    for (const Body* body : s.near) ASSERT_TRUE(bodyIsSleeping(body));
    for (const Body* body : s.far) ASSERT_TRUE(bodyIsSleeping(body));
    c.edit(s);
    for (const Body* body : s.near) EXPECT_FALSE(bodyIsSleeping(body));
    for (const Body* body : s.far) EXPECT_EQ(bodyIsSleeping(body), !c.farWakes);
    // The woken world steps on, and settles again.
    stepFor(s.w.world, 4.0f);
    for (const Body* body : s.far) EXPECT_TRUE(bodyIsSleeping(body));
    EXPECT_EQ(bodyIsSleeping(s.near[1]), c.nearSleepsAgain);
}

const WakeCase kWakeCases[] = {
    {"BodyWake", [](TwoStacks& s) { bodyWake(s.near[1]); }, false, true},
    {"Force", [](TwoStacks& s) { bodyApplyForce(s.near[2], {1.0f, 0.0f}, {0.0f, 0.0f}); }, false, true},
    {"SetAngle", [](TwoStacks& s) { bodySetAngle(s.near[1], s.near[1]->angle); }, false, true},
    {"JointAdded",
     [](TwoStacks& s) { worldAddJoint(s.w.world, hingeJointCreate(s.w.staticBody, s.near[2], {-300.0f, 75.0f})); },
     false, true},
    {"JointRemoved", [](TwoStacks& s) { jointFree(worldRemoveJoint(s.w.world, s.hinge)); }, false, true},
    {"JointSetter", [](TwoStacks& s) { hingeJointSetLimits(s.hinge, -0.1f, 0.1f); }, false, true},
    {"TouchingShapeRemoved",
     [](TwoStacks& s) {
         shapeFree(worldRemoveShape(s.w.world, s.capShape));
         s.near.pop_back();
     },
     false, true},
    {"AlwaysAwake", [](TwoStacks& s) { bodySetAlwaysAwake(s.near[0], true); }, false, false},
    {"StaticRehash", [](TwoStacks& s) { worldRehashStatic(s.w.world); }, true, true},
};

std::string wakeName(const ::testing::TestParamInfo<std::tuple<WakeCase, int>>& info) {
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == 0 ? "Impulse" : "Soft");
}

// Queries meet sleeping shapes as any others, and a sleeping body can be
// destroyed: its island wakes, the other stays asleep.
TEST(SleepingBodies, AreFoundByQueriesAndCanBeDestroyed) {
    TwoStacks s(0);
    ASSERT_TRUE(bodyIsSleeping(s.far[1]));
    int found = 0;
    worldPointQuery(s.w.world, s.far[1]->position, ~0u, 0, [](Shape*, void* n) { ++*static_cast<int*>(n); }, &found);
    EXPECT_EQ(found, 1);
    SegmentQueryHit hit;
    ASSERT_NE(worldSegmentQueryFirst(s.w.world, {600.0f, 45.0f}, {0.0f, 45.0f}, ~0u, 0, &hit), 0);
    EXPECT_EQ(hit.shape->body, s.far[1]);
    worldDestroyBody(s.w.world, s.far[2]);
    s.far.pop_back();
    EXPECT_FALSE(bodyIsSleeping(s.far[1]));
    EXPECT_TRUE(bodyIsSleeping(s.near[1]));
    stepFor(s.w.world, 2.0f);
    EXPECT_NEAR(s.far[1]->position.y, 45.0f, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Edits, Wakes, ::testing::Combine(::testing::ValuesIn(kWakeCases), ::testing::Values(0, 1)),
                         wakeName);

}  // namespace
