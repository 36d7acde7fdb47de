// A box dropped onto the ground comes to rest on it, the world stepping on
// two threads.
#include <cmath>
#include <cstdio>

#include <rigid2d/engine.h>

using namespace rigid2d;

int main() {
    World* world = worldCreate();
    world->gravity = {0.0f, -100.0f};  // world units per second squared
    // The results are those of one thread, bit for bit.
    worldSetThreadCount(world, 2);
    if (worldThreadCount(world) != 2) {
        std::fprintf(stderr, "the world steps on %d threads, not 2\n", worldThreadCount(world));
        return 1;
    }

    // The ground: an immovable body that is never added to the world. Its
    // shapes are static shapes, and the caller frees it.
    Body* ground = bodyCreate(INFINITY, INFINITY);
    Shape* floor = segmentShapeCreate(ground, {-300.0f, 0.0f}, {300.0f, 0.0f}, 0.0f);
    floor->friction = 1.0f;  // friction is 0 unless set
    worldAddStaticShape(world, floor);

    // A 30 x 30 box of mass 1, its vertices clockwise.
    const Vec2 box[] = {{-15.0f, -15.0f}, {-15.0f, 15.0f}, {15.0f, 15.0f}, {15.0f, -15.0f}};
    Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 4, box, {0.0f, 0.0f}));
    body->position = {0.0f, 100.0f};
    worldAddBody(world, body);
    Shape* shape = polyShapeCreate(body, 4, box, {0.0f, 0.0f});
    shape->friction = 0.8f;
    worldAddShape(world, shape);

    for (int frame = 1; frame <= 120; frame++) {
        worldStep(world, 1.0f / 60.0f);
        if (frame % 30 == 0) std::printf("%.1f s: box at %s\n", frame / 60.0, vecFormat(body->position));
    }

    worldFreeChildren(world);  // every body, shape and joint handed to the world
    worldFree(world);
    bodyFree(ground);
}
