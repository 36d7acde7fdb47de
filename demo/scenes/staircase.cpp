#include "demo/scenes/staircase.h"

#include <cstdio>

#include "demo/demo.h"
#include "demo/scenes/scene_setup.h"

using namespace rigid2d;

namespace {

// Handed to demo 1's handler by address; the handler prints it with each line.
int reportDatum = 42;

// 50 steps of 10 x 10, from the top of the left wall down to the right; the
// last riser ends below the floor.
void addStaircase() {
    int x = -310;
    int y = 240;
    while (x < 190) {
        float fx = float(x);
        float fy = float(y);
        sceneAddStaticSegment({fx - 10.0f, fy}, {fx, fy});  // tread
        sceneAddStaticSegment({fx, fy}, {fx, fy - 10.0f});  // riser
        x += 10;
        y -= 10;
    }
}

// Both staircase scenes share everything but the falling body.
void buildStaircaseArena() {
    sceneBegin();
    worldResizeStaticHash(currentWorld, 20.0f, 999);
    currentWorld->gravity = {0.0f, -100.0f};
    sceneAddArenaWalls();
    addStaircase();
}

}  // namespace

void staircaseBoxInit() {
    buildStaircaseArena();

    BoxOutline box = boxOutline(30.0f, 30.0f);
    Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 4, box.vertices, {0.0f, 0.0f}));
    body->position = {-280.0f, 240.0f};
    worldAddBody(currentWorld, body);
    PolyShape* shape = polyShapeCreate(body, 4, box.vertices, {0.0f, 0.0f});
    shape->elasticity = 0.0f;
    shape->friction = 1.5f;
    shape->collisionType = kReportingBoxType;
    worldAddShape(currentWorld, shape);

    worldAddCollisionHandler(currentWorld, kReportingBoxType, 0, reportCollision, &reportDatum);
}

void staircaseCompoundInit() {
    buildStaircaseArena();

    // The body's origin lies between its parts: the box hangs below it, the
    // wheel sits above it.
    BoxOutline box = boxOutline(14.0f, 30.0f);
    const Vec2 boxOffset = {0.0f, -15.0f};
    const Vec2 wheelOffset = {0.0f, 15.0f};
    const float wheelRadius = 25.0f;
    float moment = polygonMoment(1.0f, 4, box.vertices, boxOffset) +
                   circleMoment(1.0f, 0.0f, wheelRadius, wheelOffset);
    Body* body = bodyCreate(1.0f, moment);
    body->position = {-280.0f, 250.0f};
    body->angularVelocity = 1.0f;
    worldAddBody(currentWorld, body);

    PolyShape* boxShape = polyShapeCreate(body, 4, box.vertices, boxOffset);
    boxShape->elasticity = 0.0f;
    boxShape->friction = 1.5f;
    worldAddShape(currentWorld, boxShape);

    CircleShape* wheel = circleShapeCreate(body, wheelRadius, wheelOffset);
    wheel->elasticity = 0.9f;
    wheel->friction = 1.5f;
    worldAddShape(currentWorld, wheel);
}

void stepTwiceUpdate(int) {
    const float dt = 1.0f / 120.0f;  // 0.008333334
    worldStep(currentWorld, dt);
    worldStep(currentWorld, dt);
}

int reportCollision(Shape* a, Shape* b, Contact* contacts, int count, float, void* userData) {
    for (int i = 0; i < count; i++) {
        std::printf("Collision at %s. (%lu - %lu) %d\n", vecFormat(contacts[i].point),
                    (unsigned long)a->collisionType, (unsigned long)b->collisionType,
                    *static_cast<int*>(userData));
    }
    return 1;
}
