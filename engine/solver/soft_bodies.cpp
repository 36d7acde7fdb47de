#include "engine/solver/soft_bodies.h"

#include <algorithm>
#include <atomic>

#include "engine/core/body_links.h"
#include "engine/core/body_motion.h"
#include "engine/core/prefetch.h"
#include "engine/core/rotation.h"
#include "engine/step/continuous.h"
#include "engine/step/task_system.h"
#include "engine/world/sleep.h"
#include "engine/world/world.h"

namespace rigid2d {

namespace {

// Marks handed out to the builds of every world, so that a body moved from
// one world to another never reads an entry of the other's arrays.
std::atomic<uint32_t> lastGeneration{0};

inline void loadEntry(SoftBodies* s, size_t i, Body* body) {
    s->bodies[i] = body;
    // The motion since the step's start is the turn from the rotation to
    // itself, computed as the passes compute it later, not taken as (1, 0).
    s->state[i] = {body->velocity, body->angularVelocity, 0.0f, {0.0f, 0.0f},
                   vecUnrotate(body->rotation, body->rotation)};
    s->start[i] = {body->position, body->rotation, body->invMass, body->invMoment};
    uint8_t flags = bodyIsImmovable(body) ? 0 : kSoftMovable;
    if (body->links != nullptr && !body->links->joints.empty()) flags |= kSoftJointed;
    s->flags[i] = flags;
}

// How many bodies ahead the walks over the body records ask for them: the
// records lie scattered over the heap.
constexpr int kAheadBodies = 8;

// Asks for the record of body i + kAheadBodies of the count in bodies.
template <bool kWrite, typename T>
RIGID2D_PREFETCH_INLINE void prefetchBodyAhead(T* const* bodies, int i, int count) {
    if (i + kAheadBodies < count) prefetchBytes<kWrite>(bodies[i + kAheadBodies], sizeof(Body));
}

// Asks for the record of the step body kAheadBodies after entry i when the
// walk will touch it: always, or only where a joint holds the body.
RIGID2D_PREFETCH_INLINE void prefetchStepRecordAhead(const SoftBodies* s, int i, bool always) {
    int ahead = i + kAheadBodies;
    if (ahead < s->stepped && (always || (s->flags[size_t(ahead)] & kSoftJointed) != 0)) {
        prefetchBytes<true>(s->bodies[size_t(ahead)], sizeof(Body));
    }
}

inline void resizeEntries(SoftBodies* s, size_t n) {
    s->bodies.resize(n);
    s->state.resize(n);
    s->start.resize(n);
    s->flags.resize(n);
}

// A body's accelerations from gravity and its gathered force and torque,
// with bodyUpdateVelocity's arithmetic.
inline Vec2 linearAccelerationOf(const Body* body, Vec2 gravity) {
    return vecAdd(gravity, vecScale(body->force, body->invMass));
}
inline float angularAccelerationOf(const Body* body) { return body->torque * body->invMoment; }

// bodyUpdateVelocity's arithmetic on an entry, given its body's accelerations.
inline void accelerate(SoftBodyState& state, Vec2 acceleration, float angularAcceleration, float dampingFactor,
                       float dt) {
    state.velocity = vecAdd(vecScale(state.velocity, dampingFactor), vecScale(acceleration, dt));
    state.angularVelocity = state.angularVelocity * dampingFactor + angularAcceleration * dt;
}

// The motion of a step body no joint holds: its pose and its substeps'
// accelerations, which stay the same for the whole step.
inline SoftBodyPose poseOf(const Body* body, Vec2 gravity) {
    return {bodyPoseOf(body), linearAccelerationOf(body, gravity), angularAccelerationOf(body)};
}

}  // namespace

void softBodiesBegin(World* world, SoftBodies* s) {
    s->generation = lastGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
    const PtrArray* stepBodies = worldStepBodies(world);
    size_t n = size_t(stepBodies->count);
    resizeEntries(s, n);
    s->stepped = stepBodies->count;
    s->shared.clear();
    uint32_t generation = s->generation;
    void** items = stepBodies->items;
    s->poses.resize(n);
    Vec2 gravity = world->gravity;
    worldParallelFor(world, stepBodies->count, threadedMinimums.softBodiesPerRange, [=](int begin, int end) {
        for (int i = begin; i < end; i++) {
            prefetchBodyAhead<true>(items, i, stepBodies->count);
            auto* body = static_cast<Body*>(items[i]);
            loadEntry(s, size_t(i), body);
            if ((s->flags[size_t(i)] & kSoftJointed) == 0) s->poses[size_t(i)] = poseOf(body, gravity);
            if (body->links != nullptr) {
                body->links->softEntry = i;
                body->links->softGeneration = generation;
            }
        }
    });
}

// The entry of a body with links, made if it has none in this build.
int32_t entryOf(SoftBodies* s, Body* body) {
    BodyLinks* links = body->links;
    if (links->softGeneration == s->generation) return links->softEntry;
    size_t i = s->bodies.size();
    resizeEntries(s, i + 1);
    loadEntry(s, i, body);
    links->softEntry = int32_t(i);
    links->softGeneration = s->generation;
    return int32_t(i);
}

int32_t softBodyEntry(SoftBodies* s, Body* body, int32_t known) {
    int32_t entry = known >= 0 ? known : entryOf(s, body);
    s->flags[size_t(entry)] |= kSoftInPair;
    return entry;
}

void softMarkInPair(SoftBodies* s, int32_t entry) {
    // Atomic byte accesses (the compilers' builtins, which every toolchain
    // of the build has), as other threads mark the same entry.
    uint8_t* flags = &s->flags[size_t(entry)];
    uint8_t now = __atomic_load_n(flags, __ATOMIC_RELAXED);
    if ((now & kSoftJointed) != 0 && (now & kSoftInPair) == 0) __atomic_fetch_or(flags, kSoftInPair, __ATOMIC_RELAXED);
}

void softBodiesListShared(SoftBodies* s) {
    constexpr uint8_t kBoth = kSoftInPair | kSoftJointed;
    for (size_t i = 0; i < s->flags.size(); i++) {
        if ((s->flags[i] & kBoth) == kBoth) s->shared.push_back(int32_t(i));
    }
}

namespace {

// Calls fn(entry) for every shared entry, on the world's threads.
template <typename Fn>
void eachShared(World* world, SoftBodies* s, Fn fn) {
    if (s->shared.empty()) return;
    const int32_t* shared = s->shared.data();
    worldParallelFor(world, int(s->shared.size()), threadedMinimums.softBodiesPerRange, [=](int begin, int end) {
        for (int k = begin; k < end; k++) fn(size_t(shared[k]));
    });
}

}  // namespace

void softBodiesToRecords(World* world, SoftBodies* s) {
    eachShared(world, s, [s](size_t i) {
        Body* body = s->bodies[i];
        body->velocity = s->state[i].velocity;
        body->angularVelocity = s->state[i].angularVelocity;
    });
}

void softBodiesFromRecords(World* world, SoftBodies* s) {
    eachShared(world, s, [s](size_t i) {
        const Body* body = s->bodies[i];
        s->state[i].velocity = body->velocity;
        s->state[i].angularVelocity = body->angularVelocity;
    });
}

void softBodiesIntegrateVelocities(World* world, SoftBodies* s, float dampingFactor, float dt, bool clearBias) {
    Vec2 gravity = world->gravity;
    worldParallelFor(world, s->stepped, threadedMinimums.softBodiesPerRange, [=](int begin, int end) {
        for (int i = begin; i < end; i++) {
            prefetchStepRecordAhead(s, i, false);
            SoftBodyState& state = s->state[size_t(i)];
            uint8_t flags = s->flags[size_t(i)];
            if ((flags & kSoftJointed) == 0) {
                SoftBodyPose& moving = s->poses[size_t(i)];
                if (clearBias) {
                    moving.pose.biasVelocity = {0.0f, 0.0f};
                    moving.pose.biasAngularVelocity = 0.0f;
                }
                accelerate(state, moving.acceleration, moving.angularAcceleration, dampingFactor, dt);
                continue;
            }
            Body* body = s->bodies[size_t(i)];
            if (clearBias) {
                body->biasVelocity = {0.0f, 0.0f};
                body->biasAngularVelocity = 0.0f;
            }
            if (softOnlyJointed(flags)) {  // nothing reads its entry
                bodyUpdateVelocity(body, gravity, dampingFactor, dt);
                continue;
            }
            accelerate(state, linearAccelerationOf(body, gravity), angularAccelerationOf(body), dampingFactor, dt);
            body->velocity = state.velocity;
            body->angularVelocity = state.angularVelocity;
        }
    });
}

namespace {

// Bodies whose rotations the position walk computes together, four at a time
// in AVX2's lanes, before it moves them.
constexpr int kTurnedTogether = 8;

// The angular velocity the position walk turns entry i by: its entry's, or
// its record's for a body that only joints move.
float walkAngularVelocity(const SoftBodies* s, int i) {
    if (softOnlyJointed(s->flags[size_t(i)])) return s->bodies[size_t(i)]->angularVelocity;
    return s->state[size_t(i)].angularVelocity;
}

// The angle, not yet wrapped, that the position walk turns entry i to.
float walkTurnedAngle(const SoftBodies* s, int i, float dt) {
    bool jointed = (s->flags[size_t(i)] & kSoftJointed) != 0;
    const BodyPose& pose = jointed ? bodyPoseOf(s->bodies[size_t(i)]) : s->poses[size_t(i)].pose;
    return poseTurnedAngle(pose, walkAngularVelocity(s, i), dt);
}

// The position walk; with continuous steps on, it does their part for each
// body (engine/step/continuous.h): kRecords and kTests, which parts this
// walk does (sweep is null when neither).
// last: whether this is the step's last substep, whose walk writes the
// records of the bodies moved outside them.
template <bool kRecords, bool kTests>
void integratePositions(World* world, SoftBodies* s, float dt, bool last, const ContinuousWalk* sweep) {
    worldParallelFor(world, s->stepped, threadedMinimums.softBodiesPerRange, [=](int begin, int end) {
        for (int first = begin; first < end; first += kTurnedTogether) {
            int count = std::min(kTurnedTogether, end - first);
            float angles[kTurnedTogether];
            Vec2 rotations[kTurnedTogether];
            for (int k = 0; k < count; k++) angles[k] = walkTurnedAngle(s, first + k, dt);
            rotationsFromAngles(angles, rotations, count);
            for (int k = 0; k < count; k++) {
                int i = first + k;
                uint8_t flags = s->flags[size_t(i)];
                prefetchStepRecordAhead(s, i, last || kRecords || kTests);
                Body* body = s->bodies[size_t(i)];
                int at = kRecords || kTests ? continuousWalkAt(*sweep, i) : 0;
                if (kRecords) continuousWalkRecord(*sweep, at, body);
                SoftBodyState& state = s->state[size_t(i)];
                const SoftBodyStart& start = s->start[size_t(i)];
                if ((flags & kSoftJointed) == 0) {
                    BodyPose& pose = s->poses[size_t(i)].pose;
                    poseAdvanceTurned(&pose, state.velocity, state.angularVelocity, dt, rotations[k]);
                    state.move = vecSub(pose.position, start.position);
                    state.turn = vecUnrotate(pose.rotation, start.rotation);
                    if (last) bodySetPose(body, pose);
                } else if (softOnlyJointed(flags)) {  // nothing reads its entry
                    bodyAdvanceTurned(body, body->velocity, body->angularVelocity, dt, rotations[k]);
                } else {
                    bodyAdvanceTurned(body, state.velocity, state.angularVelocity, dt, rotations[k]);
                    state.move = vecSub(body->position, start.position);
                    state.turn = vecUnrotate(body->rotation, start.rotation);
                }
                if (kTests) continuousWalkTest(*sweep, i, at, body);
            }
        }
    });
}

}  // namespace

void softBodiesIntegratePositions(World* world, SoftBodies* s, float dt, int substep, int substeps) {
    const ContinuousWalk* sweep = worldContinuousWalk(world, worldStepBodies(world), substep, substeps);
    bool last = substep == substeps - 1;
    if (sweep == nullptr) {
        integratePositions<false, false>(world, s, dt, last, nullptr);
    } else if (sweep->recordsStart && sweep->testsMotion) {
        integratePositions<true, true>(world, s, dt, last, sweep);
    } else if (sweep->recordsStart) {
        integratePositions<true, false>(world, s, dt, last, sweep);
    } else {
        integratePositions<false, true>(world, s, dt, last, sweep);
    }
}

void softBodiesFinish(World* world, SoftBodies* s) {
    worldParallelFor(world, int(s->bodies.size()), threadedMinimums.softBodiesPerRange, [s](int begin, int end) {
        for (int i = begin; i < end; i++) {
            prefetchBodyAhead<true>(s->bodies.data(), i, int(s->bodies.size()));
            uint8_t flags = s->flags[size_t(i)];
            Body* body = s->bodies[size_t(i)];
            if (i < s->stepped) {
                body->biasVelocity = {0.0f, 0.0f};
                body->biasAngularVelocity = 0.0f;
            }
            if (softOnlyJointed(flags) || (i >= s->stepped && (flags & kSoftMovable) == 0)) continue;
            body->velocity = s->state[size_t(i)].velocity;
            body->angularVelocity = s->state[size_t(i)].angularVelocity;
        }
    });
}

}  // namespace rigid2d
