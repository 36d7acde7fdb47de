/*
 * Holds a wheel body to a chassis body by a sprung, motorised suspension. Creation stores the
 * anchor and the axis in the bodies' own frames. Each step the pre-step turns them into
 * world-space rows, masses and errors and applies the impulses kept from before; the iterations
 * then solve against those values and add to the kept impulses. The pre-step must therefore run
 * before the first iteration of a step.
 */
#include "engine/core/check.h"
#include "engine/solver/joint.h"
#include "engine/solver/joint_rows.h"

// The wheel joint: a motor on the relative turning, a spring along the
// suspension axis, and a rigid row across it, which has the last word.

namespace rigid2d {

namespace {

constexpr float kDefaultHertz = 4.0f;
constexpr float kDefaultDampingRatio = 0.7f;

}  // namespace

// Takes the anchor and axis in world coordinates and returns null when a check fails. Both local
// anchors come from the same world point, so the joint starts with zero translation at the bodies'
// current pose.
WheelJoint* wheelJointCreate(Body* chassis, Body* wheel, Vec2 anchor, Vec2 axis) {
    constexpr const char* fn = "wheelJointCreate";
    if (!(jointCheckBodies(fn, chassis, wheel) && checkFinite(fn, "anchor", anchor) && jointCheckAxis(fn, "axis", axis))) {
        return nullptr;
    }
    auto* joint = jointAllocate<WheelJoint>(chassis, wheel, wheelJointPreStep, wheelJointApplyImpulse);
    joint->anchorA = vecUnrotate(vecSub(anchor, chassis->position), chassis->rotation);
    joint->anchorB = vecUnrotate(vecSub(anchor, wheel->position), wheel->rotation);
    // Unit length makes the projections in the pre-step plain distances; the chassis frame lets
    // the suspension lean with the chassis.
    joint->localAxis = vecUnrotate(vecNormalize(axis), chassis->rotation);
    joint->frequency = kDefaultHertz;
    joint->dampingRatio = kDefaultDampingRatio;
    return joint;
}

void wheelJointPreStep(Joint* base, float invDt) {
    if (kChecked && !jointCheckPreStep("wheelJointPreStep", base, invDt)) return;
    auto* joint = static_cast<WheelJoint*>(base);
    const Body* a = joint->bodyA;
    const Body* b = joint->bodyB;
    joint->r1 = vecRotate(joint->anchorA, a->rotation);
    joint->r2 = vecRotate(joint->anchorB, b->rotation);
    Vec2 d = vecSub(vecAdd(b->position, joint->r2), vecAdd(a->position, joint->r1));
    Vec2 axis = vecRotate(joint->localAxis, a->rotation);
    Vec2 across = vecPerp(axis);
    // The axis turns with the chassis: its lever reaches the wheel's anchor.
    Vec2 leverA = vecAdd(d, joint->r1);
    joint->axialRow = {axis, vecCross(leverA, axis), vecCross(joint->r2, axis)};
    joint->acrossRow = {across, vecCross(leverA, across), vecCross(joint->r2, across)};
    // The anchors' gap is split along the two directions: with axis (0, 1) and d = (0.1, -0.5) the
    // translation is -0.5, which the spring works on, and the across error has size 0.1, which the
    // rigid row works on.
    joint->translation = vecDot(axis, d);
    joint->acrossError = vecDot(across, d);
    joint->axialMass = jointRowMass(joint, joint->axialRow);
    joint->acrossMass = jointRowMass(joint, joint->acrossRow);
    joint->angularMass = jointRowMass(joint, jointAngularRow());
    joint->step = jointStepTermsOf(joint, invDt);
    // Derived from the step length and the current settings, so a change made by
    // wheelJointSetSpring reaches the solver at the next pre-step.
    joint->spring = jointSpringSoftness(joint->frequency, joint->dampingRatio, invDt);
    joint->acrossBiasImpulse = 0.0f;
    // Warm start: the kept impulses act again without being added to themselves. No row is tested
    // for being switched on here, which is why the setters must zero the impulse of a row they
    // switch off.
    jointRowApply(joint, joint->acrossRow, joint->acrossImpulse);
    jointRowApply(joint, joint->axialRow, joint->springImpulse);
    jointRowApply(joint, jointAngularRow(), joint->motorImpulse);
}

void wheelJointApplyImpulse(Joint* base) {
    if (kChecked && !checkNotNull("wheelJointApplyImpulse", "joint", base)) return;
    auto* joint = static_cast<WheelJoint*>(base);
    // The torque limit becomes an impulse limit for the step: a maximum torque of 30 at invDt 60
    // allows 0.5.
    if (joint->maxMotorTorque > 0.0f) {
        jointSolveMotorRow(joint, jointAngularRow(), joint->angularMass, joint->motorSpeed,
                           joint->maxMotorTorque / joint->step.invDt, &joint->motorImpulse);
    }
    if (joint->frequency > 0.0f) {
        jointSolveSpringRow(joint, joint->axialRow, joint->axialMass, joint->translation, joint->spring,
                            &joint->springImpulse);
    }
    jointSolveRigidRow(joint, joint->acrossRow, joint->acrossMass, joint->acrossError, joint->step,
                       &joint->acrossImpulse, &joint->acrossBiasImpulse);
}

void wheelJointSetSpring(WheelJoint* joint, float frequency, float dampingRatio) {
    constexpr const char* fn = "wheelJointSetSpring";
    if (!(checkNotNull(fn, "joint", joint) && jointCheckSpring(fn, frequency, dampingRatio))) return;
    joint->frequency = frequency;
    joint->dampingRatio = dampingRatio;
    // With frequency 0 the iterations skip the spring row, so an old impulse left here would be
    // applied again by every pre-step and never corrected.
    if (frequency == 0.0f) joint->springImpulse = 0.0f;
    jointWakeBodies(joint);  // a sleeping island must see the change
}

void wheelJointSetMotor(WheelJoint* joint, float speed, float maxTorque) {
    constexpr const char* fn = "wheelJointSetMotor";
    if (!(checkNotNull(fn, "joint", joint) && checkFinite(fn, "speed", speed) &&
          checkNotNegative(fn, "maxTorque", maxTorque))) {
        return;
    }
    joint->motorSpeed = speed;
    joint->maxMotorTorque = maxTorque;
    if (maxTorque == 0.0f) joint->motorImpulse = 0.0f;
    jointWakeBodies(joint);  // a sleeping island must see the change
}

// Rebuilds the world-space point impulse from the two scalar impulses and the row directions of
// the last pre-step: across (-1, 0) with 0.5 and axis (0, 1) with 2 give (-0.5, 2). The across
// row's bias impulse is left out.
JointImpulse wheelJointLastImpulse(const WheelJoint* joint) {
    Vec2 across = vecScale(joint->acrossRow.n, joint->acrossImpulse);
    Vec2 along = vecScale(joint->axialRow.n, joint->springImpulse);
    return {vecAdd(across, along), joint->motorImpulse};
}

}  // namespace rigid2d
