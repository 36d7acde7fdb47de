#include "engine/solver/impulse_solver.h"

#include "engine/core/check.h"
#include "engine/solver/contact_batch.h"
#include "engine/solver/joint.h"
#include "engine/solver/threaded_solver.h"
#include "engine/step/step_profile.h"
#include "engine/world/world.h"

namespace rigid2d {

namespace {

// Runs fn, a pass over the joints, while the contact solver holds the bodies'
// velocities: the joints' bodies get the solver's velocities before and give
// theirs back after.
template <typename Fn>
void worldJointsInBatches(World* world, Fn fn) {
    ContactBatches* batches = world->internals->contactBatches;
    contactBatchesStoreShared(batches);
    fn();
    contactBatchesLoadShared(batches);
}

// Every body sees its pairs' warm starts and impulses in list order;
// ContactBatches only prepares and solves side by side pairs that share no
// body.
void worldPreStep(World* world, float invDt) {
    PtrArray* pairs = world->contactPairList;
    ContactBatches* batches = world->internals->contactBatches;
    contactBatchesBuild(batches, pairs);
    if (kChecked) contactBatchesCheck(batches);
    PtrArray* joints = world->joints;
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<Joint*>(joints->items[i]);
        contactBatchesShareBody(batches, joint->bodyA);
        contactBatchesShareBody(batches, joint->bodyB);
    }
    contactBatchesPreStep(batches, invDt);
    worldJointsInBatches(world, [&] { worldPreStepJoints(world, invDt); });
}

void worldApplyImpulses(World* world) {
    ContactBatches* batches = world->internals->contactBatches;
    for (int iteration = 0; iteration < world->iterations; iteration++) {
        contactBatchesApplyImpulses(batches);
        worldJointsInBatches(world, [&] { worldApplyJointImpulses(world); });
    }
    contactBatchesFinish(batches);
}

}  // namespace

void worldSolveImpulses(World* world, float invDt) {
    ProfileScope timing(world, &StepProfile::solve);
    if (worldSolvesThreaded(world)) {
        worldSolveThreaded(world, invDt);
        return;
    }
    ProfileScope alone(world, aloneOrNone(world, &StepProfile::solveOnOneThread));
    worldPreStep(world, invDt);
    worldApplyImpulses(world);
}

}  // namespace rigid2d
