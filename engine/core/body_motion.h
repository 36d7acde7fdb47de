// Moving a body by given velocities, for the solvers that keep a body's
// velocities outside its record during a step (the soft step's compact
// arrays) and for bodyUpdatePosition, which passes the record's own.
#pragma once

#include "rigid2d/body.h"

namespace rigid2d {

// Moves body over dt seconds by velocity plus its bias velocity and turns it
// by angularVelocity plus its bias angular velocity (angle wrapped, rotation
// recomputed), then clears the bias velocities: bodyUpdatePosition's
// arithmetic with the velocities passed in.
void bodyAdvance(Body* body, Vec2 velocity, float angularVelocity, float dt);

}  // namespace rigid2d
