/*
 * Advances a world by one step. worldStep checks the input, marks the world as stepping, runs the
 * stages for the chosen solver and then calls the application's callback. A step whose check fails
 * runs no stage, so stepCount stays as it was and the callback is not called. The stages share
 * state through world->internals, where events, islands and profile are null in a world that does
 * without them. The callback and the profile are set up here too and stay in force from step to
 * step.
 */
#include "engine/step/step_profile.h"

#include "engine/collision/collision_phase.h"
#include "engine/collision/contact_pair_set.h"
#include "engine/core/check.h"
#include "engine/solver/impulse_solver.h"
#include "engine/solver/soft_solver.h"
#include "engine/step/continuous.h"
#include "engine/step/integration.h"
#include "engine/world/contact_events.h"
#include "engine/world/sleep.h"
#include "engine/world/world.h"

// worldStep: the stages of one step, in order.

namespace rigid2d {

namespace {

bool checkBodyField(int index, const char* field, float value) {
    return isFinite(value) ||
           checkFail("worldStep", "body %d's %s must be finite (got %.3g)", index, field, double(value));
}

bool checkBodyField(int index, const char* field, Vec2 value) {
    return isFinite(value) || checkFail("worldStep", "body %d's %s must be finite (got (%.3g, %.3g))", index, field,
                                        double(value.x), double(value.y));
}

// Fields the application writes directly, checked before they enter a step.
bool checkBodyState(int index, const Body* body) {
    // The chain stops at the first bad field, so a body gets one report rather than one per field.
    if (!(checkBodyField(index, "position", body->position) && checkBodyField(index, "velocity", body->velocity) &&
          checkBodyField(index, "force", body->force) && checkBodyField(index, "angle", body->angle) &&
          checkBodyField(index, "angularVelocity", body->angularVelocity) &&
          checkBodyField(index, "torque", body->torque) && checkBodyField(index, "rotation", body->rotation))) {
        return false;
    }
    // Zero passes. A negative inverse would make the body accelerate against the forces on it.
    bool inverses = isFinite(body->invMass) && body->invMass >= 0.0f && isFinite(body->invMoment) &&
                    body->invMoment >= 0.0f;
    return inverses || checkFail("worldStep",
                                 "body %d's invMass and invMoment must be finite and >= 0 (got %.3g and %.3g); "
                                 "set mass and moment with bodySetMass",
                                 index, double(body->invMass), double(body->invMoment));
}

// The step's entry, tested in every build; checked builds also test every
// body's state.
bool checkStep(const World* world, float dt) {
    constexpr const char* fn = "worldStep";
    // checkWorld runs first because everything after it reads through world.
    if (!(checkWorld(fn, world) && checkPositive(fn, "dt", dt))) return false;
    if (world->iterations < 1) return checkFail(fn, "world->iterations must be >= 1 (got %d)", world->iterations);
    if (world->solver != 0 && world->solver != 1) return checkFail(fn, "world->solver must be 0 or 1 (got %d)", world->solver);
    // substeps matters to solver 1 alone: a world with solver 0 and substeps 0 passes.
    if (world->solver == 1 && world->substeps < 1) {
        return checkFail(fn, "world->substeps must be >= 1 (got %d)", world->substeps);
    }
    if (!(checkNotNegative(fn, "world->damping", world->damping) && checkFinite(fn, "world->gravity", world->gravity))) {
        return false;
    }
    if (!kChecked) return true;
    const PtrArray* bodies = world->bodies;
    // Covers all of world->bodies, not just the step bodies, and stops at the first body that
    // fails.
    for (int i = 0; i < bodies->count; i++) {
        if (!checkBodyState(i, static_cast<const Body*>(bodies->items[i]))) return false;
    }
    return true;
}

// Marks the world as inside a step until the step returns or a throwing
// check handler leaves it.
struct SteppingScope {
    World* world;
    explicit SteppingScope(World* w) : world(w) { world->internals->stepping = 1; }
    ~SteppingScope() { world->internals->stepping = 0; }
    // A copy's destructor would clear the flag while the step is still running.
    SteppingScope(const SteppingScope&) = delete;
    SteppingScope& operator=(const SteppingScope&) = delete;
};

// The stages of one step, in order. The events' and sleeping's stages are
// left out of a world that uses neither.
void runStages(World* world, float dt) {
    bool events = world->internals->events != nullptr;
    if (events) worldEventsStepBegin(world);
    worldPrunePairs(world);
    if (world->solver == kSolverSoftStep) {
        // Collide once at the step's start, then the soft substeps, which
        // integrate the bodies themselves.
        worldCollidePhase(world);
        if (events) worldEventsAfterCollide(world);
        softStep(world, dt);
    } else {
        // Gravity and forces enter the velocities before the solver corrects them, and positions
        // move last, so bodies travel with solved velocities.
        worldUpdateVelocities(world, dt);
        worldCollidePhase(world);
        if (events) worldEventsAfterCollide(world);
        // The solver takes steps per second: a dt of 0.02 gives 50. The entry check on dt keeps
        // zero out of this division.
        worldSolveImpulses(world, 1.0f / dt);
        worldUpdatePositions(world, dt);
    }
    // Shared by both solvers, since it needs the bodies' end poses. It comes before sleeping, so
    // that stage sees swept bodies where they were put back.
    worldContinuousPhase(world, dt);
    if (world->internals->islands != nullptr) worldSleepStage(world, dt);
    if (world->internals->profile != nullptr) world->internals->profile->awakeBodies = worldStepBodies(world)->count;
    world->stepCount += 1;
}

}  // namespace

void worldStep(World* world, float dt) {
    if (!checkStep(world, dt)) return;
    {
        SteppingScope scope(world);
        // ProfileScope adds to its field, so the profile is zeroed first and holds one step's
        // times, not a running sum.
        if (world->internals->profile != nullptr) *world->internals->profile = StepProfile{};
        ProfileScope timing(world, &StepProfile::step);
        runStages(world, dt);
    }
    // Called after the block has closed: the stepping flag is down, so the callback may change the
    // thread count, and the step's total time is already in the profile.
    if (world->internals->postStep != nullptr) world->internals->postStep(world, world->internals->postStepData);
}

void worldSetPostStepCallback(World* world, PostStepCallback callback, void* data) {
    if (!checkWorld("worldSetPostStepCallback", world)) return;
    // A null callback turns the call off.
    world->internals->postStep = callback;
    world->internals->postStepData = data;
}

void worldSetProfiling(World* world, bool on) {
    if (!checkWorld("worldSetProfiling", world)) return;
    if (!on) {
        // Pointers handed out by worldStepProfile dangle from here on.
        delete world->internals->profile;
        world->internals->profile = nullptr;
    } else if (world->internals->profile == nullptr) {
        // Reached only without a profile, so turning profiling on twice keeps the recorded times.
        world->internals->profile = new StepProfile{};
    }
}

const StepProfile* worldStepProfile(const World* world) {
    if (!checkNotNull("worldStepProfile", "world", world)) return nullptr;
    // Null while profiling is off. The world keeps ownership, and the next step overwrites the
    // contents.
    return world->internals->profile;
}

}  // namespace rigid2d
