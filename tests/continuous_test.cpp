// Continuous steps: fast shots of circles and boxes (spinning boxes too) at
// thin and thick walls stay on their side, on both solvers (the soft step
// with one substep and with several); bullets stay in front of a heavy
// moving plank; a fast-spinning box does not pass a thin wall; shots and
// bullets among sleeping bodies are swept as well; the sweeps give the same
// bits on several threads; saved states carry the setting and the bullets;
// off, nothing changes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/step/task_system.h"
#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

constexpr float kStep = 1.0f / 60.0f;
constexpr float kPi = 3.14159265f;

// A world of shots at a wall along x = 0 (thin: a segment of radius 0;
// thick: a box from x = 0 to 2), fired from x = -30 towards +x. The shots
// share a group, so they pass through each other and only meet the wall.
struct ShotRange {
    World* world = worldCreate();
    Body* ground = bodyCreate(INFINITY, INFINITY);
    std::vector<Body*> shots;
    std::mt19937 random;

    // substeps: the soft step's, or 0 for its default.
    ShotRange(bool thickWall, int solver, unsigned seed, int substeps = 0) : random(seed) {
        worldSetSolver(world, SolverKind(solver));
        if (substeps > 0) world->substeps = substeps;
        if (thickWall) {
            const Vec2 wall[] = {{0, -6000}, {0, 6000}, {2, 6000}, {2, -6000}};
            worldAddStaticShape(world, polyShapeCreate(ground, 4, wall, {0, 0}));
        } else {
            worldAddStaticShape(world, segmentShapeCreate(ground, {0, -6000}, {0, 6000}, 0.0f));
        }
    }
    ~ShotRange() {
        worldFreeChildren(world);
        worldFree(world);
        bodyFree(ground);
    }
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); }

    // A circle of radius 2 or a box of 4 x 4 (spinning up to 200 rad/s one
    // time in two) at speed, within 70 degrees of the wall's normal.
    Body* fire(bool box, float speed, float y) {
        const Vec2 square[] = {{-2, -2}, {-2, 2}, {2, 2}, {2, -2}};
        float moment = box ? polygonMoment(1.0f, 4, square, {0, 0}) : circleMoment(1.0f, 0.0f, 2.0f, {0, 0});
        Body* body = bodyCreate(1.0f, moment);
        body->position = {-30.0f, y};
        float angle = uniform(-70.0f, 70.0f) * kPi / 180.0f;
        body->velocity = {speed * float(std::cos(double(angle))), speed * float(std::sin(double(angle)))};
        if (box) {
            bodySetAngle(body, uniform(-kPi, kPi));
            if (random() % 2 == 0) body->angularVelocity = uniform(-200.0f, 200.0f);
        }
        worldAddBody(world, body);
        Shape* shape = box ? static_cast<Shape*>(polyShapeCreate(body, 4, square, {0, 0}))
                           : static_cast<Shape*>(circleShapeCreate(body, 2.0f, {0, 0}));
        shape->group = 1;
        worldAddShape(world, shape);
        shots.push_back(body);
        return body;
    }
    // Shots at speeds spread evenly in log from 500 to 20 000 units/s,
    // circles and boxes in turn.
    void fireTable(int count) {
        for (int i = 0; i < count; i++) {
            float speed = 500.0f * float(std::pow(40.0, double(i) / double(count - 1)));
            fire(i % 2 == 1, speed, float(i % 40) * 10.0f);
        }
    }
    void step(int count) {
        for (int i = 0; i < count; i++) worldStep(world, kStep);
    }
    int farSide() const {
        int far = 0;
        for (const Body* shot : shots) far += shot->position.x > 0.0f;
        return far;
    }
};

struct RangeCase {
    const char* name;
    bool thickWall;
    int solver;
    int substeps;  // the soft step's; 0 for its default
};

