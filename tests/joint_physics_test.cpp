// Joints against physics, on both solvers: the reactions carry the load they
// hold.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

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

}  // namespace
