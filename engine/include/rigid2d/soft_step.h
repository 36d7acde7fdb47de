// Tuning of the soft-step contact solver (world->solver == 1).
#pragma once

namespace rigid2d {

// Soft contact tuning; each world keeps its own (WorldTuning::soft).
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

// The soft step's tuning for every world made from now on (WorldTuning); a
// world reads its own copy. Write it while no other thread makes a world.
extern SoftContactTuning softContactTuning;

}  // namespace rigid2d
