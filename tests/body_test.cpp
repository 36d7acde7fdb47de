/*
 * Checks a body's creation, setters, impulses and integration, then the damped spring between two
 * bodies, by direct calls without a world. Each test sets fields on bodies it owns, makes the call
 * and reads the fields back. Exact comparison is used where the expected value is computed the
 * same way or is a short binary fraction, and a tolerance where rounding enters. Forces last until
 * they are reset, while bias velocities are used up by one position update, so the order of calls
 * matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "rigid2d/body.h"

using namespace rigid2d;

namespace {

// Each test gets a fresh body of mass 1 and moment 1, so inverse mass and inverse moment are 1 too
// and drop out of the expected numbers.
struct BodyTest : ::testing::Test {
    Body* body = bodyCreate(1.0f, 1.0f);
    ~BodyTest() override { bodyFree(body); }
};

TEST_F(BodyTest, CreateZeroesEverythingButMassRotationAndSleepDefaults) {
    Body expected{};
    expected.mass = expected.invMass = expected.moment = expected.invMoment = 1.0f;
    expected.rotation = {1.0f, 0.0f};
    // The world's sleep thresholds, and no island yet.
    expected.sleep.linearSpeed = expected.sleep.angularSpeed = expected.sleep.time = -1.0f;
    expected.sleep.island = -1;
    // Compares every byte, so a field added to Body with a non-zero default must also be set in
    // expected.
    EXPECT_EQ(std::memcmp(body, &expected, sizeof(Body)), 0);
}

TEST(Body, InfiniteMassIgnoresImpulses) {
    Body* wall = bodyCreate(INFINITY, INFINITY);
    EXPECT_EQ(wall->invMass, 0.0f);
    EXPECT_EQ(wall->invMoment, 0.0f);
    bodyApplyImpulse(wall, {5.0f, -3.0f}, {1.0f, 2.0f});
    bodyApplyBiasImpulse(wall, {5.0f, -3.0f}, {1.0f, 2.0f});
    EXPECT_EQ(wall->velocity.x, 0.0f);
    EXPECT_EQ(wall->angularVelocity, 0.0f);
    EXPECT_EQ(wall->biasVelocity.y, 0.0f);
    EXPECT_EQ(wall->biasAngularVelocity, 0.0f);
    bodyFree(wall);
}

TEST_F(BodyTest, SetAngleWrapsByFloatTwoPiAndKeepsTheSign) {
    bodySetAngle(body, 7.0f);
    EXPECT_EQ(body->angle, float(7.0 - 6.2831854820251465));
    EXPECT_LT(body->angle, 0.72f);
    // The rotation comes from the angle as given, not the wrapped one: float 2π is about 1.7e-7
    // above 2π, enough to change the float cosine of 7.
    EXPECT_EQ(body->rotation.x, float(std::cos(7.0)));
    EXPECT_EQ(body->rotation.y, float(std::sin(7.0)));

    bodySetAngle(body, -1.0f);
    EXPECT_EQ(body->angle, -1.0f);
    bodySetAngle(body, -7.0f);
    EXPECT_EQ(body->angle, float(-7.0 + 6.2831854820251465));
}

// Wrapping is fmod by float 2π in double, bit for bit, on both sides of the
// boundary where an angle stops being its own remainder.
TEST_F(BodyTest, WrappedAnglesEqualTheRemainderBitForBit) {
    const float twoPi = 6.2831854820251465f;
    // The float just below 2π stays as it is, 2π itself gives 0, and the next float up leaves only
    // their tiny difference.
    const float cases[] = {0.0f, -0.0f, 1e-30f, std::nextafter(twoPi, 0.0f), twoPi, std::nextafter(twoPi, 7.0f),
                           -std::nextafter(twoPi, 0.0f), -twoPi, 1e30f, -123.456f};
    for (float angle : cases) {
        bodySetAngle(body, angle);
        float expected = float(std::fmod(double(angle), 6.2831854820251465));
        // 0 and -0 compare equal, so the sign needs its own check: -2π must wrap to -0.
        EXPECT_EQ(std::signbit(body->angle), std::signbit(expected)) << angle;
        EXPECT_EQ(body->angle, expected) << angle;
    }
}

TEST_F(BodyTest, UpdatePositionUsesAndClearsBiasVelocities) {
    body->velocity = {1.0f, 0.0f};
    body->biasVelocity = {2.0f, 0.0f};
    body->angularVelocity = 0.5f;
    body->biasAngularVelocity = 1.5f;
    bodyUpdatePosition(body, 0.5f);
    // Both velocities count: (1 + 2) * 0.5 = 1.5, and for the angle (0.5 + 1.5) * 0.5 = 1.
    EXPECT_EQ(body->position.x, 1.5f);
    EXPECT_EQ(body->angle, 1.0f);
    EXPECT_EQ(body->rotation.x, float(std::cos(1.0)));
    EXPECT_EQ(body->velocity.x, 1.0f);
    EXPECT_EQ(body->angularVelocity, 0.5f);
    EXPECT_EQ(body->biasVelocity.x, 0.0f);
    EXPECT_EQ(body->biasAngularVelocity, 0.0f);
}

TEST(Body, GravityIsAnAccelerationWhateverTheMass) {
    for (float mass : {0.25f, 1.0f, 40.0f}) {
        Body* b = bodyCreate(mass, 1.0f);
        b->force = {0.0f, 0.0f};
        bodyUpdateVelocity(b, {0.0f, -10.0f}, 1.0f, 0.1f);
        EXPECT_FLOAT_EQ(b->velocity.y, -1.0f);
        EXPECT_EQ(b->velocity.x, 0.0f);
        bodyFree(b);
    }
}

TEST_F(BodyTest, UpdateVelocityKeepsForceAndDamps) {
    bodyApplyForce(body, {2.0f, 0.0f}, {0.0f, 0.0f});
    body->velocity = {4.0f, 0.0f};
    body->torque = 3.0f;
    bodyUpdateVelocity(body, {0.0f, 0.0f}, 0.5f, 0.25f);
    // Damping scales the old velocity only, not what the force adds: 4 * 0.5 + 2 * 0.25 = 2.5.
    EXPECT_EQ(body->velocity.x, 4.0f * 0.5f + 2.0f * 0.25f);
    EXPECT_EQ(body->angularVelocity, 3.0f * 0.25f);
    EXPECT_EQ(body->force.x, 2.0f);
    EXPECT_EQ(body->torque, 3.0f);
    bodyResetForces(body);
    EXPECT_EQ(body->force.x, 0.0f);
    EXPECT_EQ(body->torque, 0.0f);
}

TEST(Body, ForceAndImpulseAtAnOffsetTurnTheBody) {
    Body* b = bodyCreate(1.0f, 2.0f);
    bodyApplyForce(b, {0.0f, 1.0f}, {2.0f, 0.0f});
    EXPECT_EQ(b->torque, 2.0f);
    bodyApplyImpulse(b, {0.0f, 1.0f}, {2.0f, 0.0f});
    // The impulse's turn is 2 * 1 = 2, over the moment 2. The force applied before it has only
    // gathered in torque and adds no speed yet.
    EXPECT_EQ(b->angularVelocity, 1.0f);
    EXPECT_EQ(b->velocity.y, 1.0f);
    EXPECT_EQ(b->biasAngularVelocity, 0.0f);
    bodyApplyBiasImpulse(b, {0.0f, 1.0f}, {2.0f, 0.0f});
    EXPECT_EQ(b->biasAngularVelocity, 1.0f);
    EXPECT_EQ(b->biasVelocity.y, 1.0f);
    // Still 1: a bias impulse leaves the real velocity alone.
    EXPECT_EQ(b->velocity.y, 1.0f);
    bodyFree(b);
}

TEST(Body, LocalToWorldTurnsThenMoves) {
    Body* b = bodyCreate(1.0f, 1.0f);
    b->position = {10.0f, 20.0f};
    bodySetAngle(b, float(M_PI / 2));
    Vec2 p = bodyLocalToWorld(b, {1.0f, 0.0f});
    EXPECT_NEAR(p.x, 10.0f, 1e-6f);
    // (1, 0) turns to (0, 1) and then moves to (10, 21); moving first would end near (-20, 11).
    EXPECT_NEAR(p.y, 21.0f, 1e-6f);
    bodyFree(b);
}

// Two unit masses whose anchors are exactly restLength apart and separate at
// speed 1: the force is the damping actually used.
float springDampingUsed(float damping) {
    Body* a = bodyCreate(1.0f, 1.0f);
    Body* b = bodyCreate(1.0f, 1.0f);
    b->position = {50.0f, 0.0f};
    b->velocity = {1.0f, 0.0f};
    // At rest length the stiffness 150 contributes nothing, which leaves damping times the
    // separating speed of 1.
    applyDampedSpring(a, b, {0, 0}, {0, 0}, 50.0f, 150.0f, damping, 1.0f / 180.0f);
    float used = a->force.x;
    EXPECT_EQ(b->force.x, -used);
    bodyFree(a);
    bodyFree(b);
    return used;
}

TEST(DampedSpring, DampingIsClampedToTheCriticalValue) {
    EXPECT_FLOAT_EQ(springDampingUsed(10.0f), 10.0f);
    // A force of 90 for 1/180 s changes each unit mass's speed by 0.5, which just cancels the
    // separating speed of 1; more would reverse it.
    EXPECT_FLOAT_EQ(springDampingUsed(500.0f), 90.0f);
}

TEST(DampedSpring, StretchedSpringPullsAnchorsTogetherWithTorque) {
    Body* a = bodyCreate(1.0f, 1.0f);
    Body* b = bodyCreate(1.0f, 1.0f);
    b->position = {0.0f, 60.0f};
    applyDampedSpring(a, b, {1.0f, 0.0f}, {0.0f, 0.0f}, 50.0f, 2.0f, 0.0f, 0.01f);
    // anchor A at (1, 0), anchor B at (0, 60): stretched by |(-1, 60)| - 50
    float dist = vecLength({-1.0f, 60.0f});
    float f = (dist - 50.0f) * 2.0f;
    EXPECT_GT(a->force.y, 0.0f);
    EXPECT_LT(b->force.y, 0.0f);
    EXPECT_FLOAT_EQ(a->force.y, 60.0f / dist * f);
    // The anchor's offset (1, 0) is the lever arm, so A's torque equals its upward force.
    EXPECT_FLOAT_EQ(a->torque, vecCross({1.0f, 0.0f}, a->force));
    bodyFree(a);
    bodyFree(b);
}

TEST(DampedSpring, CoincidentAnchorsApplyNothing) {
    Body* a = bodyCreate(1.0f, 1.0f);
    Body* b = bodyCreate(1.0f, 1.0f);
    a->position = {5.0f, 5.0f};
    b->position = {4.0f, 5.0f};
    b->velocity = {3.0f, -2.0f};
    // Both anchors are at (4, 5), so there is no direction to pull in. B's velocity is non-zero so
    // that a damping force, or a NaN from dividing by the zero distance, would show.
    applyDampedSpring(a, b, {-1.0f, 0.0f}, {0.0f, 0.0f}, 50.0f, 150.0f, 10.0f, 1.0f / 180.0f);
    EXPECT_EQ(a->force.x, 0.0f);
    EXPECT_EQ(a->force.y, 0.0f);
    EXPECT_EQ(b->force.x, 0.0f);
    EXPECT_EQ(b->force.y, 0.0f);
    EXPECT_EQ(a->torque, 0.0f);
    EXPECT_EQ(b->torque, 0.0f);
    bodyFree(a);
    bodyFree(b);
}

}  // namespace
