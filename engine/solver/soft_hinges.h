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
// velocities and bias velocities, copied from the body records at a
// substep's pre-step and after its integration of positions, and back before
// that integration and at the substep's end, so that the lanes stream 32
// bytes a body; in between, only the entries of bodies that contact pairs
// hold too go through the records around the contact passes. A joint solved
// through its slots that holds a body with an entry copies that body's entry
// to its record before it runs and back after.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/solver/constraint_graph.h"
#include "engine/solver/soft_bodies.h"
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
    std::vector<int32_t> slot;                  // by place in the world's joints: group * width + lane, or -1
    int setGroups[kColourSets + 1] = {};        // where each set's groups begin
    std::vector<HingeLaneBlock> packed;         // kHingeLanes rows of width floats per group, in group order
    std::vector<Body*> bodies;                  // each entry's body
    std::vector<SoftHingeBody> state;           // each entry's velocities during a joint pass
    std::vector<SoftHingePose> pose;            // each entry's pose at the substep's pre-step
    uint32_t generation = 0;                    // the entries' mark in the bodies' links
    // What the entries were made for, kept while the world's joints, the
    // bodies' masses and the grouped hinges stay the same: then the groups'
    // entries are those of the step before.
    std::vector<int32_t> enteredSlots;
    int enteredWidth = 0;
    uint64_t structureEdits = 0;
    uint64_t massEdits = 0;
    bool mixed = false;  // whether a joint solved through its slots holds a body with an entry
    std::vector<int32_t> inPairs;  // the entries whose bodies contact pairs hold too
};

// One lane kind's hinge kernels.
struct SoftHingeKernels {
    int width;  // hinges a group takes
    // hingeJointPreStep over group k; biasScale is the bias factor times
    // -1 / the substep's length.
    void (*preStep)(SoftHinges* hinges, int k, float biasScale);
    // hingeJointApplyImpulse over group k.
    void (*applyImpulse)(SoftHinges* hinges, int k);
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

// Sizes the step's hinge groups: lanesInSet[set] plain hinges in each of
// the sets before `sets`, of which as many as fill groups go into them;
// jointCount: the world's joints.
void softHingesCount(SoftHinges* hinges, const int* lanesInSet, int sets, int jointCount);

// Places the plain hinge joint, the world's index-th joint, as the place-th
// plain hinge of its set: into a group while the set's groups have room.
inline void softHingesPlace(SoftHinges* hinges, int set, int place, int index, Joint* joint) {
    int width = hinges->width;
    int first = hinges->setGroups[set];
    if (place >= (hinges->setGroups[set + 1] - first) * width) return;
    int k = first + place / width;
    hinges->groups[size_t(k)].joint[place % width] = static_cast<HingeJoint*>(joint);
    hinges->slot[size_t(index)] = k * width + place % width;
}

// Gives the placed hinges' bodies entries, in the world's order of the
// joints (or keeps the last step's, made for the same hinges), and packs the
// hinges' fields from their records; notes whether a joint left to the slots
// (listed: the step's joints, set after set, from setJoints[set]) shares a
// body with them.
void softHingesGroup(World* world, SoftHinges* hinges, Joint* const* listed, const int* setJoints, int sets);

// Notes the entries whose bodies contact pairs hold too (the shared entries
// of the step's bodies), which the contact passes between two joint passes of
// a substep write through the records.
void softHingesListInPairs(SoftHinges* hinges, const SoftBodies& bodies);

// Copies the hinge bodies' velocities (and, with poses, their positions and
// rotations) from their records to their entries, and the velocities back.
void softHingesLoad(World* world, SoftHinges* hinges, bool poses);
void softHingesStore(World* world, SoftHinges* hinges);

// The same for the entries contact pairs hold alone, around the contact
// passes between two joint passes of a substep, while the others' entries
// stay the truth (nothing else reads those bodies' records in between).
void softHingesLoadInPairs(World* world, SoftHinges* hinges);
void softHingesStoreInPairs(World* world, SoftHinges* hinges);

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
