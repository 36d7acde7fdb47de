// The step's collision phase: every moving shape's world geometry and box,
// the broad phase against the static hash and within the active hash, the
// narrow phase of each candidate pair, the handlers' verdicts and the hand-
// over of the touching pairs to this step's list, in the list's order.
#pragma once

#include "rigid2d/world.h"

namespace rigid2d {

struct CollisionScratch;

// The stage: this step's list of touching pairs, found on the world's threads
// (the same list, in the same order, at any thread count).
void worldCollidePhase(World* world);

// Releases the phase's scratch (World internals' collision); accepts null.
void collisionScratchFree(CollisionScratch* scratch);

}  // namespace rigid2d
