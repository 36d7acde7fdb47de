// The time of impact of two shapes over their sweeps through a step: each
// body's position and angle move linearly from their values at the step's
// start to those at its end. Found by conservative advancement: at each
// time the distance of the cores, less what the sweeps can close of it at
// most (the approach along the closest points' normal plus each body's
// turn times its reach), says how far time may safely advance; the walk
// stops within a tolerance of the target distance. It never steps past the
// first time the cores come that close, so thin shapes and fast turns are
// caught as well as fast moves.
#pragma once

#include "engine/collision/distance.h"

namespace rigid2d {

// A body's motion through a step: its origin and angle at the step's start
// (t = 0) and end (t = 1), in between linear in t.
struct Sweep {
    Vec2 position0;
    Vec2 position1;
    float angle0;
    float angle1;  // unwrapped: angle0 plus the whole turn, not its remainder
};

// A sweep that stays at one pose.
inline Sweep sweepStill(Vec2 position, float angle) { return {position, position, angle, angle}; }

// The pose at time t in [0, 1].
Pose sweepPose(const Sweep& sweep, float t);

enum ToiState {
    kToiSeparated,  // the cores never come within the target before tMax
    kToiHit,        // they come within it at t (> 0)
    kToiTouching,   // they are within target + tolerance at t = 0, cores apart
    kToiOverlapped, // the cores overlap at t = 0 (starting inside)
};

struct ToiInput {
    DistanceProxy proxyA;  // in A's body coordinates
    DistanceProxy proxyB;
    Sweep sweepA;
    Sweep sweepB;
    float tMax;       // the latest time of interest, at most 1
    float target;     // core distance to stop at, > 0 (or >= 0 with a tolerance > 0)
    float tolerance;  // how far beyond target the walk may stop, > 0 and below target
};

struct ToiResult {
    ToiState state;
    float t;         // the time reached: tMax when separated
    Vec2 pointA;     // closest point on A's core at t
    Vec2 pointB;     // closest point on B's core at t
    // Unit, from pointA towards pointB; (0, 0) when overlapped at t = 0, the
    // last step's when the cores meet later (by rounding).
    Vec2 normal;
    float distance;  // core distance at t
    int iterations;  // advancement steps taken
};

// The first time in [0, tMax] at which the cores come within target (to
// within tolerance above it). A hit leaves them at a distance in
// [target - rounding, target + tolerance]; the walk is bounded, and one
// that runs out of steps reports a hit at the time it reached, which is
// still no later than the true one.
ToiResult timeOfImpact(const ToiInput& input);

// The separation of two posed proxies along a fixed unit axis: B's least
// extent along it less A's greatest, radii included (negative when they
// overlap along it), and the point of B's core that is least along it.
float proxyAxisSeparation(const DistanceProxy& a, Pose poseA, const DistanceProxy& b, Pose poseB, Vec2 axis,
                          Vec2* deepestB);

// The axis, from A towards B, along which two posed proxies are most
// separated (least overlapped), from the edges' normals of both cores and
// the line between two points; with that separation. For cores that
// overlap, where the distance has no direction.
Vec2 proxySeparatingAxis(const DistanceProxy& a, Pose poseA, const DistanceProxy& b, Pose poseB, float* separation);

// Root finding on a fixed separating axis: the first time in [0, tMax] at
// which the separation along axis (proxyAxisSeparation, at the sweeps'
// poses) falls to input.target (which may be negative), to within
// input.tolerance above it; conservative as timeOfImpact. A hit reports
// axis as its normal and B's deepest point as both points.
ToiResult axisTimeOfImpact(const ToiInput& input, Vec2 axis);

}  // namespace rigid2d
