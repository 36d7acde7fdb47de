/*
 * Runs the solver's joints by hand on pairs of bodies and checks the numbers they leave behind. A
 * test creates a joint from the bodies' current pose, moves or pushes the bodies, then calls the
 * joint's own pre-step and impulse functions through the pointers it carries. Results are read
 * from two separate sets of body state: the velocities, and the bias velocities that correct
 * position errors. Tests shared by several kinds of joint come first, followed by a section for
 * each kind, and tables of named cases supply the numbers. Joints are freed before the bodies they
 * connect, and positions stay where the test put them unless a world is stepped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/solver/joint.h"
#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

// A parameterised test's name: its case's own.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    // The name becomes part of the test's full name, so googletest needs it to be unique within
    // its suite and made of letters, digits or underscores. Any case type with a name member that
    // converts to a string will do.
    return info.param.name;
}

// Inverse of the step length. Multiplying an impulse by it gives the force that would deliver that
// impulse over one step, and multiplying an angle or distance by it gives the speed that covers it
// in one step.
constexpr float kInvDt = 60.0f;
// -jointBiasFactor * invDt at 60 steps per second.
constexpr float kBiasScale = -6.0f;

// One solver step without moving the bodies. The pre-step has to come first: it works out the
// offsets, masses and bias from the current pose and applies the impulse carried from before, and
// the iterations then build on those values. As no position is integrated here, the error a test
// sets up stays the same through all iterations.
void runStep(Joint* joint, int iterations = 10) {
    joint->preStep(joint, kInvDt);
    for (int i = 0; i < iterations; i++) joint->applyImpulse(joint);
}

// Compares exactly, so even a tiny rounding residue fails. Use it only where the velocities were
// never touched or cancel without rounding.
void expectVelocitiesZero(const Body* body) {
    EXPECT_EQ(body->velocity.x, 0.0f);
    EXPECT_EQ(body->velocity.y, 0.0f);
    EXPECT_EQ(body->angularVelocity, 0.0f);
}

// The counterpart for the correction velocities, which are kept apart from the real ones so that
// fixing a position error adds no momentum.
void expectBiasVelocitiesZero(const Body* body) {
    EXPECT_EQ(body->biasVelocity.x, 0.0f);
    EXPECT_EQ(body->biasVelocity.y, 0.0f);
    EXPECT_EQ(body->biasAngularVelocity, 0.0f);
}

// Allows a few units in the last place, which is relative to the size of the value. Where zero is
// expected that leaves practically no room, so results that only round to zero belong in
// expectVecNear.
void expectVec(Vec2 actual, Vec2 expected) {
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
}

// The tolerance is absolute and applies to each component on its own.
void expectVecNear(Vec2 actual, Vec2 expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

// Two bodies released at the end of the test; A at the origin.
struct TwoBodies {
    // Both bodies are owned by this struct once it is constructed; a test must not free them
    // itself.
    Body* a;
    Body* b;
    TwoBodies(Body* bodyA, Body* bodyB) : a(bodyA), b(bodyB) {}
    // A copy would free the same two bodies a second time.
    TwoBodies(const TwoBodies&) = delete;
    TwoBodies& operator=(const TwoBodies&) = delete;
    // Runs when the test's scope ends, after the explicit jointFree, so a joint never outlives the
    // bodies it points to.
    ~TwoBodies() {
        bodyFree(a);
        bodyFree(b);
    }
};

// An infinite moment gives an inverse moment of zero, so impulses away from the centre cannot turn
// the body. That keeps the expected numbers down to the masses alone.
Body* pointMass(float mass) { return bodyCreate(mass, INFINITY); }
// Both inverses are zero, so no impulse changes this body. It serves as the ground.
Body* immovable() { return bodyCreate(INFINITY, INFINITY); }

// ---------------------------------------------------------------------------
// Properties every kind shares, each kind set up with a position error.

struct JointView {
    Vec2 impulse;      // accumulated velocity impulse as a world vector
    Vec2 biasImpulse;  // the same for the bias impulse
    // Offset from A's centre to its anchor in world axes, as the last pre-step computed it; r2 is
    // the same for B.
    Vec2 r1;
    Vec2 r2;
};

// Plain function pointers are enough because the lambdas in the table capture nothing. A new kind
// joins the shared tests by adding a row to kKinds.
struct JointKind {
    const char* name;
    // Expects A unturned at the origin and sets B's position itself. The caller owns the joint
    // returned.
    Joint* (*make)(Body* a, Body* b);  // leaves B displaced from where the joint wants it
    JointView (*view)(const Joint* joint);
};

// For joints that store their impulse as one number along a normal. T has to be the joint's real
// type, since the static_cast is not checked at run time.
template <typename T>
JointView alongNormal(const Joint* joint) {
    auto* j = static_cast<const T*>(joint);
    // The vector is the impulse given to B, and A receives its opposite. With normal (1, 0) and a
    // normalImpulse of -1, B gets (-1, 0) and is pulled towards A.
    return {vecScale(j->normal, j->normalImpulse), vecScale(j->normal, j->biasImpulse), j->r1, j->r2};
}

// For joints that already store their impulse as a world vector. The same rule holds for T as in
// alongNormal.
template <typename T>
JointView pointImpulse(const Joint* joint) {
    auto* j = static_cast<const T*>(joint);
    return {j->impulse, j->biasImpulse, j->r1, j->r2};
}

// Each row leaves an error large enough to make its joint act. The anchors lie away from B's
// centre, so the impulses turn B as well as move it.
const JointKind kKinds[] = {
    {"Distance",
     [](Body* a, Body* b) -> Joint* {
         // The rest distance is measured at creation, so B must stand here first. The anchors are
         // then sqrt(50² + 5²), about 50.2, apart, and moving B to (52, 1) stretches that to about
         // 52.3.
         b->position = {50.0f, 0.0f};
         Joint* joint = distanceJointCreate(a, b, {0.0f, 0.0f}, {0.0f, 5.0f});
         b->position = {52.0f, 1.0f};
         return joint;
     },
     alongNormal<DistanceJoint>},
    {"DistanceLimit",
     [](Body* a, Body* b) -> Joint* {
         // No second move is needed because the band is passed in. B's anchor at (30, 5) is about
         // 30.4 away, beyond the upper limit of 25.
         b->position = {30.0f, 0.0f};
         return distanceLimitJointCreate(a, b, {0.0f, 0.0f}, {0.0f, 5.0f}, 10.0f, 25.0f);
     },
     alongNormal<DistanceLimitJoint>},
    {"Hinge",
     [](Body* a, Body* b) -> Joint* {
         // The pivot is (-25, 0) from B here. After the move to (51, 2) B's anchor stands at (26,
         // 2), a gap of (1, 2) from the pivot.
         b->position = {50.0f, 0.0f};
         Joint* joint = hingeJointCreate(a, b, {25.0f, 0.0f});
         b->position = {51.0f, 2.0f};
         return joint;
     },
     pointImpulse<HingeJoint>},
    {"Slot",
     [](Body* a, Body* b) -> Joint* {
         // B's anchor ends up at (50, 3), which is 3 off the groove and well between its ends.
         b->position = {50.0f, -2.0f};
         return slotJointCreate(a, b, {0.0f, 0.0f}, {100.0f, 0.0f}, {0.0f, 5.0f});
     },
     pointImpulse<SlotJoint>},
};

class EveryJoint : public ::testing::TestWithParam<JointKind> {};

// A must come out exactly unchanged, which tests that infinite mass and moment really act as zero
// inverses in each kind of joint.
TEST_P(EveryJoint, ImmovableBodyStaysAsItIs) {
    TwoBodies bodies(immovable(), bodyCreate(2.0f, 50.0f));
    Joint* joint = GetParam().make(bodies.a, bodies.b);
    bodies.b->velocity = {3.0f, -2.0f};
    bodies.b->angularVelocity = 0.3f;
    runStep(joint);
    expectVelocitiesZero(bodies.a);
    expectBiasVelocitiesZero(bodies.a);
    const Body* b = bodies.b;
    // Shows that the joint did act on B; an idle joint would leave A at rest as well and prove
    // nothing.
    EXPECT_TRUE(b->velocity.x != 3.0f || b->velocity.y != -2.0f || b->angularVelocity != 0.3f);
    EXPECT_GT(vecLength(b->biasVelocity), 0.0f);
    jointFree(joint);
}

// The bodies start at rest and the new joint carries no impulse, so the position error is all
// there is to act on. It has to show up in the bias velocities and nowhere else.
TEST_P(EveryJoint, BiasImpulsesNeverReachTheVelocities) {
    TwoBodies bodies(bodyCreate(1.0f, 10.0f), bodyCreate(2.0f, 50.0f));
    Joint* joint = GetParam().make(bodies.a, bodies.b);
    runStep(joint);
    expectVelocitiesZero(bodies.a);
    expectVelocitiesZero(bodies.b);
    EXPECT_GT(vecLength(bodies.a->biasVelocity), 0.0f);
    EXPECT_GT(vecLength(bodies.b->biasVelocity), 0.0f);
    jointFree(joint);
}

// The first step builds up an impulse, the bodies are put back at rest, and a second pre-step
// alone must hand over exactly that impulse. Whatever velocity is then found comes from the warm
// start.
TEST_P(EveryJoint, NextPreStepReappliesTheWholeAccumulatedImpulse) {
    TwoBodies bodies(bodyCreate(1.0f, 10.0f), bodyCreate(2.0f, 50.0f));
    Body* a = bodies.a;
    Body* b = bodies.b;
    Joint* joint = GetParam().make(a, b);
    // The distance-limit joint only resists opening, so this motion must open it. With the
    // turning, B's anchor at (0, 5) moves at (3 - 0.3 * 5, -2) = (1.5, -2), which opens the line
    // along (30, 5) at about 1.15.
    b->velocity = {3.0f, -2.0f};
    b->angularVelocity = 0.3f;
    runStep(joint);
    Vec2 j = GetParam().view(joint).impulse;
    // With a zero impulse the comparisons below would hold trivially, so the test stops here
    // instead.
    ASSERT_GT(vecLength(j), 0.0f);

    // Bodies at rest again, in the same place.
    bodyInit(a, 1.0f, 10.0f);
    // Kept across bodyInit and put back, because another position would change the offsets and the
    // direction in which the impulse is applied.
    Vec2 positionB = b->position;
    bodyInit(b, 2.0f, 50.0f);
    b->position = positionB;
    joint->preStep(joint, kInvDt);
    // Read again after the pre-step so that the offsets are the ones the warm start used.
    JointView view = GetParam().view(joint);
    // A gets the opposite impulse times its inverse mass 1, and B gets it times 1/2. The turning
    // below uses the inverse moments 1/10 and 1/50.
    expectVec(a->velocity, vecScale(j, -1.0f));
    expectVec(b->velocity, vecScale(j, 0.5f));
    EXPECT_FLOAT_EQ(a->angularVelocity, 0.1f * vecCross(view.r1, vecNeg(j)));
    EXPECT_FLOAT_EQ(b->angularVelocity, 0.02f * vecCross(view.r2, j));
    // Unlike the velocity impulse, the bias impulse starts from zero in each step and is not
    // carried over.
    EXPECT_EQ(vecLength(view.biasImpulse), 0.0f);
    jointFree(joint);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryJoint, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<JointKind>& info) {
                             // caseName would serve here too; the conversion from the name pointer
                             // is the same.
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Distance joint

TEST(DistanceJoint, CreationMeasuresTheRestDistanceOfTheTurnedAnchors) {
    // A's anchor turns to (0, 10), so the line to B runs along (30, 40) and is 50 long. Without
    // the turn it would run along (20, 50), giving another length.
    TwoBodies bodies(bodyCreate(1.0f, 1.0f), bodyCreate(1.0f, 1.0f));
    bodySetAngle(bodies.a, float(M_PI / 2));  // anchor (10, 0) now points up
    bodies.b->position = {30.0f, 50.0f};
    DistanceJoint* joint = distanceJointCreate(bodies.a, bodies.b, {10.0f, 0.0f}, {0.0f, 0.0f});
    EXPECT_FLOAT_EQ(joint->restDistance, 50.0f);
    // The step functions are reached only through these pointers, so creation has to set both for
    // the joint to do its own kind's work.
    EXPECT_EQ(joint->preStep, distanceJointPreStep);
    EXPECT_EQ(joint->applyImpulse, distanceJointApplyImpulse);
    EXPECT_EQ(joint->normalImpulse, 0.0f);

    runStep(joint);
    // An exact zero: in an unchanged pose the pre-step must arrive at the same length that
    // creation measured, so a joint at rest does not creep.
    EXPECT_EQ(joint->bias, 0.0f);
    for (const Body* body : {bodies.a, bodies.b}) {
        expectVelocitiesZero(body);
        expectBiasVelocitiesZero(body);
    }
    jointFree(joint);
}

struct DistanceCase {
    const char* name;
    float distance;  // of the world anchors; the rest distance is 50
    // The target for the relative bias speed along the normal, (distance - 50) * kBiasScale. One
    // unit too far gives -6, which closes the gap; one too close gives 6.
    float bias;
};

class DistanceJointBias : public ::testing::TestWithParam<DistanceCase> {};

// With two unit masses the effective mass is 1 / (1 + 1) = 0.5. For a bias of -6 the first
// iteration gives an impulse of 0.5 * -6 = -3, so B moves at -3 and A at 3. That meets the target,
// and the other nine iterations add nothing.
TEST_P(DistanceJointBias, BiasVelocitiesCloseTheErrorBetweenEqualMasses) {
    TwoBodies bodies(pointMass(1.0f), pointMass(1.0f));
    bodies.b->position = {50.0f, 0.0f};
    DistanceJoint* joint = distanceJointCreate(bodies.a, bodies.b, {0.0f, 0.0f}, {0.0f, 0.0f});
    // Set after creation so that it becomes an error and not a new rest distance.
    bodies.b->position = {GetParam().distance, 0.0f};
    runStep(joint);
    EXPECT_EQ(joint->normal.x, 1.0f);
    EXPECT_EQ(joint->normal.y, 0.0f);
    EXPECT_EQ(joint->normalMass, 0.5f);
    EXPECT_EQ(joint->bias, GetParam().bias);
    // The relative bias velocity reaches the target, shared equally.
    EXPECT_EQ(bodies.b->biasVelocity.x, GetParam().bias / 2);
    EXPECT_EQ(bodies.a->biasVelocity.x, -GetParam().bias / 2);
    EXPECT_EQ(joint->biasImpulse, GetParam().bias / 2);
    expectVelocitiesZero(bodies.a);
    expectVelocitiesZero(bodies.b);
    jointFree(joint);
}

INSTANTIATE_TEST_SUITE_P(AroundTheRestDistance, DistanceJointBias,
                         ::testing::Values(DistanceCase{"AtRest", 50.0f, 0.0f},
                                           DistanceCase{"OneFurther", 51.0f, -6.0f},
                                           DistanceCase{"OneCloser", 49.0f, 6.0f}),
                         caseName<DistanceCase>);

// With both anchors at one point the line between them has no direction. The normal is then the
// zero vector, so impulses of any size turn into zero vectors and no division by the length may
// leak into the velocities.
TEST(DistanceJoint, CoincidentAnchorsApplyNothing) {
    TwoBodies bodies(pointMass(1.0f), pointMass(2.0f));
    bodies.b->position = {50.0f, 0.0f};
    DistanceJoint* joint = distanceJointCreate(bodies.a, bodies.b, {0.0f, 0.0f}, {0.0f, 0.0f});
    bodies.b->position = {0.0f, 0.0f};
    bodies.a->velocity = {1.0f, 2.0f};
    bodies.b->velocity = {-3.0f, 0.5f};
    // Stands for an impulse carried from an earlier step. It survives unchanged, because the
    // relative speed along a zero normal is zero, and its warm start moves nothing.
    joint->normalImpulse = 5.0f;
    runStep(joint);
    EXPECT_EQ(joint->normal.x, 0.0f);
    EXPECT_EQ(joint->normal.y, 0.0f);
    // The mass does not depend on the direction for bodies that cannot turn: 1 / (1 + 1/2).
    EXPECT_FLOAT_EQ(joint->normalMass, 1.0f / 1.5f);
    EXPECT_EQ(joint->normalImpulse, 5.0f);
    expectVec(bodies.a->velocity, {1.0f, 2.0f});
    expectVec(bodies.b->velocity, {-3.0f, 0.5f});
    expectBiasVelocitiesZero(bodies.a);
    expectBiasVelocitiesZero(bodies.b);
    jointFree(joint);
}

// The anchors separate at 2, so the impulse is -0.5 * 2 = -1, which brings each unit mass to rest.
TEST(DistanceJoint, StopsBodiesFlyingApartAndWarmStartsWithTheSum) {
    TwoBodies bodies(pointMass(1.0f), pointMass(1.0f));
    bodies.b->position = {50.0f, 0.0f};
    DistanceJoint* joint = distanceJointCreate(bodies.a, bodies.b, {0.0f, 0.0f}, {0.0f, 0.0f});
    bodies.a->velocity = {-1.0f, 0.0f};
    bodies.b->velocity = {1.0f, 0.0f};
    runStep(joint);
    EXPECT_EQ(bodies.a->velocity.x, 0.0f);
    EXPECT_EQ(bodies.b->velocity.x, 0.0f);
    EXPECT_EQ(joint->normalImpulse, -1.0f);

    // The bodies are at rest, so this pre-step shows the carried impulse alone. It must be the sum
    // over all iterations, -1; the last iteration's own share was zero.
    joint->preStep(joint, kInvDt);
    EXPECT_EQ(bodies.a->velocity.x, 1.0f);
    EXPECT_EQ(bodies.b->velocity.x, -1.0f);
    jointFree(joint);
}

// ---------------------------------------------------------------------------
// Distance-limit joint (band 10 to 25)

struct LimitCase {
    const char* name;
    float distance;
    // Minus 6 for each unit outside the band, on either side: 26 gives -6 and 8 gives -12. Zero
    // means that the joint is idle.
    float bias;
    // Turned round to -1 when the anchors are too close. The joint's impulse can then be held at
    // or below zero on both sides: along 1 it pulls the anchors together, along -1 it pushes them
    // apart.
    float normalX;
    // The normal times the carried impulse for a unit mass: 1 * -3 = -3 when too far, -1 * -3 = 3
    // when too close, and 0 where the impulse was dropped.
    float warmStartB;  // B's velocity after the pre-step, from a carried impulse of -3
    // Half the bias along the normal, as two equal masses share it: -1 * -12 / 2 = 6 for TooClose.
    float biasVelocityB;
    // Cases that leave out the band get 10 to 25.
    float min = 10.0f;
    float max = 25.0f;
};

class DistanceLimitSides : public ::testing::TestWithParam<LimitCase> {};

// The pre-step is checked apart from the iterations, since the iterations cancel what the warm
// start did and would hide it.
TEST_P(DistanceLimitSides, ActsOnlyOutsideTheBandAndTowardsIt) {
    const LimitCase& lc = GetParam();
    TwoBodies bodies(pointMass(1.0f), pointMass(1.0f));
    bodies.b->position = {lc.distance, 0.0f};
    auto* joint = distanceLimitJointCreate(bodies.a, bodies.b, {0.0f, 0.0f}, {0.0f, 0.0f}, lc.min, lc.max);
    joint->normalImpulse = -3.0f;  // left from an active previous step

    joint->preStep(joint, kInvDt);
    EXPECT_EQ(joint->bias, lc.bias);
    EXPECT_EQ(joint->normal.x, lc.normalX);
    EXPECT_EQ(joint->normal.y, 0.0f);
    EXPECT_EQ(bodies.b->velocity.x, lc.warmStartB);
    // An idle joint has to forget its old impulse. Otherwise it would give it back on coming into
    // action later.
    if (lc.bias == 0.0f) {
        EXPECT_EQ(joint->normalImpulse, 0.0f);
    }

    // In an active case the warm start leaves a relative speed of -6 along the normal. The first
    // iteration takes back 0.5 * 6 = 3, which brings the impulse from -3 to 0, just inside its
    // clamp.
    for (int i = 0; i < 10; i++) joint->applyImpulse(joint);
    EXPECT_EQ(bodies.b->biasVelocity.x, lc.biasVelocityB);
    EXPECT_EQ(bodies.a->biasVelocity.x, -lc.biasVelocityB);
    // The bodies were at rest: whatever the warm start gave is taken back.
    expectVelocitiesZero(bodies.a);
    expectVelocitiesZero(bodies.b);
    EXPECT_EQ(joint->normalImpulse, 0.0f);
    EXPECT_LE(joint->biasImpulse, 0.0f);
    jointFree(joint);
}

INSTANTIATE_TEST_SUITE_P(
    Distances, DistanceLimitSides,
    ::testing::Values(LimitCase{"InsideTheBand", 20.0f, 0.0f, 1.0f, 0.0f, 0.0f},
                      LimitCase{"AtTheUpperLimit", 25.0f, 0.0f, 1.0f, 0.0f, 0.0f},
                      LimitCase{"AtTheLowerLimit", 10.0f, 0.0f, 1.0f, 0.0f, 0.0f},
                      // Too far: pulled together; too close: pushed apart.
                      LimitCase{"TooFar", 26.0f, -6.0f, 1.0f, -3.0f, -3.0f},
                      LimitCase{"TooClose", 8.0f, -12.0f, -1.0f, 3.0f, 6.0f},
                      // A band upside down (min 25, max 10) with the anchors between
                      // the two: the upper limit is tested first, so they are pulled.
                      LimitCase{"UpsideDownBand", 20.0f, -60.0f, 1.0f, -3.0f, -30.0f, 25.0f, 10.0f}),
    caseName<LimitCase>);

// The anchors move apart along the line at 7, which an acting joint would resist. Inside the band
// the motion must pass untouched.
TEST(DistanceLimitJoint, InactiveJointIgnoresMovingBodies) {
    TwoBodies bodies(pointMass(1.0f), pointMass(1.0f));
    bodies.b->position = {20.0f, 0.0f};
    auto* joint = distanceLimitJointCreate(bodies.a, bodies.b, {0.0f, 0.0f}, {0.0f, 0.0f}, 10.0f, 25.0f);
    bodies.b->velocity = {7.0f, 1.0f};
    runStep(joint);
    expectVec(bodies.b->velocity, {7.0f, 1.0f});
    expectVelocitiesZero(bodies.a);
    jointFree(joint);
}

// The masses are equal, so an impulse of half the opening speed ends the opening: at 4 it is -2,
// and both bodies go on at 2. For closing at -10 the sum would have to be 5, which is above zero
// and is clamped to 0.
struct LimitVelocityCase {
    const char* name;
    float velocityB;  // along the joint line, A at rest
    float normalImpulse;
    float velocityA;
    float velocityBAfter;
};

class DistanceLimitVelocity : public ::testing::TestWithParam<LimitVelocityCase> {};

// 26 apart, beyond the upper limit: the joint stops the opening but never
// slows the closing.
TEST_P(DistanceLimitVelocity, ImpulseOnlyPullsTowardsTheBand) {
    const LimitVelocityCase& lc = GetParam();
    TwoBodies bodies(pointMass(1.0f), pointMass(1.0f));
    // Only the velocity side is checked here; the one unit of error also drives the bias
    // velocities.
    bodies.b->position = {26.0f, 0.0f};
    auto* joint = distanceLimitJointCreate(bodies.a, bodies.b, {0.0f, 0.0f}, {0.0f, 0.0f}, 10.0f, 25.0f);
    bodies.b->velocity = {lc.velocityB, 0.0f};
    runStep(joint);
    EXPECT_EQ(joint->normalImpulse, lc.normalImpulse);
    EXPECT_EQ(bodies.a->velocity.x, lc.velocityA);
    EXPECT_EQ(bodies.b->velocity.x, lc.velocityBAfter);
    jointFree(joint);
}

INSTANTIATE_TEST_SUITE_P(Directions, DistanceLimitVelocity,
                         ::testing::Values(LimitVelocityCase{"Opening", 4.0f, -2.0f, 2.0f, 2.0f},
                                           LimitVelocityCase{"Closing", -10.0f, 0.0f, 0.0f, -10.0f}),
                         caseName<LimitVelocityCase>);

// The target is -6 and the relative bias speed is already -10, so meeting it would take 0.5 * (-6
// + 10) = 2. That would slow the correction, and the clamp at zero refuses it.
TEST(DistanceLimitJoint, BiasImpulseNeverHoldsTheAnchorsBack) {
    TwoBodies bodies(pointMass(1.0f), pointMass(1.0f));
    bodies.b->position = {26.0f, 0.0f};
    auto* joint = distanceLimitJointCreate(bodies.a, bodies.b, {0.0f, 0.0f}, {0.0f, 0.0f}, 10.0f, 25.0f);
    joint->preStep(joint, kInvDt);
    // Already closing faster than the target of 6.
    bodies.b->biasVelocity = {-10.0f, 0.0f};
    for (int i = 0; i < 3; i++) joint->applyImpulse(joint);
    EXPECT_EQ(joint->biasImpulse, 0.0f);
    EXPECT_EQ(bodies.b->biasVelocity.x, -10.0f);
    EXPECT_EQ(bodies.a->biasVelocity.x, 0.0f);
    jointFree(joint);
}

// Both anchors lie at the origin, 10 below the lower limit, so the joint is active with a bias of
// -60. Its normal has no direction, and so nothing reaches the bodies.
TEST(DistanceLimitJoint, CoincidentAnchorsBelowTheLowerLimitApplyNothing) {
    TwoBodies bodies(pointMass(1.0f), pointMass(1.0f));
    auto* joint = distanceLimitJointCreate(bodies.a, bodies.b, {0.0f, 0.0f}, {0.0f, 0.0f}, 10.0f, 25.0f);
    bodies.a->velocity = {1.0f, -1.0f};
    bodies.b->velocity = {-2.0f, 3.0f};
    runStep(joint);
    EXPECT_EQ(joint->bias, -60.0f);
    EXPECT_EQ(joint->normal.x, 0.0f);
    EXPECT_EQ(joint->normal.y, 0.0f);
    expectVec(bodies.a->velocity, {1.0f, -1.0f});
    expectVec(bodies.b->velocity, {-2.0f, 3.0f});
    expectBiasVelocitiesZero(bodies.a);
    expectBiasVelocitiesZero(bodies.b);
    jointFree(joint);
}

// ---------------------------------------------------------------------------
// Hinge joint

struct HingeAnchorCase {
    const char* name;
    Vec2 positionA;
    float angleA;
    Vec2 positionB;
    float angleB;
    Vec2 pivot;
    // The world offset from A's centre to the pivot, turned back by A's angle. anchorB is found in
    // the same way from B.
    Vec2 anchorA;  // the pivot in A's own frame
    Vec2 anchorB;
};

class HingeAnchors : public ::testing::TestWithParam<HingeAnchorCase> {};

// Checks both directions of the change of frame: creation turns the offsets back into the bodies'
// frames, and the pre-step turns them forward again. Sines and cosines round, hence the tolerance.
TEST_P(HingeAnchors, NameThePivotInEachBodysFrame) {
    const HingeAnchorCase& hc = GetParam();
    TwoBodies bodies(bodyCreate(1.0f, 1.0f), bodyCreate(1.0f, 1.0f));
    bodies.a->position = hc.positionA;
    bodySetAngle(bodies.a, hc.angleA);
    bodies.b->position = hc.positionB;
    bodySetAngle(bodies.b, hc.angleB);
    HingeJoint* joint = hingeJointCreate(bodies.a, bodies.b, hc.pivot);
    EXPECT_EQ(joint->preStep, hingeJointPreStep);
    EXPECT_EQ(joint->applyImpulse, hingeJointApplyImpulse);
    expectVecNear(joint->anchorA, hc.anchorA, 1e-5f);
    expectVecNear(joint->anchorB, hc.anchorB, 1e-5f);
    // Turned forward again, both anchors reach the pivot from their bodies.
    joint->preStep(joint, kInvDt);
    expectVecNear(joint->r1, vecSub(hc.pivot, hc.positionA), 1e-5f);
    expectVecNear(joint->r2, vecSub(hc.pivot, hc.positionB), 1e-5f);
    jointFree(joint);
}

INSTANTIATE_TEST_SUITE_P(
    Poses, HingeAnchors,
    ::testing::Values(
        // The pivot at A's centre; it lies at (-13, 4) from B, which turned
        // back by 90 degrees is (4, 13).
        HingeAnchorCase{"PivotAtACentre", {-3, 4}, 0.0f, {10, 0}, float(M_PI / 2), {-3, 4}, {0, 0}, {4, 13}},
        // A turned by 90 degrees with the pivot (0, 5) away from its centre:
        // in A's frame that is (5, 0); B unturned sees it as it is.
        HingeAnchorCase{"PivotOffACentre", {2, 1}, float(M_PI / 2), {-4, 6}, 0.0f, {2, 6}, {5, 0}, {6, 0}}),
    caseName<HingeAnchorCase>);

// The offsets are 25 and -25 about the same pivot, so the gap is exactly zero and an unmoved hinge
// must give no impulse at all.
TEST(HingeJoint, JoinedAtRestStaysAtRest) {
    TwoBodies bodies(bodyCreate(1.0f, 10.0f), bodyCreate(2.0f, 50.0f));
    bodies.b->position = {50.0f, 0.0f};
    HingeJoint* joint = hingeJointCreate(bodies.a, bodies.b, {25.0f, 0.0f});
    runStep(joint);
    EXPECT_EQ(joint->bias.x, 0.0f);
    EXPECT_EQ(joint->bias.y, 0.0f);
    for (const Body* body : {bodies.a, bodies.b}) {
        expectVelocitiesZero(body);
        expectBiasVelocitiesZero(body);
    }
    jointFree(joint);
}

// B's anchor moves with it to (25.5, 0), half a unit from A's, so the bias is 0.5 * -6 = -3. The
// pre-step alone settles it.
TEST(HingeJoint, BiasIsThePivotGapTimesTheCorrectionRate) {
    TwoBodies bodies(pointMass(1.0f), pointMass(1.0f));
    bodies.b->position = {50.0f, 0.0f};
    HingeJoint* joint = hingeJointCreate(bodies.a, bodies.b, {25.0f, 0.0f});
    bodies.b->position = {50.5f, 0.0f};
    joint->preStep(joint, kInvDt);
    EXPECT_EQ(joint->bias.x, -3.0f);
    EXPECT_EQ(joint->bias.y, 0.0f);
    jointFree(joint);
}

struct MatrixCase {
    const char* name;
    // Zero stands for bodies that cannot turn, which are made with an infinite moment because 1 /
    // 0 is not to be divided out.
    float invMoment;  // of both bodies, whose inverse masses are 1
    Vec2 r1;
    Vec2 r2;
    // The inverse of k below. Coupled has k = [[3, -1], [-1, 3]] with determinant 8, which gives
    // [[3, 1], [1, 3]] / 8. Diagonal has k = diag(6, 3).
    MassMatrix expected;
};

class HingeMassMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(HingeMassMatrix, InvertsTheEffectiveMass) {
    const MatrixCase& mc = GetParam();
    float moment = mc.invMoment == 0.0f ? INFINITY : 1.0f / mc.invMoment;
    TwoBodies bodies(bodyCreate(1.0f, moment), bodyCreate(1.0f, moment));
    MassMatrix m = jointMassMatrix(bodies.a, bodies.b, mc.r1, mc.r2);
    EXPECT_FLOAT_EQ(m.m11, mc.expected.m11);
    EXPECT_FLOAT_EQ(m.m12, mc.expected.m12);
    EXPECT_FLOAT_EQ(m.m21, mc.expected.m21);
    EXPECT_FLOAT_EQ(m.m22, mc.expected.m22);

    // The hinge builds the same matrix from its own offsets.
    bodies.b->position = vecSub(mc.r1, mc.r2);
    HingeJoint* joint = hingeJointCreate(bodies.a, bodies.b, mc.r1);
    joint->preStep(joint, kInvDt);
    // Equal to the last bit, as an unturned hinge feeds the same offsets into the same
    // calculation.
    EXPECT_EQ(joint->massMatrix.m11, m.m11);
    EXPECT_EQ(joint->massMatrix.m12, m.m12);
    EXPECT_EQ(joint->massMatrix.m21, m.m21);
    EXPECT_EQ(joint->massMatrix.m22, m.m22);
    jointFree(joint);
}

// k = 2 + invMoment * [[r1.y² + r2.y², -(r1.x r1.y + r2.x r2.y)], [.., r1.x² + r2.x²]].
INSTANTIATE_TEST_SUITE_P(
    Cases, HingeMassMatrix,
    ::testing::Values(
        MatrixCase{"FreePointMasses", 0.0f, {3.0f, -4.0f}, {1.0f, 2.0f}, {0.5f, 0.0f, 0.0f, 0.5f}},
        MatrixCase{"AnchorsAtTheCentres", 1.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.5f, 0.0f, 0.0f, 0.5f}},
        MatrixCase{"Diagonal", 1.0f, {1.0f, 0.0f}, {0.0f, 2.0f}, {1.0f / 6, 0.0f, 0.0f, 1.0f / 3}},
        MatrixCase{"Coupled", 1.0f, {1.0f, 1.0f}, {0.0f, 0.0f}, {3.0f / 8, 1.0f / 8, 1.0f / 8, 3.0f / 8}}),
    [](const ::testing::TestParamInfo<MatrixCase>& info) { return std::string(info.param.name); });

// The 2x2 matrix solves both axes together, turning included, so a single iteration is enough for
// a lone hinge. An error in an offset, a sign or a matrix entry would leave some relative motion.
TEST(HingeJoint, OneIterationMatchesAnchorVelocitiesAndBiasTarget) {
    // A's velocity, then B's. The bodies also spin in opposite directions, so the spin terms
    // matter in each case.
    const Vec2 velocities[][2] = {{{1.0f, 0.0f}, {0.0f, 0.0f}},
                                  {{0.0f, 0.0f}, {-2.0f, 5.0f}},
                                  {{3.0f, -1.0f}, {0.5f, 4.0f}}};
    for (const auto& v : velocities) {
        // New bodies and a new joint for each pair, so no warm start from the last round mixes in.
        TwoBodies bodies(bodyCreate(1.0f, 7.0f), bodyCreate(2.0f, 3.0f));
        bodies.b->position = {4.0f, 1.0f};
        bodySetAngle(bodies.b, 0.4f);
        HingeJoint* joint = hingeJointCreate(bodies.a, bodies.b, {1.0f, 2.0f});
        // Moved by (0.2, -0.1) after creation, which is the pivot gap that the bias has to close.
        bodies.b->position = {4.2f, 0.9f};
        bodies.a->velocity = v[0];
        bodies.b->velocity = v[1];
        bodies.a->angularVelocity = 0.25f;
        bodies.b->angularVelocity = -0.5f;
        runStep(joint, 1);
        Vec2 r1 = joint->r1;
        Vec2 r2 = joint->r2;
        const Body* a = bodies.a;
        const Body* b = bodies.b;
        // The velocity of a point on a body is that of its centre plus the spin times the
        // perpendicular of the offset. The difference between the two anchors is what the hinge
        // drives to zero.
        Vec2 vr = vecSub(vecAdd(b->velocity, vecScale(vecPerp(r2), b->angularVelocity)),
                         vecAdd(a->velocity, vecScale(vecPerp(r1), a->angularVelocity)));
        // The same difference for the bias velocities, which must reach the bias and not zero.
        Vec2 vb = vecSub(vecAdd(b->biasVelocity, vecScale(vecPerp(r2), b->biasAngularVelocity)),
                         vecAdd(a->biasVelocity, vecScale(vecPerp(r1), a->biasAngularVelocity)));
        expectVecNear(vr, {0.0f, 0.0f}, 1e-4f);
        expectVecNear(vb, joint->bias, 1e-4f);
        // The bias closes the gap g = (0.2, -0.1) at a tenth per step.
        expectVecNear(joint->bias, {0.2f * kBiasScale, -0.1f * kBiasScale}, 1e-4f);
        jointFree(joint);
    }
}

// ---------------------------------------------------------------------------
// Hinge motor and limits

// A disc hinged at its centre to an immovable body: turning it takes its
// moment alone.
struct HingedDisc {
    // Declared before the joint because the joint's initialiser uses the bodies. The destructor
    // frees the joint first, and the bodies go afterwards as members.
    TwoBodies bodies{immovable(), bodyCreate(1.0f, 50.0f)};
    HingeJoint* joint = hingeJointCreate(bodies.a, bodies.b, {0.0f, 0.0f});
    ~HingedDisc() { jointFree(joint); }
};

TEST(HingeJoint, IsMadeWithoutMotorOrLimitsAndKnowsItsStartingAngle) {
    TwoBodies bodies(bodyCreate(1.0f, 1.0f), bodyCreate(1.0f, 1.0f));
    bodySetAngle(bodies.a, 0.25f);
    bodySetAngle(bodies.b, 1.0f);
    HingeJoint* joint = hingeJointCreate(bodies.a, bodies.b, {0.0f, 0.0f});
    // B's angle less A's at creation, 1 - 0.25. The joint's angle is measured from here and
    // wrapped to the nearest turn, so it starts at 0 whatever the pose.
    EXPECT_EQ(joint->referenceAngle, 0.75f);
    EXPECT_EQ(joint->maxMotorTorque, 0.0f);
    EXPECT_FALSE(joint->limitsOn);
    EXPECT_EQ(hingeJointAngle(joint), 0.0f);
    // Turned on by half a radian, and by 3.5, which is -2.78 the short way.
    bodySetAngle(bodies.b, 1.5f);
    EXPECT_FLOAT_EQ(hingeJointAngle(joint), 0.5f);
    bodySetAngle(bodies.b, 4.5f);
    EXPECT_NEAR(hingeJointAngle(joint), 3.5f - 2.0f * float(M_PI), 1e-6f);
    jointFree(joint);
}

struct MotorCase {
    const char* name;
    float speed;
    float maxTorque;
    // The smaller of the speed asked for and maxTorque / 60 / 50, with the sign of the speed. A
    // torque of 600 allows an impulse of 10 in a step, hence 0.2.
    float spinAfter;  // of the disc (moment 50) after one step at 60 steps per second
};

class HingeMotorStep : public ::testing::TestWithParam<MotorCase> {};

// The motor's impulse in a step is what reaches the speed, up to maxTorque / 60.
TEST_P(HingeMotorStep, ReachesTheSpeedOrSpendsItsTorque) {
    const MotorCase& mc = GetParam();
    HingedDisc disc;
    hingeJointSetMotor(disc.joint, mc.speed, mc.maxTorque);
    runStep(disc.joint);
    EXPECT_FLOAT_EQ(disc.bodies.b->angularVelocity, mc.spinAfter);
    EXPECT_FLOAT_EQ(disc.joint->motorImpulse, 50.0f * mc.spinAfter);
    // The reaction torque is the step's impulse spread over the step: 10 * 60 = 600, the whole
    // torque allowed, in the TooLittleTorque case.
    EXPECT_FLOAT_EQ(jointReactionTorque(disc.joint, kInvDt), 50.0f * mc.spinAfter * kInvDt);
}

INSTANTIATE_TEST_SUITE_P(Cases, HingeMotorStep,
                         ::testing::Values(MotorCase{"EnoughTorque", 2.0f, 1.0e4f, 2.0f},
                                           MotorCase{"EnoughTorqueBackwards", -3.0f, 1.0e4f, -3.0f},
                                           MotorCase{"TooLittleTorque", 2.0f, 600.0f, 0.2f},
                                           MotorCase{"TooLittleTorqueBackwards", -2.0f, 600.0f, -0.2f}),
                         caseName<MotorCase>);

struct LimitSpinCase {
    const char* name;
    float angle;  // of the disc, the limits being [-0.1, 0.1]
    float spin;
    // Inside the limits the fastest spin allowed is the room left times 60. From 0 to 0.1 that is
    // 6, and from 0.05 down to -0.1 it is -9. A slower spin, or one leading away from a limit, is
    // left alone.
    float spinAfter;
    // Only an angle past a limit is corrected, at -6 times the overshoot: 0.05 above gives -0.3
    // and 0.1 below gives 0.6.
    float biasSpinAfter;
};

class HingeLimitStep : public ::testing::TestWithParam<LimitSpinCase> {};

// Inside the limits the disc may turn up to the limit within the step and no
// further; past a limit it is stopped, and pushed back by the bias velocities.
TEST_P(HingeLimitStep, LetsTheDiscReachTheLimitAndNoFurther) {
    const LimitSpinCase& lc = GetParam();
    HingedDisc disc;
    hingeJointSetLimits(disc.joint, -0.1f, 0.1f);
    bodySetAngle(disc.bodies.b, lc.angle);
    disc.bodies.b->angularVelocity = lc.spin;
    runStep(disc.joint);
    EXPECT_NEAR(disc.bodies.b->angularVelocity, lc.spinAfter, 1e-5f);
    EXPECT_NEAR(disc.bodies.b->biasAngularVelocity, lc.biasSpinAfter, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HingeLimitStep,
    ::testing::Values(LimitSpinCase{"FreeInside", 0.0f, 3.0f, 3.0f, 0.0f},
                      LimitSpinCase{"ReachesTheUpperLimit", 0.0f, 10.0f, 6.0f, 0.0f},
                      LimitSpinCase{"ReachesTheLowerLimit", 0.05f, -10.0f, -9.0f, 0.0f},
                      LimitSpinCase{"LeavesTheLimitFreely", 0.1f, -2.0f, -2.0f, 0.0f},
                      LimitSpinCase{"PastTheUpperLimit", 0.15f, 1.0f, 0.0f, -0.3f},
                      LimitSpinCase{"PastTheLowerLimit", -0.2f, -1.0f, 0.0f, 0.6f}),
    caseName<LimitSpinCase>);

// In a world, a hinge whose motor and limits were set, used and switched off
// again steps as one that never had them: no impulse of theirs is left over.
TEST(HingeJoint, MotorAndLimitsSwitchedOffLeaveNothingBehind) {
    // Entry 0 is the hinge never used, entry 1 the one used and switched off.
    uint64_t checksums[2];
    for (int used = 0; used < 2; used++) {
        World* world = worldCreate();
        // Gravity loads the hinge at each step, so a leftover impulse would change the motion and
        // the checksum.
        world->gravity = {0.0f, -100.0f};
        Body* ground = immovable();
        Body* arm = bodyCreate(1.0f, 150.0f);
        arm->position = {20.0f, 0.0f};
        worldAddBody(world, arm);
        auto* hinge = hingeJointCreate(ground, arm, {0.0f, 0.0f});
        worldAddJoint(world, hinge);
        if (used != 0) {
            // Ten steps with both switched on let their impulses build up before they are switched
            // off.
            hingeJointSetMotor(hinge, 1.0f, 5000.0f);
            hingeJointSetLimits(hinge, -0.2f, 0.2f);
            for (int i = 0; i < 10; i++) worldStep(world, 1.0f / 60.0f);
            hingeJointSetMotor(hinge, 1.0f, 0.0f);
            // A lower limit above the upper one is how limits are switched off; a greatest torque
            // of zero does the same for the motor.
            hingeJointSetLimits(hinge, 1.0f, -1.0f);
            EXPECT_FALSE(hinge->limitsOn);
            // The same start as the hinge never used, but for its impulse.
            arm->position = {20.0f, 0.0f};
            arm->velocity = {0.0f, 0.0f};
            arm->angularVelocity = 0.0f;
            bodySetAngle(arm, 0.0f);
            // The hinge's own impulse is carried between steps whether or not a motor was used, so
            // it is cleared by hand. The motor's and the limits' are not, as those are what the
            // test is about.
            hinge->impulse = {0.0f, 0.0f};
        }
        for (int i = 0; i < 60; i++) worldStep(world, 1.0f / 60.0f);
        checksums[used] = worldChecksum(world);
        // The arm and the hinge were added to the world and go with it. The ground never was, so
        // it is freed separately, after the hinge that refers to it.
        worldFreeChildren(world);
        worldFree(world);
        bodyFree(ground);
    }
    // The checksums match only if the sixty steps ran identically; a small drift would count as a
    // failure.
    EXPECT_EQ(checksums[1], checksums[0]);
}

// ---------------------------------------------------------------------------
// Slider joint

TEST(SliderJoint, NamesItsAnchorAndAxisInEachBodysFrame) {
    TwoBodies bodies(bodyCreate(1.0f, 1.0f), bodyCreate(1.0f, 1.0f));
    bodies.a->position = {10.0f, 0.0f};
    bodySetAngle(bodies.a, float(M_PI / 2));
    bodies.b->position = {10.0f, 20.0f};
    bodySetAngle(bodies.b, 0.25f);
    // The axis is given with length 3 and must come out as a unit vector, or the translation below
    // would be scaled by it.
    SliderJoint* joint = sliderJointCreate(bodies.a, bodies.b, {10.0f, 10.0f}, {0.0f, 3.0f});
    expectVecNear(joint->anchorA, {10.0f, 0.0f}, 1e-5f);  // (0, 10) away, seen from A turned a quarter
    expectVecNear(joint->localAxis, {1.0f, 0.0f}, 1e-6f);  // straight up, seen from A
    EXPECT_FLOAT_EQ(joint->referenceAngle, 0.25f - float(M_PI / 2));
    EXPECT_EQ(joint->maxMotorForce, 0.0f);
    EXPECT_FALSE(joint->limitsOn);
    EXPECT_NEAR(sliderJointTranslation(joint), 0.0f, 1e-5f);
    bodies.b->position = {10.0f, 27.0f};
    // B has moved 7 along the axis since creation, from 20 to 27, and the translation counts from
    // the starting pose.
    EXPECT_NEAR(sliderJointTranslation(joint), 7.0f, 1e-5f);
    jointFree(joint);
}

// B a unit point mass on a level slider of the immovable A: one step stops
// the motion across the axis and the turning, and leaves the motion along it.
TEST(SliderJoint, OneStepKeepsOnlyTheMotionAlongTheAxis) {
    TwoBodies bodies(immovable(), bodyCreate(1.0f, 10.0f));
    bodies.b->position = {5.0f, 0.0f};
    SliderJoint* joint = sliderJointCreate(bodies.a, bodies.b, {5.0f, 0.0f}, {1.0f, 0.0f});
    bodies.b->velocity = {3.0f, -2.0f};
    bodies.b->angularVelocity = 0.5f;
    runStep(joint);
    expectVecNear(bodies.b->velocity, {3.0f, 0.0f}, 1e-5f);
    EXPECT_NEAR(bodies.b->angularVelocity, 0.0f, 1e-6f);
    // Stopping -2 for a unit mass takes an impulse of 2 upwards, a force of 120 over the step.
    // Stopping the spin takes -0.5 * 10 = -5, a torque of -300.
    expectVecNear(jointReactionForce(joint, kInvDt), {0.0f, 2.0f * kInvDt}, 1e-3f);
    EXPECT_NEAR(jointReactionTorque(joint, kInvDt), -0.5f * 10.0f * kInvDt, 1e-3f);
    jointFree(joint);
}

// Moved across the axis and turned since creation, B is pushed back by the
// bias velocities alone.
TEST(SliderJoint, BiasVelocitiesCloseTheLocksErrors) {
    TwoBodies bodies(immovable(), bodyCreate(1.0f, 10.0f));
    SliderJoint* joint = sliderJointCreate(bodies.a, bodies.b, {0.0f, 0.0f}, {1.0f, 0.0f});
    // The 4 along the axis is free travel and must give no bias; only the 0.5 across it is an
    // error.
    bodies.b->position = {4.0f, 0.5f};
    bodySetAngle(bodies.b, 0.1f);
    runStep(joint);
    expectVelocitiesZero(bodies.b);
    EXPECT_NEAR(bodies.b->biasVelocity.x, 0.0f, 1e-4f);
    EXPECT_NEAR(bodies.b->biasVelocity.y, 0.5f * kBiasScale, 1e-4f);
    EXPECT_NEAR(bodies.b->biasAngularVelocity, 0.1f * kBiasScale, 1e-4f);
    jointFree(joint);
}

// ---------------------------------------------------------------------------
// Weld joint

TEST(WeldJoint, NamesThePointInEachBodysFrameAndStartsRigid) {
    TwoBodies bodies(bodyCreate(1.0f, 1.0f), bodyCreate(1.0f, 1.0f));
    bodies.b->position = {10.0f, 0.0f};
    bodySetAngle(bodies.b, float(M_PI / 2));
    WeldJoint* joint = weldJointCreate(bodies.a, bodies.b, {5.0f, 0.0f});
    expectVecNear(joint->anchorA, {5.0f, 0.0f}, 1e-6f);
    expectVecNear(joint->anchorB, {0.0f, 5.0f}, 1e-5f);  // (-5, 0) seen from B turned a quarter
    EXPECT_FLOAT_EQ(joint->referenceAngle, float(M_PI / 2));
    // A frequency of zero means that the weld is rigid, with no spring.
    EXPECT_EQ(joint->frequency, 0.0f);
    jointFree(joint);
}

struct WeldCase {
    const char* name;
    float momentA;  // INFINITY: a body that does not turn
    float momentB;
};

class WeldOneIteration : public ::testing::TestWithParam<WeldCase> {};

// The point and the angle are solved as one block: one iteration stops all
// relative motion of two free bodies and keeps their momentum.
TEST_P(WeldOneIteration, StopsTheRelativeMotionAndKeepsTheMomentum) {
    // The masses 1 and 2 differ, so the momentum check would notice an impulse applied unevenly to
    // the two bodies.
    TwoBodies bodies(bodyCreate(1.0f, GetParam().momentA), bodyCreate(2.0f, GetParam().momentB));
    Body* a = bodies.a;
    Body* b = bodies.b;
    b->position = {10.0f, 4.0f};
    WeldJoint* joint = weldJointCreate(a, b, {3.0f, 1.0f});
    a->velocity = {1.0f, -2.0f};
    // A body that cannot turn gets no spin, because no impulse could take it away again and the
    // angular check below could not hold.
    a->angularVelocity = bodyIsImmovable(a) || a->invMoment == 0.0f ? 0.0f : 0.5f;
    b->velocity = {-3.0f, 0.5f};
    b->angularVelocity = b->invMoment == 0.0f ? 0.0f : -0.25f;
    // Here (1, -2) + 2 * (-3, 0.5) = (-5, -1). Where neither body turns, both must therefore end
    // at (-5/3, -1/3).
    Vec2 momentum = vecAdd(a->velocity, vecScale(b->velocity, 2.0f));
    runStep(joint, 1);
    Vec2 anchorA = vecAdd(a->velocity, vecScale(vecPerp(joint->r1), a->angularVelocity));
    Vec2 anchorB = vecAdd(b->velocity, vecScale(vecPerp(joint->r2), b->angularVelocity));
    expectVecNear(vecSub(anchorB, anchorA), {0.0f, 0.0f}, 1e-5f);
    EXPECT_NEAR(b->angularVelocity - a->angularVelocity, 0.0f, 1e-5f);
    expectVecNear(vecAdd(a->velocity, vecScale(b->velocity, 2.0f)), momentum, 1e-5f);
    jointFree(joint);
}

INSTANTIATE_TEST_SUITE_P(Bodies, WeldOneIteration,
                         ::testing::Values(WeldCase{"BothTurn", 10.0f, 50.0f}, WeldCase{"OneTurns", INFINITY, 50.0f},
                                           WeldCase{"NeitherTurns", INFINITY, INFINITY}),
                         caseName<WeldCase>);

struct TurningOnlyCase {
    const char* name;
    Vec2 point;  // the weld's point; B turns about the origin
};

// These rows depend on one another: with the point at B's centre the point rows vanish, and with
// it at (3, 4) they repeat the angle row. The block then has no ordinary inverse, and the solver
// still has to give a finite answer.
class WeldTurningOnly : public ::testing::TestWithParam<TurningOnlyCase> {};

// A body of infinite mass and finite moment only turns, so the weld's point
// rows and its angle row all measure that turning: welded to the ground, it
// stops in one iteration and stays stopped, wherever the point lies.
TEST_P(WeldTurningOnly, StopsABodyThatCanOnlyTurn) {
    TwoBodies bodies(immovable(), bodyCreate(INFINITY, 50.0f));
    WeldJoint* joint = weldJointCreate(bodies.a, bodies.b, GetParam().point);
    bodies.b->angularVelocity = 2.0f;
    runStep(joint, 1);
    EXPECT_NEAR(bodies.b->angularVelocity, 0.0f, 1e-5f);
    // Further iterations must add nothing, or a badly solved block would set the body spinning
    // again.
    for (int i = 0; i < 9; i++) joint->applyImpulse(joint);
    EXPECT_NEAR(bodies.b->angularVelocity, 0.0f, 1e-5f);
    jointFree(joint);
}

INSTANTIATE_TEST_SUITE_P(Points, WeldTurningOnly,
                         ::testing::Values(TurningOnlyCase{"AtItsCentre", {0.0f, 0.0f}},
                                           TurningOnlyCase{"OffItsCentre", {3.0f, 4.0f}}),
                         caseName<TurningOnlyCase>);

// Moved and turned away from the pose it was welded in, B is brought back
// by the bias velocities of a rigid weld, and by its velocities under a
// soft one, which is a spring.
TEST(WeldJoint, RigidCorrectsThroughTheBiasVelocitiesAndSoftAsASpring) {
    // Zero hertz selects the rigid weld and 5 the spring; the pose error is the same for both.
    for (float hertz : {0.0f, 5.0f}) {
        TwoBodies bodies(immovable(), bodyCreate(1.0f, 10.0f));
        WeldJoint* joint = weldJointCreate(bodies.a, bodies.b, {0.0f, 0.0f});
        weldJointSetSpring(joint, hertz, 1.0f);
        bodies.b->position = {0.5f, 0.0f};
        bodySetAngle(bodies.b, 0.1f);
        runStep(joint);
        const Body* b = bodies.b;
        if (hertz == 0.0f) {
            expectVelocitiesZero(b);
            // The errors of 0.5 and 0.1 at a rate of -6 give -3 and -0.6.
            EXPECT_NEAR(b->biasVelocity.x, 0.5f * kBiasScale, 1e-4f);
            EXPECT_NEAR(b->biasVelocity.y, 0.0f, 1e-4f);
            EXPECT_NEAR(b->biasAngularVelocity, 0.1f * kBiasScale, 1e-4f);
        } else {
            expectBiasVelocitiesZero(b);
            // Only the direction is checked, back towards the welded pose, as the size depends on
            // the spring's settings.
            EXPECT_LT(b->velocity.x, 0.0f);
            EXPECT_LT(b->angularVelocity, 0.0f);
        }
        jointFree(joint);
    }
}

// ---------------------------------------------------------------------------
// Wheel joint

TEST(WheelJoint, IsMadeWithASpringAndWithoutAMotor) {
    TwoBodies bodies(bodyCreate(10.0f, 100.0f), bodyCreate(1.0f, 10.0f));
    bodySetAngle(bodies.a, float(M_PI / 2));
    bodies.b->position = {30.0f, -20.0f};
    WheelJoint* joint = wheelJointCreate(bodies.a, bodies.b, {30.0f, -20.0f}, {0.0f, 2.0f});
    // A stands at the origin, turned a quarter, so the world point (30, -20) turned back is (-20,
    // -30). The axis is made a unit vector and turned back in the same way.
    expectVecNear(joint->anchorA, {-20.0f, -30.0f}, 1e-5f);
    expectVecNear(joint->anchorB, {0.0f, 0.0f}, 1e-6f);
    expectVecNear(joint->localAxis, {1.0f, 0.0f}, 1e-6f);
    EXPECT_EQ(joint->frequency, 4.0f);
    EXPECT_EQ(joint->dampingRatio, 0.7f);
    EXPECT_EQ(joint->maxMotorTorque, 0.0f);
    jointFree(joint);
}

// A wheel on an upright suspension of the immovable A: one step stops its
// motion across the axis, leaves its spin alone, and lets the spring act
// along the axis only.
TEST(WheelJoint, OneStepHoldsTheLineLeavesTheSpinAndSpringsAlongTheAxis) {
    // For the suspension zero hertz means no spring at all, so the wheel moves freely along the
    // axis. On the weld above the same zero means rigid.
    for (float hertz : {0.0f, 4.0f}) {
        TwoBodies bodies(immovable(), bodyCreate(1.0f, 10.0f));
        WheelJoint* joint = wheelJointCreate(bodies.a, bodies.b, {0.0f, 0.0f}, {0.0f, 1.0f});
        wheelJointSetSpring(joint, hertz, 0.0f);
        bodies.b->position = {0.0f, -2.0f};  // the spring is stretched by 2
        bodies.b->velocity = {3.0f, -1.0f};
        bodies.b->angularVelocity = 5.0f;
        runStep(joint);
        EXPECT_NEAR(bodies.b->velocity.x, 0.0f, 1e-5f);
        // Exact, because without a motor nothing acts on the spin, and the joint's forces pass
        // through the wheel's centre.
        EXPECT_EQ(bodies.b->angularVelocity, 5.0f);
        if (hertz == 0.0f) {
            // Nothing acts along the axis, so the speed must come through without rounding.
            EXPECT_EQ(bodies.b->velocity.y, -1.0f);
        } else {
            // The spring pulls the wheel back up, so its speed rises from -1.
            EXPECT_GT(bodies.b->velocity.y, -1.0f);
        }
        // The wheel is on its line, so no error across it needs correcting, and the stretch is
        // left to the spring's real velocities.
        expectBiasVelocitiesZero(bodies.b);
        jointFree(joint);
    }
}

// ---------------------------------------------------------------------------
// Mouse joint

TEST(MouseJoint, HoldsThePointWhereItIsUntilTheTargetMoves) {
    TwoBodies bodies(immovable(), bodyCreate(1.0f, 10.0f));
    bodies.b->position = {5.0f, 5.0f};
    bodySetAngle(bodies.b, float(M_PI / 2));
    MouseJoint* joint = mouseJointCreate(bodies.a, bodies.b, {5.0f, 8.0f}, 100.0f);
    expectVecNear(joint->anchorB, {3.0f, 0.0f}, 1e-5f);  // (0, 3) seen from B turned a quarter
    expectVec(joint->target, {5.0f, 8.0f});
    EXPECT_EQ(joint->frequency, 5.0f);
    EXPECT_EQ(joint->dampingRatio, 0.7f);
    runStep(joint);
    // The target starts at the point held, so the spring has no stretch and grabbing a body at
    // rest does not jerk it.
    expectVelocitiesZero(bodies.b);
    jointFree(joint);
}

struct PullCase {
    const char* name;
    Vec2 target;  // the point held starts at the origin
    float maxForce;
};

class MousePull : public ::testing::TestWithParam<PullCase> {};

// A step's pull points at the target, and is at most maxForce for 1/60 s.
TEST_P(MousePull, PointsAtTheTargetWithinTheGreatestForce) {
    const PullCase& pc = GetParam();
    // With an infinite moment and unit mass, B's velocity after the step equals the impulse it was
    // given, which can be compared with the force limit directly.
    TwoBodies bodies(immovable(), bodyCreate(1.0f, INFINITY));
    MouseJoint* joint = mouseJointCreate(bodies.a, bodies.b, {0.0f, 0.0f}, pc.maxForce);
    mouseJointSetTarget(joint, pc.target);
    runStep(joint);
    Vec2 v = bodies.b->velocity;
    // Scaled by both lengths, so this limits the sine of the angle between the pull and the target
    // to 1e-4, however far the target is.
    EXPECT_NEAR(vecCross(v, pc.target), 0.0f, 1e-4f * vecLength(v) * vecLength(pc.target));
    // A zero cross product also fits a pull in the opposite direction, which this rules out.
    EXPECT_GT(vecDot(v, pc.target), 0.0f);
    // For a greatest force of 60 the speed may reach 60 / 60 = 1, even with the target 500 away.
    // The small factor leaves room for rounding.
    EXPECT_LE(vecLength(v), pc.maxForce / kInvDt * 1.00001f);
    EXPECT_LE(vecLength(jointReactionForce(joint, kInvDt)), pc.maxForce * 1.00001f);
    expectVelocitiesZero(bodies.a);
    jointFree(joint);
}

INSTANTIATE_TEST_SUITE_P(Cases, MousePull,
                         ::testing::Values(PullCase{"NearWithinTheForce", {1.0f, -0.5f}, 1.0e5f},
                                           PullCase{"FarAtTheGreatestForce", {300.0f, 400.0f}, 60.0f}),
                         caseName<PullCase>);

// ---------------------------------------------------------------------------
// Slot joint

TEST(SlotJoint, GrooveNormalIsTheLeftPerpendicularOfTheGroove) {
    TwoBodies bodies(immovable(), pointMass(1.0f));
    SlotJoint* joint = slotJointCreate(bodies.a, bodies.b, {0.0f, 0.0f}, {0.0f, 10.0f}, {1.0f, 2.0f});
    // The left perpendicular of (x, y) is (-y, x), so a groove along (0, 10) gives (-1, 0) once
    // scaled to unit length.
    EXPECT_EQ(joint->grooveNormal.x, -1.0f);
    EXPECT_EQ(joint->grooveNormal.y, 0.0f);
    EXPECT_EQ(joint->anchorB.x, 1.0f);
    EXPECT_EQ(joint->anchorB.y, 2.0f);
    EXPECT_EQ(joint->preStep, slotJointPreStep);
    EXPECT_EQ(joint->applyImpulse, slotJointApplyImpulse);
    EXPECT_EQ(joint->impulse.x, 0.0f);
    jointFree(joint);
}

TEST(SlotJoint, InsideASlantedGrooveTheAnchorIsPulledOntoTheLine) {
    TwoBodies bodies(immovable(), pointMass(1.0f));
    bodies.b->position = {175.0f, 200.0f};
    SlotJoint* joint = slotJointCreate(bodies.a, bodies.b, {0.0f, 195.0f}, {250.0f, 200.0f}, {0.0f, 0.0f});
    joint->preStep(joint, kInvDt);
    EXPECT_EQ(joint->clamp, 0.0f);
    // Foot of the perpendicular from (175, 200) onto the line through (0, 195) along (250, 5).
    double t = (175.0 * 250.0 + 5.0 * 5.0) / (250.0 * 250.0 + 5.0 * 5.0);
    Vec2 foot = {float(250.0 * t), float(195.0 + 5.0 * t)};
    expectVecNear(joint->r1, foot, 1e-3f);
    expectVecNear(joint->bias, vecScale(vecSub({175.0f, 200.0f}, foot), kBiasScale), 1e-2f);
    // Inside the groove the correction has no part along it, so it never pushes the anchor towards
    // either end.
    EXPECT_NEAR(vecDot(joint->bias, vecNormalize({250.0f, 5.0f})), 0.0f, 1e-3f);
    jointFree(joint);
}

struct SlotCase {
    const char* name;
    Vec2 anchor;  // world position of B's anchor; the groove runs from (20, 10) to (120, 10)
    // Tells where the anchor lies along the groove: 1 before the start, -1 past the end, and 0
    // between them with the ends included.
    float clamp;
    // The held point measured from A at (20, 10): the nearest point of the groove, or one of its
    // ends when the anchor lies outside.
    Vec2 r1;
    // The gap from the held point to the anchor times -6. Past the end the gap is (125, 13) -
    // (120, 10) = (5, 3), which gives (-30, -18).
    Vec2 bias;
};

class SlotJointHeldPoint : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotJointHeldPoint, IsTheNearestGroovePointFromBodyA) {
    const SlotCase& sc = GetParam();
    TwoBodies bodies(immovable(), pointMass(1.0f));
    bodies.a->position = {20.0f, 10.0f};
    // B is unturned, so taking its anchor (1, 2) off the wanted world position gives the position
    // of its centre.
    bodies.b->position = vecSub(sc.anchor, {1.0f, 2.0f});
    SlotJoint* joint = slotJointCreate(bodies.a, bodies.b, {0.0f, 0.0f}, {100.0f, 0.0f}, {1.0f, 2.0f});
    joint->preStep(joint, kInvDt);
    EXPECT_EQ(joint->worldGrooveNormal.x, 0.0f);
    EXPECT_EQ(joint->worldGrooveNormal.y, 1.0f);
    EXPECT_EQ(joint->clamp, sc.clamp);
    expectVec(joint->r1, sc.r1);
    EXPECT_EQ(joint->r2.x, 1.0f);
    EXPECT_EQ(joint->r2.y, 2.0f);
    expectVec(joint->bias, sc.bias);
    jointFree(joint);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, SlotJointHeldPoint,
    ::testing::Values(SlotCase{"BeforeTheStart", {15.0f, 13.0f}, 1.0f, {0.0f, 0.0f}, {30.0f, -18.0f}},
                      SlotCase{"AboveTheStart", {20.0f, 13.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, -18.0f}},
                      SlotCase{"AboveTheMiddle", {70.0f, 13.0f}, 0.0f, {50.0f, 0.0f}, {0.0f, -18.0f}},
                      SlotCase{"OnTheGroove", {70.0f, 10.0f}, 0.0f, {50.0f, 0.0f}, {0.0f, 0.0f}},
                      SlotCase{"BelowTheEnd", {120.0f, 7.0f}, 0.0f, {100.0f, 0.0f}, {0.0f, 18.0f}},
                      SlotCase{"PastTheEnd", {125.0f, 13.0f}, -1.0f, {100.0f, 0.0f}, {-30.0f, -18.0f}}),
    caseName<SlotCase>);

struct ClampCase {
    const char* name;
    float clamp;
    Vec2 normal;  // world groove normal
    Vec2 impulse;
    Vec2 expected;
};

class SlotJointClamp : public ::testing::TestWithParam<ClampCase> {};

// At an end an impulse is kept whole if its part along the groove points inwards. In all other
// cases only its part along the normal is kept: (-5, 3) at the start becomes (0, 3).
TEST_P(SlotJointClamp, KeepsAlongGrooveImpulseOnlyWhereAnEndPushesInwards) {
    const ClampCase& cc = GetParam();
    // No bodies are attached; the clamp and the normal are set and the rest is zero.
    SlotJoint joint{};
    joint.clamp = cc.clamp;
    joint.worldGrooveNormal = cc.normal;
    expectVecNear(slotJointClampImpulse(&joint, cc.impulse), cc.expected, 1e-5f);
}

// Groove along +x (normal (0, 1)) unless stated; +x runs from the start to the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlotJointClamp,
    ::testing::Values(ClampCase{"InsideAlong", 0.0f, {0.0f, 1.0f}, {5.0f, 0.0f}, {0.0f, 0.0f}},
                      ClampCase{"InsideAcross", 0.0f, {0.0f, 1.0f}, {0.0f, 3.0f}, {0.0f, 3.0f}},
                      ClampCase{"InsideBoth", 0.0f, {0.0f, 1.0f}, {-5.0f, 3.0f}, {0.0f, 3.0f}},
                      ClampCase{"StartInwards", 1.0f, {0.0f, 1.0f}, {5.0f, 3.0f}, {5.0f, 3.0f}},
                      ClampCase{"StartOutwards", 1.0f, {0.0f, 1.0f}, {-5.0f, 3.0f}, {0.0f, 3.0f}},
                      ClampCase{"EndInwards", -1.0f, {0.0f, 1.0f}, {-5.0f, 3.0f}, {-5.0f, 3.0f}},
                      ClampCase{"EndOutwards", -1.0f, {0.0f, 1.0f}, {5.0f, 3.0f}, {0.0f, 3.0f}},
                      // Groove along (0.6, 0.8): along it nothing survives, across it all.
                      ClampCase{"SlantedInsideAlong", 0.0f, {-0.8f, 0.6f}, {3.0f, 4.0f}, {0.0f, 0.0f}},
                      ClampCase{"SlantedInsideAcross", 0.0f, {-0.8f, 0.6f}, {-4.0f, 3.0f}, {-4.0f, 3.0f}},
                      ClampCase{"SlantedStartInwards", 1.0f, {-0.8f, 0.6f}, {3.0f, 4.0f}, {3.0f, 4.0f}}),
    caseName<ClampCase>);

struct SlotMotionCase {
    const char* name;
    float anchorX;  // on the groove line from (0, 0) to (100, 0)
    Vec2 velocity;  // of B
    Vec2 impulse;
    Vec2 velocityAfter;
    // The whole bias along x, since the immovable A takes no share: 5 past the end gives 5 * -6 =
    // -30.
    float biasVelocityX;
};

class SlotJointMotion : public ::testing::TestWithParam<SlotMotionCase> {};

// B is a unit point mass and A immovable, so the matrix is the identity.
TEST_P(SlotJointMotion, AnchorSlidesInsideAndEndsOnlyPushBack) {
    const SlotMotionCase& mc = GetParam();
    TwoBodies bodies(immovable(), pointMass(1.0f));
    bodies.b->position = {mc.anchorX, 0.0f};
    bodies.b->velocity = mc.velocity;
    SlotJoint* joint = slotJointCreate(bodies.a, bodies.b, {0.0f, 0.0f}, {100.0f, 0.0f}, {0.0f, 0.0f});
    runStep(joint);
    expectVec(joint->impulse, mc.impulse);
    expectVec(bodies.b->velocity, mc.velocityAfter);
    EXPECT_EQ(bodies.b->biasVelocity.x, mc.biasVelocityX);
    EXPECT_EQ(bodies.b->biasVelocity.y, 0.0f);
    jointFree(joint);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotJointMotion,
    ::testing::Values(
        SlotMotionCase{"InsideSlides", 50.0f, {5.0f, 2.0f}, {0.0f, -2.0f}, {5.0f, 0.0f}, 0.0f},
        SlotMotionCase{"EndStopsOutward", 105.0f, {5.0f, 2.0f}, {-5.0f, -2.0f}, {0.0f, 0.0f}, -30.0f},
        SlotMotionCase{"EndLetsInward", 105.0f, {-5.0f, 0.0f}, {0.0f, 0.0f}, {-5.0f, 0.0f}, -30.0f},
        SlotMotionCase{"StartStopsOutward", -5.0f, {-5.0f, 0.0f}, {5.0f, 0.0f}, {0.0f, 0.0f}, 30.0f},
        SlotMotionCase{"StartLetsInward", -5.0f, {5.0f, 0.0f}, {0.0f, 0.0f}, {5.0f, 0.0f}, 30.0f}),
    [](const ::testing::TestParamInfo<SlotMotionCase>& info) { return std::string(info.param.name); });

// Halfway along the groove the clamp would cut (5, 3) to (0, 3). The pre-step must still apply all
// of it, so no iteration is run here.
TEST(SlotJoint, WarmStartAppliesTheStoredImpulseWithoutClamping) {
    TwoBodies bodies(immovable(), pointMass(1.0f));
    bodies.b->position = {50.0f, 0.0f};
    SlotJoint* joint = slotJointCreate(bodies.a, bodies.b, {0.0f, 0.0f}, {100.0f, 0.0f}, {0.0f, 0.0f});
    joint->impulse = {5.0f, 3.0f};
    joint->preStep(joint, kInvDt);
    EXPECT_EQ(joint->clamp, 0.0f);
    EXPECT_EQ(bodies.b->velocity.x, 5.0f);
    EXPECT_EQ(bodies.b->velocity.y, 3.0f);
    jointFree(joint);
}

}  // namespace
