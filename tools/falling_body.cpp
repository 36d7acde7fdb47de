// Drops a body under gravity with a little damping and a sideways push, and
// prints its state every tenth of a second: a first look at the engine.
// Takes no arguments but --help.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "rigid2d/engine.h"

using namespace rigid2d;

int main(int argc, char** argv) {
    CLI::App app{"Drops a body under gravity with damping and a sideways push, and prints its step, position, "
                 "velocity and angle every tenth of a second for one second."};
    CLI11_PARSE(app, argc, argv);

    World* world = worldCreate();
    world->gravity = {0.0f, -100.0f};
    world->damping = 0.9f;

    Body* body = bodyCreate(1.0f, 1.0f);
    body->position = {0.0f, 240.0f};
    bodyApplyForce(body, {20.0f, 0.0f}, {0.0f, 1.0f});  // persists: also a torque of -20
    worldAddBody(world, body);

    const float dt = 1.0f / 60.0f;
    std::printf("step  position              velocity              angle\n");
    for (int step = 0; step <= 60; step++) {
        if (step % 6 == 0) {
            std::printf("%4d  %s", world->stepCount, vecFormat(body->position));
            std::printf("  %s  % .3f\n", vecFormat(body->velocity), double(body->angle));
        }
        worldStep(world, dt);
    }

    worldFreeChildren(world);
    worldFree(world);
    return 0;
}
