// Joints against physics, on both solvers: the reactions carry the load they
// hold; motors reach their speed within their torque and stall below the
// load's; limits hold a pendulum and stop a fast arm; sliders move along
// their axis only; welds hold a cantilever and sway at their frequency;
// wheel suspensions bob at theirs; a mouse joint drags within its force.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

constexpr float kDt = 1.0f / 60.0f;
constexpr float kGravity = 100.0f;  // downwards, units/s²

// A world on one solver (the impulse solver at 10 iterations, or the soft
// step at 4 substeps of one iteration) with gravity and an immovable ground
// body that is never added to it.
struct JointWorld {
    World* world;
    Body* ground;

    explicit JointWorld(SolverKind solver) {
        resetShapeIdCounter();
        world = worldCreate();
        worldSetSolver(world, solver);
        world->gravity = {0.0f, -kGravity};
        ground = bodyCreate(INFINITY, INFINITY);
    }
    ~JointWorld() {
        worldFreeChildren(world);
        worldFree(world);
        bodyFree(ground);
    }
    JointWorld(const JointWorld&) = delete;
    JointWorld& operator=(const JointWorld&) = delete;

    // A w x h box of the given mass centred on position, without shapes: the
    // joints alone act on it.
    Body* addBox(Vec2 position, float mass, float w, float h) {
        const Vec2 box[] = {{-w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}, {w / 2, -h / 2}};
        Body* body = bodyCreate(mass, polygonMoment(mass, 4, box, {0.0f, 0.0f}));
        body->position = position;
        worldAddBody(world, body);
        return body;
    }
    Joint* add(Joint* joint) {
        worldAddJoint(world, joint);
        return joint;
    }
    void step(int count) {
        for (int i = 0; i < count; i++) worldStep(world, kDt);
    }
};

const char* solverName(SolverKind solver) { return solver == kSolverSoftStep ? "SoftStep" : "Impulse"; }

// ---- Reactions ---------------------------------------------------------------------

struct HangingCase {
    const char* name;
    // Joins a box of mass 2 whose centre is at (0, 50) and whose top edge's
    // middle is (0, 60) to the ground above it, so that it hangs at rest.
    Joint* (*make)(Body* ground, Body* box);
};

const HangingCase kHanging[] = {
    {"Distance", [](Body* g, Body* b) -> Joint* { return distanceJointCreate(g, b, {0, 100}, {0, 10}); }},
    {"DistanceLimit",
     [](Body* g, Body* b) -> Joint* { return distanceLimitJointCreate(g, b, {0, 100}, {0, 10}, 0.0f, 39.9f); }},
    {"Hinge", [](Body* g, Body* b) -> Joint* { return hingeJointCreate(g, b, {0, 60}); }},
    // A vertical groove whose lower end holds the anchor.
    {"Slot", [](Body* g, Body* b) -> Joint* { return slotJointCreate(g, b, {0, 60}, {0, 200}, {0, 10}); }},
    // Free along a level axis, held across it.
    {"Slider", [](Body* g, Body* b) -> Joint* { return sliderJointCreate(g, b, {0, 50}, {1, 0}); }},
    {"Weld", [](Body* g, Body* b) -> Joint* { return weldJointCreate(g, b, {0, 60}); }},
    // Hung on its upright suspension spring.
    {"Wheel", [](Body* g, Body* b) -> Joint* { return wheelJointCreate(g, b, {0, 50}, {0, 1}); }},
    // Held by the middle of its top edge, the cursor standing still.
    {"Mouse", [](Body* g, Body* b) -> Joint* { return mouseJointCreate(g, b, {0, 60}, 1000.0f); }},
};

struct HangingParam {
    HangingCase joint;
    SolverKind solver;
};

class HangingBox : public ::testing::TestWithParam<HangingParam> {};

