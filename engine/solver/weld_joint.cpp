#include "engine/core/check.h"
#include "engine/solver/joint.h"
#include "engine/solver/joint_rows.h"

// The weld joint: the point's two rows (world x and y) and the angle's row
// solved as one block through the inverse of their 3 x 3 effective mass, so
// that a beam of welded bodies stays stiff at few iterations. A rigid weld
// closes its error through the bias velocities, and the solvers solve it
// kRigidWeldPasses times in each of their passes; a soft one is a spring.

namespace rigid2d {

namespace {

// Three row values: the point's x and y, the angle.
struct Triple {
    float x;
    float y;
    float angle;
};

Triple apply(const MassMatrix3& m, Triple d) {
    return {m.m11 * d.x + m.m12 * d.y + m.m13 * d.angle, m.m12 * d.x + m.m22 * d.y + m.m23 * d.angle,
            m.m13 * d.x + m.m23 * d.y + m.m33 * d.angle};
}

Triple plus(Triple a, Triple b) { return {a.x + b.x, a.y + b.y, a.angle + b.angle}; }
Triple minus(Triple a, Triple b) { return {a.x - b.x, a.y - b.y, a.angle - b.angle}; }
Triple times(Triple a, float s) { return {a.x * s, a.y * s, a.angle * s}; }

struct Rows {
    JointRow x;
    JointRow y;
    JointRow angle;
};

Rows rowsOf(const WeldJoint* joint) {
    return {jointPointRow({1.0f, 0.0f}, joint->r1, joint->r2), jointPointRow({0.0f, 1.0f}, joint->r1, joint->r2),
            jointAngularRow()};
}

// The inverse of the rows' effective mass; where it is singular, the point's
// and the angle's apart (the angle's 0 where neither body turns). Where
// neither body can be moved along (both have infinite mass), the anchors
// move only as the bodies turn, and the angle's alone holds them.
MassMatrix3 blockMass(const Joint* joint, const Rows& rows) {
    float k11 = jointRowInverseMass(joint, rows.x);
    float k12 = jointRowCoupling(joint, rows.x, rows.y);
    float k13 = jointRowCoupling(joint, rows.x, rows.angle);
    float k22 = jointRowInverseMass(joint, rows.y);
    float k23 = jointRowCoupling(joint, rows.y, rows.angle);
    float k33 = jointRowInverseMass(joint, rows.angle);
    float c11 = k22 * k33 - k23 * k23;
    float c12 = k13 * k23 - k12 * k33;
    float c13 = k12 * k23 - k13 * k22;
    float det = (k11 * c11 + k12 * c12) + k13 * c13;
    bool movesAlong = joint->bodyA->invMass + joint->bodyB->invMass > 0.0f;
    if (movesAlong && k33 > 0.0f && det > 0.0f) {
        float inv = 1.0f / det;
        return {c11 * inv, c12 * inv, c13 * inv, (k11 * k33 - k13 * k13) * inv, (k12 * k13 - k11 * k23) * inv,
                (k11 * k22 - k12 * k12) * inv};
    }
    float angular = k33 > 0.0f ? 1.0f / k33 : 0.0f;
    if (!movesAlong) return {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, angular};
    MassMatrix point = jointPairInverse(k11, k12, k22);
    return {point.m11, point.m12, 0.0f, point.m22, 0.0f, angular};
}

Triple speeds(const Joint* joint, const Rows& rows) {
    return {jointRowSpeed(joint, rows.x), jointRowSpeed(joint, rows.y), jointRowSpeed(joint, rows.angle)};
}

Triple biasSpeeds(const Joint* joint, const Rows& rows) {
    return {jointRowBiasSpeed(joint, rows.x), jointRowBiasSpeed(joint, rows.y), jointRowBiasSpeed(joint, rows.angle)};
}

void applyRows(Joint* joint, const Rows& rows, Triple j) {
    jointRowApply(joint, rows.x, j.x);
    jointRowApply(joint, rows.y, j.y);
    jointRowApply(joint, rows.angle, j.angle);
}

void applyBiasRows(Joint* joint, const Rows& rows, Triple j) {
    jointRowApplyBias(joint, rows.x, j.x);
    jointRowApplyBias(joint, rows.y, j.y);
    jointRowApplyBias(joint, rows.angle, j.angle);
}

Triple accumulated(const WeldJoint* joint) { return {joint->impulse.x, joint->impulse.y, joint->angularImpulse}; }

Triple errorOf(const WeldJoint* joint) { return {joint->gap.x, joint->gap.y, joint->angle}; }

// The change of the accumulated impulse under soft terms s.
Triple softImpulse(const WeldJoint* joint, Triple speed, const JointSoftness& s) {
    Triple stiff = apply(joint->mass, plus(speed, times(errorOf(joint), s.biasRate)));
    return minus(times(stiff, -s.massScale), times(accumulated(joint), s.impulseScale));
}

// The bias part of a rigid weld.
void solveBias(WeldJoint* joint, const Rows& rows) {
    Triple target = times(errorOf(joint), -joint->step.biasRate);
    Triple jb = apply(joint->mass, minus(target, biasSpeeds(joint, rows)));
    applyBiasRows(joint, rows, jb);
    joint->biasImpulse = vecAdd(joint->biasImpulse, {jb.x, jb.y});
    joint->angularBiasImpulse += jb.angle;
}

}  // namespace

WeldJoint* weldJointCreate(Body* bodyA, Body* bodyB, Vec2 point) {
    constexpr const char* fn = "weldJointCreate";
    if (!(jointCheckBodies(fn, bodyA, bodyB) && checkFinite(fn, "point", point))) return nullptr;
    auto* joint = jointAllocate<WeldJoint>(bodyA, bodyB, weldJointPreStep, weldJointApplyImpulse);
    joint->anchorA = vecUnrotate(vecSub(point, bodyA->position), bodyA->rotation);
    joint->anchorB = vecUnrotate(vecSub(point, bodyB->position), bodyB->rotation);
    joint->referenceAngle = bodyB->angle - bodyA->angle;
    return joint;
}

void weldJointPreStep(Joint* base, float invDt) {
    if (kChecked && !jointCheckPreStep("weldJointPreStep", base, invDt)) return;
    auto* joint = static_cast<WeldJoint*>(base);
    const Body* a = joint->bodyA;
    const Body* b = joint->bodyB;
    joint->r1 = vecRotate(joint->anchorA, a->rotation);
    joint->r2 = vecRotate(joint->anchorB, b->rotation);
    joint->gap = vecSub(vecAdd(b->position, joint->r2), vecAdd(a->position, joint->r1));
    joint->angle = jointRelativeAngle(joint, joint->referenceAngle);
    Rows rows = rowsOf(joint);
    joint->mass = blockMass(joint, rows);
    joint->step = jointStepTermsOf(joint, invDt);
    joint->spring = jointSpringSoftness(joint->frequency, joint->dampingRatio, invDt);
    joint->biasImpulse = {0.0f, 0.0f};
    joint->angularBiasImpulse = 0.0f;
    applyRows(joint, rows, accumulated(joint));
}

void weldJointApplyImpulse(Joint* base) {
    if (kChecked && !checkNotNull("weldJointApplyImpulse", "joint", base)) return;
    auto* joint = static_cast<WeldJoint*>(base);
    Rows rows = rowsOf(joint);
    bool soft = joint->frequency > 0.0f;
    if (!soft) solveBias(joint, rows);
    Triple speed = speeds(joint, rows);
    Triple j = soft ? softImpulse(joint, speed, joint->spring) : times(apply(joint->mass, speed), -1.0f);
    applyRows(joint, rows, j);
    joint->impulse = vecAdd(joint->impulse, {j.x, j.y});
    joint->angularImpulse += j.angle;
}

void weldJointSetSpring(WeldJoint* joint, float frequency, float dampingRatio) {
    constexpr const char* fn = "weldJointSetSpring";
    if (!(checkNotNull(fn, "joint", joint) && jointCheckSpring(fn, frequency, dampingRatio))) return;
    joint->frequency = frequency;
    joint->dampingRatio = dampingRatio;
    jointWakeBodies(joint);  // a sleeping island must see the change
}

bool jointIsRigidWeld(const Joint* joint) {
    return joint->preStep == weldJointPreStep && static_cast<const WeldJoint*>(joint)->frequency == 0.0f;
}

JointImpulse weldJointLastImpulse(const WeldJoint* joint) { return {joint->impulse, joint->angularImpulse}; }

}  // namespace rigid2d
