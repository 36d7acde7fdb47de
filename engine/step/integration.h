// The step's integration of the world's bodies: forces, gravity and damping
// into velocities before the solver, velocities into positions after it,
// spread over the world's threads (each body on its own, so any spread gives
// the same bits).
#pragma once

#include <cmath>

#include "rigid2d/world.h"

namespace rigid2d {

// The share of velocity kept over dt seconds when damping is the share kept
// over one second: damping^dt, so that the loss per unit of time does not
// depend on how time is split into steps (or substeps).
inline float dampingFactorOver(float damping, float dt) {
    return float(std::pow(double(1.0f / damping), double(-dt)));
}

// Gravity, the gathered forces and damping into every body's velocities for
// a step of dt seconds.
void worldUpdateVelocities(World* world, float dt);

// Every body moved by its velocity plus bias velocity over dt seconds; the
// bias velocities are cleared. With continuous steps on, the same walk does
// their per-body work (engine/step/continuous.h).
void worldUpdatePositions(World* world, float dt);

}  // namespace rigid2d
