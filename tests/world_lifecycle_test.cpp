// A world's life: the results of a level depend only on what was made for
// it (a world numbers its own shapes, and keeps its own tuning), an emptied
// world is as good as a new one, and a solver is chosen by name with its own
// defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

// Each test builds the same deterministic level, steps it and compares 64-bit checksums, so two
// runs agree only if the worlds end in the same state. A Level owns its world and a ground body
// that is never added to that world; its constructor picks the solver before filling the world,
// and run steps on from wherever the world stands. Tests therefore change iterations, hash size or
// tuning between construction and the first run. Other tests read world fields directly to check
// shape numbering, emptying, release and solver defaults.
constexpr float kDt = 1.0f / 60.0f;
// The corners run clockwise with y up: bottom left, top left, top right, bottom right.
const Vec2 kBox[4] = {{-10, -10}, {-10, 10}, {10, 10}, {10, -10}};

// A small level: a floor, a pyramid of boxes, a ball and a pendulum hinged to
// the static body, built into world with ground as its static body.
void buildLevel(World* world, Body* ground) {
    world->gravity = {0.0f, -100.0f};
    Shape* floor = segmentShapeCreate(ground, {-300.0f, 0.0f}, {300.0f, 0.0f}, 1.0f);
    floor->friction = 0.8f;
    worldAddStaticShape(world, floor);
    // Rows of 4, 3, 2 and 1 make ten boxes. The order of adding is part of the level, since a
    // world numbers its shapes in that order.
    for (int row = 0; row < 4; row++) {
        for (int k = 0; k < 4 - row; k++) {
            Body* box = bodyCreate(1.0f, polygonMoment(1.0f, 4, kBox, {0.0f, 0.0f}));
            // Centres are 20.5 apart for boxes 20 wide, which leaves gaps of 0.5, and each row
            // shifts right by 10 to straddle the one below. Row 1, k 0 gives (-20, 31.5).
            box->position = {-30.0f + 20.5f * float(k) + 10.0f * float(row), 11.0f + 20.5f * float(row)};
            worldAddBody(world, box);
            Shape* shape = polyShapeCreate(box, 4, kBox, {0.0f, 0.0f});
            shape->friction = 0.7f;
            worldAddShape(world, shape);
        }
    }
    Body* ball = bodyCreate(2.0f, circleMoment(2.0f, 0.0f, 8.0f, {0.0f, 0.0f}));
    ball->position = {-120.0f, 60.0f};
    // The ball starts left of the pyramid and flies right towards it, so the level has moving
    // contacts as well as resting ones.
    ball->velocity = {150.0f, 0.0f};
    worldAddBody(world, ball);
    worldAddShape(world, circleShapeCreate(ball, 8.0f, {0.0f, 0.0f}));
    Body* bob = bodyCreate(1.0f, circleMoment(1.0f, 0.0f, 6.0f, {0.0f, 0.0f}));
    bob->position = {140.0f, 120.0f};
    worldAddBody(world, bob);
    worldAddShape(world, circleShapeCreate(bob, 6.0f, {0.0f, 0.0f}));
    // The pivot is 40 left of the bob and 30 above it, an arm of 50 that starts off the vertical
    // and so swings under gravity.
    worldAddJoint(world, hingeJointCreate(ground, bob, {100.0f, 150.0f}));
}

// A level in a world of its own, released with it.
struct Level {
    World* world = worldCreate();
    Body* ground = bodyCreate(INFINITY, INFINITY);
    explicit Level(SolverKind solver = kSolverImpulse) {
        // Choosing a solver overwrites iterations with that solver's default, so a test that wants
        // another count sets it after construction.
        worldSetSolver(world, solver);
        buildLevel(world, ground);
    }
    ~Level() {
        // worldFree alone would leave the bodies, shapes and joints allocated, so they go first.
        // The ground is not in the world's body list and needs its own bodyFree, last, because the
        // floor and the hinge refer to it.
        worldFreeChildren(world);
        worldFree(world);
        bodyFree(ground);
    }
    // A copy would hold the same pointers, and both destructors would free them.
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    uint64_t run(int steps) {
        for (int i = 0; i < steps; i++) worldStep(world, kDt);
        return worldChecksum(world);
    }
};

