// The step's collision phase: every moving shape's world geometry and box,
// the broad phase against the static hash and within the active hash, the
// narrow phase of each candidate pair, the handlers' verdicts and the hand-
// over of the touching pairs to this step's list, in the list's order.
#pragma once

#include "rigid2d/body.h"
#include "rigid2d/shape.h"
#include "rigid2d/world.h"

namespace rigid2d {

struct CollisionScratch;

// The stage: this step's list of touching pairs, found on the world's threads
// (the same list, in the same order, at any thread count).
void worldCollidePhase(World* world);

// Releases the phase's scratch (World internals' collision); accepts null.
void collisionScratchFree(CollisionScratch* scratch);

// Whether two shapes may touch at all: boxes overlapping, other bodies, not
// both immovable, no common group, a common layer.
inline bool shapesMayCollide(const Shape* a, const Shape* b) {
    if (!bbIntersects(a->bounds, b->bounds)) return false;
    if (a->body == b->body) return false;
    // Two immovable bodies have no mass to share between them: their
    // contacts could only give infinite (and then NaN) impulses.
    if (bodyIsImmovable(a->body) && bodyIsImmovable(b->body)) return false;
    if (a->group != 0 && b->group != 0 && a->group == b->group) return false;
    return (a->layers & b->layers) != 0;
}

// The two shapes of a pair in the narrow phase's order: the lower kind first.
struct NarrowPhaseOrder {
    Shape* first;
    Shape* second;
};
NarrowPhaseOrder narrowPhaseOrder(Shape* a, Shape* b);

// The narrow phase of the world's solver for shapes a and b (in narrow-phase
// order): the number of contacts, written to a new buffer *contacts that the
// caller owns (untouched when none).
int worldNarrowPhase(const World* world, Shape* a, Shape* b, Contact** contacts);

// The handler's verdict on new contacts of a and b (narrow-phase order).
bool handlerAccepts(const CollisionHandler* handler, Shape* a, Shape* b, Contact* contacts, int count);

// A pair found touching this step: its shapes in narrow-phase order, this
// step's stamp, and the new contacts (the pair takes the buffer).
void worldRefreshContactPair(const World* world, ContactPair* pair, Shape* a, Shape* b, Contact* contacts, int count);

// Appends the pair to this step's list, noting its place.
void worldListContactPair(World* world, ContactPair* pair);

}  // namespace rigid2d
