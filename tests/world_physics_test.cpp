// Whole-engine behaviour on small worlds: resting, friction on a slope,
// rolling, stacking, a hinged pendulum, determinism and clean release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/world_fixture.h"

using namespace rigid2d;

namespace {

struct Physics : WorldFixture {
    Physics() { world->gravity = {0.0f, -100.0f}; }

    float totalNormalImpulse(ContactPair* pair) {
        float sum = 0.0f;
        for (int i = 0; i < pair->contactCount; i++) sum += pair->contacts[i].normalImpulse;
        return sum;
    }
};

TEST_F(Physics, DroppedBoxComesToRestOnTheFloorAndStays) {
    addStaticSegment({-300, 0}, {300, 0});
    Body* box = addBoxBody({0, 40}, 30, 30);
    step(240);
    EXPECT_NEAR(box->position.y, 15.0f, 0.2f);
    EXPECT_NEAR(box->position.x, 0.0f, 0.01f);
    EXPECT_NEAR(box->velocity.y, 0.0f, 0.05f);
    EXPECT_NEAR(box->angle, 0.0f, 1e-3f);

    // At rest the contacts keep their features from step to step and carry
    // the impulse that holds the box against gravity for one step.
    ASSERT_EQ(touchingPairs(), 1);
    std::vector<uint32_t> features;
    for (int i = 0; i < touchingPair(0)->contactCount; i++) features.push_back(touchingPair(0)->contacts[i].featureId);
    float restY = box->position.y;
    step(240);
    ASSERT_EQ(touchingPairs(), 1);
    ContactPair* pair = touchingPair(0);
    ASSERT_EQ(pair->contactCount, int(features.size()));
    for (int i = 0; i < pair->contactCount; i++) EXPECT_EQ(pair->contacts[i].featureId, features[size_t(i)]);
    EXPECT_NEAR(totalNormalImpulse(pair), 100.0f / 60.0f, 0.02f);
    EXPECT_NEAR(box->position.y, restY, 0.01f);
}

// A slope through the origin descending to the right at 20 degrees, with a
// box of the given friction resting on it.
struct Slope : Physics {
    const float angle = -20.0f * float(M_PI) / 180.0f;
    Vec2 down = vecFromAngle(angle);       // along the slope, downhill
    Vec2 normal = vecPerp(vecFromAngle(angle));
    Body* placeBox(float friction) {
        addStaticSegment(vecScale(down, -400), vecScale(down, 400), 1.0f);
        Body* box = addBoxBody(vecScale(normal, 15.0f), 30, 30, friction);
        bodySetAngle(box, angle);
        return box;
    }
    float travelled(Body* body) { return vecDot(body->position, down); }
};

TEST_F(Slope, FrictionHoldsTheBox) {
    Body* box = placeBox(1.0f);  // tan 20° ≈ 0.36 < 1
    step(180);
    EXPECT_LT(std::fabs(travelled(box)), 0.5f);
}

TEST_F(Slope, BoxSlidesWhenFrictionIsTooLow) {
    Body* box = placeBox(0.1f);
    step(180);
    // a = g (sin 20° - 0.1 cos 20°) ≈ 24.8 units/s²: about 111 units in 3 s
    EXPECT_GT(travelled(box), 80.0f);
    EXPECT_LT(travelled(box), 140.0f);
    EXPECT_NEAR(box->angle, angle, 0.02f);
}

TEST_F(Slope, CircleRollsDownWithoutSlipping) {
    addStaticSegment(vecScale(down, -400), vecScale(down, 400), 1.0f);
    const float radius = 10.0f;
    Body* ball = addBody(vecScale(normal, radius), 1.0f, circleMoment(1.0f, 0.0f, radius, {0, 0}));
    addCircle(ball, radius, 1.0f);
    step(120);
    float speed = vecDot(ball->velocity, down);
    EXPECT_GT(travelled(ball), 20.0f);
    EXPECT_LT(ball->angularVelocity, 0.0f);  // clockwise while rolling to the right
    EXPECT_NEAR(speed, -ball->angularVelocity * radius, 0.05f * speed);
    // A rolling disc accelerates at 2/3 g sin 20°: after 2 s about 45.6 units/s.
    EXPECT_NEAR(speed, 2.0f / 3.0f * 100.0f * std::sin(20.0f * float(M_PI) / 180.0f) * 2.0f, 3.0f);
}

TEST_F(Physics, ShortStackStands) {
    world->iterations = 20;
    addStaticSegment({-300, 0}, {300, 0});
    std::vector<Body*> stack;
    for (int i = 0; i < 4; i++) stack.push_back(addBoxBody({0, 15.0f + 31.0f * float(i)}, 30, 30));
    step(300);
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(stack[size_t(i)]->position.x, 0.0f, 0.5f) << i;
        EXPECT_NEAR(stack[size_t(i)]->position.y, 15.0f + 30.0f * float(i), 1.0f) << i;
        EXPECT_NEAR(stack[size_t(i)]->angle, 0.0f, 0.02f) << i;
    }
}

