// Tuning of the soft-step contact solver (world->solver == 1).
#pragma once

namespace rigid2d {

// Soft contact tuning, read by every world that uses the soft step.
struct SoftContactTuning {
    float hertz;          // upper limit of the contact's natural frequency (60)
    float rateShare;      // and its other limit, a share of the substep rate (0.25)
    float dampingRatio;   // of the contact spring (10)
    float maxPushSpeed;   // fastest push out of an overlap, units/s (25)
    float slop;           // overlap left alone, units (0.01)
    float speculativeMargin;  // gap up to which clipped manifolds keep points, units (0.2)
    float bounceThreshold;  // slowest approach that bounces, units/s (10)
    float staticHertzScale;  // hertz multiplier for contacts with an immovable body (2)
    int relaxEverySubstep;   // relax after every substep (1) or once after the last (0)
};

// The tuning every soft-step world reads. A tuning value read by every
// world: set it before any world steps, never while one does.
extern SoftContactTuning softContactTuning;

}  // namespace rigid2d
