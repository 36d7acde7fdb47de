// The contact batches' solver: the pre-step and the passes, four pairs in
// lanes.
#include <cmath>

#include "engine/solver/batch_layout.h"
#include "engine/solver/contact_batch.h"
#include "engine/world/world.h"

namespace rigid2d {

// The pre-step copies the velocities of every body of the pairs into `state`,
// in the order the list first names the bodies, so that the passes read and
// write a compact array instead of bodies spread over the heap; and it packs
// each batch into `lanes`, one group of four floats per field: first the
// pairs' fields, then per contact row the contacts' prepared fields and their
// three accumulated impulses. Solver passes read the groups in order and keep
// the impulses there; contactBatchesFinish hands every prepared field and
// impulse back to the contacts and the velocities back to the bodies. A pair
// solved alone is prepared and solved on its contacts by the scalar solver,
// on the same compact velocities.

namespace {

using namespace lanes;

// Copies the velocities of every body of the pairs into state.
void loadAllBodies(ContactBatches* s) {
    constexpr size_t kAhead = 8;
    size_t n = s->bodies.size();
    s->state.resize(n);
    s->positions.resize(n);
    for (size_t i = 0; i < n; i++) {
        if (i + kAhead < n) __builtin_prefetch(s->bodies[i + kAhead]);
        loadBody(s->state[i], s->bodies[i]);
        s->positions[i] = s->bodies[i]->position;
    }
}

// The solver's view of four bodies, one per lane: velocities and the bias
// velocities of position correction.
struct BodyLanes : BodyVelocityLanes {
    Vec2Lanes biasVelocity;
    Lanes biasAngularVelocity;
};

// Four bodies of state into lanes: each half of a SolverBody is one row of a
// 4 x 4 transpose.
inline Lanes loadHalf(const SolverBody& body, int half) { return loadFrom(&body.velocity.x + 4 * half); }
inline void storeHalf(SolverBody& body, int half, Lanes value) { storeTo(&body.velocity.x + 4 * half, value); }

inline BodyLanes loadBodies(const SolverBody* state, const int index[kBatchSize]) {
    const SolverBody &b0 = state[index[0]], &b1 = state[index[1]], &b2 = state[index[2]], &b3 = state[index[3]];
    Lanes vx = loadHalf(b0, 0), vy = loadHalf(b1, 0), bx = loadHalf(b2, 0), by = loadHalf(b3, 0);
    transpose(vx, vy, bx, by);
    Lanes w = loadHalf(b0, 1), bw = loadHalf(b1, 1), invMass = loadHalf(b2, 1), invMoment = loadHalf(b3, 1);
    transpose(w, bw, invMass, invMoment);
    return {{invMass, invMoment, {vx, vy}, w}, {bx, by}, bw};
}

inline Vec2Lanes loadPositions(const Vec2* positions, const int index[kBatchSize]) {
    const Vec2 &p0 = positions[index[0]], &p1 = positions[index[1]], &p2 = positions[index[2]], &p3 = positions[index[3]];
    return {make(p0.x, p1.x, p2.x, p3.x), make(p0.y, p1.y, p2.y, p3.y)};
}

inline void storeBodies(const BodyLanes& body, SolverBody* state, const int index[kBatchSize]) {
    Lanes h0 = body.velocity.x, h1 = body.velocity.y, h2 = body.biasVelocity.x, h3 = body.biasVelocity.y;
    transpose(h0, h1, h2, h3);
    Lanes m0 = body.angularVelocity, m1 = body.biasAngularVelocity, m2 = body.invMass, m3 = body.invMoment;
    transpose(m0, m1, m2, m3);
    SolverBody &b0 = state[index[0]], &b1 = state[index[1]], &b2 = state[index[2]], &b3 = state[index[3]];
    storeHalf(b0, 0, h0);
    storeHalf(b1, 0, h1);
    storeHalf(b2, 0, h2);
    storeHalf(b3, 0, h3);
    storeHalf(b0, 1, m0);
    storeHalf(b1, 1, m1);
    storeHalf(b2, 1, m2);
    storeHalf(b3, 1, m3);
}

inline Vec2Lanes biasVelocityAt(const BodyLanes& body, Vec2Lanes r) {
    return add(body.biasVelocity, scale(perp(r), body.biasAngularVelocity));
}

inline void applyBiasImpulse(BodyLanes& body, Vec2Lanes impulse, Vec2Lanes offset) {
    body.biasVelocity = add(body.biasVelocity, scale(impulse, body.invMass));
    body.biasAngularVelocity =
        add(body.biasAngularVelocity, mul(body.invMoment, cross(offset, impulse)));
}

inline Lanes effectiveMass(const BodyLanes& a, const BodyLanes& b, Lanes massSum, Vec2Lanes r1,
                           Vec2Lanes r2, Vec2Lanes d) {
    Lanes c1 = cross(r1, d);
    Lanes c2 = cross(r2, d);
    return div(splat(1.0f),
               add(add(massSum, mul(a.invMoment, mul(c1, c1))), mul(b.invMoment, mul(c2, c2))));
}

// contactPairPreStep's arithmetic for four pairs with the same contact count
// and no body in common; packs the batch into the groups from g on.
void preStepBatch(ContactBatches* s, size_t k, LaneGroup* g, float invDt) {
    ContactPair* const* pair = &s->slots[k];
    int rows = pair[0]->contactCount;

    for (int i = 0; i < kBatchSize; i++) contactPairCombineMaterials(pair[i]);
    Lanes elasticity = gather(pair, [](ContactPair* p) { return p->elasticity; });
    store(g[kFriction], gather(pair, [](ContactPair* p) { return p->friction; }));
    store(g[kSurfaceVelocityX], g[kSurfaceVelocityY],
          gatherVec(pair, [](ContactPair* p) { return p->surfaceVelocity; }));

    BodyLanes a = loadBodies(s->state.data(), &s->indexA[k]);
    BodyLanes b = loadBodies(s->state.data(), &s->indexB[k]);
    Vec2Lanes positionA = loadPositions(s->positions.data(), &s->indexA[k]);
    Vec2Lanes positionB = loadPositions(s->positions.data(), &s->indexB[k]);
    Lanes massSum = add(a.invMass, b.invMass);
    const WorldTuning& tuning = s->tuning;
    Lanes biasScale = mul(splat(-tuning.contactBiasFactor), splat(invDt));
    Lanes slop = splat(tuning.collisionSlop);
    Lanes zero = lanes::zero();

    LaneGroup* r = g + kPairLanes;
    for (int row = 0; row < rows; row++, r += kRowLanes) {
        Contact* con[kBatchSize];
        for (int i = 0; i < kBatchSize; i++) con[i] = pair[i]->contacts + row;
        Vec2Lanes n = gatherVec(con, [](Contact* c) { return c->normal; });
        Vec2Lanes t = perp(n);
        Vec2Lanes point = gatherVec(con, [](Contact* c) { return c->point; });
        Vec2Lanes r1 = sub(point, positionA);
        Vec2Lanes r2 = sub(point, positionB);

        Lanes excess = add(gather(con, [](Contact* c) { return c->separation; }), slop);
        Lanes bias = mul(biasScale, min(excess, zero));

        Vec2Lanes vr = sub(velocityAt(b, r2), velocityAt(a, r1));
        Lanes bounce = mul(dot(vr, n), elasticity);

        Lanes normalImpulse = gather(con, [](Contact* c) { return c->normalImpulse; });
        Lanes tangentImpulse = gather(con, [](Contact* c) { return c->tangentImpulse; });
        Vec2Lanes j = add(scale(n, normalImpulse), scale(t, tangentImpulse));
        applyImpulse(a, neg(j), r1);
        applyImpulse(b, j, r2);

        store(r[kNormalX], r[kNormalY], n);
        store(r[kR1X], r[kR1Y], r1);
        store(r[kR2X], r[kR2Y], r2);
        store(r[kNormalMass], effectiveMass(a, b, massSum, r1, r2, n));
        store(r[kTangentMass], effectiveMass(a, b, massSum, r1, r2, t));
        store(r[kBounce], bounce);
        store(r[kBias], bias);
        store(r[kNormalImpulse], normalImpulse);
        store(r[kTangentImpulse], tangentImpulse);
        store(r[kBiasImpulse], zero);
    }
    storeBodies(a, s->state.data(), &s->indexA[k]);
    storeBodies(b, s->state.data(), &s->indexB[k]);
}

// contactPairApplyImpulse's arithmetic for one contact row of four pairs.
inline void solveRow(LaneGroup* r, BodyLanes& a, BodyLanes& b, Lanes friction,
                     Vec2Lanes surfaceVelocity) {
    Vec2Lanes n = load(r[kNormalX], r[kNormalY]);
    Vec2Lanes t = perp(n);
    Vec2Lanes r1 = load(r[kR1X], r[kR1Y]);
    Vec2Lanes r2 = load(r[kR2X], r[kR2Y]);
    Lanes normalMass = load(r[kNormalMass]);
    Lanes zero = lanes::zero();

    Lanes vbn = dot(sub(biasVelocityAt(b, r2), biasVelocityAt(a, r1)), n);
    Lanes jbn = mul(sub(load(r[kBias]), vbn), normalMass);
    Lanes oldBias = load(r[kBiasImpulse]);
    Lanes biasImpulse = max(add(oldBias, jbn), zero);
    jbn = sub(biasImpulse, oldBias);
    Vec2Lanes jb = scale(n, jbn);
    applyBiasImpulse(a, neg(jb), r1);
    applyBiasImpulse(b, jb, r2);

    Vec2Lanes vr = sub(velocityAt(b, r2), velocityAt(a, r1));

    Lanes jn = mul(neg(add(dot(vr, n), load(r[kBounce]))), normalMass);
    Lanes oldNormal = load(r[kNormalImpulse]);
    Lanes normalImpulse = max(add(oldNormal, jn), zero);
    jn = sub(normalImpulse, oldNormal);

    Lanes jt = mul(neg(dot(add(vr, surfaceVelocity), t)), load(r[kTangentMass]));
    Lanes jtMax = mul(friction, normalImpulse);
    Lanes oldTangent = load(r[kTangentImpulse]);
    Lanes tangentImpulse = min(max(add(oldTangent, jt), neg(jtMax)), jtMax);
    jt = sub(tangentImpulse, oldTangent);

    Vec2Lanes j = add(scale(n, jn), scale(t, jt));
    applyImpulse(a, neg(j), r1);
    applyImpulse(b, j, r2);

    store(r[kBiasImpulse], biasImpulse);
    store(r[kNormalImpulse], normalImpulse);
    store(r[kTangentImpulse], tangentImpulse);
}

// One pass over a batch; returns the packed groups that follow it.
LaneGroup* solveBatch(LaneGroup* g, int rows, SolverBody* state, const int indexA[kBatchSize],
                      const int indexB[kBatchSize]) {
    BodyLanes a = loadBodies(state, indexA);
    BodyLanes b = loadBodies(state, indexB);
    Lanes friction = load(g[kFriction]);
    Vec2Lanes surfaceVelocity = load(g[kSurfaceVelocityX], g[kSurfaceVelocityY]);
    LaneGroup* r = g + kPairLanes;
    for (int row = 0; row < rows; row++, r += kRowLanes) solveRow(r, a, b, friction, surfaceVelocity);
    storeBodies(a, state, indexA);
    storeBodies(b, state, indexB);
    return r;
}

}  // namespace

void contactBatchesPreStep(ContactBatches* s, float invDt) {
    s->lanes.clear();
    loadAllBodies(s);
    size_t count = s->slots.size();
    for (size_t k = 0; k < count; k += kBatchSize) {
        ContactPair* pair = s->slots[k];
        if (s->slots[k + 1] != nullptr) {
            size_t at = s->lanes.size();
            s->lanes.resize(at + batchLanes(pair->contactCount));
            preStepBatch(s, k, &s->lanes[at], invDt);
        } else {
            auto a = size_t(s->indexA[k]);
            auto b = size_t(s->indexB[k]);
            contactPairPreStepOn(pair, &s->state[a], &s->state[b], s->positions[a], s->positions[b], invDt,
                                 s->tuning);
        }
    }
}

void contactBatchesApplyImpulses(ContactBatches* s) {
    LaneGroup* g = s->lanes.data();
    size_t count = s->slots.size();
    for (size_t k = 0; k < count; k += kBatchSize) {
        ContactPair* const* slot = &s->slots[k];
        if (slot[1] != nullptr) {
            g = solveBatch(g, slot[0]->contactCount, s->state.data(), &s->indexA[k], &s->indexB[k]);
        } else {
            contactPairApplyImpulseOn(slot[0], &s->state[size_t(s->indexA[k])], &s->state[size_t(s->indexB[k])]);
        }
    }
}

void contactBatchesRunBatches(ContactBatches* s, int pass, int begin, int end, float invDt) {
    for (int batch = begin; batch < end; batch++) {
        size_t k = size_t(batch) * kBatchSize;
        ContactPair* const* slot = &s->slots[k];
        auto a = size_t(s->indexA[k]);
        auto b = size_t(s->indexB[k]);
        if (slot[1] != nullptr) {
            LaneGroup* g = s->lanes.data() + s->laneOffset[size_t(batch)];
            if (pass == 0) {
                preStepBatch(s, k, g, invDt);
            } else {
                solveBatch(g, slot[0]->contactCount, s->state.data(), &s->indexA[k], &s->indexB[k]);
            }
        } else if (pass == 0) {
            contactPairPreStepOn(slot[0], &s->state[a], &s->state[b], s->positions[a], s->positions[b], invDt,
                                 s->tuning);
        } else {
            contactPairApplyImpulseOn(slot[0], &s->state[a], &s->state[b]);
        }
    }
}




}  // namespace rigid2d
