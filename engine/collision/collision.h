// The contact tests behind the collision table and the helpers of the polygon
// tests, for the engine and its tests.
#pragma once

#include "rigid2d/collision.h"

namespace rigid2d {

// Fills the collision table unless initCollisionTable or an earlier call has;
// safe to call from several threads at once.
void ensureCollisionTable();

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

}  // namespace rigid2d
