// Collision shapes: circles, thick segments and convex polygons.
//
// A shape keeps a body-local description fixed at creation and a world-space
// copy that shapeUpdateBounds recomputes from its body's pose, together with
// the world bounding box. Polygons are convex with clockwise vertices (y up),
// so the left perpendicular of every edge points outwards.
#pragma once

#include <atomic>
#include <cstdint>

#include "rigid2d/body.h"
#include "rigid2d/vector.h"

namespace rigid2d {

// The three shape kinds, in the order of the collision table's rows and
// columns; a pair is tested with the lower kind first.
enum class ShapeType : int32_t { Circle = 0, Segment = 1, Poly = 2 };

struct Shape;
struct World;

// Recomputes the world-space geometry for a body pose and returns the world box.
using ShapeUpdateBoundsFn = BoundingBox (*)(Shape* shape, Vec2 position, Vec2 rotation);
// Releases the arrays a kind owns; absent (null) for kinds that own none.
using ShapeDestroyFn = void (*)(Shape* shape);

// Header shared by every shape kind. The application may write the material
// (elasticity, friction, surfaceVelocity), the filters (collisionType, group,
// layers) and userData at any time.
struct Shape {
    ShapeType type;  // the kind, which says which record follows the header
    ShapeUpdateBoundsFn updateBounds;  // the kind's world-geometry update
    ShapeDestroyFn destroy;  // the kind's release of its arrays, or null
    // The world's key in its spatial hashes: the number of shapes added to
    // the world before this one (from nextShapeId until the shape is added).
    uint32_t id;
    BoundingBox bounds;    // as of the last shapeUpdateBounds
    uint32_t collisionType;  // user category for collision handlers
    uint32_t group;        // non-zero: shapes of the same group never collide
    uint32_t layers;       // shapes collide only if their masks share a bit (0xFFFF)
    void* userData;        // never read by the engine
    Body* body;            // not owned
    float elasticity;      // 0 by default; a pair's is the product of its shapes'
    float friction;        // 0 by default (frictionless); combined as a product
    Vec2 surfaceVelocity;  // conveyor-belt speed along the surface
    World* world;          // the world the shape was added to, or null; written by the world only
    // Non-zero: a sensor, which reports the shapes it overlaps (sensor events,
    // rigid2d/contact_events.h) and never touches them. Set before the shape
    // is added to a world.
    uint8_t sensor;
    // Non-zero: the pairs of this shape report begin-touch, end-touch and hit
    // events (worldContactEvents). Set it with shapeSetContactEvents.
    uint8_t contactEvents;
};

// A circle around a body-local centre.
struct CircleShape : Shape {
    Vec2 center;  // body coordinates
    float radius;  // world units
    Vec2 worldCenter;  // centre in world coordinates, as of the last update
};

// A segment between two body-local ends, thickened by radius (a capsule).
struct SegmentShape : Shape {
    Vec2 endA;    // body coordinates
    Vec2 endB;  // body coordinates
    Vec2 normal;  // left perpendicular of the direction from endA to endB
    float radius;  // half-thickness and radius of the rounded ends
    Vec2 worldEndA;  // endA in world coordinates, as of the last update
    Vec2 worldEndB;  // endB in world coordinates
    Vec2 worldNormal;  // normal in world orientation
};

// The line of an edge: the points p with dot(normal, p) == distance.
struct PolyAxis {
    Vec2 normal;  // unit outward normal
    float distance;  // dot(normal, p) of the edge's points
};

// A convex polygon of clockwise body-local vertices.
struct PolyShape : Shape {
    int vertexCount;  // vertices, and edges; at least 3
    // Non-zero when the arrays share the record's allocation (polyShapeCreate):
    // polyDestroy then leaves them to the release of the record.
    uint8_t arraysWithRecord;
    // The shape as made, read only: the updates turn a copy of both taken at
    // creation, so a polygon is reshaped by making a new one.
    Vec2* vertices;        // body coordinates, creation offset included
    PolyAxis* axes;        // axes[i] belongs to the edge from vertex i to i + 1
    Vec2* worldVertices;  // vertices in world coordinates, as of the last update
    PolyAxis* worldAxes;  // axes in world coordinates, as of the last update
};

// The id the next shape created receives until it is added to a world. One
// counter for the process, advanced atomically, so threads may create shapes
// at the same time. A world numbers the shapes added to it anew (0, 1, 2, ...
// in the order added), so that its results depend only on what was made for
// it, whatever other worlds and shapes the process made before.
extern std::atomic<uint32_t> nextShapeId;
// Sets nextShapeId back to 0; shapes that exist keep their ids. Worlds do not
// need it.
void resetShapeIdCounter();

// Every create function allocates a shape on body (not owned, and it must
// outlive the shape), computes its first world geometry from the body's pose
// and returns it. The caller owns the shape until it is handed to a world;
// release it with shapeFree.

// A circle of the given radius centred at offset (body coordinates).
CircleShape* circleShapeCreate(Body* body, float radius, Vec2 offset);
// The circle kind's updateBounds slot.
BoundingBox circleUpdateBounds(Shape* shape, Vec2 position, Vec2 rotation);

// A segment from endA to endB (body coordinates, distinct) thickened by
// radius on every side, with rounded ends.
SegmentShape* segmentShapeCreate(Body* body, Vec2 endA, Vec2 endB, float radius);
// Fills a caller-provided record as segmentShapeCreate does and returns it.
SegmentShape* segmentShapeInit(SegmentShape* segment, Body* body, Vec2 endA, Vec2 endB, float radius);
// The segment kind's updateBounds slot.
BoundingBox segmentUpdateBounds(Shape* shape, Vec2 position, Vec2 rotation);

// A convex polygon of count vertices (at least 3, clockwise, read and copied)
// each shifted by offset (body coordinates).
PolyShape* polyShapeCreate(Body* body, int count, const Vec2* vertices, Vec2 offset);
// Fills a caller-provided record as polyShapeCreate does and returns it; the
// vertex and axis arrays it allocates are released by polyDestroy.
PolyShape* polyShapeInit(PolyShape* poly, Body* body, int count, const Vec2* vertices, Vec2 offset);
// The polygon kind's updateBounds slot.
BoundingBox polyUpdateBounds(Shape* shape, Vec2 position, Vec2 rotation);
// The polygon kind's destroy slot: releases the four arrays, not the record.
void polyDestroy(Shape* shape);

// Fills the header (id, default material and filters) and computes the first
// world geometry; called by the create functions after the kind's own fields.
Shape* shapeInit(Shape* shape, ShapeType type, Body* body);
// Recomputes the world geometry and bounds from the body's current pose.
BoundingBox shapeUpdateBounds(Shape* shape);
// Runs the kind's destroy slot and releases the record; accepts null.
// Refused (reported, and the shape is kept) while the shape is in a world.
void shapeFree(Shape* shape);

}  // namespace rigid2d
