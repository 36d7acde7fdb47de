// The impulse solver spread over the world's threads, with the one-thread
// solver's bits.
//
// The pairs are ordered by levels (contactBatchesLevelStart to contactBatchesLevelEmit): the batches of
// one level share no body, so they run at the same time. The solver's passes
// (the pre-step, then every iteration) overlap: pass k + 1 runs level l at
// the same time as pass k runs level l + S, where S is one more than the most
// levels between a body's first and last pair, so that each body still sees
// every pass's pairs in list order and one pass after another. Joints whose
// bodies touch pairs make each pass wait for the one before (S = the number
// of levels), and run between passes on the calling thread.
#pragma once

#include "engine/world/world.h"

namespace rigid2d {

// Releases the solver's scratch; accepts null.
void threadedSolverFree(ThreadedSolver* solver);

// Whether the world's contact solver runs on its threads this step.
bool worldSolvesThreaded(const World* world);

// The pre-step, the iterations and the finish of the contacts and joints, as
// worldStep's one-thread solver runs them.
void worldSolveThreaded(World* world, float invDt);

}  // namespace rigid2d
