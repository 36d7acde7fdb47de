#include "engine/solver/soft_solver.h"

#include <algorithm>
#include <cmath>

#include "engine/collision/contact_pair.h"
#include "engine/core/check.h"
#include "engine/solver/joint.h"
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

// Most contacts of a pair that the four-lane solve takes.
constexpr int kMaxGroupContacts = 4;

// Largest condition estimate of a two-point block that is solved as one.
constexpr float kMaxBlockCondition = 1000.0f;

inline Vec2 velocityAt(const Body* body, Vec2 r) { return contactVelocityAt(body, r); }

// A contact's impulse on one of its bodies. A body that cannot move is only
// read: the contacts of a colour that share it may run on several threads.
inline void applyToMovable(Body* body, Vec2 impulse, Vec2 r) {
    if (!bodyIsImmovable(body)) bodyApplyImpulse(body, impulse, r);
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

// The rotation q times the conjugate of q0: the turn from q0 to q.
inline Vec2 rotationSince(Vec2 q, Vec2 q0) { return vecUnrotate(q, q0); }

// How far r has moved since the collision when its body turned by dq.
inline Vec2 anchorShift(Vec2 r, Vec2 dq) { return vecSub(vecRotate(r, dq), r); }

// Per substep, the softness of every contact and the inverse substep.
struct SubstepParams {
    Softness soft;
    Softness staticSoft;  // contacts with an immovable body
    float invH;
    bool useBias;
    float slop;          // the world's soft-step tuning: overlap left alone, units
    float maxPushSpeed;  // and fastest push out of an overlap, units/s
};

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

// The pair's contact steps, or null for a pair that cannot bounce.
inline SoftContactStep* contactStepsOf(SoftSolver* solver, const SoftPair& sp) {
    return sp.firstStep < 0 ? nullptr : &solver->contactSteps[size_t(sp.firstStep)];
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
            Vec2 vr = vecSub(velocityAt(b, con.r2), velocityAt(a, con.r1));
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
    const Body* a = sp.bodyA;
    const Body* b = sp.bodyB;
    return {vecSub(a->position, sp.startA), rotationSince(a->rotation, sp.rotationA), vecSub(b->position, sp.startB),
            rotationSince(b->rotation, sp.rotationB),
            bodyIsImmovable(a) || bodyIsImmovable(b) ? &p.staticSoft : &p.soft};
}

// step: the contact's step record, or null when its pair cannot bounce.
void solveNormal(const SoftPair& sp, Contact& con, const PairMotion& m, const SubstepParams& p,
                 SoftContactStep* step) {
    Body* a = sp.bodyA;
    Body* b = sp.bodyB;
    Vec2 n = con.normal;
    Softness terms = normalTerms(currentSeparation(con, m.dxA, m.dqA, m.dxB, m.dqB), p, *m.soft);
    float vn = vecDot(vecSub(velocityAt(b, con.r2), velocityAt(a, con.r1)), n);
    float jn = -con.normalMass * terms.massScale * (vn + terms.biasRate) - terms.impulseScale * con.normalImpulse;
    float total = con.normalImpulse + jn;
    total = total > 0.0f ? total : 0.0f;
    jn = total - con.normalImpulse;
    con.normalImpulse = total;
    if (step != nullptr) step->maxNormalImpulse = step->maxNormalImpulse > total ? step->maxNormalImpulse : total;
    Vec2 jv = vecScale(n, jn);
    applyToMovable(a, vecNeg(jv), con.r1);
    applyToMovable(b, jv, con.r2);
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
    Body* a = sp.bodyA;
    Body* b = sp.bodyB;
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
    applyToMovable(a, vecNeg(j1), c1.r1);
    applyToMovable(b, j1, c1.r2);
    applyToMovable(a, vecNeg(j2), c2.r1);
    applyToMovable(b, j2, c2.r2);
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
    Body* a = sp.bodyA;
    Body* b = sp.bodyB;
    Vec2 t = vecPerp(con.normal);
    Vec2 vr = vecAdd(vecSub(velocityAt(b, con.r2), velocityAt(a, con.r1)), sp.pair->surfaceVelocity);
    float jt = -vecDot(vr, t) * con.tangentMass;
    float limit = sp.pair->friction * con.normalImpulse;
    float total = con.tangentImpulse + jt;
    total = total > -limit ? total : -limit;
    total = total < limit ? total : limit;
    jt = total - con.tangentImpulse;
    con.tangentImpulse = total;
    Vec2 jv = vecScale(t, jt);
    applyToMovable(a, vecNeg(jv), con.r1);
    applyToMovable(b, jv, con.r2);
}

// Solves a group of one pair, or of four pairs with no body in common and
// the same number of contacts, lane after lane, so that the four
// independent chains of work lie side by side for the processor. Each body
// sees the same operations in the same order as when solved pair by pair.
void solveGroup(SoftSolver* solver, SoftPair* group, int lanes, const SubstepParams& p) {
    PairMotion motion[kLaneWidth];
    for (int l = 0; l < lanes; l++) motion[l] = pairMotion(group[l], p);
    int count = group[0].pair->contactCount;
    for (int l = 0; l < lanes; l++) solvePairNormals(group[l], motion[l], p, contactStepsOf(solver, group[l]));
    for (int k = 0; k < count; k++) {
        for (int l = 0; l < lanes; l++) solveFriction(group[l], group[l].pair->contacts[k]);
    }
}

// ---- Four pairs in lanes ---------------------------------------------------------
//
// Four pairs of one colour (so with no body in common) and the same number
// of contacts are packed once a step, one group of four floats per field, and
// solved with the scalar operations of solveNormal, solveNormalBlock and
// solveFriction written over SSE lanes. Where the scalar code branches, the
// lanes compute every case and select, so each lane rounds as the pair solved
// alone would. Four pairs whose points are not all solved the same way (some
// as a block, some point by point) are solved pair by pair.

// Packed fields of a group, then of each of its contact rows.
enum PairLane {
    kInvMassA, kInvMomentA, kInvMassB, kInvMomentB, kFriction, kSurfaceX, kSurfaceY,
    kStartAX, kStartAY, kTurnAX, kTurnAY, kStartBX, kStartBY, kTurnBX, kTurnBY,
    kImmovable,  // all ones where a body cannot move: the static softness
    kK11, kK12, kK22, kI11, kI12, kI22,      // a block's matrix and its inverse
    kPairLanes
};
enum RowLane { kSeparation = kSharedRowLanes, kNormalImpulse, kTangentImpulse, kMaxImpulse, kRowLanes };

size_t packedSize(int rows) { return kPairLanes + size_t(rows) * kRowLanes; }

LaneGroup* packedOf(SoftSolver* solver, const SoftGroup& group) { return &solver->lanes[group.packedAt]; }

// Hands what a packed group prepared and accumulated back to its contacts,
// and the largest impulses to the contact steps of its pairs that may bounce.
void unpackGroup(SoftSolver* solver, const LaneGroup* g, const SoftGroup& group) {
    const SoftPair* pairs = &solver->pairs[group.firstPair];
    const LaneGroup* r = g + kPairLanes;
    for (int k = 0; k < group.rows; k++, r += kRowLanes) {
        for (int l = 0; l < kLaneWidth; l++) {
            Contact& con = group.pair[l]->contacts[k];
            unpackSharedRow(r, l, con);
            con.normalImpulse = r[kNormalImpulse].v[l];
            con.tangentImpulse = r[kTangentImpulse].v[l];
            if (SoftContactStep* steps = contactStepsOf(solver, pairs[l])) steps[k].maxNormalImpulse = r[kMaxImpulse].v[l];
        }
    }
}

using namespace lanes;

using BodyLanes = BodyVelocityLanes;

RIGID2D_LANE_INLINE BodyLanes loadBodies(Body* const body[kLaneWidth], const LaneGroup& invMass, const LaneGroup& invMoment) {
    return {load(invMass), load(invMoment), gatherVec(body, [](Body* b) { return b->velocity; }),
            gather(body, [](Body* b) { return b->angularVelocity; })};
}

RIGID2D_LANE_INLINE void storeBodies(const BodyLanes& lanes, Body* const body[kLaneWidth]) {
    alignas(16) float vx[kLaneWidth], vy[kLaneWidth], w[kLaneWidth];
    storeTo(vx, lanes.velocity.x);
    storeTo(vy, lanes.velocity.y);
    storeTo(w, lanes.angularVelocity);
    for (int l = 0; l < kLaneWidth; l++) {
        if (bodyIsImmovable(body[l])) continue;  // read only, as in applyToMovable
        body[l]->velocity = {vx[l], vy[l]};
        body[l]->angularVelocity = w[l];
    }
}

// -j to A at r1 and +j to B at r2, as a pair's impulse is applied.
RIGID2D_LANE_INLINE void applyPair(BodyLanes& a, BodyLanes& b, Vec2Lanes j, Vec2Lanes r1, Vec2Lanes r2) {
    applyImpulse(a, neg(j), r1);
    applyImpulse(b, j, r2);
}

// One contact row of a group, as the solve reads it.
struct RowLanes {
    Vec2Lanes n, r1, r2;
    Lanes normalMass;
};

RIGID2D_LANE_INLINE RowLanes loadRow(const LaneGroup* r) {
    return {load(r[kNormalX], r[kNormalY]), load(r[kR1X], r[kR1Y]), load(r[kR2X], r[kR2Y]), load(r[kNormalMass])};
}

RIGID2D_LANE_INLINE Lanes normalSpeed(const BodyLanes& a, const BodyLanes& b, const RowLanes& row) {
    return dot(sub(velocityAt(b, row.r2), velocityAt(a, row.r1)), row.n);
}

// How the group's bodies moved since the collision.
struct MotionLanes {
    Vec2Lanes dxA, dqA, dxB, dqB;
};

RIGID2D_LANE_INLINE MotionLanes groupMotion(const LaneGroup* g, const SoftGroup& group) {
    Vec2Lanes positionA = gatherVec(group.bodyA, [](Body* b) { return b->position; });
    Vec2Lanes rotationA = gatherVec(group.bodyA, [](Body* b) { return b->rotation; });
    Vec2Lanes positionB = gatherVec(group.bodyB, [](Body* b) { return b->position; });
    Vec2Lanes rotationB = gatherVec(group.bodyB, [](Body* b) { return b->rotation; });
    return {sub(positionA, load(g[kStartAX], g[kStartAY])), unrotate(rotationA, load(g[kTurnAX], g[kTurnAY])),
            sub(positionB, load(g[kStartBX], g[kStartBY])), unrotate(rotationB, load(g[kTurnBX], g[kTurnBY]))};
}

// currentSeparation over lanes.
RIGID2D_LANE_INLINE Lanes separationNow(const LaneGroup* r, const RowLanes& row, const MotionLanes& m) {
    Vec2Lanes moveA = add(m.dxA, sub(rotate(row.r1, m.dqA), row.r1));
    Vec2Lanes moveB = add(m.dxB, sub(rotate(row.r2, m.dqB), row.r2));
    return add(load(r[kSeparation]), dot(sub(moveB, moveA), row.n));
}

struct SoftnessLanes {
    Lanes biasRate, massScale, impulseScale;
};

// The world's slop and fastest push (as -maxPushSpeed), in every lane.
struct PushLanes {
    Lanes slop, leastPush;
};

// The group's softness: the static one where a body cannot move.
RIGID2D_LANE_INLINE SoftnessLanes groupSoftness(const LaneGroup* g, const SubstepParams& p) {
    Lanes fixed = load(g[kImmovable]);
    return {select(fixed, splat(p.staticSoft.biasRate), splat(p.soft.biasRate)),
            select(fixed, splat(p.staticSoft.massScale), splat(p.soft.massScale)),
            select(fixed, splat(p.staticSoft.impulseScale), splat(p.soft.impulseScale))};
}

// normalTerms over lanes: the apart case, else the spring (or, relaxing,
// a plain non-penetration target).
template <bool kUseBias>
RIGID2D_LANE_INLINE SoftnessLanes normalTermsLanes(Lanes separation, const SoftnessLanes& soft, Lanes invH,
                                                   const PushLanes& push) {
    Lanes s = add(separation, push.slop);
    Lanes apart = greater(s, zero());
    Lanes one = splat(1.0f);
    Lanes closing = mul(s, invH);
    if (!kUseBias) return {select(apart, closing, zero()), one, zero()};
    Lanes pushing = max(mul(soft.biasRate, s), push.leastPush);
    return {select(apart, closing, pushing), select(apart, one, soft.massScale), select(apart, zero(), soft.impulseScale)};
}

// solveNormal over lanes, for row r. The largest impulse of the step is
// kept only where restitution reads it (kTrackMax).
template <bool kUseBias, bool kTrackMax>
RIGID2D_LANE_INLINE void solveNormalLanes(BodyLanes& a, BodyLanes& b, const SoftnessLanes& soft, LaneGroup* r, const MotionLanes& m,
                             Lanes invH, const PushLanes& push) {
    RowLanes row = loadRow(r);
    SoftnessLanes terms = normalTermsLanes<kUseBias>(separationNow(r, row, m), soft, invH, push);
    Lanes vn = normalSpeed(a, b, row);
    Lanes old = load(r[kNormalImpulse]);
    Lanes jn = sub(mul(mul(neg(row.normalMass), terms.massScale), add(vn, terms.biasRate)),
                   mul(terms.impulseScale, old));
    Lanes total = max(add(old, jn), zero());
    store(r[kNormalImpulse], total);
    if (kTrackMax) store(r[kMaxImpulse], max(load(r[kMaxImpulse]), total));
    applyPair(a, b, scale(row.n, sub(total, old)), row.r1, row.r2);
}

// blockTotals over lanes: every case computed, the first that fits taken.
RIGID2D_LANE_INLINE void blockTotalsLanes(const LaneGroup* g, Lanes m1, Lanes m2, Lanes v1, Lanes v2, const SoftnessLanes& t1,
                             const SoftnessLanes& t2, Lanes l1, Lanes l2, Lanes* n1, Lanes* n2) {
    Lanes k11 = load(g[kK11]), k12 = load(g[kK12]), k22 = load(g[kK22]);
    Lanes i11 = load(g[kI11]), i12 = load(g[kI12]), i22 = load(g[kI22]);
    Lanes z0 = zero();
    Lanes kl1 = add(mul(k11, l1), mul(k12, l2));
    Lanes kl2 = add(mul(k12, l1), mul(k22, l2));
    Lanes u1 = add(mul(t1.massScale, add(v1, t1.biasRate)), mul(t1.impulseScale, kl1));
    Lanes u2 = add(mul(t2.massScale, add(v2, t2.biasRate)), mul(t2.impulseScale, kl2));
    Lanes x1 = sub(l1, add(mul(i11, u1), mul(i12, u2)));
    Lanes x2 = sub(l2, add(mul(i12, u1), mul(i22, u2)));
    Lanes bothPush = both(atLeast(x1, z0), atLeast(x2, z0));
    Lanes y = mul(sub(kl1, u1), m1);
    Lanes firstPushes = both(atLeast(y, z0), atLeast(add(sub(mul(k12, y), kl2), u2), z0));
    Lanes z = mul(sub(kl2, u2), m2);
    Lanes secondPushes = both(atLeast(z, z0), atLeast(add(sub(mul(k12, z), kl1), u1), z0));
    Lanes neither = both(atLeast(sub(u1, kl1), z0), atLeast(sub(u2, kl2), z0));
    Lanes r1 = select(neither, z0, l1);
    Lanes r2 = select(neither, z0, l2);
    r1 = select(secondPushes, z0, r1);
    r2 = select(secondPushes, z, r2);
    r1 = select(firstPushes, y, r1);
    r2 = select(firstPushes, z0, r2);
    *n1 = select(bothPush, x1, r1);
    *n2 = select(bothPush, x2, r2);
}

// solveNormalBlock over lanes.
template <bool kUseBias, bool kTrackMax>
RIGID2D_LANE_INLINE void solveBlockLanes(BodyLanes& a, BodyLanes& b, const LaneGroup* g, const SoftnessLanes& soft, LaneGroup* r, const MotionLanes& m,
                            Lanes invH, const PushLanes& push) {
    LaneGroup* r2 = r + kRowLanes;
    RowLanes c1 = loadRow(r);
    RowLanes c2 = loadRow(r2);
    Lanes v1 = normalSpeed(a, b, c1);
    Lanes v2 = normalSpeed(a, b, c2);
    SoftnessLanes t1 = normalTermsLanes<kUseBias>(separationNow(r, c1, m), soft, invH, push);
    SoftnessLanes t2 = normalTermsLanes<kUseBias>(separationNow(r2, c2, m), soft, invH, push);
    Lanes l1 = load(r[kNormalImpulse]);
    Lanes l2 = load(r2[kNormalImpulse]);
    Lanes n1;
    Lanes n2;
    blockTotalsLanes(g, c1.normalMass, c2.normalMass, v1, v2, t1, t2, l1, l2, &n1, &n2);
    store(r[kNormalImpulse], n1);
    store(r2[kNormalImpulse], n2);
    if (kTrackMax) {
        store(r[kMaxImpulse], max(load(r[kMaxImpulse]), n1));
        store(r2[kMaxImpulse], max(load(r2[kMaxImpulse]), n2));
    }
    applyPair(a, b, scale(c1.n, sub(n1, l1)), c1.r1, c1.r2);
    applyPair(a, b, scale(c2.n, sub(n2, l2)), c2.r1, c2.r2);
}

// solveFriction over lanes, for row r.
RIGID2D_LANE_INLINE void solveFrictionLanes(BodyLanes& a, BodyLanes& b, const LaneGroup* g, LaneGroup* r) {
    RowLanes row = loadRow(r);
    Vec2Lanes t = perp(row.n);
    Vec2Lanes vr = add(sub(velocityAt(b, row.r2), velocityAt(a, row.r1)), load(g[kSurfaceX], g[kSurfaceY]));
    Lanes jt = mul(neg(dot(vr, t)), load(r[kTangentMass]));
    Lanes limit = mul(load(g[kFriction]), load(r[kNormalImpulse]));
    Lanes old = load(r[kTangentImpulse]);
    Lanes total = min(max(add(old, jt), neg(limit)), limit);
    store(r[kTangentImpulse], total);
    applyPair(a, b, scale(t, sub(total, old)), row.r1, row.r2);
}

inline Lanes effectiveMassLanes(Lanes k) { return select(greater(k, zero()), div(splat(1.0f), k), zero()); }

// inverseEffectiveMass over lanes, with massSum the bodies' inverse masses added.
inline Lanes inverseMassLanes(const BodyLanes& a, const BodyLanes& b, Lanes massSum, Vec2Lanes r1, Vec2Lanes r2,
                              Vec2Lanes d) {
    Lanes c1 = cross(r1, d);
    Lanes c2 = cross(r2, d);
    return add(add(massSum, mul(a.invMoment, mul(c1, c1))), mul(b.invMoment, mul(c2, c2)));
}

inline Lanes immovable(const BodyLanes& body) {
    return both(equal(body.invMass, zero()), equal(body.invMoment, zero()));
}

// prepareBlock over lanes, for the two rows at r; gives where the block is
// solved as one and hands the block to the group's pairs too (restitution
// reads it there).
Lanes prepareBlockLanes(LaneGroup* g, const LaneGroup* r, const BodyLanes& a, const BodyLanes& b, Lanes massSum,
                        SoftPair* pairs) {
    const LaneGroup* r2 = r + kRowLanes;
    Vec2Lanes n1 = load(r[kNormalX], r[kNormalY]);
    Vec2Lanes n2 = load(r2[kNormalX], r2[kNormalY]);
    Vec2Lanes p1 = load(r[kR1X], r[kR1Y]);
    Vec2Lanes q1 = load(r[kR2X], r[kR2Y]);
    Vec2Lanes p2 = load(r2[kR1X], r2[kR1Y]);
    Vec2Lanes q2 = load(r2[kR2X], r2[kR2Y]);
    Lanes k11 = inverseMassLanes(a, b, massSum, p1, q1, n1);
    Lanes k22 = inverseMassLanes(a, b, massSum, p2, q2, n2);
    Lanes k12 = add(add(massSum, mul(a.invMoment, mul(cross(p1, n1), cross(p2, n2)))),
                    mul(b.invMoment, mul(cross(q1, n1), cross(q2, n2))));
    Lanes det = sub(mul(k11, k22), mul(k12, k12));
    Lanes block = less(mul(k11, k11), mul(splat(kMaxBlockCondition), det));
    Lanes invDet = div(splat(1.0f), det);
    store(g[kK11], k11);
    store(g[kK12], k12);
    store(g[kK22], k22);
    store(g[kI11], select(block, mul(k22, invDet), zero()));
    store(g[kI12], select(block, mul(neg(k12), invDet), zero()));
    store(g[kI22], select(block, mul(k11, invDet), zero()));
    int blockLanes = signBits(block);
    for (int l = 0; l < kLaneWidth; l++) {
        SoftPair& sp = pairs[l];
        sp.k11 = g[kK11].v[l];
        sp.k12 = g[kK12].v[l];
        sp.k22 = g[kK22].v[l];
        sp.i11 = g[kI11].v[l];
        sp.i12 = g[kI12].v[l];
        sp.i22 = g[kI22].v[l];
        sp.block = (blockLanes >> l & 1) != 0;
    }
    return block;
}

// preparePair for the four pairs of a group, packed into its room in lanes;
// gives the path the group takes. A group that is not solved in lanes hands
// what was prepared to its contacts and leaves its room unused.
SoftGroupPath prepareGroupLanes(SoftSolver* solver, const SoftGroup& group, SoftPair* pairs) {
    int rows = group.rows;
    LaneGroup* g = packedOf(solver, group);
    auto bodyLanes = [](Body* const body[kLaneWidth]) {
        return BodyLanes{gather(body, [](Body* b) { return b->invMass; }),
                         gather(body, [](Body* b) { return b->invMoment; }),
                         gatherVec(body, [](Body* b) { return b->velocity; }),
                         gather(body, [](Body* b) { return b->angularVelocity; })};
    };
    BodyLanes a = bodyLanes(group.bodyA);
    BodyLanes b = bodyLanes(group.bodyB);
    Vec2Lanes positionA = gatherVec(group.bodyA, [](Body* body) { return body->position; });
    Vec2Lanes positionB = gatherVec(group.bodyB, [](Body* body) { return body->position; });
    ContactPair* const* pair = group.pair;
    store(g[kInvMassA], a.invMass);
    store(g[kInvMomentA], a.invMoment);
    store(g[kInvMassB], b.invMass);
    store(g[kInvMomentB], b.invMoment);
    store(g[kFriction], gather(pair, [](ContactPair* c) { return c->friction; }));
    store(g[kSurfaceX], g[kSurfaceY], gatherVec(pair, [](ContactPair* c) { return c->surfaceVelocity; }));
    store(g[kStartAX], g[kStartAY], positionA);
    store(g[kTurnAX], g[kTurnAY], gatherVec(group.bodyA, [](Body* body) { return body->rotation; }));
    store(g[kStartBX], g[kStartBY], positionB);
    store(g[kTurnBX], g[kTurnBY], gatherVec(group.bodyB, [](Body* body) { return body->rotation; }));
    store(g[kImmovable], either(immovable(a), immovable(b)));

    Lanes massSum = add(a.invMass, b.invMass);
    LaneGroup* r = g + kPairLanes;
    for (int k = 0; k < rows; k++, r += kRowLanes) {
        Contact* con[kLaneWidth];
        for (int l = 0; l < kLaneWidth; l++) con[l] = pair[l]->contacts + k;
        Vec2Lanes n = gatherVec(con, [](Contact* c) { return c->normal; });
        Vec2Lanes point = gatherVec(con, [](Contact* c) { return c->point; });
        Vec2Lanes r1 = sub(point, positionA);
        Vec2Lanes r2 = sub(point, positionB);
        store(r[kNormalX], r[kNormalY], n);
        store(r[kR1X], r[kR1Y], r1);
        store(r[kR2X], r[kR2Y], r2);
        store(r[kNormalMass], effectiveMassLanes(inverseMassLanes(a, b, massSum, r1, r2, n)));
        store(r[kTangentMass], effectiveMassLanes(inverseMassLanes(a, b, massSum, r1, r2, perp(n))));
        store(r[kSeparation], gather(con, [](Contact* c) { return c->separation; }));
        store(r[kNormalImpulse], gather(con, [](Contact* c) { return c->normalImpulse; }));
        store(r[kTangentImpulse], gather(con, [](Contact* c) { return c->tangentImpulse; }));
        store(r[kMaxImpulse], zero());
        // Only restitution reads the approach speed: straight to the steps.
        if (!group.elastic) continue;
        alignas(16) float approach[kLaneWidth];
        storeTo(approach, dot(sub(velocityAt(b, r2), velocityAt(a, r1)), n));
        for (int l = 0; l < kLaneWidth; l++) {
            if (SoftContactStep* steps = contactStepsOf(solver, pairs[l])) steps[k] = {approach[l], 0.0f};
        }
    }
    SoftGroupPath path = SoftGroupPath::LanesPoints;
    if (rows == 2) {
        int blocks = signBits(prepareBlockLanes(g, g + kPairLanes, a, b, massSum, pairs));
        path = blocks == 0xF ? SoftGroupPath::LanesBlock : blocks == 0 ? SoftGroupPath::LanesPoints
                                                                       : SoftGroupPath::PairByPair;
    } else {
        for (int f = kK11; f <= kI22; f++) store(g[f], zero());
    }
    if (path == SoftGroupPath::PairByPair) unpackGroup(solver, g, group);  // its room stays unused
    return path;
}

// One solve (or relax) pass over a packed group. Kept out of its caller's
// loop: inlined there, the pass runs more instructions.
template <bool kUseBias, bool kTrackMax>
__attribute__((noinline)) void solveGroupLanes(LaneGroup* g, const SoftGroup& group, const SubstepParams& p) {
    BodyLanes a = loadBodies(group.bodyA, g[kInvMassA], g[kInvMomentA]);
    BodyLanes b = loadBodies(group.bodyB, g[kInvMassB], g[kInvMomentB]);
    MotionLanes m = groupMotion(g, group);
    SoftnessLanes soft = groupSoftness(g, p);
    Lanes invH = splat(p.invH);
    PushLanes push = {splat(p.slop), splat(-p.maxPushSpeed)};
    int rows = group.rows;
    LaneGroup* first = g + kPairLanes;
    if (group.path == SoftGroupPath::LanesBlock) {
        solveBlockLanes<kUseBias, kTrackMax>(a, b, g, soft, first, m, invH, push);
    } else {
        for (int k = 0; k < rows; k++) {
            solveNormalLanes<kUseBias, kTrackMax>(a, b, soft, first + k * kRowLanes, m, invH, push);
        }
    }
    for (int k = 0; k < rows; k++) solveFrictionLanes(a, b, g, first + k * kRowLanes);
    storeBodies(a, group.bodyA);
    storeBodies(b, group.bodyB);
}

void solveGroupLanes(LaneGroup* g, const SoftGroup& group, const SubstepParams& p) {
    if (group.elastic && p.useBias) {
        solveGroupLanes<true, true>(g, group, p);
    } else if (group.elastic) {
        solveGroupLanes<false, true>(g, group, p);
    } else if (p.useBias) {
        solveGroupLanes<true, false>(g, group, p);
    } else {
        solveGroupLanes<false, false>(g, group, p);
    }
}

// warmStartContacts over a packed group.
void warmStartGroupLanes(LaneGroup* g, const SoftGroup& group) {
    BodyLanes a = loadBodies(group.bodyA, g[kInvMassA], g[kInvMomentA]);
    BodyLanes b = loadBodies(group.bodyB, g[kInvMassB], g[kInvMomentB]);
    LaneGroup* r = g + kPairLanes;
    for (int k = 0; k < group.rows; k++, r += kRowLanes) {
        Vec2Lanes n = load(r[kNormalX], r[kNormalY]);
        Vec2Lanes j = add(scale(n, load(r[kNormalImpulse])), scale(perp(n), load(r[kTangentImpulse])));
        applyPair(a, b, j, load(r[kR1X], r[kR1Y]), load(r[kR2X], r[kR2Y]));
    }
    storeBodies(a, group.bodyA);
    storeBodies(b, group.bodyB);
}

void warmStartPair(const SoftPair& sp) {
    ContactPair* pair = sp.pair;
    for (int k = 0; k < pair->contactCount; k++) {
        Contact& con = pair->contacts[k];
        Vec2 j = vecAdd(vecScale(con.normal, con.normalImpulse), vecScale(vecPerp(con.normal), con.tangentImpulse));
        applyToMovable(sp.bodyA, vecNeg(j), con.r1);
        applyToMovable(sp.bodyB, j, con.r2);
    }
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
            warmStartGroupLanes(packedOf(solver, group), group);
        } else {
            for (int l = 0; l < group.lanes; l++) warmStartPair(solver->pairs[group.firstPair + uint32_t(l)]);
        }
    });
}

