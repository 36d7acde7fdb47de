#include "engine/soft_solver.h"

#include <cmath>

#include "engine/contact_batch.h"
#include "engine/contact_pair.h"
#include "engine/world.h"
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

inline Vec2 velocityAt(const Body* body, Vec2 r) {
    return vecAdd(body->velocity, vecScale(vecPerp(r), body->angularVelocity));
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

// Prepares the pairs in the batches' order, where runs of four share no body,
// so that the processor overlaps their solves.
void prepareContacts(World* world, SoftSolver* solver) {
    ContactBatches* batches = world->contactBatches;
    contactBatchesBuild(batches, world->contactPairList);
    solver->pairs.clear();
    solver->groupLanes.clear();
    const std::vector<ContactPair*>& slots = batches->slots;
    for (size_t i = 0; i < slots.size(); i++) {
        ContactPair* pair = slots[i];
        if (pair == nullptr) continue;
        if (i % 4 == 0) solver->groupLanes.push_back(i + 1 < slots.size() && slots[i + 1] != nullptr ? 4 : 1);
        Body* a = pair->shapeA->body;
        Body* b = pair->shapeB->body;
        contactPairCombineMaterials(pair);
        solver->pairs.push_back({pair, a, b, a->position, a->rotation, b->position, b->rotation});
        for (int k = 0; k < pair->contactCount; k++) {
            Contact& con = pair->contacts[k];
            con.r1 = vecSub(con.point, a->position);
            con.r2 = vecSub(con.point, b->position);
            con.normalMass = effectiveMass(a, b, con.r1, con.r2, con.normal);
            con.tangentMass = effectiveMass(a, b, con.r1, con.r2, vecPerp(con.normal));
            Vec2 vr = vecSub(velocityAt(b, con.r2), velocityAt(a, con.r1));
            con.bounce = vecDot(vr, con.normal);  // approach speed before solving
            con.biasImpulse = 0.0f;               // largest normal impulse of the step
        }
        if (pair->contactCount == 2) prepareBlock(solver->pairs.back());
    }
}

void warmStartContacts(SoftSolver* solver) {
    for (SoftPair& sp : solver->pairs) {
        ContactPair* pair = sp.pair;
        for (int k = 0; k < pair->contactCount; k++) {
            Contact& con = pair->contacts[k];
            Vec2 j = vecAdd(vecScale(con.normal, con.normalImpulse), vecScale(vecPerp(con.normal), con.tangentImpulse));
            bodyApplyImpulse(sp.bodyA, vecNeg(j), con.r1);
            bodyApplyImpulse(sp.bodyB, j, con.r2);
        }
    }
}

// The contact's separation now, from the bodies' motion since the collision.
inline float currentSeparation(const Contact& con, Vec2 dxA, Vec2 dqA, Vec2 dxB, Vec2 dqB) {
    Vec2 moveA = vecAdd(dxA, anchorShift(con.r1, dqA));
    Vec2 moveB = vecAdd(dxB, anchorShift(con.r2, dqB));
    return con.separation + vecDot(vecSub(moveB, moveA), con.normal);
}

// Target speed and scales of a contact's normal impulse.
inline Softness normalTerms(float separation, const SubstepParams& p, const Softness& soft) {
    const SoftContactTuning& t = softContactTuning;
    float s = separation + t.slop;
    if (s > 0.0f) return {s * p.invH, 1.0f, 0.0f};  // apart: stop just short of touching
    if (!p.useBias) return {0.0f, 1.0f, 0.0f};
    float push = soft.biasRate * s;
    return {push > -t.maxPushSpeed ? push : -t.maxPushSpeed, soft.massScale, soft.impulseScale};
}

bool isImmovable(const Body* body) { return body->invMass == 0.0f && body->invMoment == 0.0f; }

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
            isImmovable(a) || isImmovable(b) ? &p.staticSoft : &p.soft};
}

