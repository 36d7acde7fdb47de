/*
 * Builds a scene of three chains strung between fixed points, a link sliding in a groove and a car
 * on springs, then advances it frame by frame. jointShowcaseInit must run first, because it makes
 * the world the builders add to. Each builder places its bodies before joining them, since the
 * joints depend on where the bodies stand. addCar leaves its bodies in globals, from which
 * springCarUpdate renews the spring forces before each world step.
 */
#include "demo/scenes/joint_showcase.h"

#include "demo/demo.h"
#include "demo/scenes/scene_setup.h"

using namespace rigid2d;

Body* chassisBody = nullptr;
Body* rightWheel = nullptr;
Body* leftWheel = nullptr;

namespace {

constexpr int kChainLinks = 7;
constexpr float kLinkSpacing = 40.0f;  // 30 long, 10 apart
constexpr float kLinkHalfLength = 15.0f;
constexpr float kLinkGap = 10.0f;

// Anchors in a link's own coordinates, so the same two points serve for each link wherever it
// stands.
const Vec2 kLinkLeftEnd = {-kLinkHalfLength, 0.0f};
const Vec2 kLinkRightEnd = {kLinkHalfLength, 0.0f};

// Spring between the chassis and each wheel.
constexpr float kSpringRestLength = 50.0f;
constexpr float kSpringStiffness = 150.0f;
constexpr float kSpringDamping = 10.0f;

// Three of these make a frame of 1/60 s. The springs and the world step must use the same value.
constexpr float kSubstep = 1.0f / 180.0f;  // 0.0055555557

struct Chain {
    Body* links[kChainLinks];
};

// Seven links from x = -100, each 40 right of the one before.
Chain makeChain(float y) {
    Chain chain;
    chain.links[0] = makeChainLink(-100.0f, y);
    for (int k = 1; k < kChainLinks; k++) {
        chain.links[k] = makeChainLink(chain.links[k - 1]->position.x + kLinkSpacing, y);
    }
    return chain;
}

// Pivots in the middle of each 10-wide gap, the outer ones 5 beyond the ends.
void addHingeChain(float y) {
    Chain c = makeChain(y);
    const float halfSpacing = kLinkSpacing / 2.0f;
    Body* first = c.links[0];
    // A hinge takes one world point shared by both bodies: here -100 - 20 = -120, while the first
    // link ends at -115.
    worldAddJoint(currentWorld,
                  hingeJointCreate(staticBody, first, {first->position.x - halfSpacing, y}));
    for (int k = 0; k + 1 < kChainLinks; k++) {
        Body* next = c.links[k + 1];
        worldAddJoint(currentWorld,
                      hingeJointCreate(c.links[k], next, {next->position.x - halfSpacing, y}));
    }
    Body* last = c.links[kChainLinks - 1];
    worldAddJoint(currentWorld,
                  hingeJointCreate(last, staticBody, {last->position.x + halfSpacing, y}));
}

// Link ends joined 10 apart, free to separate up to 25.
void addDistanceLimitChain(float y) {
    Chain c = makeChain(y);
    const float min = 10.0f;
    const float max = 25.0f;
    Body* first = c.links[0];
    // The static body's anchor lies at -100 - 15 - 10 = -125, so the joint starts exactly at its
    // minimum of 10.
    Vec2 leftPoint = {first->position.x - kLinkHalfLength - kLinkGap, y};
    worldAddJoint(currentWorld,
                  distanceLimitJointCreate(staticBody, first, leftPoint, kLinkLeftEnd, min, max));
    for (int k = 0; k + 1 < kChainLinks; k++) {
        Joint* joint = distanceLimitJointCreate(c.links[k], c.links[k + 1], kLinkRightEnd,
                                                kLinkLeftEnd, min, max);
        worldAddJoint(currentWorld, joint);
    }
    Body* last = c.links[kChainLinks - 1];
    Vec2 rightPoint = {last->position.x + kLinkHalfLength + kLinkGap, y};
    worldAddJoint(currentWorld,
                  distanceLimitJointCreate(last, staticBody, kLinkRightEnd, rightPoint, min, max));
}

// Link ends held at their starting distance of 10.
void addDistanceChain(float y) {
    Chain c = makeChain(y);
    Body* first = c.links[0];
    Vec2 leftPoint = {first->position.x - kLinkHalfLength - kLinkGap, y};
    // No length is passed: the joint keeps the distance it finds, so makeChain must already have
    // placed the links.
    worldAddJoint(currentWorld, distanceJointCreate(staticBody, first, leftPoint, kLinkLeftEnd));
    for (int k = 0; k + 1 < kChainLinks; k++) {
        worldAddJoint(currentWorld,
                      distanceJointCreate(c.links[k], c.links[k + 1], kLinkRightEnd, kLinkLeftEnd));
    }
    Body* last = c.links[kChainLinks - 1];
    Vec2 rightPoint = {last->position.x + kLinkHalfLength + kLinkGap, y};
    worldAddJoint(currentWorld, distanceJointCreate(last, staticBody, kLinkRightEnd, rightPoint));
}

// The link's left end starts 1.5 above the groove and slides along it.
void addSlotLink() {
    // The left end is at x = 190 - 15 = 175, where the groove's height is 195 + 5 * 175 / 250 =
    // 198.5.
    Body* link = makeChainLink(190.0f, 200.0f);
    worldAddJoint(currentWorld, slotJointCreate(staticBody, link, {0.0f, 195.0f},
                                                {250.0f, 200.0f}, kLinkLeftEnd));
}

// A wheel of radius 15 at offset from the chassis, held at its starting
// distance from the chassis centre.
Body* addWheel(Vec2 offset) {
    const float mass = 0.3f;
    const float radius = 15.0f;
    Body* wheel = bodyCreate(mass, circleMoment(mass, 0.0f, radius, {0.0f, 0.0f}));
    // Must be set before the joint below is created, which fixes the distance it finds: for (45,
    // -25) about 51.5.
    wheel->position = vecAdd(chassisBody->position, offset);
    wheel->velocity = chassisBody->velocity;
    worldAddBody(currentWorld, wheel);
    CircleShape* shape = circleShapeCreate(wheel, radius, {0.0f, 0.0f});
    shape->elasticity = 0.0f;
    shape->friction = 2.5f;
    worldAddShape(currentWorld, shape);
    // Anchored at both centres, the joint leaves the wheel free to spin and to swing round the
    // chassis; the spring resists the swing.
    worldAddJoint(currentWorld,
                  distanceJointCreate(chassisBody, wheel, {0.0f, 0.0f}, {0.0f, 0.0f}));
    return wheel;
}

// The chassis comes first because addWheel reads its position and velocity and joins the wheel to
// it.
void addCar() {
    BoxOutline box = boxOutline(40.0f, 30.0f);
    chassisBody = bodyCreate(10.0f, polygonMoment(10.0f, 4, box.vertices, {0.0f, 0.0f}));
    chassisBody->position = {-200.0f, 100.0f};
    worldAddBody(currentWorld, chassisBody);
    PolyShape* shape = polyShapeCreate(chassisBody, 4, box.vertices, {0.0f, 0.0f});
    shape->elasticity = 0.0f;
    shape->friction = 1.0f;
    worldAddShape(currentWorld, shape);

    rightWheel = addWheel({45.0f, -25.0f});
    leftWheel = addWheel({-45.0f, -25.0f});
}

}  // namespace