void solveContacts(World* world, SoftSolver* solver, const SubstepParams& p) {
    eachGroupBySet(world, solver, [solver, &p](const SoftGroup& group) {
        if (group.path != SoftGroupPath::PairByPair) {
            solveGroupLanes(packedOf(solver, group), group, p);
        } else {
            solveGroup(solver, &solver->pairs[group.firstPair], group.lanes, p);
        }
    });
}

// Hands every packed group's impulses back to its contacts.
void finishContacts(World* world, SoftSolver* solver) {
    eachGroupBySet(world, solver, [solver](const SoftGroup& group) {
        if (group.path != SoftGroupPath::PairByPair) unpackGroup(solver, packedOf(solver, group), group);
    });
}

// Adds a group of the listed pairs at places[0] to places[lanes - 1], with
// room for its pairs' contact steps, and for its packed fields when it has
// kLaneWidth pairs of at most kMaxGroupContacts contacts each; prepareGroup
// fills them in.
void addGroup(World* world, SoftSolver* solver, const int* places, int lanes) {
    SoftGroup group = {};
    group.lanes = uint8_t(lanes);
    group.firstPair = uint32_t(solver->pairs.size());
    const std::vector<ColourSets::PairEntry>& entries = solver->pairSets.pairs;
    for (int l = 0; l < lanes; l++) {
        SoftPair sp = {};
        sp.pair = static_cast<ContactPair*>(world->contactPairList->items[places[l]]);
        sp.firstStep = int32_t(solver->contactStepCount);  // kept only if the pair may bounce
        solver->contactStepCount += size_t(entries[size_t(places[l])].contacts);
        solver->pairs.push_back(sp);
        group.pair[l] = sp.pair;
    }
    int rows = entries[size_t(places[0])].contacts;
    group.rows = uint8_t(rows < UINT8_MAX ? rows : UINT8_MAX);  // lanes take kMaxGroupContacts at most
    group.path = lanes == kLaneWidth && rows <= kMaxGroupContacts ? SoftGroupPath::LanesPoints
                                                                  : SoftGroupPath::PairByPair;
    group.packedAt = uint32_t(solver->lanes.size());
    if (group.path != SoftGroupPath::PairByPair) solver->lanes.resize(solver->lanes.size() + packedSize(rows));
    solver->groups.push_back(group);
}