void solveNormal(const SoftPair& sp, Contact& con, const PairMotion& m, const SubstepParams& p) {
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
    con.biasImpulse = con.biasImpulse > total ? con.biasImpulse : total;
    Vec2 jv = vecScale(n, jn);
    bodyApplyImpulse(a, vecNeg(jv), con.r1);
    bodyApplyImpulse(b, jv, con.r2);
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
    bodyApplyImpulse(a, vecNeg(j1), c1.r1);
    bodyApplyImpulse(b, j1, c1.r2);
    bodyApplyImpulse(a, vecNeg(j2), c2.r1);
    bodyApplyImpulse(b, j2, c2.r2);
}

// Solves a two-point manifold's normal impulses together, so that both
// points see the same velocities and neither is favoured (a symmetric stack
// stays symmetric), and the pair's turning is solved in full, not in part.
void solveNormalBlock(const SoftPair& sp, const PairMotion& m, const SubstepParams& p) {
    Contact& c1 = sp.pair->contacts[0];
    Contact& c2 = sp.pair->contacts[1];
    Softness t1 = normalTerms(currentSeparation(c1, m.dxA, m.dqA, m.dxB, m.dqB), p, *m.soft);
    Softness t2 = normalTerms(currentSeparation(c2, m.dxA, m.dqA, m.dxB, m.dqB), p, *m.soft);
    float n1;
    float n2;
    solveBlock(sp, t1, t2, &n1, &n2);
    c1.biasImpulse = c1.biasImpulse > n1 ? c1.biasImpulse : n1;
    c2.biasImpulse = c2.biasImpulse > n2 ? c2.biasImpulse : n2;
}

// The normal impulses of one pair: its two points as a block, or its points
// one after another.
void solvePairNormals(const SoftPair& sp, const PairMotion& m, const SubstepParams& p) {
    if (sp.block) {
        solveNormalBlock(sp, m, p);
        return;
    }
    for (int k = 0; k < sp.pair->contactCount; k++) solveNormal(sp, sp.pair->contacts[k], m, p);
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
    bodyApplyImpulse(a, vecNeg(jv), con.r1);
    bodyApplyImpulse(b, jv, con.r2);
}

// Solves a group of one pair, or of four pairs with no body in common and
// the same number of contacts, lane after lane, so that the four
// independent chains of work lie side by side for the processor. Each body
// sees the same operations in the same order as when solved pair by pair.
void solveGroup(SoftPair* group, int lanes, const SubstepParams& p) {
    PairMotion motion[4];
    for (int l = 0; l < lanes; l++) motion[l] = pairMotion(group[l], p);
    int count = group[0].pair->contactCount;
    for (int l = 0; l < lanes; l++) solvePairNormals(group[l], motion[l], p);
    for (int k = 0; k < count; k++) {
        for (int l = 0; l < lanes; l++) solveFriction(group[l], group[l].pair->contacts[k]);
    }
}

// ---- Four pairs at once ----------------------------------------------------------
//
// The group solve of four pairs with the scalar operations of solveNormal and
// solveFriction written lane by lane over arrays of four, which the compiler
// turns into SSE; each lane rounds as the scalar code does.

constexpr int kLanes = 4;

// RIGID2D_SCALAR_SOLVER solves every pair on its own, so that the tests can
// hold both paths to the same results.
#if defined(RIGID2D_SCALAR_SOLVER)
constexpr bool kFourLanes = false;
#else
constexpr bool kFourLanes = true;
#endif

struct LaneBodies {
    float vx[kLanes], vy[kLanes], w[kLanes], invMass[kLanes], invMoment[kLanes];
};

void gatherBodies(LaneBodies& out, const SoftPair* group, bool sideB) {
    for (int l = 0; l < kLanes; l++) {
        const Body* body = sideB ? group[l].bodyB : group[l].bodyA;
        out.vx[l] = body->velocity.x;
        out.vy[l] = body->velocity.y;
        out.w[l] = body->angularVelocity;
        out.invMass[l] = body->invMass;
        out.invMoment[l] = body->invMoment;
    }
}

void scatterBodies(const LaneBodies& in, const SoftPair* group, bool sideB) {
    for (int l = 0; l < kLanes; l++) {
        Body* body = sideB ? group[l].bodyB : group[l].bodyA;
        body->velocity = {in.vx[l], in.vy[l]};
        body->angularVelocity = in.w[l];
    }
}

