// Pieces of the world's step exposed for the spatial hashes and for tests.
#pragma once

#include <vector>

#include "rigid2d/contact_pair.h"
#include "rigid2d/world.h"

namespace rigid2d {

// The shape's bounds as of its last update; the spatial hashes' bbFunc.
BoundingBox worldShapeBounds(void* shape);

// Whether the step's prune frees the pair: not found touching for more than
// contactPersistence steps.
inline bool contactPairIsStale(const World* world, const ContactPair* pair) {
    return world->stepCount - pair->lastStep > contactPersistence;
}

// The world's pair test for two shapes sharing a bucket (data is the world):
// filters, narrow phase, handler, then the pair's new contacts. Returns the
// number of contacts kept.
int worldCollidePair(void* a, void* b, void* world);

// Whether two shapes may touch at all: boxes overlapping, other bodies, not
// both immovable, no common group, a common layer.
bool shapesMayCollide(const Shape* a, const Shape* b);

// The two shapes of a pair in the narrow phase's order: the lower kind first.
struct NarrowPhaseOrder {
    Shape* first;
    Shape* second;
};
NarrowPhaseOrder narrowPhaseOrder(Shape* a, Shape* b);

// The handler for two collision types (defaultHandler if none was added).
CollisionHandler* worldLookupHandler(World* world, uint32_t typeA, uint32_t typeB);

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

// Takes a pair that is about to be freed out of the pairs of each shape, where
// the world keeps them (after a removal); the caller takes it out of the set.
void worldForgetContactPair(World* world, ContactPair* pair);

// Key of a contact pair in the world's pair set: two shapes, in either order.
struct ShapePairKey {
    Shape* first;
    Shape* second;
};

// The pair set's hash of the pair of shapes a (the lower kind) and b.
uint32_t shapePairHash(const Shape* a, const Shape* b);

// Releases what saving and restoring states keep of a world; accepts null.
void worldStateCacheFree(WorldStateCache* cache);

// For a world that saves states (stateCache made): the list the step's prune
// fills with the pairs it keeps, emptied and marked as this step's.
std::vector<ContactPair*>* worldStateSurvivors(World* world);

// Marks that list out of date: pairs were freed outside a prune.
void worldStateForgetSurvivors(World* world);

// Every joint's preStep for a step of 1 / invDt seconds, in the order added.
void worldPreStepJoints(World* world, float invDt);
// One applyImpulse of every joint, in the order added.
void worldApplyJointImpulses(World* world);

}  // namespace rigid2d
