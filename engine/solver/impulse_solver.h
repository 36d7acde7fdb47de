// The impulse solver's stage of the step: the contacts' pre-step and
// iterations through the batches ordered by levels (on the world's threads
// where that gains, with the same bits), the joints between them.
#pragma once

#include "rigid2d/world.h"

namespace rigid2d {

// Pre-steps every listed pair and joint for a step of 1 / invDt seconds, then
// runs iterations passes over them.
void worldSolveImpulses(World* world, float invDt);

}  // namespace rigid2d
