// The world: owner of the simulation's containers, collision handlers and
// contact pairs, advanced one fixed step at a time by worldStep.
//
// Bodies, shapes and joints are made by the application and handed over; the
// world releases them only in worldFreeChildren. A body kept out of bodies
// (an immovable static body) is never integrated.
#pragma once

#include <cstdint>

#include "engine/body.h"
#include "engine/collision.h"
#include "engine/contact_pair.h"
#include "engine/hash_set.h"
#include "engine/joint.h"
#include "engine/ptr_array.h"
#include "engine/shape.h"
#include "engine/spatial_hash.h"
#include "engine/vector.h"

// Accepts (non-zero) or rejects (0) the new contacts of a pair. A contact
// normal times normalCoef points from first towards second.
using CollisionCallback = int (*)(Shape* first, Shape* second, Contact* contacts, int count,
                                  float normalCoef, void* userData);

struct ContactBatches;

struct CollisionHandler {
    uint32_t typeA;
    uint32_t typeB;
    CollisionCallback callback;  // null suppresses the narrow phase
    void* userData;
};

// Steps a contact pair survives without being found touching.
extern int contactPersistence;

struct World {
    int iterations;  // solver iterations per step
    Vec2 gravity;
    float damping;  // share of velocity that survives one unit of time
    int stepCount;
    SpatialHash* staticShapes;
    SpatialHash* activeShapes;
    PtrArray* bodies;           // Body*, in the order added
    PtrArray* contactPairList;  // ContactPair* touched in the current step
    HashSet* contactPairSet;    // every live ContactPair
    PtrArray* joints;           // Joint*, in the order added
    HashSet* handlers;          // CollisionHandler by two collision types
    CollisionHandler defaultHandler;
    ContactBatches* contactBatches;  // the solver's order of the pairs, rebuilt every step
};

World* worldCreate();
World* worldInit(World* world);
void worldDestroy(World* world);  // releases what the world owns, not its children
void worldFree(World* world);

void worldAddBody(World* world, Body* body);
// fn sees bodies that it adds itself too.
void worldEachBody(World* world, void (*fn)(Body* body, void* data), void* data);
void worldFreeChildren(World* world);  // releases every shape, body and joint

void worldAddShape(World* world, Shape* shape);
void worldAddStaticShape(World* world, Shape* shape);
void worldAddJoint(World* world, Joint* joint);

// Replaces (and releases) any handler for the same two types in either order.
CollisionHandler* worldAddCollisionHandler(World* world, uint32_t typeA, uint32_t typeB,
                                           CollisionCallback callback, void* userData);

void worldResizeStaticHash(World* world, float cellSize, int cellCount);
void worldResizeActiveHash(World* world, float cellSize, int cellCount);  // the next step rebins
// Call after moving the static body: refreshes and rebins the static shapes.
void worldRehashStatic(World* world);

void worldStep(World* world, float dt);

// Pieces of the step exposed for the spatial hashes and for tests.
BoundingBox worldShapeBounds(void* shape);
int worldCollidePair(void* a, void* b, void* world);
int alwaysCollide(Shape* first, Shape* second, Contact* contacts, int count, float normalCoef,
                  void* userData);
