// What the soft step's lane kernels (soft_lanes.inc) share with the solver:
// the substep's parameters, the packed layout of a group, and the table of
// kernels of each lane kind, one of which a process uses: AVX2's eight lanes
// where the processor has them, else four (SSE2, WebAssembly SIMD or plain
// floats). Every kind gives the same bits: within a colour the groups are
// independent, and each lane rounds as the pair solved alone.
#pragma once

#include <cstddef>

#include "engine/solver/lanes.h"
#include "engine/solver/soft_solver.h"

namespace rigid2d {

// Most contacts of a pair that the lane solve takes.
constexpr int kMaxGroupContacts = 4;

// Largest condition estimate of a two-point block that is solved as one.
constexpr float kMaxBlockCondition = 1000.0f;

// Per substep, the softness of every contact and the inverse substep.
struct SubstepParams {
    Softness soft;
    Softness staticSoft;  // contacts with an immovable body
    float invH;
    bool useBias;
    float slop;          // the world's soft-step tuning: overlap left alone, units
    float maxPushSpeed;  // and fastest push out of an overlap, units/s
};

// The pair's contact steps, or null for a pair that cannot bounce.
inline SoftContactStep* contactStepsOf(SoftSolver* solver, const SoftPair& sp) {
    return sp.firstStep < 0 ? nullptr : &solver->contactSteps[size_t(sp.firstStep)];
}

// Packed fields of a group (one Row each), then of each of its contact rows.
enum SoftPairLane {
    kInvMassA, kInvMomentA, kInvMassB, kInvMomentB, kFriction, kSurfaceX, kSurfaceY,
    kImmovable,  // all ones where a body cannot move: the static softness
    kK11, kK12, kK22, kI11, kI12, kI22,      // a block's matrix and its inverse
    kBlock,      // all ones where a two-point pair is solved as one block
    kPairLanes
};
enum SoftRowLane { kSeparation = kSharedRowLanes, kNormalImpulse, kTangentImpulse, kMaxImpulse, kRowLanes };

// Floats a packed group of width lanes and `rows` contacts takes, rounded up
// to whole LaneBlocks so that every group starts aligned.
constexpr size_t packedFloats(int width, int rows) {
    size_t floats = (kPairLanes + size_t(rows) * kRowLanes) * size_t(width);
    return (floats + kMaxLaneWidth - 1) / kMaxLaneWidth * kMaxLaneWidth;
}

// One lane kind's kernels over the packed groups of a step.
struct SoftLaneKernels {
    int width;  // pairs a group takes
    // Packs a group of width pairs and prepares it; gives the path it takes.
    SoftGroupPath (*prepare)(SoftSolver* solver, const SoftGroup& group, SoftPair* pairs);
    // One solve (useBias) or relax pass over a packed group.
    void (*solve)(SoftSolver* solver, const SoftGroup& group, const SubstepParams& p);
    // Applies the group's accumulated impulses again.
    void (*warmStart)(SoftSolver* solver, const SoftGroup& group);
    // Hands the group's impulses and prepared fields back to its contacts.
    void (*unpack)(SoftSolver* solver, const SoftGroup& group);
};

// The four-lane kernels of this build (SSE2, WebAssembly SIMD or plain floats).
const SoftLaneKernels* softLaneKernels4();

// The eight-lane AVX2 kernels, or null where the build or the processor has
// none.
const SoftLaneKernels* softLaneKernels8();

// The kernels the soft step uses: the widest the processor runs, unless
// softUseLaneWidth chose others.
const SoftLaneKernels* softLaneKernels();

// Makes every later soft step use the kernels of width lanes (4 or 8), so
// tests can hold the kinds to the same results; false, changing nothing,
// where there are none of that width. Not thread-safe against running steps.
bool softUseLaneWidth(int width);

}  // namespace rigid2d
