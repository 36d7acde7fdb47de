// Joints: constraints between two bodies solved with impulses next to the
// contacts.
//
// Every joint record begins with the Joint header. The world calls preStep
// once per step (which re-applies the accumulated impulse) and applyImpulse
// once per iteration. An impulse j goes as -j to bodyA at r1 and +j to bodyB
// at r2; relative velocities are B's minus A's; position correction goes only
// through the bias velocities. At least one of the two bodies must be movable.
#pragma once

#include "engine/body.h"
#include "engine/vector.h"

struct Joint;

using JointPreStepFn = void (*)(Joint* joint, float invDt);
using JointApplyImpulseFn = void (*)(Joint* joint);

struct Joint {
    Body* bodyA;  // not owned
    Body* bodyB;  // not owned
    JointPreStepFn preStep;
    JointApplyImpulseFn applyImpulse;
};

// Share of a joint's position error corrected per step.
extern float jointBiasFactor;

// Releases a joint of any kind; the bodies are not touched.
void jointFree(Joint* joint);

// Keeps two anchors at the distance they had when the joint was made.
struct DistanceJoint : Joint {
    Vec2 anchorA;  // body-local
    Vec2 anchorB;
    float restDistance;
    Vec2 r1;
    Vec2 r2;
    Vec2 normal;  // from A's world anchor towards B's
    float normalMass;
    float normalImpulse;
    float biasImpulse;
    float bias;
};

DistanceJoint* distanceJointCreate(Body* bodyA, Body* bodyB, Vec2 anchorA, Vec2 anchorB);
DistanceJoint* distanceJointInit(DistanceJoint* joint, Body* bodyA, Body* bodyB, Vec2 anchorA,
                                 Vec2 anchorB);
void distanceJointPreStep(Joint* joint, float invDt);
void distanceJointApplyImpulse(Joint* joint);

// Acts only while the anchors' distance lies outside [min, max].
struct DistanceLimitJoint : Joint {
    Vec2 anchorA;
    Vec2 anchorB;
    float min;
    float max;
    Vec2 r1;
    Vec2 r2;
    Vec2 normal;  // A to B beyond max, B to A below min
    float normalMass;
    float normalImpulse;  // never positive
    float biasImpulse;    // never positive
    float bias;           // 0 while the joint is inactive
};

DistanceLimitJoint* distanceLimitJointCreate(Body* bodyA, Body* bodyB, Vec2 anchorA, Vec2 anchorB,
                                             float min, float max);
void distanceLimitJointPreStep(Joint* joint, float invDt);
void distanceLimitJointApplyImpulse(Joint* joint);

// Inverse of the 2x2 effective-mass matrix of a point constraint.
struct MassMatrix {
    float m11;
    float m12;
    float m21;
    float m22;
};

// Built from the offsets of the two anchors; shared by hinge and slot joints.
MassMatrix jointMassMatrix(const Body* bodyA, const Body* bodyB, Vec2 r1, Vec2 r2);

inline Vec2 massMatrixApply(const MassMatrix& m, Vec2 d) {
    return {m.m11 * d.x + m.m12 * d.y, m.m21 * d.x + m.m22 * d.y};
}

// Pins an anchor on each body to one shared world point.
struct HingeJoint : Joint {
    Vec2 anchorA;
    Vec2 anchorB;
    Vec2 r1;
    Vec2 r2;
    MassMatrix massMatrix;
    Vec2 impulse;
    Vec2 biasImpulse;
    Vec2 bias;
};

// pivot is a world point; place and turn both bodies first.
HingeJoint* hingeJointCreate(Body* bodyA, Body* bodyB, Vec2 pivot);
HingeJoint* hingeJointInit(HingeJoint* joint, Body* bodyA, Body* bodyB, Vec2 pivot);
void hingeJointPreStep(Joint* joint, float invDt);
void hingeJointApplyImpulse(Joint* joint);

// Holds an anchor of bodyB in a straight groove of bodyA, stopping at its ends.
struct SlotJoint : Joint {
    Vec2 grooveNormal;  // bodyA-local, perpendicular to the groove
    Vec2 grooveA;       // groove start, bodyA-local
    Vec2 grooveB;       // groove end, bodyA-local
    Vec2 anchorB;       // bodyB-local
    Vec2 worldGrooveNormal;
    float clamp;  // +1 held by the start, -1 by the end, 0 inside the groove
    Vec2 r1;      // held point relative to bodyA's position
    Vec2 r2;
    MassMatrix massMatrix;
    Vec2 impulse;
    Vec2 biasImpulse;
    Vec2 bias;
};

SlotJoint* slotJointCreate(Body* bodyA, Body* bodyB, Vec2 grooveA, Vec2 grooveB, Vec2 anchorB);
SlotJoint* slotJointInit(SlotJoint* joint, Body* bodyA, Body* bodyB, Vec2 grooveA, Vec2 grooveB,
                         Vec2 anchorB);
void slotJointPreStep(Joint* joint, float invDt);
void slotJointApplyImpulse(Joint* joint);

// Keeps the across-groove part of an impulse, and the along-groove part only
// where an end pushes the anchor back into the groove.
Vec2 slotJointClampImpulse(const SlotJoint* joint, Vec2 impulse);
