// Sliders with limits and motors: a lift carries boxes up its shaft to its
// upper limit and waits there while a pusher slides out of the wall above,
// shoves the boxes onto a shelf and slides back; then the lift goes down to
// its lower limit and up again.
#include "demo/scenes/scene_setup.h"
#include "demo/scenes/showcase.h"

using namespace rigid2d;

namespace {

constexpr float kLiftSpeed = 60.0f;        // units/s
constexpr float kLiftForce = 20000.0f;
constexpr float kFloor = -225.0f;          // the platform's centre at its lower limit
constexpr float kShelf = 40.0f;
constexpr float kLiftTravel = kShelf - 6.0f - kFloor;  // up to where its top meets the shelf
constexpr float kPushSpeed = 80.0f;
constexpr float kPushForce = 5000.0f;
constexpr float kPushTravel = 120.0f;
constexpr float kNear = 0.5f;              // how near a limit counts as at it

SliderJoint* lift = nullptr;
SliderJoint* pusher = nullptr;

bool atUpper(const SliderJoint* slider) { return sliderJointTranslation(slider) >= slider->upperTranslation - kNear; }
bool atLower(const SliderJoint* slider) { return sliderJointTranslation(slider) <= slider->lowerTranslation + kNear; }

}  // namespace

void liftWorldInit() {
    sceneBegin();
    currentWorld->gravity = {0.0f, -300.0f};
    sceneAddArenaWalls();
    sceneAddStaticSegment({-320.0f, 0.0f}, {-155.0f, kShelf});  // the shelf, sloping down to the wall
    sceneAddStaticSegment({60.0f, 40.0f}, {60.0f, 240.0f});     // the pusher's wall

    Body* platform = showcaseBox({-100.0f, kFloor}, 110.0f, 12.0f, 5.0f);
    lift = sliderJointCreate(staticBody, platform, platform->position, {0.0f, 1.0f});
    sliderJointSetLimits(lift, 0.0f, kLiftTravel);
    sliderJointSetMotor(lift, kLiftSpeed, kLiftForce);
    worldAddJoint(currentWorld, lift);

    // The pusher's ram at the height of the boxes on the raised lift.
    Body* ram = showcaseBox({5.0f, kShelf + 12.0f}, 110.0f, 20.0f, 5.0f);
    pusher = sliderJointCreate(staticBody, ram, ram->position, {-1.0f, 0.0f});
    sliderJointSetLimits(pusher, 0.0f, kPushTravel);
    worldAddJoint(currentWorld, pusher);

    for (int i = 0; i < 3; i++) showcaseBox({-135.0f + 32.0f * float(i), kFloor + 19.0f}, 24.0f, 24.0f, 1.0f);
}

// The lift rises, waits at the top while the pusher goes out and back, and
// goes down; each turn happens at a limit.
void liftWorldUpdate(int) {
    bool pushing = pusher->maxMotorForce > 0.0f;
    if (lift->motorSpeed > 0.0f && atUpper(lift)) {
        sliderJointSetMotor(lift, 0.0f, kLiftForce);  // held still at the top
        sliderJointSetMotor(pusher, kPushSpeed, kPushForce);
    } else if (pushing && pusher->motorSpeed > 0.0f && atUpper(pusher)) {
        sliderJointSetMotor(pusher, -kPushSpeed, kPushForce);
    } else if (pushing && pusher->motorSpeed < 0.0f && atLower(pusher)) {
        sliderJointSetMotor(pusher, 0.0f, 0.0f);
        sliderJointSetMotor(lift, -kLiftSpeed, kLiftForce);
    } else if (lift->motorSpeed < 0.0f && atLower(lift)) {
        sliderJointSetMotor(lift, kLiftSpeed, kLiftForce);
    }
    for (int i = 0; i < kShowcaseStepsPerFrame; i++) worldStep(currentWorld, kShowcaseDt);
}
