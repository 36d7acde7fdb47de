#include "engine/step/integration.h"

#include <cmath>

#include "engine/step/continuous.h"
#include "engine/step/step_profile.h"
#include "engine/step/task_system.h"
#include "engine/world/sleep.h"

namespace rigid2d {

namespace {

// The position walk with continuous steps' part for each body
// (engine/step/continuous.h): kRecords and kTests, which parts this walk does.
template <bool kRecords, bool kTests>
void integratePositionsWalking(World* world, const PtrArray* stepBodies, float dt, const ContinuousWalk* sweep) {
    void** bodies = stepBodies->items;
    worldParallelFor(world, stepBodies->count, threadedMinimums.bodiesPerRange, [=](int begin, int end) {
        const ContinuousWalk& walk = *sweep;
        for (int i = begin; i < end; i++) {
            auto* body = static_cast<Body*>(bodies[i]);
            int at = continuousWalkAt(walk, i);
            if (kRecords) continuousWalkRecord(walk, at, body);
            bodyUpdatePosition(body, dt);
            if (kTests) continuousWalkTest(walk, i, at, body);
        }
    });
}

// The position walk of a continuous step, with the parts of it this walk does.
void integratePositionsSwept(World* world, const PtrArray* stepBodies, float dt, const ContinuousWalk* sweep) {
    if (sweep->recordsStart && sweep->testsMotion) {
        integratePositionsWalking<true, true>(world, stepBodies, dt, sweep);
    } else if (sweep->recordsStart) {
        integratePositionsWalking<true, false>(world, stepBodies, dt, sweep);
    } else {
        integratePositionsWalking<false, true>(world, stepBodies, dt, sweep);
    }
}

// Gravity, the gathered forces and damping (dampingFactor, taken over dt)
// into every step body's velocities.
void integrateVelocities(World* world, float dampingFactor, float dt) {
    const PtrArray* stepBodies = worldStepBodies(world);
    void** bodies = stepBodies->items;
    Vec2 gravity = world->gravity;
    worldParallelFor(world, stepBodies->count, threadedMinimums.bodiesPerRange, [=](int begin, int end) {
        for (int i = begin; i < end; i++) {
            bodyUpdateVelocity(static_cast<Body*>(bodies[i]), gravity, dampingFactor, dt);
        }
    });
}

// Every step body moved over dt; with continuous steps on, the walk records
// the start poses and notes the bodies that may have moved far.
void integratePositions(World* world, float dt) {
    const PtrArray* stepBodies = worldStepBodies(world);
    const ContinuousWalk* sweep = worldContinuousWalk(world, stepBodies, 0, 1);
    if (sweep != nullptr) {
        integratePositionsSwept(world, stepBodies, dt, sweep);
        return;
    }
    void** bodies = stepBodies->items;
    worldParallelFor(world, stepBodies->count, threadedMinimums.bodiesPerRange, [=](int begin, int end) {
        for (int i = begin; i < end; i++) bodyUpdatePosition(static_cast<Body*>(bodies[i]), dt);
    });
}

}  // namespace

void worldUpdateVelocities(World* world, float dt) {
    ProfileScope timing(world, &StepProfile::velocities);
    integrateVelocities(world, dampingFactorOver(world->damping, dt), dt);
}

void worldUpdatePositions(World* world, float dt) {
    ProfileScope timing(world, &StepProfile::positions);
    integratePositions(world, dt);
}

}  // namespace rigid2d