// Shapes made and dropped by other parts of the program, and a world of
// other shapes that lives on beside the level.
void makeOtherShapes(int count) {
    Body* body = bodyCreate(1.0f, 1.0f);
    // These shapes are never added to a world, so they must not use up a number in any.
    for (int i = 0; i < count; i++) shapeFree(circleShapeCreate(body, 1.0f, {0.0f, 0.0f}));
    bodyFree(body);
}

class SameLevelTwice : public testing::TestWithParam<SolverKind> {};

TEST_P(SameLevelTwice, GivesTheSameBitsWhateverWasMadeBefore) {
    // Kept outside the inner block so that the first world is already freed when the later ones
    // are built.
    uint64_t first;
    {
        Level level(GetParam());
        first = level.run(240);
    }
    makeOtherShapes(37);
    Level neighbour(GetParam());  // another world stepping beside it
    neighbour.run(10);
    makeOtherShapes(5);
    Level again(GetParam());
    EXPECT_EQ(again.run(240), first);
    // The 10 steps taken earlier plus these 230 make 240, the same total as the first level.
    EXPECT_EQ(neighbour.run(230), first);
}

INSTANTIATE_TEST_SUITE_P(Solvers, SameLevelTwice, testing::Values(kSolverImpulse, kSolverSoftStep),
                         [](const testing::TestParamInfo<SolverKind>& info) {
                             return info.param == kSolverImpulse ? "Impulse" : "SoftStep";
                         });

TEST(SameLevel, ASavedStateRestoresIntoACopyBuiltLaterAfterOtherShapes) {
    Level original;
    original.run(60);
    std::vector<unsigned char> state(worldStateSize(original.world));
    ASSERT_EQ(worldSaveState(original.world, state.data(), state.size()), state.size());
    // The original goes on from step 60 to step 180; the copy must reach the same checksum from
    // the saved bytes.
    uint64_t future = original.run(120);

    makeOtherShapes(11);
    // The copy is built the same way but never stepped, so its state at step 60 comes wholly from
    // the restore.
    Level copy;
    ASSERT_EQ(worldRestoreState(copy.world, state.data(), state.size()), kStateOk);
    EXPECT_EQ(copy.run(120), future);
}

TEST(SameLevel, AWorldNumbersItsShapesInTheOrderAdded) {
    makeOtherShapes(3);
    World* world = worldCreate();
    Body* ground = bodyCreate(INFINITY, INFINITY);
    Shape* a = circleShapeCreate(ground, 1.0f, {0.0f, 0.0f});
    Shape* b = circleShapeCreate(ground, 1.0f, {5.0f, 0.0f});
    // Added in the reverse of the order they were created, so ids handed out at creation would
    // fail the checks below.
    worldAddStaticShape(world, b);
    worldAddStaticShape(world, a);
    EXPECT_EQ(b->id, 0u);
    EXPECT_EQ(a->id, 1u);
    worldFreeChildren(world);
    worldFree(world);
    bodyFree(ground);
}

TEST(EmptiedWorld, BuildsTheLevelAgainAsANewWorldWouldWithItsSettingsKept) {
    uint64_t fresh;
    {
        Level level;
        level.world->iterations = 7;
        // Both worlds get the same hash size and iterations, leaving the earlier life of the
        // reused world as the only difference.
        worldResizeActiveHash(level.world, 40.0f, 500);
        fresh = level.run(200);
    }
    Level reused;
    reused.world->iterations = 7;
    worldResizeActiveHash(reused.world, 40.0f, 500);
    reused.run(150);
    // Frees what is in the world but leaves the ground, which was never added, so buildLevel can
    // use it again.
    worldFreeChildren(reused.world);
    EXPECT_EQ(reused.world->bodies->count, 0);
    EXPECT_EQ(reused.world->joints->count, 0);
    EXPECT_EQ(reused.world->contactPairSet->entryCount, 0);
    EXPECT_EQ(reused.world->contactPairList->count, 0);
    EXPECT_EQ(bodyShapeCount(reused.ground), 0);
    EXPECT_EQ(bodyJointCount(reused.ground), 0);
    EXPECT_EQ(reused.world->iterations, 7);
    EXPECT_EQ(reused.world->activeShapes->cellSize, 40.0f);
    // An emptied world must give this fixed checksum, whatever its 150 steps did before.
    EXPECT_EQ(worldChecksum(reused.world), 0xcbf29ce484222325ull);

    buildLevel(reused.world, reused.ground);
    EXPECT_EQ(reused.run(200), fresh);
}