TEST_F(Physics, HingedPendulumKeepsItsLength) {
    Body* bob = addBody({100, 0}, 1.0f, 10.0f);
    addCircle(bob, 5.0f);
    worldAddJoint(world, hingeJointCreate(ground, bob, {0, 0}));
    float lowest = 0.0f;
    for (int i = 0; i < 600; i++) {
        step();
        EXPECT_NEAR(vecLength(bob->position), 100.0f, 1.0f) << "step " << i;
        lowest = std::fmin(lowest, bob->position.y);
    }
    EXPECT_LT(lowest, -95.0f);  // it really swings through the bottom
}

// A busy little scene with every shape kind, joints and a handler.
void buildMixedScene(World* w, Body* ground) {
    w->gravity = {0, -100};
    SegmentShape* floor = segmentShapeCreate(ground, {-300, -200}, {300, -200}, 0.0f);
    floor->friction = 1.0f;
    worldAddStaticShape(w, floor);
    const Vec2 box[] = {{-10, -10}, {-10, 10}, {10, 10}, {10, -10}};
    Body* previous = nullptr;
    for (int i = 0; i < 30; i++) {
        Body* b = bodyCreate(1.0f, polygonMoment(1.0f, 4, box, {0, 0}));
        b->position = {-150.0f + 11.0f * float(i), -150.0f + 23.0f * float(i % 7)};
        bodySetAngle(b, 0.1f * float(i));
        worldAddBody(w, b);
        Shape* s = i % 3 == 0 ? static_cast<Shape*>(circleShapeCreate(b, 10.0f, {0, 0}))
                              : static_cast<Shape*>(polyShapeCreate(b, 4, box, {0, 0}));
        s->friction = 0.7f;
        s->elasticity = 0.2f;
        worldAddShape(w, s);
        if (previous != nullptr && i % 5 == 1) worldAddJoint(w, distanceJointCreate(previous, b, {0, 0}, {0, 0}));
        previous = b;
    }
    worldAddCollisionHandler(w, 0, 0, alwaysCollide, nullptr);
}

TEST(WorldDeterminism, TwoRunsGiveBitIdenticalStates) {
    initCollisionTable();
    std::vector<Body> results[2];
    for (auto& result : results) {
        resetShapeIdCounter();
        World* w = worldCreate();
        Body* ground = bodyCreate(INFINITY, INFINITY);
        buildMixedScene(w, ground);
        for (int i = 0; i < 400; i++) worldStep(w, 1.0f / 60.0f);
        for (int i = 0; i < w->bodies->count; i++) {
            // Byte for byte, padding included (zero in the world's calloc'd
            // bodies), which a copy of the record need not keep.
            Body state;
            std::memcpy(&state, w->bodies->items[i], sizeof(Body));
            state.world = nullptr;  // the world's bookkeeping, not the body's state
            state.links = nullptr;
            result.push_back(state);
        }
        worldFreeChildren(w);
        worldFree(w);
        bodyFree(ground);
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(Body)), 0);
}

TEST(WorldRelease, FilledAndSteppedWorldReleasesEverything) {
    // The sanitizer build's leak check fails this executable if anything stays.
    initCollisionTable();
    World* w = worldCreate();
    Body* ground = bodyCreate(INFINITY, INFINITY);
    buildMixedScene(w, ground);
    worldAddCollisionHandler(w, 1, 2, alwaysCollide, nullptr);
    worldAddCollisionHandler(w, 2, 1, nullptr, nullptr);
    for (int i = 0; i < 200; i++) worldStep(w, 1.0f / 60.0f);
    EXPECT_GT(w->contactPairSet->entryCount, 0);
    worldFreeChildren(w);
    worldFree(w);
    bodyFree(ground);
}

}  // namespace