// One contact of each lane: its geometry and accumulated impulses.
struct LaneContact {
    float nx[kLanes], ny[kLanes], r1x[kLanes], r1y[kLanes], r2x[kLanes], r2y[kLanes];
    float normalMass[kLanes], tangentMass[kLanes], separation[kLanes];
    float normalImpulse[kLanes], tangentImpulse[kLanes], maxImpulse[kLanes];
};

void gatherContact(LaneContact& c, const SoftPair* group, int k) {
    for (int l = 0; l < kLanes; l++) {
        const Contact& con = group[l].pair->contacts[k];
        c.nx[l] = con.normal.x;
        c.ny[l] = con.normal.y;
        c.r1x[l] = con.r1.x;
        c.r1y[l] = con.r1.y;
        c.r2x[l] = con.r2.x;
        c.r2y[l] = con.r2.y;
        c.normalMass[l] = con.normalMass;
        c.tangentMass[l] = con.tangentMass;
        c.separation[l] = con.separation;
        c.normalImpulse[l] = con.normalImpulse;
        c.tangentImpulse[l] = con.tangentImpulse;
        c.maxImpulse[l] = con.biasImpulse;
    }
}

void scatterContact(const LaneContact& c, SoftPair* group, int k) {
    for (int l = 0; l < kLanes; l++) {
        Contact& con = group[l].pair->contacts[k];
        con.normalImpulse = c.normalImpulse[l];
        con.tangentImpulse = c.tangentImpulse[l];
        con.biasImpulse = c.maxImpulse[l];
    }
}

// Relative velocity of B's point minus A's along (dx, dy), as in the scalar code.
inline float laneRelative(const LaneBodies& A, const LaneBodies& B, const LaneContact& c, int l, float dx, float dy) {
    float vbx = B.vx[l] + -c.r2y[l] * B.w[l];
    float vby = B.vy[l] + c.r2x[l] * B.w[l];
    float vax = A.vx[l] + -c.r1y[l] * A.w[l];
    float vay = A.vy[l] + c.r1x[l] * A.w[l];
    return (vbx - vax) * dx + (vby - vay) * dy;
}

// Applies the impulse j along (dx, dy): -j to A at r1, +j to B at r2.
inline void laneApply(LaneBodies& A, LaneBodies& B, const LaneContact& c, int l, float dx, float dy, float j) {
    float jx = dx * j;
    float jy = dy * j;
    float ajx = -jx;
    float ajy = -jy;
    A.vx[l] = A.vx[l] + ajx * A.invMass[l];
    A.vy[l] = A.vy[l] + ajy * A.invMass[l];
    A.w[l] += A.invMoment[l] * (c.r1x[l] * ajy - c.r1y[l] * ajx);
    B.vx[l] = B.vx[l] + jx * B.invMass[l];
    B.vy[l] = B.vy[l] + jy * B.invMass[l];
    B.w[l] += B.invMoment[l] * (c.r2x[l] * jy - c.r2y[l] * jx);
}

// Lane l's contact k as solveNormal solves it.
inline void laneNormal(LaneBodies& A, LaneBodies& B, LaneContact& c, const SoftPair& sp, int k, const PairMotion& m,
                       const SubstepParams& p, int l) {
    const Contact& con = sp.pair->contacts[k];
    Softness terms = normalTerms(currentSeparation(con, m.dxA, m.dqA, m.dxB, m.dqB), p, *m.soft);
    float vn = laneRelative(A, B, c, l, c.nx[l], c.ny[l]);
    float jn = -c.normalMass[l] * terms.massScale * (vn + terms.biasRate) - terms.impulseScale * c.normalImpulse[l];
    float total = c.normalImpulse[l] + jn;
    total = total > 0.0f ? total : 0.0f;
    jn = total - c.normalImpulse[l];
    c.normalImpulse[l] = total;
    c.maxImpulse[l] = c.maxImpulse[l] > total ? c.maxImpulse[l] : total;
    laneApply(A, B, c, l, c.nx[l], c.ny[l], jn);
}

