#include "engine/step/integration.h"

#include <cmath>

#include "engine/step/step_profile.h"
#include "engine/step/task_system.h"
#include "engine/world/sleep.h"

namespace rigid2d {

void worldIntegrateVelocities(World* world, float dampingFactor, float dt, bool clearBias) {
    const PtrArray* stepBodies = worldStepBodies(world);
    void** bodies = stepBodies->items;
    Vec2 gravity = world->gravity;
    worldParallelFor(world, stepBodies->count, threadedMinimums.bodiesPerRange, [=](int begin, int end) {
        for (int i = begin; i < end; i++) {
            auto* body = static_cast<Body*>(bodies[i]);
            if (clearBias) {
                body->biasVelocity = {0.0f, 0.0f};
                body->biasAngularVelocity = 0.0f;
            }
            bodyUpdateVelocity(body, gravity, dampingFactor, dt);
        }
    });
}

void worldIntegratePositions(World* world, float dt) {
    const PtrArray* stepBodies = worldStepBodies(world);
    void** bodies = stepBodies->items;
    worldParallelFor(world, stepBodies->count, threadedMinimums.bodiesPerRange, [=](int begin, int end) {
        for (int i = begin; i < end; i++) bodyUpdatePosition(static_cast<Body*>(bodies[i]), dt);
    });
}

void worldUpdateVelocities(World* world, float dt) {
    ProfileScope timing(world, &StepProfile::velocities);
    worldIntegrateVelocities(world, dampingFactorOver(world->damping, dt), dt, false);
}

void worldUpdatePositions(World* world, float dt) {
    ProfileScope timing(world, &StepProfile::positions);
    worldIntegratePositions(world, dt);
}

}  // namespace rigid2d