// A box of mass m hanging at rest from a joint: the joint holds it up with
// m·g, straight up, and with no torque.
TEST_P(HangingBox, ReadsItsWeight) {
    const HangingParam& p = GetParam();
    JointWorld w(p.solver);
    const float mass = 2.0f;
    Body* box = w.addBox({0.0f, 50.0f}, mass, 20.0f, 20.0f);
    Joint* joint = w.add(p.joint.make(w.ground, box));
    w.step(120);
    Vec2 force = jointReactionForce(joint, 1.0f / kDt);
    EXPECT_NEAR(force.y, mass * kGravity, 0.01f * mass * kGravity);
    EXPECT_NEAR(force.x, 0.0f, 0.01f * mass * kGravity);
    EXPECT_NEAR(jointReactionTorque(joint, 1.0f / kDt), 0.0f, 1e-3f);
}

std::vector<HangingParam> hangingParams() {
    std::vector<HangingParam> params;
    for (SolverKind solver : {kSolverImpulse, kSolverSoftStep}) {
        for (const HangingCase& c : kHanging) params.push_back({c, solver});
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Kinds, HangingBox, ::testing::ValuesIn(hangingParams()),
                         [](const ::testing::TestParamInfo<HangingParam>& info) {
                             return std::string(solverName(info.param.solver)) + info.param.joint.name;
                         });

// ---- Hinge motor -------------------------------------------------------------------

class OnBothSolvers : public ::testing::TestWithParam<SolverKind> {};

std::string solverCaseName(const ::testing::TestParamInfo<SolverKind>& info) { return solverName(info.param); }

// A disc of moment I hinged at its centre, its motor driving it to speed
// with at most the torque that reaches the speed in half a second: it gains
// speed at T / I until then, and holds the speed from then on.
TEST_P(OnBothSolvers, HingeMotorReachesItsSpeedAtTheRateItsTorqueAllows) {
    JointWorld w(GetParam());
    const float speed = 4.0f;
    Body* disc = w.addBox({0.0f, 0.0f}, 1.0f, 20.0f, 20.0f);
    float maxTorque = disc->moment * speed / 0.5f;
    auto* hinge = static_cast<HingeJoint*>(w.add(hingeJointCreate(w.ground, disc, {0.0f, 0.0f})));
    hingeJointSetMotor(hinge, speed, maxTorque);
    w.step(15);
    EXPECT_NEAR(disc->angularVelocity, maxTorque * 0.25f / disc->moment, 0.01f * speed);
    EXPECT_NEAR(jointReactionTorque(hinge, 1.0f / kDt), maxTorque, 0.01f * maxTorque);
    w.step(45);
    EXPECT_NEAR(disc->angularVelocity, speed, 0.01f * speed);
    EXPECT_NEAR(hingeJointAngle(hinge), std::remainder(0.25 * speed + 0.5 * speed, 2.0 * M_PI), 0.05);
}

// A 40 x 4 arm of mass m hinged at its left end, horizontal: gravity turns
// it with m·g·r about the pivot (r = 20). The hinge's pivot is at the origin.
struct Arm {
    Body* body;
    HingeJoint* hinge;
    float loadTorque;
};

Arm addArm(JointWorld& w) {
    Body* body = w.addBox({20.0f, 0.0f}, 1.0f, 40.0f, 4.0f);
    auto* hinge = static_cast<HingeJoint*>(w.add(hingeJointCreate(w.ground, body, {0.0f, 0.0f})));
    return {body, hinge, body->mass * kGravity * 20.0f};
}

// A motor told to hold the arm still holds it with a little more than m·g·r
// and reads that torque; with a little less the arm sinks.
TEST_P(OnBothSolvers, HingeMotorHoldsTheLoadItsTorqueCarriesAndNoMore) {
    for (float share : {1.05f, 0.95f}) {
        JointWorld w(GetParam());
        Arm arm = addArm(w);
        hingeJointSetMotor(arm.hinge, 0.0f, share * arm.loadTorque);
        float lowest = 0.0f;
        for (int i = 0; i < 120; i++) {
            w.step(1);
            lowest = std::fmin(lowest, hingeJointAngle(arm.hinge));
        }
        if (share > 1.0f) {
            EXPECT_GT(lowest, -0.01f) << "torque " << share << " m g r";
            EXPECT_NEAR(jointReactionTorque(arm.hinge, 1.0f / kDt), arm.loadTorque, 0.01f * arm.loadTorque);
        } else {
            // It sinks at least to where the load's lever, cos(angle) r, lets
            // the torque hold it.
            EXPECT_LT(lowest, -std::acos(share)) << "torque " << share << " m g r";
        }
    }
}

// ---- Hinge limits ------------------------------------------------------------------

// The arm resting on its lower limit under gravity for ten seconds.
TEST_P(OnBothSolvers, HingeLimitHoldsAPendulumAtTheLimit) {
    JointWorld w(GetParam());
    Arm arm = addArm(w);
    hingeJointSetLimits(arm.hinge, 0.0f, 1.0f);
    float worst = 0.0f;
    for (int i = 0; i < 600; i++) {
        w.step(1);
        worst = std::fmax(worst, std::fabs(hingeJointAngle(arm.hinge)));
    }
    EXPECT_LT(worst, 0.01f);
    EXPECT_NEAR(jointReactionTorque(arm.hinge, 1.0f / kDt), arm.loadTorque, 0.01f * arm.loadTorque);
}

struct LimitHitCase {
    SolverKind solver;
    float spin;  // of the arm, radians/s; it meets the upper limit of 1 or the lower of -1
};

class HingeLimitHit : public ::testing::TestWithParam<LimitHitCase> {};

// The arm spun into a limit without gravity stops there: it passes the limit
// by less than 0.05 rad and rests there, even when it turns two thirds of a
// radian per step.
TEST_P(HingeLimitHit, StopsTheArmAtTheLimit) {
    const LimitHitCase& c = GetParam();
    JointWorld w(c.solver);
    w.world->gravity = {0.0f, 0.0f};
    Arm arm = addArm(w);
    hingeJointSetLimits(arm.hinge, -1.0f, 1.0f);
    arm.body->angularVelocity = c.spin;
    arm.body->velocity = {0.0f, 20.0f * c.spin};  // turning about the pivot
    float limit = c.spin > 0.0f ? 1.0f : -1.0f;
    float overshoot = 0.0f;
    for (int i = 0; i < 120; i++) {
        w.step(1);
        overshoot = std::fmax(overshoot, (hingeJointAngle(arm.hinge) - limit) * limit);
    }
    EXPECT_LT(overshoot, 0.05f);
    EXPECT_NEAR(hingeJointAngle(arm.hinge), limit, 0.05f);
}

std::vector<LimitHitCase> limitHitCases() {
    std::vector<LimitHitCase> cases;
    for (SolverKind solver : {kSolverImpulse, kSolverSoftStep}) {
        for (float spin : {5.0f, 20.0f, 40.0f, -20.0f}) cases.push_back({solver, spin});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Spins, HingeLimitHit, ::testing::ValuesIn(limitHitCases()),
                         [](const ::testing::TestParamInfo<LimitHitCase>& info) {
                             float spin = info.param.spin;
                             return std::string(solverName(info.param.solver)) + (spin < 0 ? "Minus" : "") +
                                    std::to_string(int(std::fabs(spin))) + "RadiansPerSecond";
                         });

// ---- Slider --------------------------------------------------------------------

// A box of mass 2 on a level slider through its centre.
SliderJoint* addSlidingBox(JointWorld& w, Body** box) {
    *box = w.addBox({0.0f, 50.0f}, 2.0f, 20.0f, 20.0f);
    return static_cast<SliderJoint*>(w.add(sliderJointCreate(w.ground, *box, {0.0f, 50.0f}, {1.0f, 0.0f})));
}

// Pushed along the axis, the box gains speed at F / m, neither falling nor
// turning; pushed across it, it does not move.
TEST_P(OnBothSolvers, SliderLetsTheBoxMoveAlongItsAxisOnly) {
    JointWorld w(GetParam());
    Body* box = nullptr;
    SliderJoint* slider = addSlidingBox(w, &box);
    bodyApplyForce(box, {60.0f, 0.0f}, {0.0f, 10.0f});  // off-centre: it would turn the box
    w.step(60);
    EXPECT_NEAR(box->velocity.x, 30.0f, 0.3f);
    EXPECT_NEAR(sliderJointTranslation(slider), 15.0f, 0.3f);
    EXPECT_NEAR(box->position.y, 50.0f, 0.01f);
    EXPECT_NEAR(box->angle, 0.0f, 1e-3f);
    bodyResetForces(box);
    bodyApplyForce(box, {0.0f, 500.0f}, {0.0f, 0.0f});
    w.step(30);
    EXPECT_NEAR(box->position.y, 50.0f, 0.01f);
    EXPECT_NEAR(box->velocity.x, 30.0f, 0.3f);
}

// As the hinge's motor: speed gained at the rate its force allows, then held.
TEST_P(OnBothSolvers, SliderMotorReachesItsSpeedAtTheRateItsForceAllows) {
    JointWorld w(GetParam());
    Body* box = nullptr;
    SliderJoint* slider = addSlidingBox(w, &box);
    const float speed = 30.0f;
    const float maxForce = box->mass * speed / 0.5f;
    sliderJointSetMotor(slider, speed, maxForce);
    w.step(15);
    EXPECT_NEAR(box->velocity.x, maxForce * 0.25f / box->mass, 0.01f * speed);
    EXPECT_NEAR(jointReactionForce(slider, 1.0f / kDt).x, maxForce, 0.01f * maxForce);
    w.step(45);
    EXPECT_NEAR(box->velocity.x, speed, 0.01f * speed);
}

// Thrown at 300 units/s (5 units a step) at a limit 50 away, the box stops
// there and stays.
TEST_P(OnBothSolvers, SliderLimitStopsTheBoxWhereItLies) {
    JointWorld w(GetParam());
    Body* box = nullptr;
    SliderJoint* slider = addSlidingBox(w, &box);
    sliderJointSetLimits(slider, -50.0f, 50.0f);
    box->velocity = {300.0f, 0.0f};
    float furthest = 0.0f;
    for (int i = 0; i < 120; i++) {
        w.step(1);
        furthest = std::fmax(furthest, sliderJointTranslation(slider));
    }
    EXPECT_LT(furthest, 50.05f);
    EXPECT_NEAR(sliderJointTranslation(slider), 50.0f, 0.05f);
}

// ---- Weld ----------------------------------------------------------------------

// How far the tip of a cantilever of five 20 x 20 boxes of mass 1, welded
// end to end and to the ground at the left end, sags below level at the
// most over the ten seconds (600 steps) after its release.
float cantileverDroop(SolverKind solver) {
    JointWorld w(solver);
    Body* previous = w.ground;
    Body* box = nullptr;
    for (int i = 0; i < 5; i++) {
        box = w.addBox({10.0f + 20.0f * float(i), 0.0f}, 1.0f, 20.0f, 20.0f);
        w.add(weldJointCreate(previous, box, {20.0f * float(i), 0.0f}));
        previous = box;
    }
    float droop = 0.0f;
    for (int i = 0; i < 600; i++) {
        w.step(1);
        droop = std::fmax(droop, -bodyLocalToWorld(box, {10.0f, 0.0f}).y);
    }
    return droop;
}

// The impulse solver at ten iterations holds the beam within a unit of
// level from the first step on, while the welds' accumulated impulses build
// up from zero, and the soft step holds it closer still. It prints both.
TEST(Weld, ACantileverOfFiveBoxesSagsLessThanAUnitOnTheImpulseSolverAndLessOnTheSoftStep) {
    float impulse = cantileverDroop(kSolverImpulse);
    float soft = cantileverDroop(kSolverSoftStep);
    std::printf("cantilever sag, most over 10 s: impulse solver %.3f, soft step %.3f\n", double(impulse), double(soft));
    EXPECT_LT(impulse, 1.0f);
    EXPECT_LT(soft, impulse);
}

// A box welded to the ground 10 to the left of its centre carries its
// weight there and the torque m·g·10 that keeps it level.
TEST_P(OnBothSolvers, WeldCarriesTheWeightAndTheTurningOfItsLoad) {
    JointWorld w(GetParam());
    Body* box = w.addBox({10.0f, 0.0f}, 2.0f, 20.0f, 10.0f);
    Joint* weld = w.add(weldJointCreate(w.ground, box, {0.0f, 0.0f}));
    w.step(120);
    float weight = box->mass * kGravity;
    Vec2 force = jointReactionForce(weld, 1.0f / kDt);
    EXPECT_NEAR(force.x, 0.0f, 0.01f * weight);
    EXPECT_NEAR(force.y, weight, 0.01f * weight);
    EXPECT_NEAR(jointReactionTorque(weld, 1.0f / kDt), weight * 10.0f, 0.01f * weight * 10.0f);
}

// A soft weld is a spring: a box welded at its centre, turned and let go,
// swings back and forth at the spring's frequency.
TEST_P(OnBothSolvers, SoftWeldSwingsAtItsFrequency) {
    JointWorld w(GetParam());
    w.world->gravity = {0.0f, 0.0f};
    Body* box = w.addBox({0.0f, 0.0f}, 1.0f, 20.0f, 10.0f);
    auto* weld = static_cast<WeldJoint*>(w.add(weldJointCreate(w.ground, box, {0.0f, 0.0f})));
    const float hertz = 2.0f;
    weldJointSetSpring(weld, hertz, 0.0f);
    bodySetAngle(box, 0.2f);
    std::vector<double> crossings;
    float previous = box->angle;
    for (int i = 1; i <= 240; i++) {
        w.step(1);
        float angle = box->angle;
        if ((previous > 0.0f) != (angle > 0.0f)) {
            crossings.push_back((double(i) - double(angle) / double(angle - previous)) * double(kDt));
        }
        previous = angle;
    }
    ASSERT_GE(crossings.size(), 6u);
    double period = 2.0 * (crossings.back() - crossings.front()) / double(crossings.size() - 1);
    EXPECT_NEAR(period, 1.0 / hertz, 0.05 / hertz);
}

// ---- Wheel -------------------------------------------------------------------------

// A disc of mass 2 on an upright wheel joint to the ground at its centre.
WheelJoint* addWheel(JointWorld& w, Body** disc) {
    *disc = w.addBox({0.0f, 0.0f}, 2.0f, 20.0f, 20.0f);
    return static_cast<WheelJoint*>(w.add(wheelJointCreate(w.ground, *disc, {0.0f, 0.0f}, {0.0f, 1.0f})));
}

// Let go where its undamped spring rests, the wheel bobs about the height
// where the spring carries its weight, g / ω² below, with the period
// 1 / frequency.
TEST_P(OnBothSolvers, WheelSuspensionBobsWithThePeriodOfItsFrequency) {
    JointWorld w(GetParam());
    Body* disc = nullptr;
    WheelJoint* wheel = addWheel(w, &disc);
    const float hertz = 2.0f;
    wheelJointSetSpring(wheel, hertz, 0.0f);
    const double omega = 2.0 * M_PI * hertz;
    const double rest = -kGravity / (omega * omega);
    std::vector<double> crossings;
    double previous = 0.0 - rest;
    for (int i = 1; i <= 240; i++) {
        w.step(1);
        double offset = double(disc->position.y) - rest;
        if ((previous > 0.0) != (offset > 0.0)) crossings.push_back((double(i) - offset / (offset - previous)) * double(kDt));
        previous = offset;
    }
    ASSERT_GE(crossings.size(), 6u);
    double period = 2.0 * (crossings.back() - crossings.front()) / double(crossings.size() - 1);
    EXPECT_NEAR(period, 1.0 / hertz, 0.05 / hertz);
    EXPECT_NEAR(disc->position.x, 0.0f, 1e-3f);
}

// Damped, it settles where the spring's force m ω² x carries the weight.
TEST_P(OnBothSolvers, WheelSuspensionSettlesWhereTheSpringCarriesTheWeight) {
    JointWorld w(GetParam());
    Body* disc = nullptr;
    WheelJoint* wheel = addWheel(w, &disc);
    const float hertz = 3.0f;
    wheelJointSetSpring(wheel, hertz, 1.0f);
    w.step(180);
    double omega = 2.0 * M_PI * hertz;
    EXPECT_NEAR(disc->position.y, -kGravity / (omega * omega), 0.02 * kGravity / (omega * omega));
}

// The motor turns the wheel to its speed within its torque, whatever the
// suspension does.
TEST_P(OnBothSolvers, WheelMotorReachesItsSpeedAtTheRateItsTorqueAllows) {
    JointWorld w(GetParam());
    Body* disc = nullptr;
    WheelJoint* wheel = addWheel(w, &disc);
    const float speed = -6.0f;
    const float maxTorque = disc->moment * 6.0f / 0.5f;
    wheelJointSetMotor(wheel, speed, maxTorque);
    w.step(15);
    EXPECT_NEAR(disc->angularVelocity, -maxTorque * 0.25f / disc->moment, 0.01f * 6.0f);
    EXPECT_NEAR(jointReactionTorque(wheel, 1.0f / kDt), -maxTorque, 0.01f * maxTorque);
    w.step(45);
    EXPECT_NEAR(disc->angularVelocity, speed, 0.01f * 6.0f);
}

// ---- Mouse -------------------------------------------------------------------------

struct DragCase {
    SolverKind solver;
    Vec2 grip;  // the point held, from the box's centre
};

class MouseDrag : public ::testing::TestWithParam<DragCase> {};

// A 20 x 20 box of mass 1 gripped and the cursor moved 110 units away at
// once, the pull limited to 50 times the box's weight: the pull never
// exceeds that, meets it on the way, and brings the gripped point within 2
// units of the cursor in a second.
TEST_P(MouseDrag, BringsTheGripToTheCursorWithinItsForce) {
    const DragCase& c = GetParam();
    JointWorld w(c.solver);
    Body* box = w.addBox({0.0f, 0.0f}, 1.0f, 20.0f, 20.0f);
    const float maxForce = 50.0f * box->mass * kGravity;
    auto* mouse = static_cast<MouseJoint*>(w.add(mouseJointCreate(w.ground, box, c.grip, maxForce)));
    const Vec2 cursor = {100.0f, 45.0f};
    mouseJointSetTarget(mouse, cursor);
    float strongest = 0.0f;
    for (int i = 0; i < 60; i++) {
        w.step(1);
        float pull = vecLength(jointReactionForce(mouse, 1.0f / kDt));
        strongest = std::fmax(strongest, pull);
        EXPECT_LE(pull, maxForce * 1.00001f) << "step " << i;
    }
    EXPECT_GT(strongest, 0.999f * maxForce);
    EXPECT_LT(vecLength(vecSub(bodyLocalToWorld(box, c.grip), cursor)), 2.0f);
}

std::vector<DragCase> dragCases() {
    std::vector<DragCase> cases;
    for (SolverKind solver : {kSolverImpulse, kSolverSoftStep}) {
        for (Vec2 grip : {Vec2{0.0f, 0.0f}, Vec2{10.0f, 10.0f}}) cases.push_back({solver, grip});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Grips, MouseDrag, ::testing::ValuesIn(dragCases()),
                         [](const ::testing::TestParamInfo<DragCase>& info) {
                             bool corner = info.param.grip.x != 0.0f;
                             return std::string(solverName(info.param.solver)) + (corner ? "ByACorner" : "ByTheCentre");
                         });

INSTANTIATE_TEST_SUITE_P(Solvers, OnBothSolvers, ::testing::Values(kSolverImpulse, kSolverSoftStep), solverCaseName);

}  // namespace
