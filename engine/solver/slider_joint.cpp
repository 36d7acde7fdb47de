/*
 * Keeps bodyB's anchor on a line fixed in bodyA and their relative angle constant, while a motor
 * drives and limits bound the travel along that line. The pre-step derives rows, masses and errors
 * from the poses and reapplies the stored impulses; the apply passes then refine those impulses,
 * so they depend on it. Motor and limits share one axial row and mass but keep separate impulses.
 */
#include <cmath>

#include "engine/core/check.h"
#include "engine/solver/joint.h"
#include "engine/solver/joint_rows.h"

// The slider (prismatic) joint: two rows lock B's distance across the axis
// and its relative angle, solved together; along the axis a motor and two
// speculative limits act on the travel.

namespace rigid2d {

namespace {

// B's anchor less A's, in the world.
Vec2 anchorGap(const SliderJoint* joint, Vec2 r1, Vec2 r2) {
    return vecSub(vecAdd(joint->bodyB->position, r2), vecAdd(joint->bodyA->position, r1));
}

// Readies the rows from the bodies' poses: the travel and the locks'
// errors, and what each row's impulse does.
void prepareRows(SliderJoint* joint) {
    const Body* a = joint->bodyA;
    joint->r1 = vecRotate(joint->anchorA, a->rotation);
    joint->r2 = vecRotate(joint->anchorB, joint->bodyB->rotation);
    Vec2 d = anchorGap(joint, joint->r1, joint->r2);
    Vec2 axis = vecRotate(joint->localAxis, a->rotation);
    Vec2 across = vecPerp(axis);
    // The axis turns with A: A's lever reaches B's anchor.
    Vec2 leverA = vecAdd(d, joint->r1);
    // With r1 = (1, 0), d = (2, 0) and across = (0, 1), A's arm is 3 rather than 1; r1 alone would
    // miss the sideways speed the line gains at B's anchor as A turns.
    joint->axialRow = {axis, vecCross(leverA, axis), vecCross(joint->r2, axis)};
    joint->acrossRow = {across, vecCross(leverA, across), vecCross(joint->r2, across)};
    // Signed travel along the axis, zero at creation, where both anchors are the same world point.
    joint->translation = vecDot(axis, d);
    joint->lockError = {vecDot(across, d), jointRelativeAngle(joint, joint->referenceAngle)};
}

// The upper limit pushes along the reversed row, so its impulse counts negative: motor 2, lower 0
// and upper 5 give -3.
float alongAxis(const SliderJoint* joint) { return (joint->motorImpulse + joint->lowerImpulse) - joint->upperImpulse; }

}  // namespace

SliderJoint* sliderJointCreate(Body* bodyA, Body* bodyB, Vec2 anchor, Vec2 axis) {
    constexpr const char* fn = "sliderJointCreate";
    if (!(jointCheckBodies(fn, bodyA, bodyB) && checkFinite(fn, "anchor", anchor) && jointCheckAxis(fn, "axis", axis))) {
        return nullptr;
    }
    auto* joint = jointAllocate<SliderJoint>(bodyA, bodyB, sliderJointPreStep, sliderJointApplyImpulse);
    joint->anchorA = vecUnrotate(vecSub(anchor, bodyA->position), bodyA->rotation);
    joint->anchorB = vecUnrotate(vecSub(anchor, bodyB->position), bodyB->rotation);
    // Unit length makes the dot product with the anchor gap a true distance; A's frame lets the
    // line turn with A.
    joint->localAxis = vecUnrotate(vecNormalize(axis), bodyA->rotation);
    // The angle between the bodies at creation is the one the lock holds, so they need not start
    // aligned.
    joint->referenceAngle = bodyB->angle - bodyA->angle;
    return joint;
}

void sliderJointPreStep(Joint* base, float invDt) {
    if (kChecked && !jointCheckPreStep("sliderJointPreStep", base, invDt)) return;
    auto* joint = static_cast<SliderJoint*>(base);
    // Must come first: the masses and the reapplied impulses below read these rows.
    prepareRows(joint);
    joint->axialMass = jointRowMass(joint, joint->axialRow);
    joint->lockMass = jointPairMass(joint, joint->acrossRow, jointAngularRow());
    joint->step = jointStepTermsOf(joint, invDt);
    // The bias impulses start afresh each step, while the lock, motor and limit impulses carry
    // over and are reapplied below.
    joint->lockBiasImpulse = {0.0f, 0.0f};
    joint->lowerBiasImpulse = 0.0f;
    joint->upperBiasImpulse = 0.0f;
    jointRowApply(joint, joint->acrossRow, joint->lockImpulse.x);
    jointRowApply(joint, jointAngularRow(), joint->lockImpulse.y);
    jointRowApply(joint, joint->axialRow, alongAxis(joint));
}

// The motor, the limits, then the locks, which have the last word.
void sliderJointApplyImpulse(Joint* base) {
    if (kChecked && !checkNotNull("sliderJointApplyImpulse", "joint", base)) return;
    auto* joint = static_cast<SliderJoint*>(base);
    const JointStepTerms& step = joint->step;
    if (joint->maxMotorForce > 0.0f) {
        jointSolveMotorRow(joint, joint->axialRow, joint->axialMass, joint->motorSpeed,
                           joint->maxMotorForce / step.invDt, &joint->motorImpulse);
    }
    // Each limit gets the room left before it: at travel 1.5 with limits -1 and 2, that is 2.5 and
    // 0.5, and it turns negative once the limit is passed.
    if (joint->limitsOn) {
        jointSolveLimitRow(joint, joint->axialRow, joint->axialMass, joint->translation - joint->lowerTranslation, step,
                           &joint->lowerImpulse, &joint->lowerBiasImpulse);
        // Negating the row makes the push point back down the axis; the mass still fits, since the
        // sign cancels in it.
        jointSolveLimitRow(joint, jointRowNeg(joint->axialRow), joint->axialMass,
                           joint->upperTranslation - joint->translation, step, &joint->upperImpulse,
                           &joint->upperBiasImpulse);
    }
    // An impulse across the axis can also turn the bodies, and an angular one can shift the
    // anchors sideways, so the two rows share one mass.
    jointSolveRigidPair(joint, joint->acrossRow, jointAngularRow(), joint->lockMass, joint->lockError, step,
                        &joint->lockImpulse, &joint->lockBiasImpulse);
}

void sliderJointSetMotor(SliderJoint* joint, float speed, float maxForce) {
    constexpr const char* fn = "sliderJointSetMotor";
    if (!(checkNotNull(fn, "joint", joint) && checkFinite(fn, "speed", speed) &&
          checkNotNegative(fn, "maxForce", maxForce))) {
        return;
    }
    joint->motorSpeed = speed;
    joint->maxMotorForce = maxForce;
    // At zero force the apply pass skips the motor, so an impulse left here would be reapplied
    // unchanged by every pre-step.
    if (maxForce == 0.0f) joint->motorImpulse = 0.0f;
    jointWakeBodies(joint);  // a sleeping island must see the change
}

void sliderJointSetLimits(SliderJoint* joint, float lower, float upper) {
    constexpr const char* fn = "sliderJointSetLimits";
    if (!(checkNotNull(fn, "joint", joint) && checkFinite(fn, "lower", lower) && checkFinite(fn, "upper", upper))) {
        return;
    }
    // Crossed bounds such as 1 and -1 switch the limits off; equal bounds keep them on and pin the
    // travel to one value.
    bool on = lower <= upper;
    // Old limit impulses belong to the old bounds, and with the limits off no pass would correct
    // them. Repeating the same values keeps them, so a call every step does not lose the solver's
    // starting point.
    if (on != joint->limitsOn || lower != joint->lowerTranslation || upper != joint->upperTranslation) {
        joint->lowerImpulse = 0.0f;
        joint->upperImpulse = 0.0f;
    }
    joint->limitsOn = on;
    joint->lowerTranslation = lower;
    joint->upperTranslation = upper;
    jointWakeBodies(joint);  // a sleeping island must see the change
}

// Worked out from the current poses, whereas the joint's translation field dates from the last
// pre-step. A null joint gives 0.
float sliderJointTranslation(const SliderJoint* joint) {
    if (!checkNotNull("sliderJointTranslation", "joint", joint)) return 0.0f;
    const Body* a = joint->bodyA;
    Vec2 r1 = vecRotate(joint->anchorA, a->rotation);
    Vec2 r2 = vecRotate(joint->anchorB, joint->bodyB->rotation);
    return vecDot(vecRotate(joint->localAxis, a->rotation), anchorGap(joint, r1, r2));
}

// World-space sum of the lock's sideways impulse and the net axial one, along the directions of
// the last pre-step; the angular part is the angle lock's alone.
JointImpulse sliderJointLastImpulse(const SliderJoint* joint) {
    Vec2 across = vecScale(joint->acrossRow.n, joint->lockImpulse.x);
    Vec2 along = vecScale(joint->axialRow.n, alongAxis(joint));
    return {vecAdd(across, along), joint->lockImpulse.y};
}

}  // namespace rigid2d