// Lane l's two contacts as solveNormalBlock solves them.
inline void laneNormalBlock(LaneBodies& A, LaneBodies& B, LaneContact& c1, LaneContact& c2, const SoftPair& sp,
                            const PairMotion& m, const SubstepParams& p, int l) {
    BlockInput in = blockInputOf(sp);
    in.v1 = laneRelative(A, B, c1, l, c1.nx[l], c1.ny[l]);
    in.v2 = laneRelative(A, B, c2, l, c2.nx[l], c2.ny[l]);
    in.t1 = normalTerms(currentSeparation(sp.pair->contacts[0], m.dxA, m.dqA, m.dxB, m.dqB), p, *m.soft);
    in.t2 = normalTerms(currentSeparation(sp.pair->contacts[1], m.dxA, m.dqA, m.dxB, m.dqB), p, *m.soft);
    in.l1 = c1.normalImpulse[l];
    in.l2 = c2.normalImpulse[l];
    float n1;
    float n2;
    blockTotals(in, &n1, &n2);
    c1.normalImpulse[l] = n1;
    c2.normalImpulse[l] = n2;
    c1.maxImpulse[l] = c1.maxImpulse[l] > n1 ? c1.maxImpulse[l] : n1;
    c2.maxImpulse[l] = c2.maxImpulse[l] > n2 ? c2.maxImpulse[l] : n2;
    laneApply(A, B, c1, l, c1.nx[l], c1.ny[l], n1 - in.l1);
    laneApply(A, B, c2, l, c2.nx[l], c2.ny[l], n2 - in.l2);
}

void solveGroupOfFour(SoftPair* group, const SubstepParams& p) {
    PairMotion m[kLanes];
    for (int l = 0; l < kLanes; l++) m[l] = pairMotion(group[l], p);
    LaneBodies A;
    LaneBodies B;
    gatherBodies(A, group, false);
    gatherBodies(B, group, true);
    int count = group[0].pair->contactCount;
    LaneContact contacts[kMaxGroupContacts];
    for (int k = 0; k < count; k++) gatherContact(contacts[k], group, k);
    for (int l = 0; l < kLanes; l++) {
        if (group[l].block) {
            laneNormalBlock(A, B, contacts[0], contacts[1], group[l], m[l], p, l);
        } else {
            for (int k = 0; k < count; k++) laneNormal(A, B, contacts[k], group[l], k, m[l], p, l);
        }
    }
    for (int k = 0; k < count; k++) {
        LaneContact& c = contacts[k];
        for (int l = 0; l < kLanes; l++) {
            float tx = -c.ny[l];
            float ty = c.nx[l];
            Vec2 sv = group[l].pair->surfaceVelocity;
            float vbx = B.vx[l] + -c.r2y[l] * B.w[l];
            float vby = B.vy[l] + c.r2x[l] * B.w[l];
            float vax = A.vx[l] + -c.r1y[l] * A.w[l];
            float vay = A.vy[l] + c.r1x[l] * A.w[l];
            float vt = ((vbx - vax) + sv.x) * tx + ((vby - vay) + sv.y) * ty;
            float jt = -vt * c.tangentMass[l];
            float limit = group[l].pair->friction * c.normalImpulse[l];
            float total = c.tangentImpulse[l] + jt;
            total = total > -limit ? total : -limit;
            total = total < limit ? total : limit;
            jt = total - c.tangentImpulse[l];
            c.tangentImpulse[l] = total;
            laneApply(A, B, c, l, tx, ty, jt);
        }
        scatterContact(c, group, k);
    }
    scatterBodies(A, group, false);
    scatterBodies(B, group, true);
}

void solveContacts(SoftSolver* solver, const SubstepParams& p) {
    size_t start = 0;
    for (int lanes : solver->groupLanes) {
        if (kFourLanes && lanes == kLanes && solver->pairs[start].pair->contactCount <= kMaxGroupContacts) {
            solveGroupOfFour(&solver->pairs[start], p);
        } else {
            solveGroup(&solver->pairs[start], lanes, p);
        }
        start += size_t(lanes);
    }
}

// Whether a contact approached fast enough to bounce and pushed in the step.
inline bool bounces(const Contact& con) {
    return con.bounce <= -softContactTuning.bounceThreshold && con.biasImpulse != 0.0f;
}