const RangeCase kRangeCases[] = {
    {"ThinWallImpulse", false, 0, 0}, {"ThickWallImpulse", true, 0, 0},       {"ThinWallSoft", false, 1, 0},
    {"ThickWallSoft", true, 1, 0},    {"ThinWallSoftOneSubstep", false, 1, 1}, {"ThickWallSoftOneSubstep", true, 1, 1},
};

class ShotTable : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ShotTable, NoShotEndsBeyondTheWall) {
    const RangeCase& c = GetParam();
    ShotRange on(c.thickWall, c.solver, 3, c.substeps);
    worldSetContinuous(on.world, true);
    on.fireTable(300);
    on.step(20);
    EXPECT_EQ(on.farSide(), 0);

    ShotRange off(c.thickWall, c.solver, 3, c.substeps);
    off.fireTable(300);
    off.step(20);
    EXPECT_GT(off.farSide(), 200) << "without continuous steps most shots pass";
}

// Other draws of the same shots: among them boxes that graze the wall, spin
// up to thousands of rad/s on it and begin a step half into it (seed 4 once
// let one through a thin wall on the impulse solver).
TEST_P(ShotTable, NoShotEndsBeyondTheWallInOtherDraws) {
    const RangeCase& c = GetParam();
    for (unsigned seed : {4u, 5u, 6u, 7u}) {
        ShotRange on(c.thickWall, c.solver, seed, c.substeps);
        worldSetContinuous(on.world, true);
        on.fireTable(300);
        on.step(20);
        EXPECT_EQ(on.farSide(), 0) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Walls, ShotTable, ::testing::ValuesIn(kRangeCases),
                         [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// A heavy plank 2 thick moving at 200 units/s towards shots fired at it:
// bullets stay in front; plain fast bodies (swept only against immovable
// shapes) mostly do not.
struct Plank {
    World* world = worldCreate();
    Body* plank;
    std::vector<Body*> shots;

    Plank(int solver, bool bullets) {
        worldSetSolver(world, SolverKind(solver));
        worldSetContinuous(world, true);
        const Vec2 board[] = {{-1, -400}, {-1, 400}, {1, 400}, {1, -400}};
        plank = bodyCreate(10000.0f, polygonMoment(10000.0f, 4, board, {0, 0}));
        plank->velocity = {-200.0f, 0.0f};
        worldAddBody(world, plank);
        worldAddShape(world, polyShapeCreate(plank, 4, board, {0, 0}));
        std::mt19937 random(9);
        const Vec2 square[] = {{-2, -2}, {-2, 2}, {2, 2}, {2, -2}};
        for (int i = 0; i < 200; i++) {
            bool box = i % 2 == 1;
            Body* shot = bodyCreate(1.0f, box ? polygonMoment(1.0f, 4, square, {0, 0}) : circleMoment(1.0f, 0, 2, {0, 0}));
            shot->position = {-40.0f, -380.0f + 3.8f * float(i)};
            float speed = 500.0f * float(std::pow(40.0, double(i) / 199.0));
            float angle = std::uniform_real_distribution<float>(-1.2f, 1.2f)(random);
            shot->velocity = {speed * float(std::cos(double(angle))), speed * float(std::sin(double(angle))) * 0.1f};
            worldAddBody(world, shot);
            Shape* shape = box ? static_cast<Shape*>(polyShapeCreate(shot, 4, square, {0, 0}))
                               : static_cast<Shape*>(circleShapeCreate(shot, 2.0f, {0, 0}));
            shape->group = 1;
            worldAddShape(world, shape);
            bodySetBullet(shot, bullets);
            shots.push_back(shot);
        }
    }
    ~Plank() {
        worldFreeChildren(world);
        worldFree(world);
    }
    int passed() const {
        int far = 0;
        for (const Body* shot : shots) far += shot->position.x > plank->position.x;
        return far;
    }
};

TEST(Bullets, StayInFrontOfAHeavyMovingPlank) {
    for (int solver : {0, 1}) {
        Plank bullets(solver, true);
        for (int i = 0; i < 20; i++) worldStep(bullets.world, kStep);
        EXPECT_EQ(bullets.passed(), 0) << "solver " << solver;
        Plank plain(solver, false);
        for (int i = 0; i < 20; i++) worldStep(plain.world, kStep);
        EXPECT_GT(plain.passed(), 150) << "solver " << solver << ": not bullets, they pass";
    }
}

// A box of 4 x 4 spinning at 200 rad/s closing on a thin wall at 300 units/s.
TEST(ContinuousSteps, AFastSpinningBoxDoesNotPassAThinWall) {
    for (int solver : {0, 1}) {
        for (bool continuous : {true, false}) {
            ShotRange range(false, solver, 1);
            worldSetContinuous(range.world, continuous);
            Body* box = range.fire(true, 300.0f, 0.0f);
            box->velocity = {300.0f, 0.0f};
            box->angularVelocity = 200.0f;
            range.step(120);
            if (continuous) {
                EXPECT_LT(box->position.x, 0.0f) << "solver " << solver;
            } else {
                EXPECT_GT(box->position.x, 0.0f) << "solver " << solver << ": without continuous steps it passes";
            }
        }
    }
}

// The sweeps of many fast bodies spread over threads, in ranges of one
// body, give the one-thread bits, on both solvers, walls and plank alike.
TEST(ContinuousSteps, SameBitsOnSeveralThreads) {
    ThreadedMinimums saved = threadedMinimums;
    threadedMinimums.bodiesPerRange = 1;
    threadedMinimums.softBodiesPerRange = 1;
    for (int solver : {0, 1}) {
        uint64_t sums[2];
        for (int threads : {1, 3}) {
            ShotRange range(true, solver, 4);
            worldSetContinuous(range.world, true);
            worldSetThreadCount(range.world, threads);
            range.fireTable(200);
            range.step(15);
            Plank plank(solver, true);
            worldSetThreadCount(plank.world, threads);
            for (int i = 0; i < 15; i++) worldStep(plank.world, kStep);
            sums[threads == 1 ? 0 : 1] = worldChecksum(range.world) ^ (worldChecksum(plank.world) * 31u);
        }
        EXPECT_EQ(sums[0], sums[1]) << "solver " << solver;
    }
    threadedMinimums = saved;
}

// Boxes of 4 x 4 at rest far from the wall fall asleep; then shots are
// fired at the wall and bullets at the sleeping boxes, so that a step moves
// fewer bodies than the world holds, the shots at other places in its list
// than in the world's. The shots stay on their side, the bullets stop at
// the boxes (plain fast bodies mostly pass them), on both solvers, and three
// threads give the one-thread bits.
TEST(ContinuousSteps, ShotsAndBulletsAmongSleepingBodies) {
    ThreadedMinimums saved = threadedMinimums;
    threadedMinimums.bodiesPerRange = 1;
    threadedMinimums.softBodiesPerRange = 1;
    const Vec2 square[] = {{-2, -2}, {-2, 2}, {2, 2}, {2, -2}};
    for (int solver : {0, 1}) {
        for (bool bullets : {true, false}) {
            uint64_t sums[2];
            for (int threads : {1, 3}) {
                ShotRange range(false, solver, 3);
                worldSetContinuous(range.world, true);
                worldSetSleeping(range.world, true);
                worldSetThreadCount(range.world, threads);
                std::vector<Body*> boxes;
                for (int i = 0; i < 10; i++) {
                    Body* box = bodyCreate(1.0f, polygonMoment(1.0f, 4, square, {0, 0}));
                    box->position = {-300.0f, -200.0f - 20.0f * float(i)};
                    worldAddBody(range.world, box);
                    worldAddShape(range.world, polyShapeCreate(box, 4, square, {0, 0}));
                    boxes.push_back(box);
                }
                range.step(120);
                for (const Body* box : boxes) ASSERT_TRUE(bodyIsSleeping(box));
                range.fireTable(300);
                std::vector<Body*> shells;
                for (const Body* box : boxes) {
                    Body* shell = bodyCreate(1.0f, circleMoment(1.0f, 0.0f, 2.0f, {0, 0}));
                    shell->position = {-390.0f, box->position.y};
                    shell->velocity = {5000.0f, 0.0f};
                    worldAddBody(range.world, shell);
                    worldAddShape(range.world, circleShapeCreate(shell, 2.0f, {0, 0}));
                    bodySetBullet(shell, bullets);
                    shells.push_back(shell);
                }
                range.step(20);
                EXPECT_EQ(range.farSide(), 0) << "solver " << solver << ", " << threads << " threads";
                int passed = 0;
                for (size_t i = 0; i < boxes.size(); i++) passed += shells[i]->position.x > boxes[i]->position.x;
                if (bullets) {
                    EXPECT_EQ(passed, 0) << "solver " << solver << ", " << threads << " threads";
                } else {
                    EXPECT_GT(passed, 5) << "solver " << solver << ": not bullets, most pass";
                }
                sums[threads == 1 ? 0 : 1] = worldChecksum(range.world);
            }
            EXPECT_EQ(sums[0], sums[1]) << "solver " << solver;
        }
    }
    threadedMinimums = saved;
}

std::vector<unsigned char> saveState(const World* world) {
    std::vector<unsigned char> state(worldStateSize(world));
    EXPECT_EQ(worldSaveState(world, state.data(), state.size()), state.size());
    return state;
}

// A rollback of a world with continuous steps and bullets repeats its
// steps exactly, whatever the flags were changed to in between; a state
// saved with both off turns them off again.
TEST(ContinuousSteps, SavedStatesCarryTheSettingAndTheBullets) {
    Plank plank(0, true);
    std::vector<unsigned char> before = saveState(plank.world);
    for (int i = 0; i < 3; i++) worldStep(plank.world, kStep);
    std::vector<unsigned char> state = saveState(plank.world);
    for (int i = 0; i < 10; i++) worldStep(plank.world, kStep);
    uint64_t straight = worldChecksum(plank.world);

    worldSetContinuous(plank.world, false);
    for (Body* shot : plank.shots) bodySetBullet(shot, false);
    ASSERT_EQ(worldRestoreState(plank.world, state.data(), state.size()), kStateOk);
    EXPECT_TRUE(worldIsContinuous(plank.world));
    EXPECT_TRUE(plank.shots[7]->bullet);
    for (int i = 0; i < 10; i++) worldStep(plank.world, kStep);
    EXPECT_EQ(worldChecksum(plank.world), straight);

    World* plain = worldCreate();
    std::vector<unsigned char> off = saveState(plain);
    worldSetContinuous(plain, true);
    ASSERT_EQ(worldRestoreState(plain, off.data(), off.size()), kStateOk);
    EXPECT_FALSE(worldIsContinuous(plain));
    worldFree(plain);

    // The plank's world before its first step: continuous and bullets
    // already set (the block is there), restored as they were.
    bodySetBullet(plank.shots[7], false);
    ASSERT_EQ(worldRestoreState(plank.world, before.data(), before.size()), kStateOk);
    EXPECT_TRUE(plank.shots[7]->bullet);
}

// Turned on and off again before stepping, the world steps as one that
// never had it.
TEST(ContinuousSteps, OffIsAsBefore) {
    uint64_t sums[2];
    for (int toggled : {0, 1}) {
        ShotRange range(false, 0, 8);
        if (toggled) {
            worldSetContinuous(range.world, true);
            worldSetContinuous(range.world, false);
        }
        range.fireTable(50);
        range.step(10);
        sums[toggled] = worldChecksum(range.world);
    }
    EXPECT_EQ(sums[0], sums[1]);
}

}  // namespace
