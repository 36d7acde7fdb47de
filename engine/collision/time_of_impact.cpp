#include "engine/collision/time_of_impact.h"

#include <cmath>

namespace rigid2d {

namespace {

// Far more than a hit takes (a handful while closing, a few dozen for a
// spinning shape sliding into a corner).
constexpr int kMaxToiIterations = 64;

float absf(float x) { return x < 0.0f ? -x : x; }

}  // namespace

Pose sweepPose(const Sweep& sweep, float t) {
    Vec2 position = vecAdd(sweep.position0, vecScale(vecSub(sweep.position1, sweep.position0), t));
    float angle = sweep.angle0 + (sweep.angle1 - sweep.angle0) * t;
    return {position, vecFromAngle(angle)};
}

ToiResult timeOfImpact(const ToiInput& in) {
    // How fast the cores may close, per unit of t, beyond their approach
    // along the normal: each body's turn times its reach.
    float turnBound = absf(in.sweepA.angle1 - in.sweepA.angle0) * proxyReach(in.proxyA) +
                      absf(in.sweepB.angle1 - in.sweepB.angle0) * proxyReach(in.proxyB);
    Vec2 moveA = vecSub(in.sweepA.position1, in.sweepA.position0);
    Vec2 moveB = vecSub(in.sweepB.position1, in.sweepB.position0);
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
        float closing = vecDot(vecSub(moveA, moveB), result.normal) + turnBound;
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
