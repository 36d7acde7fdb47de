// Continuous steps: bodies that move far in a step are swept from their
// pose at the step's start to the one at its end, against immovable shapes
// (bullets against every body), and stopped just before the first touch.
#pragma once

#include "rigid2d/world.h"

namespace rigid2d {

struct ContinuousScratch;

// At the step's start, with continuous steps on: every body's pose, where
// its sweep begins. Nothing at all with them off.
void worldContinuousBegin(World* world);

// After the positions are integrated, with continuous steps on: finds the
// fast bodies, sweeps each on its own (on the world's threads), then moves
// each that touches something back to just before the touch and takes out
// its velocity into the surface. The same bits at any thread count.
void worldContinuousPhase(World* world, float dt);

// Releases the sweeps' scratch (World internals' continuousScratch); accepts null.
void continuousScratchFree(ContinuousScratch* scratch);

}  // namespace rigid2d
