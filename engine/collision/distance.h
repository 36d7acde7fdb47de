// The distance between two convex shapes with radii: circles (a point and a
// radius), thick segments (two points and a radius) and polygons (their
// vertices, radius 0), each placed at a pose. The closest points of the two
// cores (the point hulls without their radii) come from a GJK walk over
// their Minkowski difference; the radii then move them out to the outlines.
#pragma once

#include "rigid2d/shape.h"
#include "rigid2d/vector.h"

namespace rigid2d {

// A shape as the distance routine sees it: the convex hull of count points
// (the core), grown by radius on every side. The points are the shape's own
// (a polygon's vertices, read where they lie) or, for circles and segments,
// the two kept in pair.
struct DistanceProxy {
    const Vec2* points;  // count points, or null for the ones in pair
    int count;           // 1 (circle), 2 (segment) or the polygon's vertex count
    float radius;        // the circle's or segment's radius; 0 for polygons
    Vec2 pair[2];        // a circle's centre or a segment's two ends
};

// Where a proxy's points are put: p -> position + rotate(p, rotation).
struct Pose {
    Vec2 position;
    Vec2 rotation;  // (cos, sin)
};

// The identity pose, for points already in world coordinates.
inline Pose poseIdentity() { return {{0.0f, 0.0f}, {1.0f, 0.0f}}; }

// The proxy's i-th point in its own coordinates.
inline Vec2 proxyPoint(const DistanceProxy& proxy, int i) {
    return proxy.points != nullptr ? proxy.points[i] : proxy.pair[i];
}

// The shape's body-local geometry (centre, ends, vertices), to be posed as
// its body: the shape is read while the proxy is in use.
DistanceProxy shapeLocalProxy(const Shape* shape);
// The shape's cached world geometry (as of its last shapeUpdateBounds), for
// the identity pose.
DistanceProxy shapeWorldProxy(const Shape* shape);

// The largest distance of a core point from the proxy's origin.
float proxyReach(const DistanceProxy& proxy);

// Closest points of two posed proxies' cores.
struct DistanceResult {
    Vec2 pointA;     // on A's core, world coordinates
    Vec2 pointB;     // on B's core
    float distance;  // between the cores: |pointB - pointA|; 0 when they overlap
    int iterations;  // GJK iterations taken
};

// The closest points of the two cores. Overlapping cores give distance 0
// with pointA == pointB, a point of both.
DistanceResult proxyDistance(const DistanceProxy& a, Pose poseA, const DistanceProxy& b, Pose poseB);

// The gap between the two outlines, radii included: negative when the cores
// are closer than the sum of the radii (its depth is then exact only while
// the cores themselves stay apart), and -(radiusA + radiusB) at most.
inline float distanceGap(const DistanceResult& result, const DistanceProxy& a, const DistanceProxy& b) {
    return result.distance - a.radius - b.radius;
}

}  // namespace rigid2d
