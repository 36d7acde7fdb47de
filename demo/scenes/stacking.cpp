#include "demo/scenes/stacking.h"

#include "demo/demo.h"
#include "demo/scenes/scene_setup.h"

using namespace rigid2d;

namespace {

constexpr int kPyramidRows = 14;
constexpr int kDominoRows = 9;
constexpr float kQuarterTurn = 1.5707964f;

void addPyramidBox(const BoxOutline& box, float x, float y) {
    Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 4, box.vertices, {0.0f, 0.0f}));
    body->position = {x, y};
    worldAddBody(currentWorld, body);
    PolyShape* shape = polyShapeCreate(body, 4, box.vertices, {0.0f, 0.0f});
    shape->elasticity = 0.0f;
    shape->friction = 0.8f;
    worldAddShape(currentWorld, shape);
}

// A domino 6 x 40, standing, or lying when flat (turned a quarter before it
// joins the world).
Body* addDomino(int x, int y, bool flat) {
    BoxOutline domino = boxOutline(6.0f, 40.0f);
    Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 4, domino.vertices, {0.0f, 0.0f}));
    body->position = {float(x), float(y)};
    if (flat) bodySetAngle(body, kQuarterTurn);
    worldAddBody(currentWorld, body);
    PolyShape* shape = polyShapeCreate(body, 4, domino.vertices, {0.0f, 0.0f});
    shape->elasticity = 0.0f;
    shape->friction = 0.6f;
    worldAddShape(currentWorld, shape);
    return body;
}

}  // namespace

void boxPyramidInit() {
    sceneBegin();
    currentWorld->iterations = 20;
    worldResizeStaticHash(currentWorld, 40.0f, 1000);
    worldResizeActiveHash(currentWorld, 40.0f, 1000);
    currentWorld->gravity = {0.0f, -100.0f};
    sceneAddArenaWalls();

    // Rows from the top down, i + 1 boxes in row i, 2 apart each way.
    BoxOutline box = boxOutline(30.0f, 30.0f);
    int x0 = 0;
    int y = 300;
    for (int i = 0; i < kPyramidRows; i++) {
        for (int k = 0; k <= i; k++) addPyramidBox(box, float(x0 + 32 * k), float(y));
        x0 -= 16;
        y -= 32;
    }

    // Resting on the floor below the middle of the pyramid.
    const float radius = 15.0f;
    Body* ball = bodyCreate(10.0f, circleMoment(10.0f, 0.0f, radius, {0.0f, 0.0f}));
    ball->position = {0.0f, -225.0f};
    worldAddBody(currentWorld, ball);
    CircleShape* shape = circleShapeCreate(ball, radius, {0.0f, 0.0f});
    shape->elasticity = 0.0f;
    shape->friction = 0.9f;
    worldAddShape(currentWorld, shape);
}

void stepOnceUpdate(int) { worldStep(currentWorld, 1.0f / 60.0f); }  // 0.016666668

void dominoPyramidInit() {
    sceneBegin();
    currentWorld->iterations = 20;
    worldResizeActiveHash(currentWorld, 40.0f, 2999);
    worldResizeStaticHash(currentWorld, 40.0f, 999);
    currentWorld->gravity = {0.0f, -300.0f};
    sceneAddStaticSegment({-600.0f, -240.0f}, {600.0f, -240.0f});

    // Row i (from the top) stands on the extra flats of row i + 1: uprights
    // under flats, extra flats across neighbouring flats, and an upright on
    // each outer end. Every layer touches the next exactly.
    Body* last = nullptr;
    for (int i = 1; i <= kDominoRows; i++) {
        int base = 416 - 52 * (i - 1);
        int x0 = -30 * i;
        for (int j = 0; j < i; j++) {
            addDomino(x0 + 60 * j, base - 220, false);
            addDomino(x0 + 60 * j, base - 197, true);
            if (j < i - 1) addDomino(x0 + 60 * j + 30, base - 191, true);
        }
        addDomino(x0 - 17, base - 174, false);
        last = addDomino(x0 + 60 * (i - 1) + 17, base - 174, false);
    }

    // The bottom row's right-hand end domino tips away from the pyramid.
    last->velocity = {20.0f, 0.0f};
    last->angularVelocity = -1.0f;
}
