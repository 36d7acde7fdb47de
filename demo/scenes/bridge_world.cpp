// A bridge of planks hinged end to end between two posts. Crates land on
// it; after every step each hinge's reaction is read, and a hinge that
// pulled harder than it can bear is taken out of the world. The light
// crates cross it; the heavy one, dropped later, breaks it.
#include <cmath>

#include "demo/scenes/scene_setup.h"
#include "demo/scenes/showcase.h"

using namespace rigid2d;

namespace {

constexpr int kPlanks = 12;
constexpr float kPlankLength = 30.0f;
constexpr float kSpan = kPlanks * kPlankLength;
constexpr float kDeckHeight = -60.0f;
constexpr float kSag = 30.0f;
constexpr float kBreakingForce = 80000.0f;  // what a hinge bears
constexpr int kHeavyCrateFrame = 240;

Joint* hinges[kPlanks + 1];

// Where the hinge between plank i - 1 and plank i lies: on a shallow curve
// sagging kSag in the middle, so that the planks hang slack.
Vec2 hingePoint(int i) {
    float x = -kSpan / 2.0f + kPlankLength * float(i);
    float across = 2.0f * x / kSpan;
    return {x, kDeckHeight - kSag * (1.0f - across * across)};
}

void addBridge() {
    Body* previous = staticBody;
    for (int i = 0; i < kPlanks; i++) {
        Vec2 from = hingePoint(i);
        Vec2 to = hingePoint(i + 1);
        Vec2 along = vecSub(to, from);
        Body* plank = showcaseBox(vecScale(vecAdd(from, to), 0.5f), vecLength(along) - 2.0f, 8.0f, 1.0f, 0.8f, 1);
        bodySetAngle(plank, float(std::atan2(double(along.y), double(along.x))));
        hinges[i] = hingeJointCreate(previous, plank, from);
        worldAddJoint(currentWorld, hinges[i]);
        previous = plank;
    }
    hinges[kPlanks] = hingeJointCreate(previous, staticBody, hingePoint(kPlanks));
    worldAddJoint(currentWorld, hinges[kPlanks]);
}

}  // namespace

void bridgeWorldInit() {
    sceneBegin();
    currentWorld->gravity = {0.0f, -300.0f};
    sceneAddArenaWalls();
    // The posts, and the banks the bridge spans.
    sceneAddStaticSegment({-320.0f, kDeckHeight - 4.0f}, {-kSpan / 2.0f, kDeckHeight - 4.0f});
    sceneAddStaticSegment({kSpan / 2.0f, kDeckHeight - 4.0f}, {320.0f, kDeckHeight - 4.0f});
    sceneAddStaticSegment({-kSpan / 2.0f, kDeckHeight - 4.0f}, {-kSpan / 2.0f, -240.0f});
    sceneAddStaticSegment({kSpan / 2.0f, kDeckHeight - 4.0f}, {kSpan / 2.0f, -240.0f});
    addBridge();
    for (int i = 0; i < 3; i++) showcaseBox({-100.0f + 90.0f * float(i), -30.0f + 20.0f * float(i)}, 30.0f, 30.0f, 2.0f);
}

void bridgeWorldUpdate(int ticks) {
    if (ticks == kHeavyCrateFrame) showcaseBox({10.0f, 150.0f}, 60.0f, 50.0f, 40.0f);
    for (int i = 0; i < kShowcaseStepsPerFrame; i++) {
        worldStep(currentWorld, kShowcaseDt);
        showcaseBreakJoints(hinges, kPlanks + 1, kBreakingForce);
    }
}
