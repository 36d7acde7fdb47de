#include "engine/solver/impulse_solver.h"

#include <algorithm>

#include "engine/core/check.h"
#include "engine/solver/contact_batch.h"
#include "engine/solver/joint.h"
#include "engine/solver/solver_wave.h"
#include "engine/step/step_profile.h"
#include "engine/step/task_system.h"
#include "engine/world/sleep.h"
#include "engine/world/world.h"

// The stage orders the pairs into batches, runs the passes (the pre-step,
// then every iteration) over them with the joints' passes, and hands the
// results back. The order is by levels where the passes may run as a wave on
// the world's threads; else the order that packs the most pairs into full
// batches, whose passes run batch after batch on the calling thread. Either
// way every body sees its pairs in list order, pass after pass.

namespace rigid2d {

namespace {

constexpr int kBodiesPerLoadRange = 1024;
constexpr int kPairsPerPlaceRange = 1024;
constexpr int kBatchesPerFinishRange = 16;
// Steps a world whose wave would not gain solves in the packing order before
// its levels are looked at again: its pairs' order changes slowly, and the
// levels cost more than they give.
constexpr int kCallingThreadSteps = 60;

SolverWave* solverWaveOf(World* world) {
    if (world->internals->solverWave == nullptr) world->internals->solverWave = solverWaveCreate();
    return world->internals->solverWave;
}

// The bodies the joints share with the pairs.
void shareJointBodies(World* world, ContactBatches* batches) {
    PtrArray* joints = world->joints;
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<Joint*>(joints->items[i]);
        if (jointSleeps(joint)) continue;
        contactBatchesShareBody(batches, joint->bodyA);
        contactBatchesShareBody(batches, joint->bodyB);
    }
}

// The pairs' order by levels, with the bodies' velocities loaded.
void buildLevels(World* world, ContactBatches* batches) {
    {
        ProfileScope alone(world, aloneOrNone(world, &StepProfile::solveOnOneThread));
        contactBatchesLevelStart(batches, world->contactPairList, worldStepBodies(world),
                                 world->internals->structureEdits + worldStepBodyEdits(world));
    }
    worldParallelFor(world, worldStepBodies(world)->count, kBodiesPerLoadRange,
                     [batches](int begin, int end) { contactBatchesLevelLoad(batches, begin, end); });
    worldParallelFor(world, world->contactPairList->count, kPairsPerPlaceRange,
                     [batches](int begin, int end) { contactBatchesLevelPlace(batches, begin, end); });
    int levels = 0;
    {
        ProfileScope alone(world, aloneOrNone(world, &StepProfile::solveOnOneThread));
        levels = contactBatchesLevelOrder(batches);
    }
    worldParallelFor(world, levels, 1, [batches](int begin, int end) { contactBatchesLevelEmit(batches, begin, end); });
}

// Whether this step orders its pairs by levels: only where a wave may gain,
// and not while a recent look at the levels found it would not.
bool ordersByLevels(const World* world) {
    const SolverWave* wave = world->internals->solverWave;
    if (wave != nullptr && world->stepCount < solverWaveIdleUntil(wave)) return false;
    return world->internals->taskSystem.threadCount > 1 && world->contactPairList->count >= threadedMinimums.solverPairs;
}

// How this step's passes run.
struct PassRunner {
    SolverWave* wave;  // null: batch after batch on the calling thread
    ContactBatches* batches;
    float invDt;
};

// Passes [firstPass, endPass) of the contacts, which nothing else changes
// meanwhile.
void runPasses(World* world, const PassRunner& runner, int firstPass, int endPass) {
    if (runner.wave != nullptr) {
        solverWaveRun(world, runner.wave, firstPass, endPass);
        return;
    }
    ProfileScope alone(world, aloneOrNone(world, &StepProfile::solveOnOneThread));
    ContactBatches* batches = runner.batches;
    for (int pass = firstPass; pass < endPass; pass++) {
        if (batches->leveled) {
            contactBatchesRunBatches(batches, pass, 0, batches->levelStart.back(), runner.invDt);
        } else if (pass == 0) {
            contactBatchesPreStep(batches, runner.invDt);
        } else {
            contactBatchesApplyImpulses(batches);
        }
    }
}

// Joints whose bodies touch pairs: each pass waits for the one before, and
// the joints' pass runs between, on the calling thread, on the velocities
// the contacts' pass left.
void runPassesInTurn(World* world, const PassRunner& runner, int passes) {
    ContactBatches* batches = runner.batches;
    for (int pass = 0; pass < passes; pass++) {
        runPasses(world, runner, pass, pass + 1);
        ProfileScope alone(world, aloneOrNone(world, &StepProfile::solveOnOneThread));
        contactBatchesStoreShared(batches);
        if (pass == 0) {
            worldPreStepJoints(world, runner.invDt);
        } else {
            worldApplyJointImpulses(world);
        }
        contactBatchesLoadShared(batches);
    }
}

// No joint body is in a pair: the joints' passes touch nothing of the
// contacts', so they run after them, in their own order.
void runPassesThenJoints(World* world, const PassRunner& runner, int passes) {
    runPasses(world, runner, 0, passes);
    ProfileScope alone(world, aloneOrNone(world, &StepProfile::solveOnOneThread));
    worldPreStepJoints(world, runner.invDt);
    for (int pass = 1; pass < passes; pass++) worldApplyJointImpulses(world);
}

// The prepared fields, impulses and velocities back to the contacts and bodies.
void finish(World* world, ContactBatches* batches) {
    if (!batches->leveled) {
        contactBatchesFinish(batches);
        return;
    }
    int batchCount = int(batches->slots.size() / kLaneWidth);
    worldParallelFor(world, batchCount, kBatchesPerFinishRange,
                     [batches](int begin, int end) { contactBatchesFinishBatches(batches, begin, end); });
    worldParallelFor(world, int(batches->bodies.size()), kBodiesPerLoadRange,
                     [batches](int begin, int end) { contactBatchesFinishBodies(batches, begin, end); });
}

}  // namespace

void worldSolveImpulses(World* world, float invDt) {
    ProfileScope timing(world, &StepProfile::solve);
    ContactBatches* batches = world->internals->contactBatches;
    bool leveled = ordersByLevels(world);
    if (leveled) {
        buildLevels(world, batches);
    } else {
        ProfileScope alone(world, aloneOrNone(world, &StepProfile::solveOnOneThread));
        contactBatchesBuild(batches, world->contactPairList);
    }
    if (kChecked) contactBatchesCheck(batches);
    {
        ProfileScope alone(world, aloneOrNone(world, &StepProfile::solveOnOneThread));
        shareJointBodies(world, batches);
    }

    int passes = 1 + std::max(0, world->iterations);
    PassRunner runner = {nullptr, batches, invDt};
    if (leveled) {
        SolverWave* wave = solverWaveOf(world);
        if (solverWaveGains(world, batches, passes)) {
            runner.wave = wave;
            solverWaveStart(wave, batches, worldThreadCount(world), invDt);
        } else {
            solverWaveIdleFor(wave, int64_t(world->stepCount) + kCallingThreadSteps);
        }
    }
    if (batches->shared.empty()) {
        runPassesThenJoints(world, runner, passes);
    } else {
        runPassesInTurn(world, runner, passes);
    }
    finish(world, batches);
}

}  // namespace rigid2d
