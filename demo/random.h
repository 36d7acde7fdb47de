// The scenes' own pseudo-random numbers: 15-bit values, 0 to 32767, whatever
// the platform's rand would give.
//
// A 32-bit linear congruential generator (multiplier 1103515245, increment
// 12345) whose output is bits 16 to 30 of the new state. The state is a global
// that starts at 1 and is never seeded, so every run sees the same sequence
// and rebuilding a scene continues it.
#pragma once

#include <cstdint>

constexpr int kDemoRandomMax = 32767;

// The next value of the sequence, 0 to kDemoRandomMax.
int demoRandom();

// Restarts the sequence from its first value; for tests, never called by a scene.
void demoRandomReset();

// Where the sequence stands, and putting it back there: a saved scene state
// carries it, so that a restored scene draws the same numbers again.
uint32_t demoRandomState();
void demoRandomSetState(uint32_t state);
