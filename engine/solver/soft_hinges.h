// The soft step's plain hinges (no motor, no limits) solved in lanes: each
// colour's plain hinges, which share no body, in groups as wide as the
// step's lane kind (8 with AVX2, else 4), with the arithmetic of
// hingeJointPreStep and hingeJointApplyImpulse written over lanes
// (soft_hinge_lanes.inc). Every other joint, and the hinges left over from a
// colour's groups, keep going through their function slots.
//
// A group's per-step fields (offsets, mass matrix, bias, impulses) are packed
// when the step's joints are listed and handed back to the hinge records once,
// at the step's end. Their bodies take entries of their own for the step:
// velocities and bias velocities, copied from the body records before each
// joint pass and back after it, so that the lanes stream 32 bytes a body. A
// joint solved through its slots that holds a body with an entry copies that
// body's entry to its record before it runs and back after.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/solver/constraint_graph.h"
#include "rigid2d/joint.h"

namespace rigid2d {

struct World;
struct SoftHingeKernels;

// The widest hinge group (AVX2's eight floats).
constexpr int kMaxHingeLanes = 8;

// Floats as the packed hinge groups are stored, aligned for the widest loads.
struct alignas(4 * kMaxHingeLanes) HingeLaneBlock {
    float v[kMaxHingeLanes];
};

// A hinge body's entry: two halves of four floats that the lanes load and
// transpose as they are.
struct alignas(32) SoftHingeBody {
    Vec2 velocity;              // units/s
    float angularVelocity;      // rad/s
    float unused;               // pads the half to four floats
    Vec2 biasVelocity;          // units/s
    float biasAngularVelocity;  // rad/s
    float unusedBias;
};

// Where a hinge body stands at a pre-step.
struct alignas(16) SoftHingePose {
    Vec2 position;
    Vec2 rotation;
};

// Plain hinges of one colour solved side by side, one per lane.
struct SoftHingeGroup {
    HingeJoint* joint[kMaxHingeLanes];
    int32_t entryA[kMaxHingeLanes];  // their bodies' entries in SoftHinges::state
    int32_t entryB[kMaxHingeLanes];
};

// Packed fields of a hinge group, one row of lanes each.
enum SoftHingeLane {
    kHingeAnchorAX, kHingeAnchorAY, kHingeAnchorBX, kHingeAnchorBY,
    kHingeInvMassA, kHingeInvMomentA, kHingeInvMassB, kHingeInvMomentB,
    kHingeR1X, kHingeR1Y, kHingeR2X, kHingeR2Y,
    kHingeM11, kHingeM12, kHingeM21, kHingeM22,
    kHingeBiasX, kHingeBiasY, kHingeBiasImpulseX, kHingeBiasImpulseY, kHingeImpulseX, kHingeImpulseY,
    kHingeLanes
};

// The soft solver's hinge groups and hinge bodies of one step.
struct SoftHinges {
    const SoftHingeKernels* kernels = nullptr;  // the step's lane kind; null while the lanes are off
    int width = 1;                              // hinges a group takes (1 while the lanes are off)
    std::vector<SoftHingeGroup> groups;         // set after set
    int setGroups[kColourSets + 1] = {};        // where each set's groups begin
    std::vector<HingeLaneBlock> packed;         // kHingeLanes rows of width floats per group, in group order
    std::vector<Body*> bodies;                  // each entry's body
    std::vector<SoftHingeBody> state;           // each entry's velocities during a joint pass
    std::vector<SoftHingePose> pose;            // each entry's pose at the substep's pre-step
    uint32_t generation = 0;                    // this step's mark in the bodies' links
    bool mixed = false;  // whether a joint solved through its slots holds a body with an entry
};

// One lane kind's hinge kernels.
struct SoftHingeKernels {
    int width;  // hinges a group takes
    // Packs group k's hinges from their records: anchors, masses, impulse.
    void (*pack)(SoftHinges* hinges, int k);
    // hingeJointPreStep over group k; biasScale is the bias factor times
    // -1 / the substep's length.
    void (*preStep)(SoftHinges* hinges, int k, float biasScale);
    // hingeJointApplyImpulse over group k.
    void (*applyImpulse)(SoftHinges* hinges, int k);
    // Hands group k's fields back to its hinge records.
    void (*unpack)(SoftHinges* hinges, int k);
};

// The four-lane hinge kernels of this build, and the eight-lane AVX2 ones
// (null where the build or the processor has none).
const SoftHingeKernels* softHingeKernels4();
const SoftHingeKernels* softHingeKernels8();

// Whether the soft step solves the joint in lanes when a colour has enough
// of them: a hinge without motor or limits between two bodies.
bool softHingeInLanes(const Joint* joint);

// Turns the hinge lanes on (the default) or off for every later soft step,
// so that tests can hold them to the slots' results. Not thread-safe against
// running steps.
void softUseHingeLanes(bool on);

// Starts a step's hinges with the kernels of width lanes (null while the
// lanes are off).
void softHingesBegin(SoftHinges* hinges, int width);

// Makes the step's hinge groups from the listed joints (set after set, from
// setJoints[set], each colour's plain hinges first; lanesInSet[set] of them
// in set set), gives their bodies entries and packs them; notes whether a
// joint left to the slots shares a body with them.
void softHingesGroup(World* world, SoftHinges* hinges, Joint* const* joints, const int* setJoints,
                     const int* lanesInSet, int sets);

// Copies the hinge bodies' velocities (and, with poses, their positions and
// rotations) from their records to their entries before a joint pass, and
// back after it.
void softHingesLoad(World* world, SoftHinges* hinges, bool poses);
void softHingesStore(World* world, SoftHinges* hinges);

// Hands every group's fields back to its hinge records, at the step's end.
void softHingesFinish(World* world, SoftHinges* hinges);

// The entry of a body in this step's hinge bodies, or -1.
int32_t softHingeEntryOf(const SoftHinges* hinges, const Body* body);

// Copies an entry to its body's record, or back.
void softHingeEntryToRecord(SoftHinges* hinges, int32_t entry);
void softHingeEntryFromRecord(SoftHinges* hinges, int32_t entry);

// Runs fn(joint) on a joint left to its slots, its bodies' entries copied to
// their records around it where it shares them with the hinge groups.
template <typename Fn>
inline void softHingesSlot(SoftHinges* hinges, Joint* joint, Fn fn) {
    if (!hinges->mixed) {
        fn(joint);
        return;
    }
    int32_t a = softHingeEntryOf(hinges, joint->bodyA);
    int32_t b = softHingeEntryOf(hinges, joint->bodyB);
    if (a >= 0) softHingeEntryToRecord(hinges, a);
    if (b >= 0) softHingeEntryToRecord(hinges, b);
    fn(joint);
    if (a >= 0) softHingeEntryFromRecord(hinges, a);
    if (b >= 0) softHingeEntryFromRecord(hinges, b);
}

}  // namespace rigid2d
