/*
 * Advances one shared state, so all callers draw from a single sequence.
 */
#include "demo/random.h"

#include <cstdint>

namespace {

constexpr uint32_t kInitialState = 1;
uint32_t randomState = kInitialState;

}  // namespace

int demoRandom() {
    randomState = randomState * 1103515245u + 12345u;  // wraps modulo 2^32
    // From state 1 the new state is 1103527590, which yields 16838.
    return int((randomState >> 16) & 0x7FFFu);
}

void demoRandomReset() { randomState = kInitialState; }

uint32_t demoRandomState() { return randomState; }

void demoRandomSetState(uint32_t state) { randomState = state; }