// Prepares a group for the step: its pairs' materials and bodies, then packs
// a group with room for lanes (which then takes the path its pairs allow), or
// prepares its pairs one by one. Reads the bodies and writes only the
// group's own pairs, so groups of any colour are prepared side by side.
void prepareGroup(SoftSolver* solver, SoftGroup& group) {
    SoftPair* pairs = &solver->pairs[group.firstPair];
    for (int l = 0; l < group.lanes; l++) {
        SoftPair& sp = pairs[l];
        ContactPair* pair = sp.pair;
        Body* a = pair->shapeA->body;
        Body* b = pair->shapeB->body;
        contactPairCombineMaterials(pair);
        sp.bodyA = a;
        sp.bodyB = b;
        sp.startA = a->position;
        sp.rotationA = a->rotation;
        sp.startB = b->position;
        sp.rotationB = b->rotation;
        if (pair->elasticity != 0.0f) {
            group.elastic = true;
        } else {
            sp.firstStep = -1;
        }
        group.bodyA[l] = a;
        group.bodyB[l] = b;
    }
    if (group.path != SoftGroupPath::PairByPair) {
        group.path = prepareGroupLanes(solver, group, pairs);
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

// The groups of one colour: its pairs in list order, those with the same
// number of contacts kLaneWidth at a time, the rest one by one.
void addColourGroups(World* world, SoftSolver* solver, const int* places, int count) {
    std::vector<int> (&byRows)[kMaxGroupContacts] = solver->byRows;
    for (std::vector<int>& run : byRows) run.clear();
    for (int n = 0; n < count; n++) {
        int rows = solver->pairSets.pairs[size_t(places[n])].contacts;
        if (rows >= 1 && rows <= kMaxGroupContacts) {
            byRows[rows - 1].push_back(places[n]);
        } else {
            addGroup(world, solver, &places[n], 1);
        }
    }
    for (const std::vector<int>& run : byRows) {
        size_t n = 0;
        for (; n + kLaneWidth <= run.size(); n += kLaneWidth) addGroup(world, solver, &run[n], kLaneWidth);
        for (; n < run.size(); n++) addGroup(world, solver, &run[n], 1);
    }
}

// Colours the listed pairs and joints, and makes the groups set after set:
// the overflow's pairs one by one, each colour's in groups.
void groupContacts(World* world, SoftSolver* solver) {
    graphColourPairs(world, &solver->pairSets);
    graphColourJoints(world, &solver->jointSets);
    if (kChecked) graphCheckColours(world, solver->pairSets, solver->jointSets);
    solver->pairs.clear();
    solver->groups.clear();
    solver->elasticPairs.clear();
    solver->contactStepCount = 0;
    solver->lanes.clear();
    const ColourSets& sets = solver->pairSets;
    for (int set = 0; set < kColourSets; set++) {
        solver->setGroups[set] = int(solver->groups.size());
        const int* places = sets.order.data() + sets.begin[set];
        if (set == 0) {
            for (int n = 0; n < sets.size(set); n++) addGroup(world, solver, &places[n], 1);
        } else {
            addColourGroups(world, solver, places, sets.size(set));
        }
    }
    solver->setGroups[kColourSets] = int(solver->groups.size());
    solver->contactSteps.resize(solver->contactStepCount);
}

// Prepares every group, on the world's threads, then lists the pairs that
// may bounce.
void prepareGroups(World* world, SoftSolver* solver) {
    SoftGroup* groups = solver->groups.data();
    worldParallelFor(world, int(solver->groups.size()), groupsPerRange(), [solver, groups](int begin, int end) {
        for (int k = begin; k < end; k++) prepareGroup(solver, groups[k]);
    });
    listElasticPairs(solver);
}

// Joints per range of a colour's pass on the world's threads.
int jointsPerRange() { return std::max(1, threadedMinimums.softJointsPerRange); }

// Calls fn(joint) for every joint the step solves, set after set, as
// eachGroupBySet does for the contacts. A joint whose bodies were made
// immovable by hand since it was coloured is left out, as the colouring
// leaves out the joints made so through bodySetMass.
template <typename Fn>
void eachJointBySet(World* world, const ColourSets& sets, Fn fn) {
    void** joints = world->joints->items;
    const int* order = sets.order.data();
    bool sleeping = world->internals->islands != nullptr;
    auto solve = [&](int n) {
        auto* joint = static_cast<Joint*>(joints[order[n]]);
        if (!jointIsInert(joint) && !(sleeping && jointSleeps(joint))) fn(joint);
    };
    for (int n = sets.begin[0]; n < sets.begin[1]; n++) solve(n);
    for (int set = 1; set < sets.used; set++) {
        int first = sets.begin[set];
        worldParallelFor(world, sets.size(set), jointsPerRange(), [&](int begin, int end) {
            for (int n = first + begin; n < first + end; n++) solve(n);
        });
    }
}

// Every joint's preStep for a substep of 1 / invH seconds.
void preStepJoints(World* world, const SoftSolver* solver, float invH) {
    eachJointBySet(world, solver->jointSets, [invH](Joint* joint) { joint->preStep(joint, invH); });
}

void applyJointImpulses(World* world, const SoftSolver* solver) {
    eachJointBySet(world, solver->jointSets, [](Joint* joint) { joint->applyImpulse(joint); });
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
    float vn = vecDot(vecSub(velocityAt(sp.bodyB, con.r2), velocityAt(sp.bodyA, con.r1)), con.normal);
    float jn = -con.normalMass * (vn + e * approachSpeed);
    float total = con.normalImpulse + jn;
    total = total > 0.0f ? total : 0.0f;
    jn = total - con.normalImpulse;
    con.normalImpulse = total;
    Vec2 jv = vecScale(con.normal, jn);
    applyToMovable(sp.bodyA, vecNeg(jv), con.r1);
    applyToMovable(sp.bodyB, jv, con.r2);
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

// Integrates every body's velocity over a substep; with clearBias, first
// drops the bias velocities the last relax pass's joints left behind (nothing
// reads them in between), which saves a walk over the bodies.
// Drops the bias velocities a relaxing joint pass left behind: velocities
// integrated afresh with nothing to add.
void clearBiasVelocities(World* world) {
    const PtrArray* stepBodies = worldStepBodies(world);
    void** bodies = stepBodies->items;
    worldParallelFor(world, stepBodies->count, threadedMinimums.bodiesPerRange, [bodies](int begin, int end) {
        for (int i = begin; i < end; i++) {
            auto* body = static_cast<Body*>(bodies[i]);
            body->biasVelocity = {0.0f, 0.0f};
            body->biasAngularVelocity = 0.0f;
        }
    });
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
        groupContacts(world, solver);
    }
    prepareGroups(world, solver);
    for (int step = 0; step < substeps; step++) {
        // With relaxEvery, the last relax pass's joints left bias velocities
        // that nothing reads before this: dropped here, in the same walk.
        worldIntegrateVelocities(world, dampingFactor, h, step > 0 && relaxEvery);
        preStepJoints(world, solver, invH);
        warmStartContacts(world, solver);
        for (int it = 0; it < world->iterations; it++) {
            applyJointImpulses(world, solver);
            solveContacts(world, solver, solve);
        }
        worldIntegratePositions(world, h, step, substeps);
        if (relaxEvery || step == substeps - 1) {
            applyJointImpulses(world, solver);
            solveContacts(world, solver, relax);
        }
        if (step == substeps - 1) clearBiasVelocities(world);
    }
    finishContacts(world, solver);
    ProfileScope bouncing(world, alone);
    applyRestitution(solver, tuning.bounceThreshold);
}

}  // namespace rigid2d