TEST(FreedWorld, LeavesItsChildrenOutOfAnyWorldForTheApplicationToFree) {
    World* world = worldCreate();
    world->gravity = {0.0f, -100.0f};
    Body* ground = bodyCreate(INFINITY, INFINITY);
    Shape* floor = segmentShapeCreate(ground, {-100.0f, 0.0f}, {100.0f, 0.0f}, 0.0f);
    worldAddStaticShape(world, floor);
    Body* box = bodyCreate(1.0f, polygonMoment(1.0f, 4, kBox, {0.0f, 0.0f}));
    box->position = {0.0f, 10.0f};
    worldAddBody(world, box);
    Shape* shape = polyShapeCreate(box, 4, kBox, {0.0f, 0.0f});
    worldAddShape(world, shape);
    Joint* hinge = hingeJointCreate(ground, box, {0.0f, 30.0f});
    worldAddJoint(world, hinge);
    for (int i = 0; i < 30; i++) worldStep(world, kDt);
    worldFree(world);  // the application's children stay, out of any world

    int refused = 0;
    // Installed after worldFree, so it counts only the failed checks reported by the code below.
    // It holds the address of a local and must be taken out before the test returns.
    checkSetHandler([](const char*, void* count) { ++*static_cast<int*>(count); }, &refused);
    EXPECT_EQ(box->world, nullptr);
    EXPECT_EQ(shape->world, nullptr);
    EXPECT_EQ(bodyShapeCount(ground) + bodyJointCount(ground) + bodyShapeCount(box) + bodyJointCount(box), 0);
    // The joint goes before the bodies it links, and the shapes before the bodies they sit on.
    jointFree(hinge);
    shapeFree(shape);
    shapeFree(floor);
    bodyFree(box);
    bodyFree(ground);
    checkSetHandler(nullptr, nullptr);
    EXPECT_EQ(refused, 0);
}

TEST(ChosenSolver, SetsItsOwnDefaults) {
    World* world = worldCreate();
    EXPECT_EQ(world->solver, kSolverImpulse);
    EXPECT_EQ(world->iterations, 10);
    worldSetSolver(world, kSolverSoftStep);
    EXPECT_EQ(world->solver, kSolverSoftStep);
    EXPECT_EQ(world->substeps, 4);
    EXPECT_EQ(world->iterations, 1);
    world->iterations = 3;
    // Going back to the impulse solver replaces the 3 set by hand with 10; a custom count does not
    // survive a change of solver.
    worldSetSolver(world, kSolverImpulse);
    EXPECT_EQ(world->solver, kSolverImpulse);
    EXPECT_EQ(world->iterations, 10);
    worldFree(world);
}

TEST(ChosenSolver, TheSoftStepByNameStepsAsTheFieldsSetByHand) {
    Level named(kSolverSoftStep);
    Level byHand;
    // This level was built with the impulse solver, so all three fields are changed before its
    // first step to match what worldSetSolver gives the named one.
    byHand.world->solver = 1;
    byHand.world->substeps = 4;
    byHand.world->iterations = 1;
    EXPECT_EQ(named.run(120), byHand.run(120));
}

// ---- Tuning per world ----------------------------------------------------------

