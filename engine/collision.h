// Narrow phase: the contact record, the contact buffer, the collision table
// and the contact tests for every supported pair of shape kinds.
//
// In every test shape a comes first: normals point from a towards b and
// separation is negative when the shapes overlap. The buffer pointer behind
// out must be null on entry; it stays null when a test finds no contact.
#pragma once

#include <cstdint>

#include "engine/shape.h"
#include "engine/vector.h"

struct Contact {
    Vec2 point;   // world contact point
    Vec2 normal;  // unit normal from shape a towards shape b
    float separation;
    Vec2 r1;  // point relative to body a, set by the contact pair each step
    Vec2 r2;
    float normalMass;
    float tangentMass;
    float bounce;  // restitution target velocity
    float normalImpulse;   // accumulated, carried over between steps
    float tangentImpulse;  // accumulated, carried over between steps
    float biasImpulse;     // accumulated within one step only
    float bias;            // position-correction target velocity
    uint32_t featureId;    // matches a contact with last step's one
};

using CollisionFn = int (*)(Shape* a, Shape* b, Contact** out);

// Indexed by a's type + 3 * b's type; only pairs with a's type <= b's are filled.
extern CollisionFn collisionTable[9];
void initCollisionTable();

// Contacts of a and b (a's type not above b's); 0 for an empty table entry.
int collideShapes(Shape* a, Shape* b, Contact** out);

Contact* contactInit(Contact* contact, Vec2 point, Vec2 normal, float separation, uint32_t featureId);

// Hands out the next slot of a growing buffer: room for 2 at first, then doubling.
Contact* nextContactSlot(Contact** buffer, int* capacity, int* count);

// Symmetric hash of two 32-bit values.
inline uint32_t hashPair(uint32_t x, uint32_t y) { return (x * 0xC75F71E1u) ^ (y * 0xC75F71E1u); }

// The core of every contact involving a circle: two discs, 0 or 1 contact.
int collideDiscs(Vec2 centerA, Vec2 centerB, float radiusA, float radiusB, Contact** out);

int collideCircleCircle(Shape* a, Shape* b, Contact** out);
int collideCircleSegment(Shape* circle, Shape* segment, Contact** out);
int collideCirclePoly(Shape* circle, Shape* poly, Contact** out);
int collidePolyPoly(Shape* a, Shape* b, Contact** out);
int collideSegmentPoly(Shape* segment, Shape* poly, Contact** out);

// Helpers of the polygon tests.
float polySeparationOnAxis(const PolyShape* poly, Vec2 normal, float distance);
int polyContainsPoint(const PolyShape* poly, Vec2 point);
int maxSeparationAxis(const PolyAxis* axes, int count, const PolyShape* other, float* outSeparation);
int containedVertexContacts(Contact** out, const PolyShape* a, const PolyShape* b, Vec2 normal,
                            float separation);
float segmentSeparationOnAxis(const SegmentShape* segment, Vec2 normal, float distance);
void segmentFaceVertexContacts(const SegmentShape* segment, const PolyShape* poly, float sign,
                               float separation, Contact** buffer, int* capacity, int* count);
