// The step's integration of the world's bodies: forces, gravity and damping
// into velocities before the solver, velocities into positions after it,
// spread over the world's threads (each body on its own, so any spread gives
// the same bits).
#pragma once

#include "rigid2d/world.h"

namespace rigid2d {

// Gravity, the gathered forces and damping into every body's velocities for
// a step of dt seconds.
void worldUpdateVelocities(World* world, float dt);

// Every body moved by its velocity plus bias velocity over dt seconds; the
// bias velocities are cleared.
void worldUpdatePositions(World* world, float dt);

}  // namespace rigid2d
