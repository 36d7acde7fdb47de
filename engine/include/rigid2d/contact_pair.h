// Persistent contact pairs: the current contacts between two touching shapes.
//
// A pair outlives a step: new contacts inherit the accumulated impulses of old
// ones with the same featureId (warm starting). Penetration is removed through
// the bodies' bias velocities, which never enter the real velocities. The
// world owns its pairs; an application reads them (contactPairList,
// contactPairSet) and never frees them.
#pragma once

#include "rigid2d/collision.h"
#include "rigid2d/shape.h"

namespace rigid2d {

// Share of the excess penetration removed per step (0.1). The default of
// every world made from now on (WorldTuning); a world reads its own copy.
// Write it while no other thread makes a world.
extern float contactBiasFactor;
// Penetration depth tolerated without correction, in world units (0.1). A
// default, as contactBiasFactor is.
extern float collisionSlop;

// Contacts a pair keeps inside its own record; a pair with more keeps them
// in a buffer of its own.
constexpr int kContactPairInlineContacts = 2;

// A contact pair's colour before the soft step gives it one.
constexpr int kColourNone = -1;

// The contacts between two shapes that touch, kept from step to step while
// they keep touching; owned by the world.
struct ContactPair {
    int contactCount;   // contacts in use in contacts
    Contact* contacts;  // owned: inlineContacts, or a buffer of its own when there are more
    Shape* shapeA;      // normals point from shapeA towards shapeB
    Shape* shapeB;      // the second shape, the one with the higher (or the same) kind
    float friction;     // combined by every pre-step
    float elasticity;   // combined by every pre-step: the product of the shapes'
    Vec2 surfaceVelocity;  // shapeB's surface velocity minus shapeA's, combined by every pre-step
    int lastStep;  // the world's stepCount when last found touching
    int listIndex;  // its place in the world's contactPairList in that step
    // The soft step's colour: the one the pair took when it began touching
    // (no two pairs of a colour share a movable body), or kColourNone.
    // Written by the engine only.
    int colour;
    int colourStep;  // the world's stepCount when the pair last had its colour
    // Non-zero while the pair belongs to a sleeping island: kept, never
    // collided or solved, until the island wakes. Written by the engine only.
    int sleeping;
    // The step in which the contact events found it touching in the step
    // before; written by the events only.
    int eventStep;
    Contact inlineContacts[kContactPairInlineContacts];  // room for the contacts of a pair with few
};

}  // namespace rigid2d
