// Two-dimensional vectors, rotations, bounding boxes and moments of inertia.
//
// Every quantity is a 32-bit float. Library math (sqrt, sin, cos) is evaluated
// in double precision and rounded back to float, so results are the same on
// every compiler and optimisation level.
#pragma once

#include <cmath>

namespace rigid2d {

// A point, displacement, velocity or impulse; a unit Vec2 (cos θ, sin θ) also
// stands for the rotation by θ.
struct Vec2 {
    float x;  // the horizontal component, rightwards
    float y;  // the vertical component, upwards
};

// Axis-aligned box in world coordinates: least x, least y, greatest x, greatest y.
struct BoundingBox {
    float left;    // least x
    float bottom;  // least y
    float right;   // greatest x
    float top;     // greatest y
};

// a + b.
inline Vec2 vecAdd(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
// a - b.
inline Vec2 vecSub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
// -a.
inline Vec2 vecNeg(Vec2 a) { return {-a.x, -a.y}; }
// a times the scalar s.
inline Vec2 vecScale(Vec2 a, float s) { return {a.x * s, a.y * s}; }
// Dot product of a and b.
inline float vecDot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
// z component of the cross product of a and b: positive when b lies
// counter-clockwise of a.
inline float vecCross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

// a turned by +90 degrees.
inline Vec2 vecPerp(Vec2 a) { return {-a.y, a.x}; }

// a turned by the rotation r (complex product).
inline Vec2 vecRotate(Vec2 a, Vec2 r) { return {a.x * r.x - a.y * r.y, a.x * r.y + a.y * r.x}; }

// a turned back by the rotation r (product with the conjugate).
inline Vec2 vecUnrotate(Vec2 a, Vec2 r) { return {a.x * r.x + a.y * r.y, a.y * r.x - a.x * r.y}; }

// Squared length of a; no square root.
inline float vecLengthSq(Vec2 a) { return a.x * a.x + a.y * a.y; }
// Length of a, the square root taken in double precision.
inline float vecLength(Vec2 a) { return float(std::sqrt(double(a.x * a.x + a.y * a.y))); }

// a scaled to unit length. No guard for the zero vector: callers pass
// non-zero vectors only.
inline Vec2 vecNormalize(Vec2 a) {
    float inv = 1.0f / vecLength(a);
    return {a.x * inv, a.y * inv};
}

// The unit vector (cos angle, sin angle), angle in radians.
inline Vec2 vecFromAngle(float angle) {
    return {float(std::cos(double(angle))), float(std::sin(double(angle)))};
}

// Formats a as "(% .3f, % .3f)" into a 256-character buffer of the calling
// thread and returns it. Every call on the same thread overwrites the buffer:
// copy the text before formatting another vector. The caller never frees it.
const char* vecFormat(Vec2 a);

// Inclusive overlap test: boxes that share only an edge or a corner intersect;
// a not-a-number coordinate makes the test fail.
inline bool bbIntersects(BoundingBox a, BoundingBox b) {
    return a.left <= b.right && b.left <= a.right && a.bottom <= b.top && b.bottom <= a.top;
}

// Moment of inertia of a uniform ring of the given mass (a disc when
// innerRadius is 0) centred at offset from the body origin.
float circleMoment(float mass, float innerRadius, float outerRadius, Vec2 offset);

// Moment of inertia, about the body origin, of a uniform convex polygon of the
// given mass whose count vertices (read, not kept) are shifted by offset;
// independent of the winding direction.
float polygonMoment(float mass, int count, const Vec2* vertices, Vec2 offset);

}  // namespace rigid2d
