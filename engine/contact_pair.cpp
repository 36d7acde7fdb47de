/*
 * Solves the contacts between two shapes by sequential impulses, clamping running totals rather
 * than single corrections. A new contact list enters through contactPairInject; contactPairPreStep
 * must then run before contactPairApplyImpulse, as it fills in the offsets, masses, bias and
 * bounce that the iterations read. Impulses change the bodies at once, so a contact sees what
 * earlier ones did. Overlap is worked off through bias velocities, apart from the real ones.
 */
#include "engine/contact_pair.h"

#include <cstdlib>

namespace rigid2d {

// The share of the overlap beyond collisionSlop that the bias velocity aims to remove in one step.
float contactBiasFactor = 0.1f;
float collisionSlop = 0.1f;

namespace {

inline Vec2 velocityAt(const Body* body, Vec2 r) {
    return vecAdd(body->velocity, vecScale(vecPerp(r), body->angularVelocity));
}

inline Vec2 biasVelocityAt(const Body* body, Vec2 r) {
    return vecAdd(body->biasVelocity, vecScale(vecPerp(r), body->biasAngularVelocity));
}

// Effective mass of an impulse along direction d at the offsets r1 and r2.
inline float effectiveMass(const Body* a, const Body* b, float massSum, Vec2 r1, Vec2 r2, Vec2 d) {
    float c1 = vecCross(r1, d);
    float c2 = vecCross(r2, d);
    return 1.0f / ((massSum + a->invMoment * (c1 * c1)) + b->invMoment * (c2 * c2));
}

}  // namespace

ContactPair* contactPairCreate(Shape* shapeA, Shape* shapeB, int stepCount) {
    // Zeroed memory means null contacts and a count of 0, so the pair can be freed or injected
    // into at once.
    auto* pair = static_cast<ContactPair*>(std::calloc(1, sizeof(ContactPair)));
    pair->shapeA = shapeA;
    pair->shapeB = shapeB;
    pair->lastStep = stepCount;
    return pair;
}

void contactPairFree(ContactPair* pair) {
    if (pair != nullptr) std::free(pair->contacts);
    std::free(pair);
}

// The array must come from the malloc family, as the pair frees it, and must not be the pair's
// present one, which is freed before the new one is stored. A contact without a match keeps the
// impulses it came with.
void contactPairInject(ContactPair* pair, Contact* contacts, int count) {
    // Old contacts in index order, so the later of two sharing a feature wins.
    for (int i = 0; i < pair->contactCount; i++) {
        const Contact& prev = pair->contacts[i];
        for (int k = 0; k < count; k++) {
            Contact& con = contacts[k];
            if (con.featureId == prev.featureId) {
                con.normalImpulse = prev.normalImpulse;
                con.tangentImpulse = prev.tangentImpulse;
            }
        }
    }
    std::free(pair->contacts);
    pair->contacts = contacts;
    pair->contactCount = count;
}

void contactPairCombineMaterials(ContactPair* pair) {
    pair->elasticity = pair->shapeA->elasticity * pair->shapeB->elasticity;
    pair->friction = pair->shapeA->friction * pair->shapeB->friction;
    pair->surfaceVelocity = vecSub(pair->shapeB->surfaceVelocity, pair->shapeA->surfaceVelocity);
}

void contactPairPreStep(ContactPair* pair, float invDt) {
    Body* a = pair->shapeA->body;
    Body* b = pair->shapeB->body;
    contactPairCombineMaterials(pair);
    float elasticity = pair->elasticity;

    // One contact after the other: each bounce sees the warm starts before it.
    for (int i = 0; i < pair->contactCount; i++) {
        Contact& con = pair->contacts[i];
        Vec2 n = con.normal;
        Vec2 t = vecPerp(n);
        con.r1 = vecSub(con.point, a->position);
        con.r2 = vecSub(con.point, b->position);

        float massSum = a->invMass + b->invMass;
        con.normalMass = effectiveMass(a, b, massSum, con.r1, con.r2, n);
        con.tangentMass = effectiveMass(a, b, massSum, con.r1, con.r2, t);

        float excess = con.separation + collisionSlop;
        // Zero until the overlap passes the slop. With slop 0.1, factor 0.1 and invDt 60, a
        // separation of -0.3 leaves an excess of -0.2 and gives a bias of 1.2, a speed along n
        // that parts the bodies.
        con.bias = -contactBiasFactor * invDt * (excess < 0.0f ? excess : 0.0f);
        con.biasImpulse = 0.0f;

        Vec2 vr = vecSub(velocityAt(b, con.r2), velocityAt(a, con.r1));
        // Taken before this contact's own warm start. An approach of -4 with elasticity 0.5 stores
        // -2, so the solver aims for a normal speed of +2.
        con.bounce = vecDot(vr, n) * elasticity;

        Vec2 j = vecAdd(vecScale(n, con.normalImpulse), vecScale(t, con.tangentImpulse));
        bodyApplyImpulse(a, vecNeg(j), con.r1);
        bodyApplyImpulse(b, j, con.r2);
    }
}

void contactPairApplyImpulse(ContactPair* pair) {
    Body* a = pair->shapeA->body;
    Body* b = pair->shapeB->body;
    float friction = pair->friction;
    Vec2 surfaceVelocity = pair->surfaceVelocity;

    Contact* end = pair->contacts + pair->contactCount;
    for (Contact* con = pair->contacts; con != end; con++) {
        Vec2 n = con->normal;
        Vec2 t = vecPerp(n);
        Vec2 r1 = con->r1;
        Vec2 r2 = con->r2;

        // Position correction through the bias velocities; the total only pushes.
        float vbn = vecDot(vecSub(biasVelocityAt(b, r2), biasVelocityAt(a, r1)), n);
        float jbn = (con->bias - vbn) * con->normalMass;
        float oldBias = con->biasImpulse;
        float bias = oldBias + jbn;
        // Clamping the total lets a later iteration take back earlier push: from 3, a correction
        // of -5 stops at 0 and applies -3.
        con->biasImpulse = bias > 0.0f ? bias : 0.0f;
        jbn = con->biasImpulse - oldBias;
        Vec2 jb = vecScale(n, jbn);
        bodyApplyBiasImpulse(a, vecNeg(jb), r1);
        bodyApplyBiasImpulse(b, jb, r2);

        // One relative velocity for the normal and the friction impulse.
        Vec2 vr = vecSub(velocityAt(b, r2), velocityAt(a, r1));

        float jn = -(vecDot(vr, n) + con->bounce) * con->normalMass;
        float oldNormal = con->normalImpulse;
        float normal = oldNormal + jn;
        con->normalImpulse = normal > 0.0f ? normal : 0.0f;
        jn = con->normalImpulse - oldNormal;

        // Friction stays inside the cone of the normal impulse just computed.
        float jt = -vecDot(vecAdd(vr, surfaceVelocity), t) * con->tangentMass;
        float jtMax = friction * con->normalImpulse;
        float oldTangent = con->tangentImpulse;
        float tangent = oldTangent + jt;
        // With friction 0.5 and a normal impulse of 10 the limit is 5: a total of 4 and a
        // correction of 3 end at 5, so 1 is applied. A normal impulse of 0 takes all friction
        // back.
        tangent = tangent > -jtMax ? tangent : -jtMax;
        tangent = tangent < jtMax ? tangent : jtMax;
        con->tangentImpulse = tangent;
        jt = tangent - oldTangent;

        Vec2 j = vecAdd(vecScale(n, jn), vecScale(t, jt));
        bodyApplyImpulse(a, vecNeg(j), r1);
        bodyApplyImpulse(b, j, r2);
    }
}

}  // namespace rigid2d
