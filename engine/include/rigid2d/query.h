// Spatial queries: which shapes lie under a point, overlap a box or are hit by
// a segment (a ray from a to b), on one shape or over a whole world.
//
// Every test is exact against the shape's real outline (a circle, a segment
// thickened by its radius with rounded ends, a convex polygon) and counts the
// boundary: a point on an outline, a box touching a corner and a ray grazing
// a circle all find the shape. It reads the shape's cached world geometry
// (bounds, worldCenter, worldEndA/B, worldNormal, worldVertices, worldAxes):
// what the last worldStep collided, before that step moved the bodies, which
// is also what shapeUpdateBounds leaves. A shape is found only inside its
// bounds.
//
// The world queries take their candidates from the world's two spatial hashes
// and never change the world. They report each shape once, static shapes
// before moving ones, and in an order that follows from the shapes' ids and
// the calls made, never from addresses (see each function). A moving shape is
// found where the last step (or worldAddShape) binned it: after
// worldResizeActiveHash the moving shapes are found again from the next step.
#pragma once

#include <cstdint>

#include "rigid2d/shape.h"
#include "rigid2d/vector.h"

namespace rigid2d {

struct World;

// Where a segment from a to b first reaches a shape.
struct SegmentQueryHit {
    Shape* shape;    // the shape hit; owned by the application or its world
    float fraction;  // 0 to 1 along the segment from a to b
    Vec2 point;      // a + fraction * (b - a)
    // The outward unit normal of the outline at point. A segment that starts
    // inside the shape (boundary included) hits it at fraction 0, at a, with
    // the normal -(b - a) / |b - a|, or (0, 0) if a == b.
    Vec2 normal;
};

// Where a shape swept along a segment first touches another shape.
struct ShapeCastHit {
    Shape* shape;    // the shape touched; owned by the application or its world
    float fraction;  // 0 to 1 along the sweep from a to b
    // Where the two meet, on the touched shape's outline (for a cast that
    // starts overlapping the shape's core, a point both cores hold).
    Vec2 point;
    // The touched shape's outward unit normal at point, towards the cast
    // shape; for a cast that starts overlapping its core, -(b - a) / |b - a|,
    // or (0, 0) if a == b.
    Vec2 normal;
};

// Non-zero when point (world coordinates) lies in the shape or on its outline.
// The shape is read, not kept. A segment of radius 0 holds only the points on
// its line between its ends.
int shapePointQuery(const Shape* shape, Vec2 point);

// Non-zero when the segment from a to b (world coordinates) reaches the shape;
// then *out (the caller's record, required) receives the first point reached.
// A zero-length segment hits only a shape that holds a. On a miss *out is left
// as it was. Where two polygon edges meet at the point reached, the normal is
// that of the edge with the lower index.
int shapeSegmentQuery(const Shape* shape, Vec2 a, Vec2 b, SegmentQueryHit* out);

// Non-zero when the shape and box (world coordinates, left <= right and
// bottom <= top) share at least one point, touching included.
int shapeBoxQuery(const Shape* shape, BoundingBox box);

// Called once for each shape a world query finds, with the query's data.
using WorldShapeQueryFn = void (*)(Shape* shape, void* data);
// Called once for each shape a segment hits; hit lives only during the call.
using WorldSegmentQueryFn = void (*)(const SegmentQueryHit* hit, void* data);

// The world queries below share these rules:
// - A shape is reported only if (shape->layers & layers) != 0 and not
//   (group != 0 && shape->group == group): the rules collisions use. Pass
//   0xFFFFFFFF and 0 to find every shape.
// - Results are gathered first and handed to fn afterwards, so fn may read and
//   write shapes and bodies; it must not free or remove shapes of the world
//   the query has yet to report.
// - From inside worldStep (a collision callback) a query is refused in every
//   build: it reports nothing, because the hashes are being rebuilt.
// - Discovery order: static shapes first, then moving ones; within a hash, the
//   cells in the order named below and each cell's shapes in the order its
//   bucket holds them. A query that covers more cells than the hash has
//   buckets visits each occupied bucket once instead, in index order.

// Reports every shape that holds point, in discovery order.
void worldPointQuery(World* world, Vec2 point, uint32_t layers, uint32_t group, WorldShapeQueryFn fn, void* data);

// Reports every shape that overlaps box (left <= right, bottom <= top;
// touching counts), in discovery order over the box's cells, columns (x)
// outer and rows (y) inner, both ascending.
void worldBoxQuery(World* world, BoundingBox box, uint32_t layers, uint32_t group, WorldShapeQueryFn fn,
                   void* data);

// Reports every shape the segment from a to b hits, sorted by fraction, and
// shapes hit at the same fraction in discovery order over the cells the
// segment crosses, in the order it crosses them. The walk visits those cells
// only (and a few next to them), so its cost follows the segment's length
// in cells, never the size of the hash's table.
void worldSegmentQuery(World* world, Vec2 a, Vec2 b, uint32_t layers, uint32_t group, WorldSegmentQueryFn fn,
                       void* data);

// The first of the hits worldSegmentQuery would report, into *out (the
// caller's record, required); 1 if there is one, else 0 with *out left as it
// was. The walk ends soon after the first hit.
int worldSegmentQueryFirst(World* world, Vec2 a, Vec2 b, uint32_t layers, uint32_t group, SegmentQueryHit* out);

// Sweeps shape through the world and reports the first shape it touches into
// *out (the caller's record, required): 1 if there is one, else 0 with *out
// left as it was. shape is read, not kept: its body-local geometry (as made
// on its body) is put with the body's origin at a, turned by angle (radians),
// and moved without turning to b. It need not be in a world; the shapes of
// its own body are never reported. A shape counts as touched once the two
// outlines come within a quarter of the world's collisionSlop, and one that
// the cast starts touching or overlapping is hit at fraction 0. Found by the
// time of impact that continuous steps use (worldSetContinuous). The
// earliest hit wins; hits at the same fraction go to the first in discovery
// order over the cells of the box that the whole sweep covers.
int worldShapeCast(World* world, const Shape* shape, float angle, Vec2 a, Vec2 b, uint32_t layers, uint32_t group,
                   ShapeCastHit* out);

}  // namespace rigid2d
