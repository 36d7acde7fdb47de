// Contact manifolds for the soft step: reference-face clipping with a
// speculative margin, each contact with its own separation.
#pragma once

#include "rigid2d/collision.h"
#include "rigid2d/shape.h"

namespace rigid2d {

// As collideShapes (a's type not above b's), but polygon-polygon and
// segment-polygon pairs get clipped manifolds that keep points up to
// softContactTuning.speculativeMargin apart; other pairs use collideShapes.
int softCollideShapes(Shape* a, Shape* b, Contact** out);

// Most contacts softClipShapes writes.
constexpr int kSoftClipContacts = 2;

// softCollideShapes of a polygon-polygon or segment-polygon pair into out
// (room for kSoftClipContacts, the caller's), without allocating: the number
// of contacts, or -1 for a pair of other kinds, for which it writes nothing.
int softClipShapes(Shape* a, Shape* b, Contact* out);

}  // namespace rigid2d
