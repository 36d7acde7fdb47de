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

// Gives the groups of one colour their hinges and their bodies' entries:
// the set's first lanes-in-set joints are its plain hinges.
void fillGroups(SoftHinges* hinges, Joint* const* joints, int firstJoint, int firstGroup, int groups) {
    int width = hinges->width;
    for (int k = 0; k < groups; k++) {
        SoftHingeGroup& group = hinges->groups[size_t(firstGroup + k)];
        for (int l = 0; l < width; l++) {
            auto* joint = static_cast<HingeJoint*>(joints[firstJoint + k * width + l]);
            group.joint[l] = joint;
            group.entryA[l] = enterBody(hinges, joint->bodyA);
            group.entryB[l] = enterBody(hinges, joint->bodyB);
        }
    }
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
    hinges->generation = lastGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
    hinges->groups.clear();
    hinges->bodies.clear();
    hinges->mixed = false;
    for (int& first : hinges->setGroups) first = 0;
}

void softHingesGroup(World* world, SoftHinges* hinges, Joint* const* joints, const int* setJoints,
                     const int* lanesInSet, int sets) {
    int width = hinges->width;
    int total = 0;
    for (int set = 0; set <= kColourSets; set++) {
        hinges->setGroups[set] = total;
        if (hinges->kernels != nullptr && set >= 1 && set < sets) total += lanesInSet[set] / width;
    }
    if (total == 0) return;
    hinges->groups.resize(size_t(total));
    for (int set = 1; set < sets; set++) {
        int first = hinges->setGroups[set];
        fillGroups(hinges, joints, setJoints[set], first, hinges->setGroups[set + 1] - first);
    }
    hinges->state.resize(hinges->bodies.size());
    hinges->pose.resize(hinges->bodies.size());
    hinges->packed.resize((size_t(total) * kHingeLanes * size_t(width) + kMaxHingeLanes - 1) / kMaxHingeLanes);
    for (int set = 0; set < sets && !hinges->mixed; set++) {
        int groups = hinges->setGroups[set + 1] - hinges->setGroups[set];
        for (int n = setJoints[set] + groups * width; n < setJoints[set + 1] && !hinges->mixed; n++) {
            hinges->mixed = sharesBodies(hinges, joints[n]);
        }
    }
    worldParallelFor(world, total, std::max(1, threadedMinimums.softJointsPerRange / width),
                     [hinges](int begin, int end) {
                         for (int k = begin; k < end; k++) hinges->kernels->pack(hinges, k);
                     });
}

void softHingesLoad(World* world, SoftHinges* hinges, bool poses) {
    SoftHinges* h = hinges;
    worldParallelFor(world, int(h->bodies.size()), threadedMinimums.bodiesPerRange, [h, poses](int begin, int end) {
        for (int i = begin; i < end; i++) {
            const Body* body = h->bodies[size_t(i)];
            h->state[size_t(i)] = {body->velocity, body->angularVelocity, 0.0f,
                                   body->biasVelocity, body->biasAngularVelocity, 0.0f};
            if (poses) h->pose[size_t(i)] = {body->position, body->rotation};
        }
    });
}

void softHingesStore(World* world, SoftHinges* hinges) {
    SoftHinges* h = hinges;
    worldParallelFor(world, int(h->bodies.size()), threadedMinimums.bodiesPerRange, [h](int begin, int end) {
        for (int i = begin; i < end; i++) softHingeEntryToRecord(h, i);
    });
}

void softHingesFinish(World* world, SoftHinges* hinges) {
    worldParallelFor(world, int(hinges->groups.size()), std::max(1, threadedMinimums.softJointsPerRange / hinges->width),
                     [hinges](int begin, int end) {
                         for (int k = begin; k < end; k++) hinges->kernels->unpack(hinges, k);
                     });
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
