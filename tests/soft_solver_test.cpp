#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "engine/collision/soft_collision.h"
#include "engine/solver/soft_solver.h"
#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

const Vec2 kBox[] = {{-15.0f, -15.0f}, {-15.0f, 15.0f}, {15.0f, 15.0f}, {15.0f, -15.0f}};

// A world of solver 1 with a floor along y = 0 and a stack of n boxes.
struct StackWorld {
    World* world;
    Body* ground;
    Body* top;
};

StackWorld stackCreate(int n, int substeps) {
    resetShapeIdCounter();
    World* world = worldCreate();
    world->gravity = {0.0f, -100.0f};
    world->solver = 1;
    world->substeps = substeps;
    world->iterations = 1;
    Body* ground = bodyCreate(INFINITY, INFINITY);
    Shape* floor = segmentShapeCreate(ground, {-300.0f, 0.0f}, {300.0f, 0.0f}, 0.0f);
    floor->friction = 0.8f;
    worldAddStaticShape(world, floor);
    Body* body = nullptr;
    for (int i = 0; i < n; i++) {
        body = bodyCreate(1.0f, polygonMoment(1.0f, 4, kBox, {0.0f, 0.0f}));
        body->position = {0.0f, 15.0f + 30.0f * float(i)};
        worldAddBody(world, body);
        Shape* shape = polyShapeCreate(body, 4, kBox, {0.0f, 0.0f});
        shape->friction = 0.8f;
        worldAddShape(world, shape);
    }
    return {world, ground, body};
}

void stackFree(StackWorld w) {
    worldFreeChildren(w.world);
    worldFree(w.world);
    bodyFree(w.ground);
}

}  // namespace

TEST(Softness, RigidWhenTheFrequencyIsZero) {
    Softness s = softnessMake(0.0f, 10.0f, 1.0f / 240.0f);
    EXPECT_EQ(s.biasRate, 0.0f);
    EXPECT_EQ(s.massScale, 1.0f);
    EXPECT_EQ(s.impulseScale, 0.0f);
}

TEST(Softness, ScalesAddUpToOne) {
    Softness s = softnessMake(30.0f, 10.0f, 1.0f / 240.0f);
    EXPECT_NEAR(s.massScale + s.impulseScale, 1.0f, 1e-6f);
    EXPECT_GT(s.biasRate, 0.0f);
}

TEST(SoftCollision, BoxOnBoxGivesTwoPointsWithTheirOwnSeparations) {
    resetShapeIdCounter();
    Body* lower = bodyCreate(1.0f, 1.0f);
    Body* upper = bodyCreate(1.0f, 1.0f);
    upper->position = {0.0f, 29.0f};
    bodySetAngle(upper, 0.01f);
    Shape* a = polyShapeCreate(lower, 4, kBox, {0.0f, 0.0f});
    Shape* b = polyShapeCreate(upper, 4, kBox, {0.0f, 0.0f});
    Contact* contacts = nullptr;
    int count = softCollideShapes(a, b, &contacts);
    ASSERT_EQ(count, 2);
    EXPECT_NE(contacts[0].separation, contacts[1].separation);
    for (int i = 0; i < count; i++) {
        EXPECT_NEAR(contacts[i].normal.y, 1.0f, 1e-3f);
        EXPECT_LT(contacts[i].separation, 0.0f);
    }
    std::free(contacts);
    shapeFree(a);
    shapeFree(b);
    bodyFree(lower);
    bodyFree(upper);
}

TEST(SoftStep, ABoxComesToRestOnTheFloor) {
    StackWorld w = stackCreate(1, 4);
    w.top->position.y = 100.0f;
    for (int i = 0; i < 240; i++) worldStep(w.world, 1.0f / 60.0f);
    EXPECT_NEAR(w.top->position.y, 15.0f, 0.1f);
    EXPECT_NEAR(w.top->velocity.y, 0.0f, 0.05f);
    stackFree(w);
}

// The stability benchmark's rule: no box more than half a box off the axis.
TEST(SoftStep, ATwentyBoxStackStands) {
    StackWorld w = stackCreate(20, 4);
    for (int i = 0; i < 600; i++) worldStep(w.world, 1.0f / 60.0f);
    EXPECT_NEAR(w.top->position.x, 0.0f, 15.0f);
    EXPECT_NEAR(w.top->position.y, 15.0f + 30.0f * 19.0f, 2.0f);
    stackFree(w);
}

TEST(SoftStep, RepeatsBitForBit) {
    float x[2];
    float y[2];
    for (int run = 0; run < 2; run++) {
        StackWorld w = stackCreate(10, 4);
        w.top->velocity = {20.0f, 0.0f};
        for (int i = 0; i < 300; i++) worldStep(w.world, 1.0f / 60.0f);
        x[run] = w.top->position.x;
        y[run] = w.top->position.y;
        stackFree(w);
    }
    EXPECT_EQ(x[0], x[1]);
    EXPECT_EQ(y[0], y[1]);
}
