// The car: a chassis on two wheels, each on a wheel joint with its
// suspension spring upright in the chassis's frame, the rear one driven by
// its motor. It drives over a bumpy road and back, turning round at either
// end.
#include "demo/scenes/scene_setup.h"
#include "demo/scenes/showcase.h"

using namespace rigid2d;

namespace {

constexpr float kWheelRadius = 16.0f;
constexpr float kDriveSpeed = 6.0f;       // radians/s of the rear wheel
constexpr float kDriveTorque = 12000.0f;  // the motor's greatest torque
constexpr float kTurnRound = 190.0f;      // the car turns back beyond this x
constexpr unsigned kCarGroup = 1;         // the car's shapes do not collide with each other

Body* chassis = nullptr;
WheelJoint* rear = nullptr;

// The road: a run of straight pieces over bumps, from the left wall to the right.
void addRoad() {
    const Vec2 road[] = {{-320, -100}, {-250, -130}, {-190, -125}, {-150, -112}, {-110, -125}, {-40, -140},
                         {0, -128},    {40, -140},   {110, -150},  {150, -135},  {190, -150}, {260, -145},
                         {320, -110}};
    for (size_t i = 0; i + 1 < sizeof road / sizeof road[0]; i++) sceneAddStaticSegment(road[i], road[i + 1]);
}

WheelJoint* addWheel(Vec2 offset) {
    Vec2 at = vecAdd(chassis->position, offset);
    Body* wheel = showcaseBall(at, kWheelRadius, 2.0f, 1.5f, kCarGroup);
    WheelJoint* joint = wheelJointCreate(chassis, wheel, at, {0.0f, 1.0f});
    worldAddJoint(currentWorld, joint);
    return joint;
}

}  // namespace

void carWorldInit() {
    sceneBegin();
    currentWorld->gravity = {0.0f, -300.0f};
    sceneAddArenaWalls();
    addRoad();
    chassis = showcaseBox({-200.0f, -50.0f}, 90.0f, 24.0f, 6.0f, 0.8f, kCarGroup);
    rear = addWheel({-32.0f, -26.0f});
    addWheel({32.0f, -26.0f});
    wheelJointSetMotor(rear, -kDriveSpeed, kDriveTorque);
}

void carWorldUpdate(int) {
    // Clockwise drives to the right.
    if (chassis->position.x > kTurnRound && rear->motorSpeed < 0.0f) wheelJointSetMotor(rear, kDriveSpeed, kDriveTorque);
    if (chassis->position.x < -kTurnRound && rear->motorSpeed > 0.0f) wheelJointSetMotor(rear, -kDriveSpeed, kDriveTorque);
    for (int i = 0; i < kShowcaseStepsPerFrame; i++) worldStep(currentWorld, kShowcaseDt);
}
