// The world's live contact pairs: the set that finds a pair by its two
// shapes, the per-shape index kept once a shape has been removed, and the
// step's prune of the pairs no longer touching.
#pragma once

#include <cstdint>

#include "rigid2d/contact_pair.h"
#include "rigid2d/world.h"

namespace rigid2d {

// Key of a contact pair in the world's pair set: two shapes, in either order.
struct ShapePairKey {
    Shape* first;
    Shape* second;
};

// The pair set's hash of the pair of shapes a (the lower kind) and b.
uint32_t shapePairHash(const Shape* a, const Shape* b);

// A new, empty pair set for world (its elements are ContactPair*, made on
// insertion with the world as the data).
HashSet* contactPairSetCreate();

// Whether the step's prune frees the pair: not found touching for more than
// the world's contactPersistence steps.
// A pair of a sleeping island is never stale.
inline bool contactPairIsStale(const World* world, const ContactPair* pair) {
    return world->stepCount - pair->lastStep > world->tuning.contactPersistence && pair->sleeping == 0;
}

// Appends the pair to this step's list, noting its place.
void worldListContactPair(World* world, ContactPair* pair);

// Whether the pair is in the world's contactPairList (this step's while a
// step runs, else the last step's).
bool worldPairIsListed(const World* world, const ContactPair* pair);

// The live pairs the shape is in (ContactPair*), or null for none; made from
// the per-shape index, which this builds if the world has none yet. Valid
// until pairs are next made or freed.
const PtrArray* worldPairsOfShape(World* world, Shape* shape);

// The step's first stage: frees the pairs not found touching for more than
// contactPersistence steps; the search for them runs on the world's threads.
void worldPrunePairs(World* world);

// With sleeping on, at the end of a step: notes this step's list, so that
// the prunes of later steps look at its pairs alone.
void worldNoteRecentPairs(World* world);

// Without sleeping, at the end of a step's collision phase: notes the pairs
// of last step's list (previous, count pairs, in list order) that this step
// did not touch, the only ones that can go stale contactPersistence steps
// later, so that the prunes of later steps look at those alone. touched: how
// many of previous this step touched.
void worldNoteUntouchedPairs(World* world, ContactPair* const* previous, size_t count, int touched);

// A pair woken between steps counts as touched in the last step (its
// lastStep): it joins that step's noted list.
void worldNoteWokenPair(World* world, ContactPair* pair);

// Forgets the noted lists, whose pairs may be gone (pairs freed outside a
// prune, a restored state); the prunes walk every pair until enough steps
// are noted again.
void worldForgetRecentPairs(World* world);

struct PruneScratch;
// Releases the prune's scratch (World internals' prune); accepts null.
void pruneScratchFree(PruneScratch* scratch);

// Frees every pair the shape is in, taking it out of the pair set, out of the
// last step's list and out of its other shape's pairs.
void worldRemoveShapePairs(World* world, Shape* shape);

// Takes a pair that is about to be freed out of the pairs of each shape, where
// the world keeps them (after a removal); the caller takes it out of the set.
void worldForgetContactPair(World* world, ContactPair* pair);

// Checked builds' test of the list's invariant: every pair of this step's
// list is live in the set, touched in the step that made the list, and
// knows its place in it. Reports the first breach and returns false.
bool worldCheckPairList(World* world);

// Frees every pair, the set and the per-shape index; the world's pair set is
// then a new, empty one.
void worldClearContactPairs(World* world);

// Frees every pair, the set and the per-shape index, for worldDestroy.
void worldFreeContactPairs(World* world);

}  // namespace rigid2d
