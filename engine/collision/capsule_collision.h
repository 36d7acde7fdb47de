// Contacts between two thick segments (capsules), for both solvers. The
// world uses them for its segment pairs while worldSetCapsuleContacts is on;
// the collision table's segment-segment entry is left as it is.
#pragma once

#include "rigid2d/collision.h"
#include "rigid2d/shape.h"

namespace rigid2d {

// The impulse solver's contacts of two segments a and b: up to two points
// where the capsules overlap (separation < 0), with the CollisionFn
// conventions. Two segments of radius 0 (lines) never touch.
int collideCapsules(Shape* a, Shape* b, Contact** out);

// The soft step's contacts of two segments: the same points, kept up to the
// world's speculative margin (softContactTuning.speculativeMargin) apart.
int softCollideCapsules(Shape* a, Shape* b, Contact** out);

}  // namespace rigid2d
