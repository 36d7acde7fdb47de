// Doors: hinges with limits and a motor. Balls roll down a ramp and push a
// swing door, hinged at its top, open up to its limit of 90 degrees; rolling
// back from the far wall they meet it shut against its other limit, 0. To
// the right, a gate driven by its hinge's motor opens and closes between
// its limits every few seconds; a flap rests on its limit under the balls.
#include "demo/scenes/scene_setup.h"
#include "demo/scenes/showcase.h"

using namespace rigid2d;

namespace {

constexpr float kHalfTurn = 3.14159265f;
constexpr int kBalls = 10;
constexpr int kGateFrames = 150;     // the gate's motor turns round this often
constexpr float kGateSpeed = 1.5f;   // radians/s
constexpr float kGateTorque = 3.0e5f;

HingeJoint* gate = nullptr;

// A plank hinged to the static body at pivot, which is one end of it.
HingeJoint* addHingedPlank(Vec2 pivot, Vec2 centre, float w, float h, float mass) {
    Body* plank = showcaseBox(centre, w, h, mass);
    HingeJoint* hinge = hingeJointCreate(staticBody, plank, pivot);
    worldAddJoint(currentWorld, hinge);
    return hinge;
}

}  // namespace

void doorWorldInit() {
    sceneBegin();
    currentWorld->gravity = {0.0f, -300.0f};
    sceneAddArenaWalls();
    sceneAddStaticSegment({-320.0f, 40.0f}, {-150.0f, -160.0f});  // the ramp
    sceneAddStaticSegment({-150.0f, -160.0f}, {-100.0f, -160.0f});
    sceneAddStaticSegment({-100.0f, -160.0f}, {-60.0f, -240.0f});
    sceneAddStaticSegment({-100.0f, -80.0f}, {-30.0f, -80.0f});   // the door's frame
    sceneAddStaticSegment({250.0f, -240.0f}, {320.0f, -180.0f});  // the far wall's foot

    // The swing door hangs from its top, turning counter-clockwise (its foot
    // to the right) only.
    HingeJoint* door = addHingedPlank({-30.0f, -80.0f}, {-30.0f, -155.0f}, 8.0f, 150.0f, 3.0f);
    hingeJointSetLimits(door, 0.0f, kHalfTurn / 2.0f);

    // The gate lies level from its hinge and is lifted by its motor; the flap
    // beside it hangs on its lower limit, tilted up by a tenth of a turn.
    gate = addHingedPlank({100.0f, -120.0f}, {150.0f, -120.0f}, 100.0f, 8.0f, 4.0f);
    hingeJointSetLimits(gate, 0.0f, kHalfTurn / 2.0f);
    hingeJointSetMotor(gate, -kGateSpeed, kGateTorque);
    HingeJoint* flap = addHingedPlank({210.0f, -60.0f}, {250.0f, -60.0f}, 80.0f, 6.0f, 2.0f);
    hingeJointSetLimits(flap, -0.1f * kHalfTurn, 0.5f);

    // A column of balls over the top of the ramp.
    for (int i = 0; i < kBalls; i++) showcaseBall({-298.0f, 60.0f + 22.0f * float(i)}, 10.0f, 1.0f, 0.5f);
}

void doorWorldUpdate(int ticks) {
    if (ticks % kGateFrames == 0) {
        float speed = (ticks / kGateFrames) % 2 == 1 ? kGateSpeed : -kGateSpeed;
        hingeJointSetMotor(gate, speed, kGateTorque);
    }
    for (int i = 0; i < kShowcaseStepsPerFrame; i++) worldStep(currentWorld, kShowcaseDt);
}
