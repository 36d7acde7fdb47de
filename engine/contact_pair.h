// The contact pair's life and its impulse solver, run by the world's step.
#pragma once

#include "rigid2d/contact_pair.h"

namespace rigid2d {

// A pair of shapeA and shapeB with no contacts, last touched at stepCount; the
// caller (the world) owns it and releases it with contactPairFree.
ContactPair* contactPairCreate(Shape* shapeA, Shape* shapeB, int stepCount);
// Releases the pair and its contacts; accepts null.
void contactPairFree(ContactPair* pair);

// Carries impulses over by featureId and takes ownership of contacts.
void contactPairInject(ContactPair* pair, Contact* contacts, int count);

// The pair's friction, elasticity and surface velocity from its two shapes.
void contactPairCombineMaterials(ContactPair* pair);

// Combines the materials, prepares every contact and applies the warm start.
void contactPairPreStep(ContactPair* pair, float invDt);

// One solver iteration over the pair's contacts.
void contactPairApplyImpulse(ContactPair* pair);

}  // namespace rigid2d
