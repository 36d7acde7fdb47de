// The contact pair's life and its impulse solver, run by the world's step.
#pragma once

#include "rigid2d/contact_pair.h"
#include "rigid2d/world.h"

namespace rigid2d {

// A pair of shapeA and shapeB with no contacts, last touched at stepCount; the
// caller (the world) owns it and releases it with contactPairFree.
ContactPair* contactPairCreate(Shape* shapeA, Shape* shapeB, int stepCount);
// Releases the pair and its contacts; accepts null.
void contactPairFree(ContactPair* pair);

// Carries impulses over by featureId and takes ownership of contacts (a
// malloc buffer of count contacts), which it may copy into the pair and free.
void contactPairInject(ContactPair* pair, Contact* contacts, int count);

// contactPairInject of contacts the caller keeps (count of them, at most
// kContactPairInlineContacts; their impulses carried over in place): the pair
// copies them into itself.
void contactPairInjectCopy(ContactPair* pair, Contact* contacts, int count);

// Makes room for count contacts, all zero when the count changes (else left as
// they are), and sets contactCount; returns the pair's contacts.
Contact* contactPairResize(ContactPair* pair, int count);

// The pair's friction, elasticity and surface velocity from its two shapes.
void contactPairCombineMaterials(ContactPair* pair);

// Combines the materials, prepares every contact and applies the warm start.
void contactPairPreStep(ContactPair* pair, float invDt);

// One solver iteration over the pair's contacts.
void contactPairApplyImpulse(ContactPair* pair);

// ---- The solver over any record of a body's velocities ------------------------
//
// V is Body or the contact solver's compact copy of a body (SolverBody): a
// record with velocity, angularVelocity, biasVelocity, biasAngularVelocity,
// invMass and invMoment. Both give the same bits.

template <typename V>
inline Vec2 contactVelocityAt(const V* body, Vec2 r) {
    return vecAdd(body->velocity, vecScale(vecPerp(r), body->angularVelocity));
}

template <typename V>
inline Vec2 contactBiasVelocityAt(const V* body, Vec2 r) {
    return vecAdd(body->biasVelocity, vecScale(vecPerp(r), body->biasAngularVelocity));
}

// bodyApplyImpulse and bodyApplyBiasImpulse on V.
template <typename V>
inline void contactApplyImpulse(V* body, Vec2 impulse, Vec2 offset) {
    body->velocity = vecAdd(body->velocity, vecScale(impulse, body->invMass));
    body->angularVelocity += body->invMoment * vecCross(offset, impulse);
}

template <typename V>
inline void contactApplyBiasImpulse(V* body, Vec2 impulse, Vec2 offset) {
    body->biasVelocity = vecAdd(body->biasVelocity, vecScale(impulse, body->invMass));
    body->biasAngularVelocity += body->invMoment * vecCross(offset, impulse);
}

// Effective mass of an impulse along direction d at the offsets r1 and r2.
template <typename V>
inline float contactEffectiveMass(const V* a, const V* b, float massSum, Vec2 r1, Vec2 r2, Vec2 d) {
    float c1 = vecCross(r1, d);
    float c2 = vecCross(r2, d);
    return 1.0f / ((massSum + a->invMoment * (c1 * c1)) + b->invMoment * (c2 * c2));
}

// contactPairPreStep with the velocities of the pair's bodies in a and b and
// their positions given.
template <typename V>
void contactPairPreStepOn(ContactPair* pair, V* a, V* b, Vec2 positionA, Vec2 positionB, float invDt,
                          const WorldTuning& tuning) {
    contactPairCombineMaterials(pair);
    float elasticity = pair->elasticity;

    // One contact after the other: each bounce sees the warm starts before it.
    for (int i = 0; i < pair->contactCount; i++) {
        Contact& con = pair->contacts[i];
        Vec2 n = con.normal;
        Vec2 t = vecPerp(n);
        con.r1 = vecSub(con.point, positionA);
        con.r2 = vecSub(con.point, positionB);

        float massSum = a->invMass + b->invMass;
        con.normalMass = contactEffectiveMass(a, b, massSum, con.r1, con.r2, n);
        con.tangentMass = contactEffectiveMass(a, b, massSum, con.r1, con.r2, t);

        float excess = con.separation + tuning.collisionSlop;
        con.bias = -tuning.contactBiasFactor * invDt * (excess < 0.0f ? excess : 0.0f);
        con.biasImpulse = 0.0f;

        Vec2 vr = vecSub(contactVelocityAt(b, con.r2), contactVelocityAt(a, con.r1));
        con.bounce = vecDot(vr, n) * elasticity;

        Vec2 j = vecAdd(vecScale(n, con.normalImpulse), vecScale(t, con.tangentImpulse));
        contactApplyImpulse(a, vecNeg(j), con.r1);
        contactApplyImpulse(b, j, con.r2);
    }
}

// contactPairApplyImpulse with the velocities of the pair's bodies in a and b.
template <typename V>
void contactPairApplyImpulseOn(ContactPair* pair, V* a, V* b) {
    float friction = pair->friction;
    Vec2 surfaceVelocity = pair->surfaceVelocity;

    Contact* end = pair->contacts + pair->contactCount;
    for (Contact* con = pair->contacts; con != end; con++) {
        Vec2 n = con->normal;
        Vec2 t = vecPerp(n);
        Vec2 r1 = con->r1;
        Vec2 r2 = con->r2;

        // Position correction through the bias velocities; the total only pushes.
        float vbn = vecDot(vecSub(contactBiasVelocityAt(b, r2), contactBiasVelocityAt(a, r1)), n);
        float jbn = (con->bias - vbn) * con->normalMass;
        float oldBias = con->biasImpulse;
        float bias = oldBias + jbn;
        con->biasImpulse = bias > 0.0f ? bias : 0.0f;
        jbn = con->biasImpulse - oldBias;
        Vec2 jb = vecScale(n, jbn);
        contactApplyBiasImpulse(a, vecNeg(jb), r1);
        contactApplyBiasImpulse(b, jb, r2);

        // One relative velocity for the normal and the friction impulse.
        Vec2 vr = vecSub(contactVelocityAt(b, r2), contactVelocityAt(a, r1));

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
        tangent = tangent > -jtMax ? tangent : -jtMax;
        tangent = tangent < jtMax ? tangent : jtMax;
        con->tangentImpulse = tangent;
        jt = tangent - oldTangent;

        Vec2 j = vecAdd(vecScale(n, jn), vecScale(t, jt));
        contactApplyImpulse(a, vecNeg(j), r1);
        contactApplyImpulse(b, j, r2);
    }
}

}  // namespace rigid2d
