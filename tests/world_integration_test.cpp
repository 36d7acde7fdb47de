// The world's integration loop: gravity, forces, damping and the velocity and
// position passes of worldStep.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/collision/collision.h"
#include "engine/world/world.h"
#include "rigid2d/check.h"

using namespace rigid2d;

namespace {

// Makes a bare world and leaves the collision table alone, unlike the fixture shared by the other
// world tests.
struct WorldTest : ::testing::Test {
    World* world = worldCreate();
    ~WorldTest() override {
        worldFreeChildren(world);
        worldFree(world);
    }
    Body* addBody(float mass = 1.0f) {
        Body* body = bodyCreate(mass, 1.0f);
        worldAddBody(world, body);
        return body;
    }
};

// A step without bodies still advances stepCount.
TEST_F(WorldTest, NewWorldDefaultsAndEmptyStep) {
    EXPECT_EQ(world->iterations, 10);
    EXPECT_EQ(world->gravity.x, 0.0f);
    EXPECT_EQ(world->gravity.y, 0.0f);
    EXPECT_EQ(world->damping, 1.0f);
    EXPECT_EQ(world->stepCount, 0);
    EXPECT_EQ(world->bodies->count, 0);
    EXPECT_EQ(world->bodies->capacity, 10);
    worldStep(world, 1.0f / 60.0f);
    worldStep(world, 1.0f / 60.0f);
    EXPECT_EQ(world->stepCount, 2);
}

// The first step gives v = -100 / 60, about -1.667, and moves the body by v * dt, about -0.028.
// With the order reversed the position would still be 0. Exact comparison works because v is
// computed with the same float operations.
TEST_F(WorldTest, VelocityIsIntegratedBeforePosition) {
    world->gravity = {0.0f, -100.0f};
    Body* body = addBody();
    const float dt = 1.0f / 60.0f;
    worldStep(world, dt);
    float v = -100.0f * dt;
    EXPECT_EQ(body->velocity.y, v);
    EXPECT_EQ(body->position.y, v * dt);
    EXPECT_EQ(body->velocity.x, 0.0f);
}

// Velocity is scaled by damping to the power dt: 0.5^0.2 is about 0.871, so 10 becomes 8.71. Two
// steps of 0.1 multiply by 0.933 twice and arrive at the same value up to rounding.
TEST_F(WorldTest, DampingDoesNotDependOnHowTimeIsSplit) {
    world->damping = 0.5f;
    Body* whole = addBody();
    whole->velocity = {10.0f, 0.0f};
    worldStep(world, 0.2f);
    EXPECT_NEAR(whole->velocity.x, 10.0 * std::pow(0.5, 0.2), 1e-5);

    World* halves = worldCreate();
    halves->damping = 0.5f;
    Body* split = bodyCreate(1.0f, 1.0f);
    split->velocity = {10.0f, 0.0f};
    worldAddBody(halves, split);
    worldStep(halves, 0.1f);
    worldStep(halves, 0.1f);
    EXPECT_NEAR(split->velocity.x, whole->velocity.x, 2e-6f * 10.0f);
    worldFreeChildren(halves);
    worldFree(halves);
}

TEST_F(WorldTest, DefaultDampingIsExactlyOneAndZeroDampingStopsBodies) {
    Body* body = addBody();
    body->velocity = {3.0f, 0.0f};
    body->angularVelocity = 2.0f;
    worldStep(world, 1.0f / 60.0f);
    EXPECT_EQ(body->velocity.x, 3.0f);
    EXPECT_EQ(body->angularVelocity, 2.0f);

    // The factor is now 0, which wipes the old velocity. Gravity is added after that, so -10 * 0.5
    // = -5 remains.
    world->damping = 0.0f;
    world->gravity = {0.0f, -10.0f};
    worldStep(world, 0.5f);
    EXPECT_EQ(body->velocity.x, 0.0f);
    EXPECT_EQ(body->velocity.y, -5.0f);
    EXPECT_EQ(body->angularVelocity, 0.0f);
}

// Half the force of 4 acts as acceleration on a mass of 2, adding 0.2 per step.
TEST_F(WorldTest, ForcesPersistUntilReset) {
    Body* body = addBody(2.0f);
    bodyApplyForce(body, {4.0f, 0.0f}, {0.0f, 0.0f});
    const float dt = 0.1f;
    float expected = 0.0f;
    for (int i = 0; i < 10; i++) {
        worldStep(world, dt);
        // Summed step by step, as the world does it, so that rounding agrees and the exact
        // comparison holds.
        expected = expected + (4.0f * 0.5f) * dt;
    }
    EXPECT_EQ(body->velocity.x, expected);
    // The step reads the force without clearing it, so the caller has to reset it.
    EXPECT_EQ(body->force.x, 4.0f);
    bodyResetForces(body);
    worldStep(world, dt);
    EXPECT_EQ(body->velocity.x, expected);
}

// The second add reports through the check handler and leaves the list at 2 bodies. Were the body
// listed twice, gravity would act on it twice and its speed would be -2.
TEST_F(WorldTest, BodyAddedTwiceIsRefusedAndIntegratedOnce) {
    int refused = 0;
    checkSetHandler([](const char*, void* count) { ++*static_cast<int*>(count); }, &refused);
    world->gravity = {0.0f, -1.0f};
    Body* once = addBody();
    Body* twice = addBody();
    worldAddBody(world, twice);
    // The handler points at a local counter, so it is removed as soon as the refused call is over.
    checkSetHandler(nullptr, nullptr);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(world->bodies->count, 2);
    worldStep(world, 1.0f);
    EXPECT_EQ(once->velocity.y, -1.0f);
    EXPECT_EQ(twice->velocity.y, -1.0f);
}

// The walk starts with one body. The callback adds another on its first two visits and stops at
// the third, and this limit is what ends the walk, since bodies added on the way are visited too.
TEST_F(WorldTest, EachBodyVisitsBodiesAddedDuringTheWalk) {
    addBody();
    struct Walk {
        World* world;
        std::vector<Body*> seen;
    } walk{world, {}};
    worldEachBody(
        world,
        [](Body* body, void* data) {
            auto* w = static_cast<Walk*>(data);
            w->seen.push_back(body);
            if (w->seen.size() < 3) worldAddBody(w->world, bodyCreate(1.0f, 1.0f));
        },
        &walk);
    EXPECT_EQ(walk.seen.size(), 3u);
    EXPECT_EQ(world->bodies->count, 3);
}

// CTest runs every test in a process of its own, so here no one has filled
// the collision table before the world is made.
TEST(WorldCollisionTable, AWorldCollidesWithoutInitCollisionTable) {
    World* world = worldCreate();
    world->gravity = {0.0f, -100.0f};
    Body* ground = bodyCreate(INFINITY, INFINITY);
    worldAddStaticShape(world, segmentShapeCreate(ground, {-100.0f, 0.0f}, {100.0f, 0.0f}, 0.0f));
    Body* ball = bodyCreate(1.0f, 1.0f);
    // The ball falls 10 units in about 0.45 seconds and has the rest of the 2 seconds to settle
    // with its centre one radius above the floor.
    ball->position = {0.0f, 20.0f};
    worldAddBody(world, ball);
    worldAddShape(world, circleShapeCreate(ball, 10.0f, {0.0f, 0.0f}));
    for (int i = 0; i < 120; i++) worldStep(world, 1.0f / 60.0f);
    EXPECT_GT(world->contactPairList->count, 0);
    EXPECT_NEAR(ball->position.y, 10.0f, 0.5f);
    worldFreeChildren(world);
    worldFree(world);
    // ground was never added to the world, so it is freed separately, after the segment that
    // refers to it.
    bodyFree(ground);
}

// Behaves like the function it forwards to; the test needs just its different address.
int countingCircleCircle(Shape* a, Shape* b, Contact** out) { return collideCircleCircle(a, b, out); }

TEST(WorldCollisionTable, LaterWorldsKeepEntriesTheApplicationReplaced) {
    // Makes sure the table has been filled once, so that the next world could overwrite the
    // replaced entry only by filling it again.
    worldFree(worldCreate());
    collisionTable[0] = countingCircleCircle;
    worldFree(worldCreate());
    EXPECT_EQ(collisionTable[0], &countingCircleCircle);
    initCollisionTable();  // the explicit call still writes every entry again
    EXPECT_EQ(collisionTable[0], &collideCircleCircle);
}

}  // namespace
