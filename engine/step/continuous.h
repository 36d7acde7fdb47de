// Continuous steps: bodies that move far in a step are swept from their
// pose at the step's start to the one at its end, against immovable shapes
// (bullets against every body), and stopped just before the first touch.
//
// The step's position walk does the per-body work: the walk that begins
// the step's motion records each body's start pose, and the walk that ends
// it bounds each body's motion; only when some bound passes the body's
// share does the phase after it look closer and sweep.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include "engine/world/world.h"
#include "rigid2d/world.h"

namespace rigid2d {

struct ContinuousScratch;

// A body's pose where its sweep begins.
struct StartPose {
    Vec2 position;
    float angle;
};

// What sweeping a body needs of its shapes.
struct BodyExtent {
    float thinnest;  // the least half-thickness of its shapes; INFINITY without shapes
    float reach;     // the furthest point of its outlines from its origin
    // The most its quick motion bound may be in a step without a closer
    // look: its share of thinnest, INFINITY for a body that is never swept
    // (immovable, or without shapes).
    float quiet;
};

// The position walk's part of a continuous step, for integration to call
// on each body it moves.
struct ContinuousWalk {
    StartPose* start;           // per body of world->bodies, where its sweep begins
    const BodyExtent* extents;  // per body of world->bodies
    const int* bodyIndex;       // per body the walk moves, its index in world->bodies; null: the same index
    uint8_t* lookCloser;        // per body the walk moves: set where its quick bound passes its quiet
    std::atomic<int>* movedFar;  // World internals' continuousMovedFar
    bool recordsStart;           // this walk begins the step's motion
    bool testsMotion;            // this walk ends it
};

// The walk's part for a world with continuous steps on, made ready: the
// first walk of the step (first) brings the bodies' records up to date, the
// last (last) clears movedFar. Valid until the walk ends.
const ContinuousWalk* continuousWalkStart(World* world, const PtrArray* stepBodies, bool first, bool last);

// Before the position walk of substep (0 to substeps - 1) over stepBodies
// (worldStepBodies): the walk's part, or null with continuous steps off and
// in the walks between the first and the last.
inline const ContinuousWalk* worldContinuousWalk(World* world, const PtrArray* stepBodies, int substep, int substeps) {
    bool first = substep == 0;
    bool last = substep == substeps - 1;
    if (world->internals->continuous == 0 || !(first || last)) return nullptr;
    return continuousWalkStart(world, stepBodies, first, last);
}

// A bound on how far the body's outlines moved since start, cheap enough for
// every body: its move along both axes plus its turn times reach. Exact for
// an unwrapped turn; a wrapped turn makes it large.
inline float continuousQuickMotion(const Body* body, StartPose start, float reach) {
    Vec2 move = vecSub(body->position, start.position);
    return std::fabs(move.x) + std::fabs(move.y) + std::fabs(body->angle - start.angle) * reach;
}

// Where the walk keeps the index-th body it moves: its index in world->bodies.
inline int continuousWalkAt(const ContinuousWalk& walk, int index) {
    return walk.bodyIndex == nullptr ? index : walk.bodyIndex[index];
}

// In a walk that records, before the body kept at at moves: its pose, where
// its sweep begins.
inline void continuousWalkRecord(const ContinuousWalk& walk, int at, const Body* body) {
    walk.start[at] = {body->position, body->angle};
}

// In a walk that tests, after the index-th body it moves (kept at at) moved:
// notes the body if its quick bound passes its quiet.
inline void continuousWalkTest(const ContinuousWalk& walk, int index, int at, const Body* body) {
    const BodyExtent& extent = walk.extents[at];
    if (!(continuousQuickMotion(body, walk.start[at], extent.reach) <= extent.quiet)) {
        walk.lookCloser[index] = 1;
        walk.movedFar->store(1, std::memory_order_relaxed);
    }
}

// The phase below once the walk noted a body; clears the note.
void continuousSweepNoted(World* world, float dt);

// After the positions are integrated, with continuous steps on and some
// body noted by the walk: finds the fast bodies, sweeps each on its own (on
// the world's threads), then moves each that touches something back to just
// before the touch and takes out its velocity into the surface. The same
// bits at any thread count. Nothing when the walk noted no body.
inline void worldContinuousPhase(World* world, float dt) {
    if (world->internals->continuousMovedFar.load(std::memory_order_relaxed) != 0) continuousSweepNoted(world, dt);
}

// Releases the sweeps' scratch (World internals' continuousScratch); accepts null.
void continuousScratchFree(ContinuousScratch* scratch);

}  // namespace rigid2d
