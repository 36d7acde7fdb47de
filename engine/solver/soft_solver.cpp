#include "engine/solver/soft_solver.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/collision/contact_pair.h"
#include "engine/core/check.h"
#include "engine/core/prefetch.h"
#include "engine/solver/joint.h"
#include "engine/solver/soft_lanes.h"
#include "engine/step/integration.h"
#include "engine/step/step_profile.h"
#include "engine/step/task_system.h"
#include "engine/world/sleep.h"
#include "engine/world/world.h"
#include "rigid2d/shape.h"
#include "rigid2d/world.h"

namespace rigid2d {

SoftContactTuning softContactTuning = {60.0f, 0.25f, 10.0f, 25.0f, 0.01f, 0.2f, 10.0f, 2.0f, 1};

namespace {

constexpr double kTwoPi = 6.283185307179586;

inline Vec2 velocityAt(const SoftBodyState* body, Vec2 r) { return contactVelocityAt(body, r); }

// A contact's impulse on one of its bodies' entries, as bodyApplyImpulse
// applies it to the record. A body that cannot move is only read: the
// contacts of a colour that share it may run on several threads.
inline void applyToMovable(const Body* body, SoftBodyState* state, Vec2 impulse, Vec2 r) {
    if (bodyIsImmovable(body)) return;
    state->velocity = vecAdd(state->velocity, vecScale(impulse, body->invMass));
    state->angularVelocity += body->invMoment * vecCross(r, impulse);
}

// How fast the points r1 of a and r2 of b part along d per unit of impulse
// applied along d at them: the inverse of the effective mass.
inline float inverseEffectiveMass(const Body* a, const Body* b, Vec2 r1, Vec2 r2, Vec2 d) {
    float c1 = vecCross(r1, d);
    float c2 = vecCross(r2, d);
    return ((a->invMass + b->invMass) + a->invMoment * (c1 * c1)) + b->invMoment * (c2 * c2);
}

inline float effectiveMass(const Body* a, const Body* b, Vec2 r1, Vec2 r2, Vec2 d) {
    float k = inverseEffectiveMass(a, b, r1, r2, d);
    return k > 0.0f ? 1.0f / k : 0.0f;
}

// How far r has moved since the collision when its body turned by dq.
inline Vec2 anchorShift(Vec2 r, Vec2 dq) { return vecSub(vecRotate(r, dq), r); }

// Readies a two-point pair's block solve: its effective-mass matrix, and
// whether the matrix is well conditioned (the points are far enough apart to
// tell apart); otherwise its points are solved one after the other.
void prepareBlock(SoftPair& sp) {
    const Body* a = sp.bodyA;
    const Body* b = sp.bodyB;
    const Contact& c1 = sp.pair->contacts[0];
    const Contact& c2 = sp.pair->contacts[1];
    sp.k11 = inverseEffectiveMass(a, b, c1.r1, c1.r2, c1.normal);
    sp.k22 = inverseEffectiveMass(a, b, c2.r1, c2.r2, c2.normal);
    // Both points share the normal: one point's impulse moves the other
    // through the bodies' turning.
    float a1 = vecCross(c1.r1, c1.normal);
    float a2 = vecCross(c2.r1, c2.normal);
    float b1 = vecCross(c1.r2, c1.normal);
    float b2 = vecCross(c2.r2, c2.normal);
    sp.k12 = ((a->invMass + b->invMass) + a->invMoment * (a1 * a2)) + b->invMoment * (b1 * b2);
    float det = sp.k11 * sp.k22 - sp.k12 * sp.k12;
    sp.block = sp.k11 * sp.k11 < kMaxBlockCondition * det;
    if (!sp.block) return;
    float invDet = 1.0f / det;
    sp.i11 = sp.k22 * invDet;
    sp.i12 = -sp.k12 * invDet;
    sp.i22 = sp.k11 * invDet;
}

// Prepares a pair's contacts for the step: their offsets and masses, the
// approach speeds of a pair that may bounce (steps, else null), and a
// two-point pair's block.
void preparePair(SoftPair& sp, SoftContactStep* steps) {
    const Body* a = sp.bodyA;
    const Body* b = sp.bodyB;
    ContactPair* pair = sp.pair;
    for (int k = 0; k < pair->contactCount; k++) {
        Contact& con = pair->contacts[k];
        con.r1 = vecSub(con.point, a->position);
        con.r2 = vecSub(con.point, b->position);
        con.normalMass = effectiveMass(a, b, con.r1, con.r2, con.normal);
        con.tangentMass = effectiveMass(a, b, con.r1, con.r2, vecPerp(con.normal));
        if (steps != nullptr) {
            Vec2 vr = vecSub(velocityAt(sp.stateB, con.r2), velocityAt(sp.stateA, con.r1));
            steps[k] = {vecDot(vr, con.normal), 0.0f};
        }
    }
    if (pair->contactCount == 2) prepareBlock(sp);
}

// The contact's separation now, from the bodies' motion since the collision.
inline float currentSeparation(const Contact& con, Vec2 dxA, Vec2 dqA, Vec2 dxB, Vec2 dqB) {
    Vec2 moveA = vecAdd(dxA, anchorShift(con.r1, dqA));
    Vec2 moveB = vecAdd(dxB, anchorShift(con.r2, dqB));
    return con.separation + vecDot(vecSub(moveB, moveA), con.normal);
}

// Target speed and scales of a contact's normal impulse.
inline Softness normalTerms(float separation, const SubstepParams& p, const Softness& soft) {
    float s = separation + p.slop;
    if (s > 0.0f) return {s * p.invH, 1.0f, 0.0f};  // apart: stop just short of touching
    if (!p.useBias) return {0.0f, 1.0f, 0.0f};
    float push = soft.biasRate * s;
    return {push > -p.maxPushSpeed ? push : -p.maxPushSpeed, soft.massScale, soft.impulseScale};
}

// How a pair's bodies moved since the collision, and the pair's softness.
struct PairMotion {
    Vec2 dxA;
    Vec2 dqA;
    Vec2 dxB;
    Vec2 dqB;
    const Softness* soft;
};

PairMotion pairMotion(const SoftPair& sp, const SubstepParams& p) {
    return {sp.stateA->move, sp.stateA->turn, sp.stateB->move, sp.stateB->turn,
            bodyIsImmovable(sp.bodyA) || bodyIsImmovable(sp.bodyB) ? &p.staticSoft : &p.soft};
}

// step: the contact's step record, or null when its pair cannot bounce.
void solveNormal(const SoftPair& sp, Contact& con, const PairMotion& m, const SubstepParams& p,
                 SoftContactStep* step) {
    Vec2 n = con.normal;
    Softness terms = normalTerms(currentSeparation(con, m.dxA, m.dqA, m.dxB, m.dqB), p, *m.soft);
    float vn = vecDot(vecSub(velocityAt(sp.stateB, con.r2), velocityAt(sp.stateA, con.r1)), n);
    float jn = -con.normalMass * terms.massScale * (vn + terms.biasRate) - terms.impulseScale * con.normalImpulse;
    float total = con.normalImpulse + jn;
    total = total > 0.0f ? total : 0.0f;
    jn = total - con.normalImpulse;
    con.normalImpulse = total;
    if (step != nullptr) step->maxNormalImpulse = step->maxNormalImpulse > total ? step->maxNormalImpulse : total;
    Vec2 jv = vecScale(n, jn);
    applyToMovable(sp.bodyA, sp.stateA, vecNeg(jv), con.r1);
    applyToMovable(sp.bodyB, sp.stateB, jv, con.r2);
}

// A two-point manifold's normal constraints as one block: the pair's
// effective-mass matrix K and its inverse, the points' normal masses
// (1 / K's diagonal), both points' relative normal speeds before the solve,
// their soft terms and their accumulated impulses.
struct BlockInput {
    float k11, k12, k22;
    float i11, i12, i22;
    float m1, m2;
    float v1, v2;
    Softness t1, t2;
    float l1, l2;
};

// The new accumulated normal impulses n of a two-point block: the 2 x 2
// mixed complementarity problem of the two soft constraints, solved by trying
// which points push (both, the first, the second, neither) in that order.
// Row i asks (K (n - l))_i + u_i = 0 where it pushes, and >= 0 where it lets
// go, with u_i = ms_i (v_i + bias_i) + is_i (K l)_i; for one point alone this
// is the single contact's soft update.
inline void blockTotals(const BlockInput& in, float* n1, float* n2) {
    float kl1 = in.k11 * in.l1 + in.k12 * in.l2;
    float kl2 = in.k12 * in.l1 + in.k22 * in.l2;
    float u1 = in.t1.massScale * (in.v1 + in.t1.biasRate) + in.t1.impulseScale * kl1;
    float u2 = in.t2.massScale * (in.v2 + in.t2.biasRate) + in.t2.impulseScale * kl2;
    float x1 = in.l1 - (in.i11 * u1 + in.i12 * u2);
    float x2 = in.l2 - (in.i12 * u1 + in.i22 * u2);
    if (x1 >= 0.0f && x2 >= 0.0f) {
        *n1 = x1;
        *n2 = x2;
        return;
    }
    float y = (kl1 - u1) * in.m1;  // the second point lets go
    if (y >= 0.0f && (in.k12 * y - kl2) + u2 >= 0.0f) {
        *n1 = y;
        *n2 = 0.0f;
        return;
    }
    float z = (kl2 - u2) * in.m2;  // the first point lets go
    if (z >= 0.0f && (in.k12 * z - kl1) + u1 >= 0.0f) {
        *n1 = 0.0f;
        *n2 = z;
        return;
    }
    if (u1 - kl1 >= 0.0f && u2 - kl2 >= 0.0f) {  // both let go
        *n1 = 0.0f;
        *n2 = 0.0f;
        return;
    }
    // No case fits within rounding, at a switch between two: keep the totals.
    *n1 = in.l1;
    *n2 = in.l2;
}

// The parts of a pair's block input that stay for the whole step.
inline BlockInput blockInputOf(const SoftPair& sp) {
    BlockInput in;
    in.k11 = sp.k11;
    in.k12 = sp.k12;
    in.k22 = sp.k22;
    in.i11 = sp.i11;
    in.i12 = sp.i12;
    in.i22 = sp.i22;
    in.m1 = sp.pair->contacts[0].normalMass;
    in.m2 = sp.pair->contacts[1].normalMass;
    return in;
}

// Solves a two-point block with the soft terms t1 and t2 of its points:
// measures both points' normal speeds, writes the new accumulated impulses
// and applies their change to the bodies; gives the new totals.
void solveBlock(const SoftPair& sp, Softness t1, Softness t2, float* n1, float* n2) {
    SoftBodyState* a = sp.stateA;
    SoftBodyState* b = sp.stateB;
    Contact& c1 = sp.pair->contacts[0];
    Contact& c2 = sp.pair->contacts[1];
    BlockInput in = blockInputOf(sp);
    in.v1 = vecDot(vecSub(velocityAt(b, c1.r2), velocityAt(a, c1.r1)), c1.normal);
    in.v2 = vecDot(vecSub(velocityAt(b, c2.r2), velocityAt(a, c2.r1)), c2.normal);
    in.t1 = t1;
    in.t2 = t2;
    in.l1 = c1.normalImpulse;
    in.l2 = c2.normalImpulse;
    blockTotals(in, n1, n2);
    c1.normalImpulse = *n1;
    c2.normalImpulse = *n2;
    Vec2 j1 = vecScale(c1.normal, *n1 - in.l1);
    Vec2 j2 = vecScale(c2.normal, *n2 - in.l2);
    applyToMovable(sp.bodyA, a, vecNeg(j1), c1.r1);
    applyToMovable(sp.bodyB, b, j1, c1.r2);
    applyToMovable(sp.bodyA, a, vecNeg(j2), c2.r1);
    applyToMovable(sp.bodyB, b, j2, c2.r2);
}

// Solves a two-point manifold's normal impulses together, so that both
// points see the same velocities and neither is favoured (a symmetric stack
// stays symmetric), and the pair's turning is solved in full, not in part.
void solveNormalBlock(const SoftPair& sp, const PairMotion& m, const SubstepParams& p, SoftContactStep* steps) {
    Contact& c1 = sp.pair->contacts[0];
    Contact& c2 = sp.pair->contacts[1];
    Softness t1 = normalTerms(currentSeparation(c1, m.dxA, m.dqA, m.dxB, m.dqB), p, *m.soft);
    Softness t2 = normalTerms(currentSeparation(c2, m.dxA, m.dqA, m.dxB, m.dqB), p, *m.soft);
    float n1;
    float n2;
    solveBlock(sp, t1, t2, &n1, &n2);
    if (steps == nullptr) return;
    steps[0].maxNormalImpulse = steps[0].maxNormalImpulse > n1 ? steps[0].maxNormalImpulse : n1;
    steps[1].maxNormalImpulse = steps[1].maxNormalImpulse > n2 ? steps[1].maxNormalImpulse : n2;
}

// The normal impulses of one pair: its two points as a block, or its points
// one after another. steps: the pair's contact steps, or null.
void solvePairNormals(const SoftPair& sp, const PairMotion& m, const SubstepParams& p, SoftContactStep* steps) {
    if (sp.block) {
        solveNormalBlock(sp, m, p, steps);
        return;
    }
    for (int k = 0; k < sp.pair->contactCount; k++) {
        solveNormal(sp, sp.pair->contacts[k], m, p, steps == nullptr ? nullptr : steps + k);
    }
}

void solveFriction(const SoftPair& sp, Contact& con) {
    Vec2 t = vecPerp(con.normal);
    Vec2 vr = vecAdd(vecSub(velocityAt(sp.stateB, con.r2), velocityAt(sp.stateA, con.r1)), sp.pair->surfaceVelocity);
    float jt = -vecDot(vr, t) * con.tangentMass;
    float limit = sp.pair->friction * con.normalImpulse;
    float total = con.tangentImpulse + jt;
    total = total > -limit ? total : -limit;
    total = total < limit ? total : limit;
    jt = total - con.tangentImpulse;
    con.tangentImpulse = total;
    Vec2 jv = vecScale(t, jt);
    applyToMovable(sp.bodyA, sp.stateA, vecNeg(jv), con.r1);
    applyToMovable(sp.bodyB, sp.stateB, jv, con.r2);
}

// Solves a group of one pair, or of four pairs with no body in common and
// the same number of contacts, lane after lane, so that the four
// independent chains of work lie side by side for the processor. Each body
// sees the same operations in the same order as when solved pair by pair.
void solveGroup(SoftSolver* solver, SoftPair* group, int lanes, const SubstepParams& p) {
    PairMotion motion[kMaxLaneWidth];
    for (int l = 0; l < lanes; l++) motion[l] = pairMotion(group[l], p);
    int count = group[0].pair->contactCount;
    for (int l = 0; l < lanes; l++) solvePairNormals(group[l], motion[l], p, contactStepsOf(solver, group[l]));
    for (int k = 0; k < count; k++) {
        for (int l = 0; l < lanes; l++) solveFriction(group[l], group[l].pair->contacts[k]);
    }
}

// ---- Pairs in lanes ---------------------------------------------------------------

// The four-lane kernels: SSE2 registers, WebAssembly SIMD (through its SSE2
// intrinsics) or plain floats, as lanes.h chooses for the build.
namespace four {
using namespace lanes;
#include "engine/solver/soft_lanes.inc"
}  // namespace four

void warmStartPair(const SoftPair& sp) {
    ContactPair* pair = sp.pair;
    for (int k = 0; k < pair->contactCount; k++) {
        Contact& con = pair->contacts[k];
        Vec2 j = vecAdd(vecScale(con.normal, con.normalImpulse), vecScale(vecPerp(con.normal), con.tangentImpulse));
        applyToMovable(sp.bodyA, sp.stateA, vecNeg(j), con.r1);
        applyToMovable(sp.bodyB, sp.stateB, j, con.r2);
    }
}

// The kernels of a group's lane width: the step's kind, or the four-lane
// kind for the groups of four that follow a colour's groups of eight.
inline const SoftLaneKernels* kernelsOf(const SoftSolver* solver, const SoftGroup& group) {
    return group.lanes == solver->kernels->width ? solver->kernels : softLaneKernels4();
}

// Groups of one colour per range of a colour's pass on the world's threads.
int groupsPerRange() { return std::max(1, threadedMinimums.softGroupsPerRange); }

// Calls fn(group) for every group, set after set: the overflow's one after
// another on the calling thread, each colour's on the world's threads.
template <typename Fn>
void eachGroupBySet(World* world, SoftSolver* solver, Fn fn) {
    SoftGroup* groups = solver->groups.data();
    for (int k = solver->setGroups[0]; k < solver->setGroups[1]; k++) fn(groups[k]);
    for (int set = 1; set < solver->pairSets.used; set++) {
        int first = solver->setGroups[set];
        worldParallelFor(world, solver->setGroups[set + 1] - first, groupsPerRange(), [&](int begin, int end) {
            for (int k = first + begin; k < first + end; k++) fn(groups[k]);
        });
    }
}

// Applies last substep's impulses again.
void warmStartContacts(World* world, SoftSolver* solver) {
    eachGroupBySet(world, solver, [solver](const SoftGroup& group) {
        if (group.path != SoftGroupPath::PairByPair) {
            kernelsOf(solver, group)->warmStart(solver, group);
        } else {
            for (int l = 0; l < group.lanes; l++) warmStartPair(solver->pairs[group.firstPair + uint32_t(l)]);
        }
    });
}

void solveContacts(World* world, SoftSolver* solver, const SubstepParams& p) {
    eachGroupBySet(world, solver, [solver, &p](const SoftGroup& group) {
        if (group.path != SoftGroupPath::PairByPair) {
            kernelsOf(solver, group)->solve(solver, group, p);
        } else {
            solveGroup(solver, &solver->pairs[group.firstPair], group.lanes, p);
        }
    });
}

// How many groups ahead the passes over the pairs' own records (the
// preparation, the hand-back) ask for them: the records lie scattered over
// the heap, and a pass that waits for each in turn is bound by memory.
constexpr int kAheadGroups = 2;

template <bool kWrite>
RIGID2D_PREFETCH_INLINE void prefetchPairsOfGroup(const SoftSolver* solver, const SoftGroup& group) {
    size_t ahead = size_t(&group - solver->groups.data()) + size_t(kAheadGroups);
    if (ahead >= solver->groups.size()) return;
    const SoftGroup& next = solver->groups[ahead];
    for (int l = 0; l < next.lanes; l++) prefetchBytes<kWrite>(next.pair[l], sizeof(ContactPair));
}

// Hands every packed group's impulses back to its contacts. Each group
// writes only its own pairs' contacts and steps, so the groups of every set
// go in one pass, with no wait between the sets.
void finishContacts(World* world, SoftSolver* solver) {
    SoftGroup* groups = solver->groups.data();
    worldParallelFor(world, int(solver->groups.size()), groupsPerRange(), [solver, groups](int begin, int end) {
        for (int k = begin; k < end; k++) {
            prefetchPairsOfGroup<true>(solver, groups[k]);
            if (groups[k].path != SoftGroupPath::PairByPair) kernelsOf(solver, groups[k])->unpack(solver, groups[k]);
        }
    });
}

// Where a set's groups, pairs, contact steps and packed blocks begin, and
// while the set is laid out, where its next ones go.
struct SetLayout {
    int groups = 0;
    int pairs = 0;
    size_t steps = 0;
    size_t blocks = 0;
};

// Lays out a group of the listed pairs at places[0] to places[lanes - 1] at
// the cursor's places, with room for its pairs' contact steps, and for its
// packed fields when it has the lane kind's width of pairs of at most
// kMaxGroupContacts contacts each; prepareGroup fills them in.
void addGroup(World* world, SoftSolver* solver, const int* places, int lanes, SetLayout* at) {
    SoftGroup group = {};
    group.lanes = uint8_t(lanes);
    group.firstPair = uint32_t(at->pairs);
    const std::vector<ColourSets::PairEntry>& entries = solver->pairSets.pairs;
    for (int l = 0; l < lanes; l++) {
        const ColourSets::PairEntry& e = entries[size_t(places[l])];
        SoftPair sp = {};
        sp.pair = static_cast<ContactPair*>(world->contactPairList->items[places[l]]);
        sp.bodyA = e.bodyA;
        sp.bodyB = e.bodyB;
        sp.entryA = e.entryA;
        sp.entryB = e.entryB;
        sp.firstStep = int32_t(at->steps);  // kept only if the pair may bounce
        at->steps += size_t(e.contacts);
        solver->pairs[size_t(at->pairs++)] = sp;
        group.pair[l] = sp.pair;
        group.entryA[l] = sp.entryA;
        group.entryB[l] = sp.entryB;
        // Colour masks are kept for the bodies that can move.
        if (e.a != nullptr) group.movableA |= uint8_t(1 << l);
        if (e.b != nullptr) group.movableB |= uint8_t(1 << l);
    }
    int rows = entries[size_t(places[0])].contacts;
    group.rows = uint8_t(rows < UINT8_MAX ? rows : UINT8_MAX);  // lanes take kMaxGroupContacts at most
    group.path = lanes > 1 && rows <= kMaxGroupContacts ? SoftGroupPath::LanesPoints : SoftGroupPath::PairByPair;
    group.colour = int8_t(entries[size_t(places[0])].colour);
    group.packedAt = uint32_t(at->blocks * size_t(kMaxLaneWidth));
    if (group.path != SoftGroupPath::PairByPair) at->blocks += packedFloats(lanes, rows) / kMaxLaneWidth;
    solver->groups[size_t(at->groups++)] = group;
}

// Prepares a group for the step: its pairs' colours (as of this step),
// materials and bodies, then packs a group with room for lanes (which then
// takes the path its pairs allow), or prepares its pairs one by one. Reads
// the bodies and writes only the group's own pairs, so groups of any colour
// are prepared side by side.
void prepareGroup(SoftSolver* solver, SoftGroup& group, int step) {
    prefetchPairsOfGroup<true>(solver, group);
    SoftPair* pairs = &solver->pairs[group.firstPair];
    SoftBodyState* states = solver->bodies.state.data();
    for (int l = 0; l < group.lanes; l++) {
        SoftPair& sp = pairs[l];
        ContactPair* pair = sp.pair;  // its materials were combined as it was coloured
        pair->colour = group.colour;
        pair->colourStep = step;
        sp.stateA = &states[sp.entryA];
        sp.stateB = &states[sp.entryB];
        if (pair->elasticity != 0.0f) {
            group.elastic = true;
        } else {
            sp.firstStep = -1;
        }
    }
    if (group.path != SoftGroupPath::PairByPair) {
        group.path = kernelsOf(solver, group)->prepare(solver, group, pairs);
    } else {
        for (int l = 0; l < group.lanes; l++) preparePair(pairs[l], contactStepsOf(solver, pairs[l]));
    }
}

// The pairs that may bounce, in group order.
void listElasticPairs(SoftSolver* solver) {
    for (const SoftGroup& group : solver->groups) {
        if (!group.elastic) continue;
        for (uint32_t k = group.firstPair; k < group.firstPair + group.lanes; k++) {
            if (solver->pairs[k].firstStep >= 0) solver->elasticPairs.push_back(k);
        }
    }
}

static_assert(kPairRunRows == kMaxGroupContacts, "a colour's runs by contact count are the lanes' rows");

// A run of a set's pairs in list order: those of `rows` contacts each, or
// (rows 0) pairs that go alone whatever their count: the overflow's, and a
// colour's of more contacts than the lanes take.
struct PairRun {
    const int* places;
    int count;
    int rows;
};

// Run r of a set, as the colouring gathered it (the overflow is run 0).
PairRun pairRunAt(const SoftSolver* solver, int set, int r) {
    const ColourSets& sets = solver->pairSets;
    return {sets.order.data() + sets.runBegin[set * kPairRuns + r], sets.runSize(set, r), r};
}

// How a run of a colour's pairs with the same contact count is grouped: as
// many groups of the lane kind's width as fit, then, with eight lanes, one
// group of four if four remain, then the rest alone.
struct RunGroups {
    int wide, wideLanes;
    int narrow, narrowLanes;
    int alone;
};

RunGroups runGroupsOf(const SoftSolver* solver, int count) {
    int width = solver->kernels->width;
    int narrowWidth = softLaneKernels4()->width;
    RunGroups run = {count / width, width, 0, narrowWidth, 0};
    int rest = count % width;
    if (width > narrowWidth && rest >= narrowWidth) {
        run.narrow = 1;
        rest -= narrowWidth;
    }
    run.alone = rest;
    return run;
}

// A stretch of a set's groups, laid out group by group on the world's
// threads: a run of the colour's pairs with the same contact count (rows,
// kMaxGroupContacts at most), grouped as runGroupsOf says, each group's
// places and room found from its index alone; or pairs that each go alone
// whatever their count (the overflow, and a colour's pairs of more contacts
// than the lanes take; rows 0), laid out one after another as one unit.
struct LayoutRun {
    const int* places;
    int count;        // pairs
    int rows;         // contacts per pair, or 0 for pairs that go alone
    RunGroups shape;  // its groups, where rows > 0
    int units;        // units of work: its groups, or 1
    int firstUnit;    // of all the runs' units
    SetLayout at;     // where its first group, pair, contact step and block go
};

// The most runs a step lays out: the overflow, then each colour's pairs of
// more contacts and its runs by contact count.
constexpr int kMaxLayoutRuns = 1 + (kColourSets - 1) * (kMaxGroupContacts + 1);

// Adds a set's runs from `at` on, in the order the groups are laid out:
// the pairs that go alone, then the runs by contact count. Gives where the
// set's groups, pairs, contact steps and blocks end.
SetLayout addSetRuns(SoftSolver* solver, int set, SetLayout at, LayoutRun* runs, int* used) {
    const std::vector<ColourSets::PairEntry>& entries = solver->pairSets.pairs;
    for (int r = 0; r <= kPairRunRows; r++) {
        PairRun pairs = pairRunAt(solver, set, r);
        if (pairs.count == 0) continue;
        LayoutRun run = {pairs.places, pairs.count, pairs.rows, runGroupsOf(solver, pairs.count), 1, 0, at};
        run.firstUnit = *used > 0 ? runs[*used - 1].firstUnit + runs[*used - 1].units : 0;
        at.pairs += pairs.count;
        if (r == 0) {
            at.groups += pairs.count;
            for (int n = 0; n < pairs.count; n++) at.steps += size_t(entries[size_t(pairs.places[n])].contacts);
        } else {
            RunGroups& shape = run.shape;
            run.units = shape.wide + shape.narrow + shape.alone;
            at.groups += run.units;
            at.steps += size_t(pairs.count) * size_t(r);
            at.blocks += size_t(shape.wide) * (packedFloats(shape.wideLanes, r) / kMaxLaneWidth) +
                         size_t(shape.narrow) * (packedFloats(shape.narrowLanes, r) / kMaxLaneWidth);
        }
        runs[(*used)++] = run;
    }
    return at;
}

// Lays out unit u of a run: one of its groups, or all its pairs alone.
void layOutUnit(World* world, SoftSolver* solver, const LayoutRun& run, int u) {
    SetLayout at = run.at;
    if (run.rows == 0) {
        for (int n = 0; n < run.count; n++) addGroup(world, solver, &run.places[n], 1, &at);
        return;
    }
    const RunGroups& shape = run.shape;
    size_t wideBlocks = packedFloats(shape.wideLanes, run.rows) / kMaxLaneWidth;
    size_t narrowBlocks = packedFloats(shape.narrowLanes, run.rows) / kMaxLaneWidth;
    int lanes;
    int first;  // the group's first pair within the run
    if (u < shape.wide) {
        lanes = shape.wideLanes;
        first = u * lanes;
        at.blocks += size_t(u) * wideBlocks;
    } else if (u < shape.wide + shape.narrow) {
        lanes = shape.narrowLanes;
        first = shape.wide * shape.wideLanes + (u - shape.wide) * lanes;
        at.blocks += size_t(shape.wide) * wideBlocks + size_t(u - shape.wide) * narrowBlocks;
    } else {
        lanes = 1;
        first = shape.wide * shape.wideLanes + shape.narrow * shape.narrowLanes + (u - shape.wide - shape.narrow);
        at.blocks += size_t(shape.wide) * wideBlocks + size_t(shape.narrow) * narrowBlocks;
    }
    at.groups += u;
    at.pairs += first;
    at.steps += size_t(first) * size_t(run.rows);
    addGroup(world, solver, &run.places[first], lanes, &at);
}

// Lays out the groups of the runs, unit by unit on the world's threads.
void layOutRuns(World* world, SoftSolver* solver, const LayoutRun* runs, int used) {
    if (used == 0) return;
    int units = runs[used - 1].firstUnit + runs[used - 1].units;
    worldParallelFor(world, units, groupsPerRange(), [&](int begin, int end) {
        // The run that holds unit `begin`, then on from there.
        int run = int(std::upper_bound(runs, runs + used, begin,
                                       [](int u, const LayoutRun& r) { return u < r.firstUnit; }) -
                      runs) -
                  1;
        for (int u = begin; u < end; u++) {
            while (u >= runs[run].firstUnit + runs[run].units) run++;
            layOutUnit(world, solver, runs[run], u - runs[run].firstUnit);
        }
    });
}

// Gives every pair's bodies their entries. Bodies that have one are marked
// as in a pair on the world's threads; then a body met for the first time
// that is not one of the step's bodies takes the next, in list order.
void enterPairBodies(World* world, SoftSolver* solver) {
    ColourSets::PairEntry* entries = solver->pairSets.pairs.data();
    int count = int(solver->pairSets.pairs.size());
    int blocks = colourBlocksOf(count);
    std::vector<std::vector<int>>& unentered = solver->unenteredPairs;
    if (unentered.size() < size_t(blocks)) unentered.resize(size_t(blocks));
    SoftBodies* bodies = &solver->bodies;
    worldParallelFor(world, blocks, colourBlocksPerRange(), [=, &unentered](int begin, int end) {
        for (int k = begin; k < end; k++) {
            std::vector<int>& list = unentered[size_t(k)];
            list.clear();
            for (int i = k * kColourBlock; i < std::min(count, (k + 1) * kColourBlock); i++) {
                const ColourSets::PairEntry& e = entries[i];
                if (e.entryA < 0 || e.entryB < 0) list.push_back(i);
                if (e.entryA >= 0) softMarkInPair(bodies, e.entryA);
                if (e.entryB >= 0) softMarkInPair(bodies, e.entryB);
            }
        }
    });
    for (int k = 0; k < blocks; k++) {
        for (int i : unentered[size_t(k)]) {
            ColourSets::PairEntry& e = entries[i];
            e.entryA = softBodyEntry(bodies, e.bodyA, e.entryA);
            e.entryB = softBodyEntry(bodies, e.bodyB, e.entryB);
        }
    }
}

// Colours the listed pairs and joints, and makes the groups set after set:
// each set's runs are placed from where the sets before it end, then laid
// out on the world's threads.
void groupContacts(World* world, SoftSolver* solver) {
    graphColourPairs(world, &solver->pairSets, solver->bodies.generation, int(solver->bodies.state.size()));
    graphColourJoints(world, &solver->jointSets);
    if (kChecked) graphCheckColours(world, solver->pairSets, solver->jointSets);
    solver->elasticPairs.clear();
    solver->kernels = softLaneKernels();
    enterPairBodies(world, solver);
    int sets = std::max(1, solver->pairSets.used);
    LayoutRun runs[kMaxLayoutRuns];
    int used = 0;
    SetLayout total;
    for (int set = 0; set < sets; set++) {
        solver->setGroups[set] = total.groups;
        total = addSetRuns(solver, set, total, runs, &used);
    }
    for (int set = sets; set <= kColourSets; set++) solver->setGroups[set] = total.groups;
    solver->pairs.resize(size_t(total.pairs));
    solver->groups.resize(size_t(total.groups));
    solver->lanes.resize(total.blocks);
    solver->contactSteps.resize(total.steps);
    layOutRuns(world, solver, runs, used);
}

// Prepares every group, on the world's threads, then lists the pairs that
// may bounce.
void prepareGroups(World* world, SoftSolver* solver) {
    SoftGroup* groups = solver->groups.data();
    int step = world->stepCount;
    worldParallelFor(world, int(solver->groups.size()), groupsPerRange(), [solver, groups, step](int begin, int end) {
        for (int k = begin; k < end; k++) prepareGroup(solver, groups[k], step);
    });
    listElasticPairs(solver);
}

// Joints per range of a colour's pass on the world's threads.
int jointsPerRange() { return std::max(1, threadedMinimums.softJointsPerRange); }

// Whether the step solves the joint (see eachJointBySet).
inline bool jointSolved(const Joint* joint, bool sleeping) {
    return !jointIsInert(joint) && !(sleeping && jointSleeps(joint));
}

// Calls group(k) for every hinge group and slot(joint) for every other joint
// the step solves, set after set, as eachGroupBySet does for the contacts:
// the overflow's joints one after another on the calling thread, each
// colour's groups and then its other joints on the world's threads.
template <typename Group, typename Slot>
void eachJointBySet(World* world, const SoftSolver* solver, Group group, Slot slot) {
    Joint* const* joints = solver->joints.data();
    const int* first = solver->setJoints;
    const SoftHinges& hinges = solver->hinges;
    int perRange = std::max(1, jointsPerRange() / hinges.width);
    for (int n = first[0]; n < first[1]; n++) slot(joints[n]);
    for (int set = 1; set < solver->jointSets.used; set++) {
        int firstGroup = hinges.setGroups[set];
        int groups = hinges.setGroups[set + 1] - firstGroup;
        int firstSlot = first[set] + groups * hinges.width;
        int units = groups + (first[set + 1] - firstSlot);
        worldParallelFor(world, units, perRange, [&](int begin, int end) {
            for (int u = begin; u < end; u++) {
                if (u < groups) {
                    group(firstGroup + u);
                } else {
                    slot(joints[firstSlot + (u - groups)]);
                }
            }
        });
    }
}

// What the listing notes of a joint: the step solves it; it is a plain
// hinge, solved in lanes when a colour holds it.
enum : uint8_t { kJointListed = 1, kJointPlainHinge = 2 };

// Lists the joints the step solves, set after set: each joint read once, in
// the world's order (the order of their records) on the world's threads, the
// sets counted from what was noted, then each set's joints placed on the
// world's threads from where the sets before it end, its plain hinges first,
// which then go into the hinge groups. A joint whose bodies were made
// immovable by hand since it was coloured is left out, as the colouring
// leaves out the joints made so through bodySetMass, and so is a sleeping one.
void listSolvedJoints(World* world, SoftSolver* solver) {
    const ColourSets& sets = solver->jointSets;
    void** joints = world->joints->items;
    int jointCount = world->joints->count;
    bool sleeping = world->internals->islands != nullptr;
    SoftHinges* hinges = &solver->hinges;
    softHingesBegin(hinges, softLaneKernels()->width);
    bool lanes = hinges->kernels != nullptr;
    std::vector<uint8_t>& noted = solver->jointSolved;
    noted.resize(size_t(jointCount));
    worldParallelFor(world, jointCount, jointsPerRange(), [&](int begin, int end) {
        for (int i = begin; i < end; i++) {
            prefetchJointsAhead<true>(joints, i, end, sizeof(HingeJoint));
            auto* joint = static_cast<Joint*>(joints[i]);
            uint8_t how = 0;
            if (jointSolved(joint, sleeping)) how = kJointListed | (lanes && softHingeInLanes(joint) ? kJointPlainHinge : 0);
            noted[size_t(i)] = how;
        }
    });
    int count[kColourSets] = {};
    int inLanes[kColourSets] = {};
    int used = std::max(1, sets.used);
    for (int set = 0; set < used; set++) {
        for (int n = sets.begin[set]; n < sets.begin[set + 1]; n++) {
            uint8_t how = noted[size_t(sets.order[size_t(n)])];
            count[set] += (how & kJointListed) != 0 ? 1 : 0;
            inLanes[set] += set > 0 && (how & kJointPlainHinge) != 0 ? 1 : 0;
        }
    }
    int total = 0;
    for (int set = 0; set <= kColourSets; set++) {
        solver->setJoints[set] = total;
        if (set < used) total += count[set];
    }
    solver->joints.resize(size_t(total));
    softHingesCount(hinges, inLanes, used, jointCount);
    worldParallelFor(world, used, 1, [&](int begin, int end) {
        for (int set = begin; set < end; set++) {
            int hinge = solver->setJoints[set];
            int other = hinge + inLanes[set];
            for (int n = sets.begin[set]; n < sets.begin[set + 1]; n++) {
                int index = sets.order[size_t(n)];
                uint8_t how = noted[size_t(index)];
                auto* joint = static_cast<Joint*>(joints[index]);
                if (set > 0 && (how & kJointPlainHinge) != 0) {
                    softHingesPlace(hinges, set, hinge - solver->setJoints[set], index, joint);
                    solver->joints[size_t(hinge++)] = joint;
                } else if (how != 0) {
                    solver->joints[size_t(other++)] = joint;
                }
            }
        }
    });
    softBodiesListShared(&solver->bodies);
    softHingesGroup(world, hinges, solver->joints.data(), solver->setJoints, used);
    softHingesListInPairs(hinges, solver->bodies);
}

// Every joint's preStep for a substep of 1 / invH seconds, on the body
// records, which hold the entries' velocities while the joints run, and the
// hinge groups' on their bodies' entries, loaded from the records (which the
// integration wrote). The entries stay the truth for the substep's joint
// passes until handBackJointEntries: only those of bodies that contact pairs
// hold too go back to the records for the contacts. Checked builds check the
// substep once for the groups, as each hinge's slot would.
void preStepJoints(World* world, SoftSolver* solver, float invH) {
    if (solver->joints.empty()) return;
    SoftHinges* hinges = &solver->hinges;
    softBodiesToRecords(world, &solver->bodies);
    softHingesLoad(world, hinges, true);
    bool lanes = !kChecked || hinges->groups.empty() || checkPositive("hingeJointPreStep", "invDt", invH);
    float biasScale = -tuningOf(world).jointBiasFactor * invH;
    eachJointBySet(
        world, solver,
        [hinges, lanes, biasScale](int k) {
            if (lanes) hinges->kernels->preStep(hinges, k, biasScale);
        },
        [hinges, invH](Joint* joint) {
            softHingesSlot(hinges, joint, [invH](Joint* j) { j->preStep(j, invH); });
        });
    softHingesStoreInPairs(world, hinges);
    softBodiesFromRecords(world, &solver->bodies);
}

// How a joint pass finds and leaves the hinge bodies' entries: loaded from
// the records after an integration, or kept from the pass before (those of
// bodies in contact pairs reloaded); handed back to the records whole, or
// kept for the next pass (those of bodies in contact pairs handed back).
struct JointEntries {
    bool fresh;
    bool kept;
};

// One applyImpulse of every joint, then the rigid welds' further passes
// (kRigidWeldPasses), each set after set, on the body records and the hinge
// groups' entries.
void applyJointImpulses(World* world, SoftSolver* solver, JointEntries entries) {
    if (solver->joints.empty()) return;
    SoftHinges* hinges = &solver->hinges;
    softBodiesToRecords(world, &solver->bodies);
    if (entries.fresh) {
        softHingesLoad(world, hinges, false);
    } else {
        softHingesLoadInPairs(world, hinges);
    }
    eachJointBySet(
        world, solver, [hinges](int k) { hinges->kernels->applyImpulse(hinges, k); },
        [hinges](Joint* joint) { softHingesSlot(hinges, joint, [](Joint* j) { j->applyImpulse(j); }); });
    for (int pass = 1; world->internals->weldJoints != 0 && pass < kRigidWeldPasses; pass++) {
        eachJointBySet(
            world, solver, [](int) {},
            [hinges](Joint* joint) {
                if (jointIsRigidWeld(joint)) softHingesSlot(hinges, joint, [](Joint* j) { j->applyImpulse(j); });
            });
    }
    if (entries.kept) {
        softHingesStoreInPairs(world, hinges);
    } else {
        softHingesStore(world, hinges);
    }
    softBodiesFromRecords(world, &solver->bodies);
}

// Hands the hinge bodies' entries kept over a substep's joint passes back to
// the records, before the integration reads them.
void handBackJointEntries(World* world, SoftSolver* solver) {
    if (!solver->joints.empty()) softHingesStore(world, &solver->hinges);
}

// Whether a contact approached fast enough to bounce and pushed in the step.
inline bool bounces(const SoftContactStep& step, float threshold) {
    return step.approachSpeed <= -threshold && step.maxNormalImpulse != 0.0f;
}

// Bounces both points of a two-point block together, as the normal solve
// does, so that a box landing flat leaves flat at the full rebound speed:
// each point's target is e times its approach speed, without softness.
void bounceBlock(const SoftPair& sp, const SoftContactStep* steps, float e) {
    float n1;
    float n2;
    solveBlock(sp, {e * steps[0].approachSpeed, 1.0f, 0.0f}, {e * steps[1].approachSpeed, 1.0f, 0.0f}, &n1, &n2);
}

// Bounces one contact to e times its approach speed.
void bounceContact(const SoftPair& sp, Contact& con, float approachSpeed, float e) {
    float vn = vecDot(vecSub(velocityAt(sp.stateB, con.r2), velocityAt(sp.stateA, con.r1)), con.normal);
    float jn = -con.normalMass * (vn + e * approachSpeed);
    float total = con.normalImpulse + jn;
    total = total > 0.0f ? total : 0.0f;
    jn = total - con.normalImpulse;
    con.normalImpulse = total;
    Vec2 jv = vecScale(con.normal, jn);
    applyToMovable(sp.bodyA, sp.stateA, vecNeg(jv), con.r1);
    applyToMovable(sp.bodyB, sp.stateB, jv, con.r2);
}

// Bounces contacts that approached fast enough, after the last substep: a
// block whose two points both bounce as one, other points one by one.
void applyRestitution(SoftSolver* solver, float threshold) {
    for (uint32_t index : solver->elasticPairs) {
        const SoftPair& sp = solver->pairs[index];
        const SoftContactStep* steps = contactStepsOf(solver, sp);
        ContactPair* pair = sp.pair;
        float e = pair->elasticity;
        if (sp.block && bounces(steps[0], threshold) && bounces(steps[1], threshold)) {
            bounceBlock(sp, steps, e);
            continue;
        }
        for (int k = 0; k < pair->contactCount; k++) {
            if (bounces(steps[k], threshold)) bounceContact(sp, pair->contacts[k], steps[k].approachSpeed, e);
        }
    }
}

// Checked builds report the joints the step leaves out, as the impulse
// solver's pre-step does.
void reportInertJoints(const World* world) {
    for (int i = 0; i < world->joints->count; i++) {
        if (jointIsInert(static_cast<const Joint*>(world->joints->items[i]))) {
            checkFail("worldStep", "joint %d's bodies are both immovable; it does nothing", i);
        }
    }
}

}  // namespace

Softness softnessMake(float hertz, float dampingRatio, float h) {
    if (hertz == 0.0f) return {0.0f, 1.0f, 0.0f};
    float omega = float(kTwoPi * double(hertz));
    float a1 = 2.0f * dampingRatio + h * omega;
    float a2 = h * omega * a1;
    float a3 = 1.0f / (1.0f + a2);
    return {omega / a1, a2 * a3, a3};
}

const SoftLaneKernels* softLaneKernels4() { return &four::kLaneKernels; }

namespace {

// The kernels softUseLaneWidth chose, or null for the widest.
std::atomic<const SoftLaneKernels*> chosenKernels{nullptr};

}  // namespace

const SoftLaneKernels* softLaneKernels() {
    if (const SoftLaneKernels* chosen = chosenKernels.load(std::memory_order_relaxed)) return chosen;
    static const SoftLaneKernels* widest = softLaneKernels8() != nullptr ? softLaneKernels8() : softLaneKernels4();
    return widest;
}

bool softUseLaneWidth(int width) {
    const SoftLaneKernels* kernels = width == 4 ? softLaneKernels4() : width == 8 ? softLaneKernels8() : nullptr;
    if (kernels == nullptr) return false;
    chosenKernels.store(kernels, std::memory_order_relaxed);
    return true;
}

SoftSolver* softSolverCreate() { return new SoftSolver(); }

void softSolverFree(SoftSolver* solver) { delete solver; }

void softStep(World* world, float dt) {
    ProfileScope solving(world, &StepProfile::solve);
    if (world->internals->softSolver == nullptr) world->internals->softSolver = softSolverCreate();
    SoftSolver* solver = world->internals->softSolver;
    int substeps = world->substeps > 0 ? world->substeps : 1;
    float h = dt / float(substeps);
    float invH = 1.0f / h;
    const SoftContactTuning& tuning = world->tuning.soft;
    float rate = invH * tuning.rateShare;
    float hertz = tuning.hertz < rate ? tuning.hertz : rate;
    float staticHertz = hertz * tuning.staticHertzScale;
    SubstepParams solve = {softnessMake(hertz, tuning.dampingRatio, h), softnessMake(staticHertz, tuning.dampingRatio, h),
                           invH, true, tuning.slop, tuning.maxPushSpeed};
    SubstepParams relax = {solve.soft, solve.staticSoft, invH, false, tuning.slop, tuning.maxPushSpeed};
    bool relaxEvery = tuning.relaxEverySubstep != 0;
    float dampingFactor = dampingFactorOver(world->damping, h);

    double StepProfile::*alone = aloneOrNone(world, &StepProfile::solveOnOneThread);
    {
        // The colouring and the groups' making run on the calling thread.
        ProfileScope grouping(world, alone);
        if (kChecked) reportInertJoints(world);
        softBodiesBegin(world, &solver->bodies);
        groupContacts(world, solver);
        listSolvedJoints(world, solver);
    }
    SoftBodies* bodies = &solver->bodies;
    prepareGroups(world, solver);
    for (int step = 0; step < substeps; step++) {
        // With relaxEvery, the last relax pass's joints left bias velocities
        // that nothing reads before this: dropped here, in the same walk.
        softBodiesIntegrateVelocities(world, bodies, dampingFactor, h, step > 0 && relaxEvery);
        preStepJoints(world, solver, invH);
        warmStartContacts(world, solver);
        for (int it = 0; it < world->iterations; it++) {
            applyJointImpulses(world, solver, {false, true});
            solveContacts(world, solver, solve);
        }
        handBackJointEntries(world, solver);
        softBodiesIntegratePositions(world, bodies, h, step, substeps);
        if (relaxEvery || step == substeps - 1) {
            applyJointImpulses(world, solver, {true, false});
            solveContacts(world, solver, relax);
        }
    }
    softHingesFinish(world, &solver->hinges);
    finishContacts(world, solver);
    {
        ProfileScope bouncing(world, alone);
        applyRestitution(solver, tuning.bounceThreshold);
    }
    softBodiesFinish(world, bodies);
}

}  // namespace rigid2d
