// The soft-step contact solver, a world's alternative to the impulse solver
// with bias velocities (world->solver == 1).
//
// One step collides once, then runs world->substeps substeps, each of which
// integrates velocities, warm starts, solves every contact once as a soft
// spring-damper whose target follows the separation estimated from the
// bodies' motion since the collision, integrates positions and relaxes (solves
// again without the spring). Restitution follows the last substep. Joints run
// their own preStep and applyImpulse once per substep with the substep's dt.
//
// Contacts and joints are solved by colour (constraint_graph.h): first the
// overflow, one after another on the calling thread, then each colour, whose
// constraints share no body that moves and so run on the world's threads in
// any grouping with the same bits. The bodies that cannot move are read,
// never written, by the contacts.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/solver/constraint_graph.h"
#include "engine/solver/lanes.h"
#include "engine/solver/soft_bodies.h"
#include "engine/solver/soft_hinges.h"
#include "rigid2d/body.h"
#include "rigid2d/contact_pair.h"
#include "rigid2d/soft_step.h"

namespace rigid2d {

struct World;
struct SoftLaneKernels;


// A spring-damper solved implicitly over one substep: the bias rate turns a
// separation into a target speed, the mass scale weights the effective mass
// and the impulse scale bleeds the accumulated impulse.
struct Softness {
    float biasRate;
    float massScale;
    float impulseScale;
};

// The softness of a constraint of natural frequency hertz and the given
// damping ratio over a substep of h seconds.
Softness softnessMake(float hertz, float dampingRatio, float h);

// A contact pair of the step with its bodies and their entries in the
// step's compact arrays (SoftSolver::bodies).
struct SoftPair {
    ContactPair* pair;
    Body* bodyA;
    Body* bodyB;
    SoftBodyState* stateA;  // set when the step's entries are all made
    SoftBodyState* stateB;
    int32_t entryA;
    int32_t entryB;
    // A two-point manifold's effective-mass matrix, its inverse, and whether
    // the two points are solved as one block.
    float k11 = 0.0f, k12 = 0.0f, k22 = 0.0f;
    float i11 = 0.0f, i12 = 0.0f, i22 = 0.0f;
    bool block = false;
    // Where the pair's contact steps begin in SoftSolver::contactSteps, or -1
    // for a pair that cannot bounce and so needs none.
    int32_t firstStep = -1;
};

// What restitution needs of a contact of a pair that may bounce, measured in
// the step.
struct SoftContactStep {
    float approachSpeed;     // relative normal speed before solving (negative closing), units/s
    float maxNormalImpulse;  // largest accumulated normal impulse of any substep
};

// How a group of pairs is solved.
enum class SoftGroupPath : uint8_t {
    PairByPair,   // on the contacts, one pair after another
    LanesPoints,  // pairs in lanes, their points one after another
    LanesBlock,   // two-point pairs in lanes, each solved as one block
    LanesMixed,   // two-point pairs in lanes, some solved as blocks, the others point by point
};

// The widest lanes a soft group takes (AVX2's eight floats).
constexpr int kMaxLaneWidth = 8;

// Floats as the packed groups are stored: one block of the widest lanes,
// aligned for their loads.
struct alignas(4 * kMaxLaneWidth) LaneBlock {
    float v[kMaxLaneWidth];
};

// Pairs solved side by side: as many pairs of one colour with the same
// number of contacts as the lane kind takes, or one pair alone.
struct SoftGroup {
    ContactPair* pair[kMaxLaneWidth];  // the lanes' pairs (null past lanes)
    int32_t entryA[kMaxLaneWidth];     // their bodies' entries in SoftSolver::bodies
    int32_t entryB[kMaxLaneWidth];
    uint8_t movableA;      // bit l set where lane l's body A can move (the passes write it)
    uint8_t movableB;
    uint32_t firstPair;  // index of its first pair in SoftSolver::pairs
    uint8_t lanes;       // the lane kind's width (8 or 4), 4 after a colour's groups of 8, or 1
    uint8_t rows;        // contacts per pair (of the first pair when alone)
    bool elastic;        // whether any of its pairs may bounce
    int8_t colour;       // its pairs' colour, or kColourNone for the overflow's
    SoftGroupPath path;
    uint32_t packedAt;   // where its packed fields begin, in floats from the start of SoftSolver::lanes (lane paths)
};

// The soft solver's per-world scratch, rebuilt every step.
struct SoftSolver {
    ColourSets pairSets;   // the listed pairs by colour
    ColourSets jointSets;  // the joints by colour
    std::vector<SoftPair> pairs;  // set after set, as the groups take them
    std::vector<SoftGroup> groups;  // set after set; their lanes add up to the pairs
    int setGroups[kColourSets + 1] = {};  // where each set's groups begin
    // Per block of kColourBlock listed pairs, those with a body that has no
    // entry yet, while the groups are made.
    std::vector<std::vector<int>> unenteredPairs;
    const SoftLaneKernels* kernels = nullptr;  // the lane kind of this step's groups
    std::vector<uint32_t> elasticPairs;  // indices of the pairs that may bounce, in order
    std::vector<SoftContactStep> contactSteps;  // room for every pair's contacts; the elastic pairs' are used
    // The packed fields of the groups solved in lanes, in group order; their
    // accumulated impulses live here until the last substep has run.
    std::vector<LaneBlock> lanes;
    std::vector<Joint*> joints;  // the joints the step solves, set after set
    int setJoints[kColourSets + 1] = {};  // where each set's joints begin
    std::vector<uint8_t> jointSolved;  // by place in the world's joints: what the listing noted of it
    SoftHinges hinges;  // the plain hinges of each colour in lanes, and their bodies
    SoftBodies bodies;  // the step's bodies in compact arrays
};

// Allocates an empty scratch record; release it with softSolverFree.
SoftSolver* softSolverCreate();
// Releases a scratch record; accepts null.
void softSolverFree(SoftSolver* solver);

// The soft step's stage: solves and integrates a step of dt seconds of a
// world whose contacts for this step are in contactPairList (the collision
// has run), in substeps.
void softStep(World* world, float dt);

}  // namespace rigid2d
