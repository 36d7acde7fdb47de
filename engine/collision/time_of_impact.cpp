#include "engine/collision/time_of_impact.h"

#include <cmath>

#include "engine/core/rotation.h"

namespace rigid2d {

namespace {

// Far more than a hit takes (a handful while closing, a few dozen for a
// spinning shape sliding into a corner).
constexpr int kMaxToiIterations = 64;

float absf(float x) { return x < 0.0f ? -x : x; }

Vec2 posedPoint(const DistanceProxy& proxy, Pose pose, int i) {
    return vecAdd(pose.position, vecRotate(proxyPoint(proxy, i), pose.rotation));
}

// How fast the cores may close along a fixed axis, per unit of t: their
// approach along it plus each body's turn times its reach.
struct ClosingBound {
    Vec2 approach;    // A's move less B's
    float turnBound;  // the turns' share
    float along(Vec2 axis) const { return vecDot(approach, axis) + turnBound; }
};

ClosingBound closingBoundOf(const ToiInput& in) {
    float turnBound = absf(in.sweepA.angle1 - in.sweepA.angle0) * proxyReach(in.proxyA) +
                      absf(in.sweepB.angle1 - in.sweepB.angle0) * proxyReach(in.proxyB);
    Vec2 moveA = vecSub(in.sweepA.position1, in.sweepA.position0);
    Vec2 moveB = vecSub(in.sweepB.position1, in.sweepB.position0);
    return {vecSub(moveA, moveB), turnBound};
}

// Tries axis (from A towards B) against the best so far.
void tryAxis(const DistanceProxy& a, Pose poseA, const DistanceProxy& b, Pose poseB, Vec2 axis, Vec2* best,
             float* bestSeparation) {
    if (axis.x == 0.0f && axis.y == 0.0f) return;
    Vec2 deepest;
    float separation = proxyAxisSeparation(a, poseA, b, poseB, axis, &deepest);
    if (separation > *bestSeparation) {
        *bestSeparation = separation;
        *best = axis;
    }
}

// The unit normals of a core's edges (both sides of a segment's).
template <typename Visit>
void coreEdgeNormals(const DistanceProxy& proxy, Pose pose, Visit visit) {
    if (proxy.count < 2) return;
    int edges = proxy.count == 2 ? 1 : proxy.count;
    for (int i = 0; i < edges; i++) {
        Vec2 e = vecSub(posedPoint(proxy, pose, (i + 1) % proxy.count), posedPoint(proxy, pose, i));
        if (e.x == 0.0f && e.y == 0.0f) continue;
        Vec2 outward = vecNormalize(vecPerp(e));  // left of a clockwise edge
        visit(outward);
        if (proxy.count == 2) visit(vecNeg(outward));
    }
}

}  // namespace

float proxyAxisSeparation(const DistanceProxy& a, Pose poseA, const DistanceProxy& b, Pose poseB, Vec2 axis,
                          Vec2* deepestB) {
    float most = -INFINITY;
    for (int i = 0; i < a.count; i++) {
        float d = vecDot(axis, posedPoint(a, poseA, i));
        most = d > most ? d : most;
    }
    float least = INFINITY;
    for (int i = 0; i < b.count; i++) {
        Vec2 p = posedPoint(b, poseB, i);
        float d = vecDot(axis, p);
        if (d < least) {
            least = d;
            *deepestB = p;
        }
    }
    return least - most - a.radius - b.radius;
}

Vec2 proxySeparatingAxis(const DistanceProxy& a, Pose poseA, const DistanceProxy& b, Pose poseB, float* separation) {
    Vec2 best = {1.0f, 0.0f};
    float bestSeparation = -INFINITY;
    coreEdgeNormals(a, poseA, [&](Vec2 n) { tryAxis(a, poseA, b, poseB, n, &best, &bestSeparation); });
    coreEdgeNormals(b, poseB, [&](Vec2 n) { tryAxis(a, poseA, b, poseB, vecNeg(n), &best, &bestSeparation); });
    if (a.count == 1 || b.count == 1) {
        Vec2 between = vecSub(posedPoint(b, poseB, 0), posedPoint(a, poseA, 0));
        if (between.x != 0.0f || between.y != 0.0f) tryAxis(a, poseA, b, poseB, vecNormalize(between), &best, &bestSeparation);
    }
    if (bestSeparation == -INFINITY) {  // two points at one place
        Vec2 deepest;
        bestSeparation = proxyAxisSeparation(a, poseA, b, poseB, best, &deepest);
    }
    *separation = bestSeparation;
    return best;
}

ToiResult axisTimeOfImpact(const ToiInput& in, Vec2 axis) {
    float closing = closingBoundOf(in).along(axis);
    ToiResult result = {kToiSeparated, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, axis, 0.0f, 0};
    float t = 0.0f;
    while (result.iterations < kMaxToiIterations) {
        result.iterations += 1;
        Vec2 deepest = {0.0f, 0.0f};
        float separation = proxyAxisSeparation(in.proxyA, sweepPose(in.sweepA, t), in.proxyB, sweepPose(in.sweepB, t),
                                               axis, &deepest);
        result.t = t;
        result.pointA = deepest;
        result.pointB = deepest;
        result.distance = separation;
        if (separation <= in.target + in.tolerance) {
            result.state = t == 0.0f ? kToiTouching : kToiHit;
            return result;
        }
        float next = closing > 0.0f ? t + (separation - in.target) / closing : in.tMax;
        if (!(next < in.tMax)) {
            result.state = kToiSeparated;
            result.t = in.tMax;
            return result;
        }
        t = next;
    }
    result.state = kToiHit;
    return result;
}

Pose sweepPose(const Sweep& sweep, float t) {
    Vec2 position = vecAdd(sweep.position0, vecScale(vecSub(sweep.position1, sweep.position0), t));
    float angle = sweep.angle0 + (sweep.angle1 - sweep.angle0) * t;
    return {position, rotationFromAngle(angle)};
}

ToiResult timeOfImpact(const ToiInput& in) {
    ClosingBound bound = closingBoundOf(in);
    ToiResult result = {kToiSeparated, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0};
    float t = 0.0f;
    while (result.iterations < kMaxToiIterations) {
        result.iterations += 1;
        DistanceResult d = proxyDistance(in.proxyA, sweepPose(in.sweepA, t), in.proxyB, sweepPose(in.sweepB, t));
        result.t = t;
        result.pointA = d.pointA;
        result.pointB = d.pointB;
        result.distance = d.distance;
        if (d.distance == 0.0f) {
            // Overlap can follow a safe step only by rounding: the time
            // reached is still the best estimate, with the last normal.
            result.state = t == 0.0f ? kToiOverlapped : kToiHit;
            return result;
        }
        result.normal = vecScale(vecSub(d.pointB, d.pointA), 1.0f / d.distance);
        if (d.distance <= in.target + in.tolerance) {
            result.state = t == 0.0f ? kToiTouching : kToiHit;
            return result;
        }
        float closing = bound.along(result.normal);
        float next = closing > 0.0f ? t + (d.distance - in.target) / closing : in.tMax;
        if (!(next < in.tMax)) {
            result.state = kToiSeparated;
            result.t = in.tMax;
            return result;
        }
        t = next;
    }
    result.state = kToiHit;  // out of steps: the last time reached is still safe
    return result;
}

}  // namespace rigid2d
