// Persistent contact pairs and the contact impulse solver.
//
// A pair owns the current contacts between two shapes and outlives a step:
// new contacts inherit the accumulated impulses of old ones with the same
// featureId (warm starting). Penetration is removed through the bodies' bias
// velocities, which never enter the real velocities.
#pragma once

#include "engine/collision.h"
#include "engine/shape.h"

// Share of the excess penetration removed per step.
extern float contactBiasFactor;
// Penetration depth tolerated without correction.
extern float collisionSlop;

struct ContactPair {
    int contactCount;
    Contact* contacts;  // owned
    Shape* shapeA;      // normals point from shapeA towards shapeB
    Shape* shapeB;
    float friction;     // combined by every pre-step
    float elasticity;
    Vec2 surfaceVelocity;
    int lastStep;  // the world's stepCount when last found touching
};

ContactPair* contactPairCreate(Shape* shapeA, Shape* shapeB, int stepCount);
void contactPairFree(ContactPair* pair);

// Carries impulses over by featureId and takes ownership of contacts.
void contactPairInject(ContactPair* pair, Contact* contacts, int count);

// The pair's friction, elasticity and surface velocity from its two shapes.
void contactPairCombineMaterials(ContactPair* pair);

// Combines the materials, prepares every contact and applies the warm start.
void contactPairPreStep(ContactPair* pair, float invDt);

// One solver iteration over the pair's contacts.
void contactPairApplyImpulse(ContactPair* pair);
