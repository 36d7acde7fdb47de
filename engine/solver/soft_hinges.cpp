#include "engine/solver/soft_hinges.h"

#include <algorithm>
#include <atomic>

#include "engine/core/body_links.h"
#include "engine/solver/joint.h"
#include "engine/solver/lanes.h"
#include "engine/step/task_system.h"
#include "engine/world/world.h"

namespace rigid2d {

namespace {

// The four-lane hinge kernels: SSE2 registers, WebAssembly SIMD (through its
// SSE2 intrinsics) or plain floats, as lanes.h chooses for the build.
namespace four {
using namespace lanes;
#include "engine/solver/soft_hinge_lanes.inc"
}  // namespace four

// Marks handed out to the steps of every world, so that a body moved from
// one world to another never reads an entry of the other's arrays.
std::atomic<uint32_t> lastGeneration{0};

std::atomic<bool> hingeLanesOn{true};

// The entry of a body, made if it has none in this step.
int32_t enterBody(SoftHinges* hinges, Body* body) {
    BodyLinks* links = body->links;
    if (links->hingeGeneration == hinges->generation) return links->hingeEntry;
    auto entry = int32_t(hinges->bodies.size());
    hinges->bodies.push_back(body);
    links->hingeEntry = entry;
    links->hingeGeneration = hinges->generation;
    return entry;
}

// Where field `field` of the hinge in slot `slot` lies in the packed rows.
inline float& packedField(SoftHinges* hinges, int32_t slot, int field) {
    int width = hinges->width;
    size_t row = size_t(slot / width) * kHingeLanes + size_t(field);
    return hinges->packed.data()->v[row * size_t(width) + size_t(slot % width)];
}

// Packs a hinge's fields that last the step from its record: anchors,
// masses, impulse.
void packHinge(SoftHinges* hinges, int32_t slot, const HingeJoint* joint) {
    packedField(hinges, slot, kHingeAnchorAX) = joint->anchorA.x;
    packedField(hinges, slot, kHingeAnchorAY) = joint->anchorA.y;
    packedField(hinges, slot, kHingeAnchorBX) = joint->anchorB.x;
    packedField(hinges, slot, kHingeAnchorBY) = joint->anchorB.y;
    packedField(hinges, slot, kHingeInvMassA) = joint->bodyA->invMass;
    packedField(hinges, slot, kHingeInvMomentA) = joint->bodyA->invMoment;
    packedField(hinges, slot, kHingeInvMassB) = joint->bodyB->invMass;
    packedField(hinges, slot, kHingeInvMomentB) = joint->bodyB->invMoment;
    packedField(hinges, slot, kHingeImpulseX) = joint->impulse.x;
    packedField(hinges, slot, kHingeImpulseY) = joint->impulse.y;
}

// Hands what a hinge's lanes prepared and accumulated back to its record.
void unpackHinge(SoftHinges* hinges, int32_t slot, HingeJoint* joint) {
    joint->r1 = {packedField(hinges, slot, kHingeR1X), packedField(hinges, slot, kHingeR1Y)};
    joint->r2 = {packedField(hinges, slot, kHingeR2X), packedField(hinges, slot, kHingeR2Y)};
    joint->massMatrix = {packedField(hinges, slot, kHingeM11), packedField(hinges, slot, kHingeM12),
                         packedField(hinges, slot, kHingeM21), packedField(hinges, slot, kHingeM22)};
    joint->bias = {packedField(hinges, slot, kHingeBiasX), packedField(hinges, slot, kHingeBiasY)};
    joint->biasImpulse = {packedField(hinges, slot, kHingeBiasImpulseX), packedField(hinges, slot, kHingeBiasImpulseY)};
    joint->impulse = {packedField(hinges, slot, kHingeImpulseX), packedField(hinges, slot, kHingeImpulseY)};
}

// Calls fn(slot, joint) for every grouped hinge, in the world's order of
// the joints (the order of their records), on the world's threads; kBodies
// when fn reads the joints' bodies.
template <bool kBodies, typename Fn>
void eachGroupedHinge(World* world, SoftHinges* hinges, Fn fn) {
    void** joints = world->joints->items;
    const int32_t* slots = hinges->slot.data();
    worldParallelFor(world, int(hinges->slot.size()), threadedMinimums.softJointsPerRange, [=](int begin, int end) {
        for (int i = begin; i < end; i++) {
            prefetchJointsAhead<kBodies>(joints, i, end, sizeof(HingeJoint));
            if (slots[i] >= 0) fn(slots[i], static_cast<HingeJoint*>(joints[i]));
        }
    });
}

// Whether a joint left to its slots holds a body with an entry.
bool sharesBodies(const SoftHinges* hinges, const Joint* joint) {
    return softHingeEntryOf(hinges, joint->bodyA) >= 0 || softHingeEntryOf(hinges, joint->bodyB) >= 0;
}

}  // namespace

const SoftHingeKernels* softHingeKernels4() { return &four::kHingeKernels; }

bool softHingeInLanes(const Joint* joint) {
    if (joint->preStep != hingeJointPreStep || joint->applyImpulse != hingeJointApplyImpulse) return false;
    return !hingeTurnsUnderControl(static_cast<const HingeJoint*>(joint)) && joint->bodyA != joint->bodyB;
}

void softUseHingeLanes(bool on) { hingeLanesOn.store(on, std::memory_order_relaxed); }

void softHingesBegin(SoftHinges* hinges, int width) {
    hinges->kernels = nullptr;
    if (hingeLanesOn.load(std::memory_order_relaxed)) {
        const SoftHingeKernels* eight = softHingeKernels8();
        hinges->kernels = width == 8 && eight != nullptr ? eight : softHingeKernels4();
    }
    hinges->width = hinges->kernels != nullptr ? hinges->kernels->width : 1;
    hinges->slot.clear();
    hinges->mixed = false;
    for (int& first : hinges->setGroups) first = 0;
}

void softHingesCount(SoftHinges* hinges, const int* lanesInSet, int sets, int jointCount) {
    int width = hinges->width;
    int total = 0;
    for (int set = 0; set <= kColourSets; set++) {
        hinges->setGroups[set] = total;
        if (hinges->kernels != nullptr && set >= 1 && set < sets) total += lanesInSet[set] / width;
    }
    hinges->groups.resize(size_t(total));
    hinges->slot.assign(total == 0 ? 0 : size_t(jointCount), -1);
}

namespace {

// Whether the entries made for an earlier step serve this step's groups.
bool entriesKept(const World* world, const SoftHinges* hinges) {
    return hinges->enteredWidth == hinges->width && hinges->structureEdits == world->internals->structureEdits &&
           hinges->massEdits == bodyMassEdits.load(std::memory_order_relaxed) && hinges->enteredSlots == hinges->slot;
}

// Gives every grouped hinge's bodies entries, in the world's order of the
// joints, under a new mark.
void enterBodies(World* world, SoftHinges* hinges) {
    int width = hinges->width;
    void** joints = world->joints->items;
    hinges->generation = lastGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
    hinges->bodies.clear();
    for (size_t i = 0; i < hinges->slot.size(); i++) {
        int32_t slot = hinges->slot[i];
        if (slot < 0) continue;
        const auto* joint = static_cast<const HingeJoint*>(joints[i]);
        SoftHingeGroup& group = hinges->groups[size_t(slot / width)];
        group.entryA[slot % width] = enterBody(hinges, joint->bodyA);
        group.entryB[slot % width] = enterBody(hinges, joint->bodyB);
    }
    hinges->enteredSlots = hinges->slot;
    hinges->enteredWidth = width;
    hinges->structureEdits = world->internals->structureEdits;
    hinges->massEdits = bodyMassEdits.load(std::memory_order_relaxed);
}

// Entries per range of the hinge bodies' copies: a quarter of a step body's
// range, the copies being bound by the reads of the records.
int entriesPerRange() { return std::max(1, threadedMinimums.softBodiesPerRange / 4); }

}  // namespace

void softHingesGroup(World* world, SoftHinges* hinges, Joint* const* listed, const int* setJoints, int sets) {
    if (hinges->groups.empty()) {
        hinges->enteredWidth = 0;
        hinges->bodies.clear();
        return;
    }
    int width = hinges->width;
    if (!entriesKept(world, hinges)) enterBodies(world, hinges);
    hinges->state.resize(hinges->bodies.size());
    hinges->pose.resize(hinges->bodies.size());
    hinges->packed.resize((hinges->groups.size() * kHingeLanes * size_t(width) + kMaxHingeLanes - 1) / kMaxHingeLanes);
    for (int set = 0; set < sets && !hinges->mixed; set++) {
        int groups = hinges->setGroups[set + 1] - hinges->setGroups[set];
        for (int n = setJoints[set] + groups * width; n < setJoints[set + 1] && !hinges->mixed; n++) {
            hinges->mixed = sharesBodies(hinges, listed[n]);
        }
    }
    eachGroupedHinge<true>(world, hinges, [hinges](int32_t slot, const HingeJoint* joint) { packHinge(hinges, slot, joint); });
}

void softHingesLoad(World* world, SoftHinges* hinges, bool poses) {
    worldParallelFor(world, int(hinges->bodies.size()), entriesPerRange(), [hinges, poses](int begin, int end) {
        for (int i = begin; i < end; i++) {
            softHingeEntryFromRecord(hinges, i);
            const Body* body = hinges->bodies[size_t(i)];
            if (poses) hinges->pose[size_t(i)] = {body->position, body->rotation};
        }
    });
}

void softHingesStore(World* world, SoftHinges* hinges) {
    worldParallelFor(world, int(hinges->bodies.size()), entriesPerRange(), [hinges](int begin, int end) {
        for (int i = begin; i < end; i++) softHingeEntryToRecord(hinges, i);
    });
}

void softHingesListInPairs(SoftHinges* hinges, const SoftBodies& bodies) {
    hinges->inPairs.clear();
    if (hinges->bodies.empty()) return;
    for (int32_t shared : bodies.shared) {
        int32_t entry = softHingeEntryOf(hinges, bodies.bodies[size_t(shared)]);
        if (entry >= 0) hinges->inPairs.push_back(entry);
    }
}

void softHingesLoadInPairs(World* world, SoftHinges* hinges) {
    worldParallelFor(world, int(hinges->inPairs.size()), entriesPerRange(), [hinges](int begin, int end) {
        for (int k = begin; k < end; k++) softHingeEntryFromRecord(hinges, hinges->inPairs[size_t(k)]);
    });
}

void softHingesStoreInPairs(World* world, SoftHinges* hinges) {
    worldParallelFor(world, int(hinges->inPairs.size()), entriesPerRange(), [hinges](int begin, int end) {
        for (int k = begin; k < end; k++) softHingeEntryToRecord(hinges, hinges->inPairs[size_t(k)]);
    });
}

void softHingesFinish(World* world, SoftHinges* hinges) {
    if (hinges->groups.empty()) return;
    eachGroupedHinge<false>(world, hinges, [hinges](int32_t slot, HingeJoint* joint) { unpackHinge(hinges, slot, joint); });
}

int32_t softHingeEntryOf(const SoftHinges* hinges, const Body* body) {
    const BodyLinks* links = body->links;
    return links != nullptr && links->hingeGeneration == hinges->generation ? links->hingeEntry : -1;
}

void softHingeEntryToRecord(SoftHinges* hinges, int32_t entry) {
    const SoftHingeBody& state = hinges->state[size_t(entry)];
    Body* body = hinges->bodies[size_t(entry)];
    body->velocity = state.velocity;
    body->angularVelocity = state.angularVelocity;
    body->biasVelocity = state.biasVelocity;
    body->biasAngularVelocity = state.biasAngularVelocity;
}

void softHingeEntryFromRecord(SoftHinges* hinges, int32_t entry) {
    SoftHingeBody& state = hinges->state[size_t(entry)];
    const Body* body = hinges->bodies[size_t(entry)];
    state.velocity = body->velocity;
    state.angularVelocity = body->angularVelocity;
    state.biasVelocity = body->biasVelocity;
    state.biasAngularVelocity = body->biasAngularVelocity;
}

}  // namespace rigid2d
