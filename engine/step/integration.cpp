#include "engine/step/integration.h"

#include <cmath>

#include "engine/step/step_profile.h"
#include "engine/step/task_system.h"

namespace rigid2d {

void worldUpdateVelocities(World* world, float dt) {
    ProfileScope timing(world, &StepProfile::velocities);
    float dampingFactor = dampingFactorOver(world->damping, dt);
    void** bodies = world->bodies->items;
    Vec2 gravity = world->gravity;
    worldParallelFor(world, world->bodies->count, threadedMinimums.bodiesPerRange, [=](int begin, int end) {
        for (int i = begin; i < end; i++) bodyUpdateVelocity(static_cast<Body*>(bodies[i]), gravity, dampingFactor, dt);
    });
}

void worldUpdatePositions(World* world, float dt) {
    ProfileScope timing(world, &StepProfile::positions);
    void** bodies = world->bodies->items;
    worldParallelFor(world, world->bodies->count, threadedMinimums.bodiesPerRange, [=](int begin, int end) {
        for (int i = begin; i < end; i++) bodyUpdatePosition(static_cast<Body*>(bodies[i]), dt);
    });
}

}  // namespace rigid2d