// A level whose world is tuned by tune before its first step.
struct TunedLevel : Level {
    // A template, so that it takes both the plain function pointers of the table and a local
    // lambda. The base constructor has already built the level when tune runs.
    template <typename Tune>
    TunedLevel(SolverKind solver, Tune tune) : Level(solver) {
        tune(world->tuning);
    }
};

TEST(WorldTuning, IsTheProcessWideValuesWhenTheWorldIsMadeAndOnlyItsOwnAfter) {
    float savedSlop = collisionSlop;
    World* before = worldCreate();
    collisionSlop = 0.5f;
    World* after = worldCreate();
    // Put back before any check, so the changed process-wide value is seen only by the world made
    // in between.
    collisionSlop = savedSlop;
    EXPECT_EQ(before->tuning.collisionSlop, savedSlop);
    EXPECT_EQ(after->tuning.collisionSlop, 0.5f);
    EXPECT_EQ(after->tuning.contactPersistence, contactPersistence);
    EXPECT_EQ(after->tuning.jointBiasFactor, jointBiasFactor);
    EXPECT_EQ(after->tuning.soft.hertz, softContactTuning.hertz);
    worldFree(before);
    worldFree(after);
}

// Each tuning value reaches the step: a level tuned otherwise ends elsewhere,
// on the solver that reads it.
struct TuningCase {
    const char* name;
    SolverKind solver;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*tune)(WorldTuning& tuning);
};

const TuningCase kTuningCases[] = {
    {"CollisionSlop", kSolverImpulse, [](WorldTuning& t) { t.collisionSlop = 2.0f; }},
    {"ContactBiasFactor", kSolverImpulse, [](WorldTuning& t) { t.contactBiasFactor = 0.4f; }},
    {"ContactPersistence", kSolverImpulse, [](WorldTuning& t) { t.contactPersistence = 0; }},
    {"JointBiasFactor", kSolverImpulse, [](WorldTuning& t) { t.jointBiasFactor = 0.5f; }},
    {"SoftHertz", kSolverSoftStep, [](WorldTuning& t) { t.soft.hertz = 20.0f; }},
    {"SoftSlop", kSolverSoftStep, [](WorldTuning& t) { t.soft.slop = 1.0f; }},
    {"SoftMargin", kSolverSoftStep, [](WorldTuning& t) { t.soft.speculativeMargin = 4.0f; }},
};

class TunedWorld : public testing::TestWithParam<TuningCase> {};

TEST_P(TunedWorld, StepsOtherwiseThanADefaultWorld) {
    const TuningCase& c = GetParam();
    // Same solver as the tuned level, so a differing checksum can come only from the one value the
    // case changes.
    Level plain(c.solver);
    TunedLevel tuned(c.solver, c.tune);
    EXPECT_NE(tuned.run(240), plain.run(240));
}

INSTANTIATE_TEST_SUITE_P(Values, TunedWorld, testing::ValuesIn(kTuningCases),
                         [](const testing::TestParamInfo<TuningCase>& info) { return info.param.name; });

TEST(WorldTuning, TwoWorldsTunedOtherwiseStepOnTwoThreadsAsEachAlone) {
    auto tune = [](WorldTuning& t) {
        t.collisionSlop = 1.0f;
        t.jointBiasFactor = 0.3f;
    };
    uint64_t plainAlone = Level().run(300);
    uint64_t tunedAlone = TunedLevel(kSolverImpulse, tune).run(300);
    // Were the two results equal, tuning leaking from one thread's world to the other would go
    // unnoticed below.
    ASSERT_NE(plainAlone, tunedAlone);
    uint64_t plainBeside = 0;
    uint64_t tunedBeside = 0;
    // Each thread creates, steps and frees its own level and writes its own result variable, which
    // is read only after both joins.
    std::thread plainThread([&] { plainBeside = Level().run(300); });
    std::thread tunedThread([&] { tunedBeside = TunedLevel(kSolverImpulse, tune).run(300); });
    plainThread.join();
    tunedThread.join();
    EXPECT_EQ(plainBeside, plainAlone);
    EXPECT_EQ(tunedBeside, tunedAlone);
}

}  // namespace