// Bounces both points of a two-point block together, as the normal solve
// does, so that a box landing flat leaves flat at the full rebound speed:
// each point's target is e times its approach speed, without softness.
void bounceBlock(const SoftPair& sp, float e) {
    float n1;
    float n2;
    solveBlock(sp, {e * sp.pair->contacts[0].bounce, 1.0f, 0.0f}, {e * sp.pair->contacts[1].bounce, 1.0f, 0.0f},
               &n1, &n2);
}

// Bounces one contact to e times its approach speed.
void bounceContact(const SoftPair& sp, Contact& con, float e) {
    float vn = vecDot(vecSub(velocityAt(sp.bodyB, con.r2), velocityAt(sp.bodyA, con.r1)), con.normal);
    float jn = -con.normalMass * (vn + e * con.bounce);
    float total = con.normalImpulse + jn;
    total = total > 0.0f ? total : 0.0f;
    jn = total - con.normalImpulse;
    con.normalImpulse = total;
    Vec2 jv = vecScale(con.normal, jn);
    bodyApplyImpulse(sp.bodyA, vecNeg(jv), con.r1);
    bodyApplyImpulse(sp.bodyB, jv, con.r2);
}

// Bounces contacts that approached fast enough, after the last substep: a
// block whose two points both bounce as one, other points one by one.
void applyRestitution(SoftSolver* solver) {
    for (SoftPair& sp : solver->pairs) {
        ContactPair* pair = sp.pair;
        float e = pair->elasticity;
        if (e == 0.0f) continue;
        if (sp.block && bounces(pair->contacts[0]) && bounces(pair->contacts[1])) {
            bounceBlock(sp, e);
            continue;
        }
        for (int k = 0; k < pair->contactCount; k++) {
            if (bounces(pair->contacts[k])) bounceContact(sp, pair->contacts[k], e);
        }
    }
}

void integrateVelocities(World* world, float dampingFactor, float h) {
    PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) {
        bodyUpdateVelocity(static_cast<Body*>(bodies->items[i]), world->gravity, dampingFactor, h);
    }
}

void integratePositions(World* world, float h) {
    PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) bodyUpdatePosition(static_cast<Body*>(bodies->items[i]), h);
}

// Drops the bias velocities a relaxing joint pass left behind.
void clearBiasVelocities(World* world) {
    PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) {
        auto* body = static_cast<Body*>(bodies->items[i]);
        body->biasVelocity = {0.0f, 0.0f};
        body->biasAngularVelocity = 0.0f;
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
    if (world->softSolver == nullptr) world->softSolver = softSolverCreate();
    SoftSolver* solver = world->softSolver;
    int substeps = world->substeps > 0 ? world->substeps : 1;
    float h = dt / float(substeps);
    float invH = 1.0f / h;
    float rate = invH * softContactTuning.rateShare;
    float hertz = softContactTuning.hertz < rate ? softContactTuning.hertz : rate;
    float staticHertz = hertz * softContactTuning.staticHertzScale;
    SubstepParams solve = {softnessMake(hertz, softContactTuning.dampingRatio, h),
                           softnessMake(staticHertz, softContactTuning.dampingRatio, h), invH, true};
    SubstepParams relax = {solve.soft, solve.staticSoft, invH, false};
    bool relaxEvery = softContactTuning.relaxEverySubstep != 0;
    float dampingFactor = float(std::pow(double(1.0f / world->damping), double(-h)));

    prepareContacts(world, solver);
    for (int step = 0; step < substeps; step++) {
        integrateVelocities(world, dampingFactor, h);
        worldPreStepJoints(world, invH);
        warmStartContacts(solver);
        for (int it = 0; it < world->iterations; it++) {
            worldApplyJointImpulses(world);
            solveContacts(solver, solve);
        }
        integratePositions(world, h);
        if (relaxEvery || step == substeps - 1) {
            worldApplyJointImpulses(world);
            solveContacts(solver, relax);
            clearBiasVelocities(world);
        }
    }
    applyRestitution(solver);
}

}  // namespace rigid2d
