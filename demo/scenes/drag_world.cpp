// A cursor drags a crate: a mouse joint holds the crate's corner and its
// target follows the cursor round a loop, up over a pile of boxes and down
// through it. Its pull is limited to 40 times the crate's weight, so the
// crate lags when the pile holds it back.
#include <cmath>

#include "demo/scenes/scene_setup.h"
#include "demo/scenes/showcase.h"

using namespace rigid2d;

namespace {

constexpr float kCrateMass = 2.0f;
constexpr float kGravity = 300.0f;
constexpr double kLoopSeconds = 6.0;

MouseJoint* cursor = nullptr;

// Where the cursor is t seconds in: a loop about (0, -60), 180 wide and 130 high.
Vec2 cursorAt(double t) {
    double turn = 6.283185307179586 * t / kLoopSeconds;
    return {float(-180.0 * std::cos(turn)), float(-60.0 + 130.0 * std::sin(turn))};
}

}  // namespace

void dragWorldInit() {
    sceneBegin();
    currentWorld->gravity = {0.0f, -kGravity};
    sceneAddArenaWalls();
    for (int row = 0; row < 4; row++) {
        for (int k = 0; k < 6 - row; k++) {
            showcaseBox({-75.0f + 30.0f * float(k) + 15.0f * float(row), -225.0f + 30.0f * float(row)}, 28.0f, 28.0f,
                        1.0f);
        }
    }
    Vec2 start = cursorAt(0.0);
    Body* crate = showcaseBox(start, 40.0f, 40.0f, kCrateMass);
    cursor = mouseJointCreate(staticBody, crate, vecAdd(start, {15.0f, 15.0f}), 40.0f * kCrateMass * kGravity);
    worldAddJoint(currentWorld, cursor);
}

void dragWorldUpdate(int ticks) {
    mouseJointSetTarget(cursor, cursorAt(double(ticks) * kShowcaseStepsPerFrame * kShowcaseDt));
    for (int i = 0; i < kShowcaseStepsPerFrame; i++) worldStep(currentWorld, kShowcaseDt);
}
