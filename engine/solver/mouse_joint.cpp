/*
 * Pulls a point fixed in bodyB towards a target with a damped spring. The pre-step measures the
 * point's error, builds the mass and softness from the current pose and settings, and reapplies
 * the stored impulse. Each apply pass then corrects that impulse from bodyB's current velocity,
 * using what the pre-step left in the joint, so the pre-step must run first.
 */
#include "engine/core/check.h"
#include "engine/solver/joint.h"
#include "engine/solver/joint_rows.h"

// The mouse joint: a two-dimensional spring between a point of bodyB and
// the target, over bodyB alone, its accumulated impulse kept within the
// step's share of the greatest force.

namespace rigid2d {

namespace {

constexpr float kDefaultHertz = 5.0f;
constexpr float kDefaultDampingRatio = 0.7f;

// The solve pushes bodyB alone, so a movable ground would never feel the reaction.
bool checkGround(const char* function, const Body* ground) {
    return bodyIsImmovable(ground) ||
           checkFail(function, "ground must be immovable (infinite mass and moment); it is the joint's bodyA");
}

// The inverse effective mass of bodyB's point at r.
MassMatrix pointMass(const Body* body, Vec2 r) {
    // A push across the lever also turns the body: with m = 1, i = 0.5 and r = (2, 0) the entries
    // are 1, 0 and 3, so the point yields three times as readily along y as along x.
    float m = body->invMass;
    float i = body->invMoment;
    return jointPairInverse(m + i * (r.y * r.y), -i * (r.x * r.y), m + i * (r.x * r.x));
}

// total, shortened to at most maxLength.
Vec2 clampLength(Vec2 total, float maxLength) {
    float length = vecLength(total);
    // (3, 4) held to 2.5 becomes (1.5, 2). A zero vector skips the division, as maxLength is not
    // below zero.
    return length > maxLength ? vecScale(total, maxLength / length) : total;
}

}  // namespace

MouseJoint* mouseJointCreate(Body* ground, Body* body, Vec2 point, float maxForce) {
    constexpr const char* fn = "mouseJointCreate";
    if (!(jointCheckBodies(fn, ground, body) && checkGround(fn, ground) && checkFinite(fn, "point", point) &&
          checkPositive(fn, "maxForce", maxForce))) {
        return nullptr;
    }
    auto* joint = jointAllocate<MouseJoint>(ground, body, mouseJointPreStep, mouseJointApplyImpulse);
    joint->anchorB = vecUnrotate(vecSub(point, body->position), body->rotation);
    // The target starts at the grabbed point, so the spring has no error until the body or the
    // target moves.
    joint->target = point;
    joint->frequency = kDefaultHertz;
    joint->dampingRatio = kDefaultDampingRatio;
    joint->maxForce = maxForce;
    return joint;
}

void mouseJointPreStep(Joint* base, float invDt) {
    if (kChecked && !jointCheckPreStep("mouseJointPreStep", base, invDt)) return;
    auto* joint = static_cast<MouseJoint*>(base);
    Body* b = joint->bodyB;
    joint->r2 = vecRotate(joint->anchorB, b->rotation);
    joint->error = vecSub(vecAdd(b->position, joint->r2), joint->target);
    joint->mass = pointMass(b, joint->r2);
    joint->step = jointStepTermsOf(joint, invDt);
    joint->spring = jointSpringSoftness(joint->frequency, joint->dampingRatio, invDt);
    // The passes count the stored impulse as already on the body and add only differences, so it
    // has to go on here first.
    bodyApplyImpulse(b, joint->impulse, joint->r2);
}

void mouseJointApplyImpulse(Joint* base) {
    if (kChecked && !checkNotNull("mouseJointApplyImpulse", "joint", base)) return;
    auto* joint = static_cast<MouseJoint*>(base);
    Body* b = joint->bodyB;
    const JointSoftness& s = joint->spring;
    Vec2 speed = vecAdd(b->velocity, vecScale(vecPerp(joint->r2), b->angularVelocity));
    Vec2 stiff = massMatrixApply(joint->mass, vecAdd(speed, vecScale(joint->error, s.biasRate)));
    // The second term gives back part of the impulse gathered so far, which is what makes the
    // constraint yield like a spring.
    Vec2 j = vecSub(vecScale(stiff, -s.massScale), vecScale(joint->impulse, s.impulseScale));
    // The limit holds for the running total, not for one pass: maxForce 120 at invDt 60 allows an
    // impulse of 2.
    Vec2 total = clampLength(vecAdd(joint->impulse, j), joint->maxForce / joint->step.invDt);
    bodyApplyImpulse(b, vecSub(total, joint->impulse), joint->r2);
    joint->impulse = total;
}

void mouseJointSetTarget(MouseJoint* joint, Vec2 target) {
    constexpr const char* fn = "mouseJointSetTarget";
    if (!(checkNotNull(fn, "joint", joint) && checkFinite(fn, "target", target))) return;
    joint->target = target;
    jointWakeBodies(joint);  // a sleeping island must see the change
}

void mouseJointSetSpring(MouseJoint* joint, float frequency, float dampingRatio) {
    constexpr const char* fn = "mouseJointSetSpring";
    if (!(checkNotNull(fn, "joint", joint) && checkPositive(fn, "frequency", frequency) &&
          checkNotNegative(fn, "dampingRatio", dampingRatio))) {
        return;
    }
    joint->frequency = frequency;
    joint->dampingRatio = dampingRatio;
    jointWakeBodies(joint);  // a sleeping island must see the change
}

void mouseJointSetMaxForce(MouseJoint* joint, float maxForce) {
    constexpr const char* fn = "mouseJointSetMaxForce";
    if (!(checkNotNull(fn, "joint", joint) && checkPositive(fn, "maxForce", maxForce))) return;
    // The passes read this directly, so after a cut the next one shortens a stored impulse that is
    // now too long.
    joint->maxForce = maxForce;
    jointWakeBodies(joint);  // a sleeping island must see the change
}

JointImpulse mouseJointLastImpulse(const MouseJoint* joint) { return {joint->impulse, 0.0f}; }

}  // namespace rigid2d
