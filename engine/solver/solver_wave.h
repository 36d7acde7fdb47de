// The impulse solver's passes spread over the world's threads as a wave,
// with the bits of the passes run one after another.
//
// The pairs are ordered by levels (contactBatchesLevelStart to
// contactBatchesLevelEmit): the batches of one level share no body, so they
// run at the same time. The passes (the pre-step, then every iteration)
// overlap: pass k + 1 runs level l at the same time as pass k runs level
// l + S, where S is one more than the most levels between a body's first and
// last pair, so that each body still sees every pass's pairs in list order
// and one pass after another.
#pragma once

#include <cstdint>

#include "engine/solver/contact_batch.h"
#include "rigid2d/world.h"

namespace rigid2d {

struct SolverWave;

// The wave's scratch, kept from step to step (World internals' solverWave);
// the caller releases it with solverWaveFree, which accepts null.
SolverWave* solverWaveCreate();
void solverWaveFree(SolverWave* wave);

// The step before which the world's solver orders its pairs for the calling
// thread (0 at first), and setting it: after a step whose wave would not
// gain, the levels are not looked at again for a while.
int64_t solverWaveIdleUntil(const SolverWave* wave);
void solverWaveIdleFor(SolverWave* wave, int64_t untilStep);

// Whether `passes` passes over the leveled batches gain from running as a
// wave on the world's threads: the world has more than one, enough pairs,
// and the wave's times would hold enough batch solves each.
bool solverWaveGains(const World* world, const ContactBatches* batches, int passes);

// Cuts the levels of the leveled batches into one part per thread, the same
// for every pass of this step (pass 0, the pre-step, at 1 / invDt).
void solverWaveStart(SolverWave* wave, ContactBatches* batches, int threads, float invDt);

// Passes [firstPass, endPass) as one wave over the world's threads, which
// nothing else changes meanwhile; returns when all have run.
void solverWaveRun(World* world, SolverWave* wave, int firstPass, int endPass);

}  // namespace rigid2d
