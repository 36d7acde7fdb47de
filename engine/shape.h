// Collision shapes: circles, thick segments and convex polygons.
//
// A shape keeps a body-local description fixed at creation and a world-space
// copy that shapeUpdateBounds recomputes from its body's pose, together with
// the world bounding box. Polygons are convex with clockwise vertices (y up),
// so the left perpendicular of every edge points outwards.
#pragma once

#include <cstdint>

#include "engine/body.h"
#include "engine/vector.h"

enum class ShapeType : int32_t { Circle = 0, Segment = 1, Poly = 2 };

struct Shape;

// Recomputes the world-space geometry for a body pose and returns the world box.
using ShapeUpdateBoundsFn = BoundingBox (*)(Shape* shape, Vec2 position, Vec2 rotation);
// Releases the arrays a kind owns; absent (null) for kinds that own none.
using ShapeDestroyFn = void (*)(Shape* shape);

// Header shared by every shape kind.
struct Shape {
    ShapeType type;
    ShapeUpdateBoundsFn updateBounds;
    ShapeDestroyFn destroy;
    uint32_t id;           // from nextShapeId; the world's key in its spatial hashes
    BoundingBox bounds;    // as of the last shapeUpdateBounds
    uint32_t collisionType;  // user category for collision handlers
    uint32_t group;        // non-zero: shapes of the same group never collide
    uint32_t layers;       // shapes collide only if their masks share a bit
    void* userData;        // never read by the engine
    Body* body;            // not owned
    float elasticity;
    float friction;
    Vec2 surfaceVelocity;
};

struct CircleShape : Shape {
    Vec2 center;  // body coordinates
    float radius;
    Vec2 worldCenter;
};

struct SegmentShape : Shape {
    Vec2 endA;    // body coordinates
    Vec2 endB;
    Vec2 normal;  // left perpendicular of the direction from endA to endB
    float radius;  // half-thickness and radius of the rounded ends
    Vec2 worldEndA;
    Vec2 worldEndB;
    Vec2 worldNormal;
};

// The line of an edge: the points p with dot(normal, p) == distance.
struct PolyAxis {
    Vec2 normal;
    float distance;
};

struct PolyShape : Shape {
    int vertexCount;
    Vec2* vertices;        // body coordinates, creation offset included
    PolyAxis* axes;        // axes[i] belongs to the edge from vertex i to i + 1
    Vec2* worldVertices;
    PolyAxis* worldAxes;
};

// Next shape id; reset to 0 at the start of every scene.
extern uint32_t nextShapeId;
void resetShapeIdCounter();

CircleShape* circleShapeCreate(Body* body, float radius, Vec2 offset);
BoundingBox circleUpdateBounds(Shape* shape, Vec2 position, Vec2 rotation);

SegmentShape* segmentShapeCreate(Body* body, Vec2 endA, Vec2 endB, float radius);
SegmentShape* segmentShapeInit(SegmentShape* segment, Body* body, Vec2 endA, Vec2 endB, float radius);
BoundingBox segmentUpdateBounds(Shape* shape, Vec2 position, Vec2 rotation);

PolyShape* polyShapeCreate(Body* body, int count, const Vec2* vertices, Vec2 offset);
PolyShape* polyShapeInit(PolyShape* poly, Body* body, int count, const Vec2* vertices, Vec2 offset);
BoundingBox polyUpdateBounds(Shape* shape, Vec2 position, Vec2 rotation);
void polyDestroy(Shape* shape);

// Fills the header (id, default material and filters) and computes the first
// world geometry; called by the create functions after the kind's own fields.
Shape* shapeInit(Shape* shape, ShapeType type, Body* body);
BoundingBox shapeUpdateBounds(Shape* shape);
void shapeFree(Shape* shape);

// The shape's address reduced to 32 bits by a multiplicative mix of all its
// bits; stable for the shape's life and distinct for distinct live shapes in
// practice.
uint32_t shapeIdentity(const Shape* shape);