Body* makeChainLink(float x, float y) {
    BoxOutline link = boxOutline(2.0f * kLinkHalfLength, 14.0f);
    Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 4, link.vertices, {0.0f, 0.0f}));
    body->position = {x, y};
    worldAddBody(currentWorld, body);
    PolyShape* shape = polyShapeCreate(body, 4, link.vertices, {0.0f, 0.0f});
    shape->elasticity = 0.0f;
    shape->friction = 1.0f;
    worldAddShape(currentWorld, shape);
    return body;
}

void jointShowcaseInit() {
    sceneBegin();
    currentWorld->iterations = 10;
    worldResizeActiveHash(currentWorld, 50.0f, 999);
    worldResizeStaticHash(currentWorld, 50.0f, 999);
    currentWorld->gravity = {0.0f, -300.0f};

    sceneAddArenaWalls();
    sceneAddStaticSegment({-320.0f, 70.0f}, {0.0f, -240.0f});
    sceneAddStaticSegment({0.0f, -240.0f}, {320.0f, -200.0f});
    // Starts on the floor below the previous slope and rises through it at about x = 224, making
    // the right end steeper.
    sceneAddStaticSegment({200.0f, -240.0f}, {320.0f, -100.0f});

    addHingeChain(100.0f);
    addDistanceLimitChain(50.0f);
    addDistanceChain(150.0f);
    addSlotLink();
    addCar();
}

void springCarUpdate(int) {
    // Forces are gathered afresh before every substep, never accumulated.
    for (int i = 0; i < 3; i++) {
        // All three are cleared before either spring acts: the chassis takes force from both, so
        // clearing it in between would lose the first.
        bodyResetForces(chassisBody);
        bodyResetForces(rightWheel);
        bodyResetForces(leftWheel);
        // At the start the anchors are 5 apart across and 40 in height, about 40.3 in all. That is
        // under the rest length of 50, so the spring pushes chassis and wheel apart.
        applyDampedSpring(chassisBody, rightWheel, {40.0f, 15.0f}, {0.0f, 0.0f}, kSpringRestLength,
                          kSpringStiffness, kSpringDamping, kSubstep);
        applyDampedSpring(chassisBody, leftWheel, {-40.0f, 15.0f}, {0.0f, 0.0f}, kSpringRestLength,
                          kSpringStiffness, kSpringDamping, kSubstep);
        worldStep(currentWorld, kSubstep);
    }
}
