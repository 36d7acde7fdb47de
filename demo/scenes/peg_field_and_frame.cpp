#include "demo/scenes/peg_field_and_frame.h"

#include <cmath>
#include <numbers>

#include "demo/demo.h"
#include "demo/random.h"
#include "demo/scenes/scene_setup.h"

using namespace rigid2d;

namespace {

constexpr int kPentagonCount = 300;
constexpr float kPentagonStartY = 350.0f;  // above the window, higher than a respawn

// Regular pentagon of circumradius 10, clockwise from (10, 0).
struct Pentagon {
    Vec2 vertices[5];
};

Pentagon pentagonOutline() {
    Pentagon p;
    for (int i = 0; i < 5; i++) {
        float a = float(double(i) * (-2.0 * std::numbers::pi) / 5.0);
        p.vertices[i] = {float(std::cos(double(a))) * 10.0f, float(std::sin(double(a))) * 10.0f};
    }
    return p;
}

const Vec2 kPeg[3] = {{-15.0f, -15.0f}, {0.0f, 10.0f}, {15.0f, -15.0f}};

// Nine columns 80 apart; six rows 70 apart, every odd row shifted by 40.
void addPegs() {
    for (int x = -320; x < 400; x += 80) {
        int row = 0;
        for (int y = -240; y < 180; y += 70, row++) {
            Vec2 offset = {float(row % 2 == 1 ? x + 40 : x), float(y)};
            PolyShape* peg = polyShapeCreate(staticBody, 3, kPeg, offset);
            peg->elasticity = 1.0f;
            peg->friction = 1.0f;
            worldAddStaticShape(currentWorld, peg);
        }
    }
}

void addPentagon(const Pentagon& pentagon) {
    Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 5, pentagon.vertices, {0.0f, 0.0f}));
    body->position = {pegFieldRandomX(), kPentagonStartY};
    worldAddBody(currentWorld, body);
    PolyShape* shape = polyShapeCreate(body, 5, pentagon.vertices, {0.0f, 0.0f});
    shape->elasticity = 0.0f;
    shape->friction = 0.4f;
    worldAddShape(currentWorld, shape);
}

// 60 x 30 boxes in three columns of seven, side by side with no gaps.
void addBoxBlock() {
    BoxOutline box = boxOutline(60.0f, 30.0f);
    for (int x = -150; x < 30; x += 60) {
        for (int y = -150; y < 60; y += 30) {
            Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 4, box.vertices, {0.0f, 0.0f}));
            body->position = {float(x), float(y)};
            worldAddBody(currentWorld, body);
            PolyShape* shape = polyShapeCreate(body, 4, box.vertices, {0.0f, 0.0f});
            shape->elasticity = 0.0f;
            shape->friction = 0.7f;
            worldAddShape(currentWorld, shape);
        }
    }
}

}  // namespace

float pegFieldRandomX() {
    return float(double(demoRandom()) / double(kDemoRandomMax) * 640.0 - 320.0);
}

void pegFieldInit() {
    sceneBegin();
    currentWorld->iterations = 5;
    currentWorld->gravity = {0.0f, -100.0f};
    worldResizeStaticHash(currentWorld, 40.0f, 999);
    worldResizeActiveHash(currentWorld, 30.0f, 2999);
    addPegs();

    // No walls and no floor: the respawn keeps the pentagons in play.
    Pentagon pentagon = pentagonOutline();
    for (int i = 0; i < kPentagonCount; i++) addPentagon(pentagon);
}

void pegFieldUpdate(int) {
    worldStep(currentWorld, 1.0f / 60.0f);  // 0.016666668
    worldEachBody(currentWorld, respawnFallenBody, nullptr);
}

void respawnFallenBody(Body* body, void*) {
    if (body->position.y < kPegFieldLowest || std::fabs(body->position.x) > kPegFieldWidestX) {
        body->position = {pegFieldRandomX(), kPegFieldRespawnY};
    }
}

void spinningFrameInit() {
    sceneBegin();
    worldResizeActiveHash(currentWorld, 30.0f, 999);
    worldResizeStaticHash(currentWorld, 200.0f, 99);
    currentWorld->gravity = {0.0f, -600.0f};

    sceneAddStaticSegment({-200.0f, -200.0f}, {-200.0f, 200.0f});
    sceneAddStaticSegment({-200.0f, 200.0f}, {200.0f, 200.0f});
    sceneAddStaticSegment({200.0f, 200.0f}, {200.0f, -200.0f});
    sceneAddStaticSegment({200.0f, -200.0f}, {-200.0f, -200.0f});
    staticBody->angularVelocity = kFrameAngularVelocity;

    addBoxBlock();
}

void spinningFrameUpdate(int) {
    // The static body is not in the world: it is turned here, and its shapes
    // are refreshed and rebinned so the next substep meets the walls where
    // they now are.
    const float dt = 1.0f / 180.0f;  // 0.0055555557
    for (int i = 0; i < 3; i++) {
        worldStep(currentWorld, dt);
        bodyUpdatePosition(staticBody, dt);
        worldRehashStatic(currentWorld);
    }
}
