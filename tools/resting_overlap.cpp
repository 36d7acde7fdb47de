// How deep a dropped box ends up inside the floor, in world units and as a
// share of its size, for boxes measured in pixel-like units and in metres and
// for two values of collisionSlop: the figures behind the README's advice on
// units. Takes no arguments but --help.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>

#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

struct Drop {
    const char* units;
    float size;     // box side, world units
    float gravity;  // world units per s²
    float height;   // of the box's bottom above the floor at the start
    float slop;
};

// The overlap of a box dropped onto a static floor, after 5 s at 1/60 s steps.
float restingOverlap(const Drop& drop) {
    collisionSlop = drop.slop;
    World* world = worldCreate();
    world->gravity = {0.0f, drop.gravity};
    Body* ground = bodyCreate(INFINITY, INFINITY);
    Shape* floor = segmentShapeCreate(ground, {-100.0f * drop.size, 0.0f}, {100.0f * drop.size, 0.0f}, 0.0f);
    floor->friction = 1.0f;
    worldAddStaticShape(world, floor);

    float h = drop.size / 2.0f;
    const Vec2 box[] = {{-h, -h}, {-h, h}, {h, h}, {h, -h}};
    Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 4, box, {0.0f, 0.0f}));
    body->position = {0.0f, h + drop.height};
    worldAddBody(world, body);
    Shape* shape = polyShapeCreate(body, 4, box, {0.0f, 0.0f});
    shape->friction = 0.8f;
    worldAddShape(world, shape);

    for (int i = 0; i < 300; i++) worldStep(world, 1.0f / 60.0f);
    float overlap = h - body->position.y;

    worldFreeChildren(world);
    worldFree(world);
    bodyFree(ground);
    return overlap;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Prints how deep a dropped box ends up inside the floor, in world units and as a share of its "
                 "size, for a 30-unit box and a 1 m box and for two values of collisionSlop."};
    CLI11_PARSE(app, argc, argv);

    const float defaultSlop = collisionSlop;
    const Drop drops[] = {
        {"30-unit box, gravity -100", 30.0f, -100.0f, 150.0f, defaultSlop},
        {"1 m box, gravity -9.8", 1.0f, -9.8f, 5.0f, defaultSlop},
        {"1 m box, gravity -9.8", 1.0f, -9.8f, 5.0f, 0.003f},
    };
    std::printf("%-28s %6s %7s %10s %9s\n", "box", "drop", "slop", "overlap", "of size");
    for (const Drop& drop : drops) {
        float overlap = restingOverlap(drop);
        std::printf("%-28s %6g %7g %10.4f %8.2f%%\n", drop.units, double(drop.height), double(drop.slop),
                    double(overlap), 100.0 * double(overlap / drop.size));
    }
    collisionSlop = defaultSlop;
    return 0;
}
