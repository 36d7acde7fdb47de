/*
 * Measures how fast two bodies move along a constraint row, turns that speed into a new
 * accumulated impulse and applies only the change to the bodies. Velocity impulses act on the
 * bodies' velocities and bias impulses on their separate bias velocities, so closing a position
 * error adds nothing to real motion. Each solve reads the velocities as the rows before it left
 * them, so the order in which a caller solves its rows affects the result. Masses, errors and step
 * terms come from the caller.
 */
#include "engine/solver/joint_rows.h"

#include <cmath>

#include "engine/solver/soft_solver.h"
#include "engine/world/world.h"

namespace rigid2d {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A NaN value fails the comparison and gives floor.
inline float clampAbove(float value, float floor) { return value > floor ? value : floor; }

}  // namespace

// With unit n, both inverse masses 1, sA 0, sB 2 and B's invMoment 0.5, this is 2 + 0 + 0.5 * 4 =
// 4, an effective mass of 0.25. A purely angular row has n = (0, 0), which leaves only the
// moments.
float jointRowInverseMass(const Joint* joint, const JointRow& row) {
    const Body* a = joint->bodyA;
    const Body* b = joint->bodyB;
    float linear = (a->invMass + b->invMass) * vecDot(row.n, row.n);
    return (linear + a->invMoment * (row.sA * row.sA)) + b->invMoment * (row.sB * row.sB);
}

float jointRowMass(const Joint* joint, const JointRow& row) {
    float k = jointRowInverseMass(joint, row);
    return k > 0.0f ? 1.0f / k : 0.0f;
}

// Passing the same row twice gives jointRowInverseMass; swapping the rows changes nothing, which
// is why a pair needs only one k12.
float jointRowCoupling(const Joint* joint, const JointRow& first, const JointRow& second) {
    const Body* a = joint->bodyA;
    const Body* b = joint->bodyB;
    float linear = (a->invMass + b->invMass) * vecDot(first.n, second.n);
    return (linear + a->invMoment * (first.sA * second.sA)) + b->invMoment * (first.sB * second.sB);
}

// Positive when B moves along the row relative to A. The signs must match jointRowApply, so that
// an impulse j raises this speed by j * jointRowInverseMass.
float jointRowSpeed(const Joint* joint, const JointRow& row) {
    const Body* a = joint->bodyA;
    const Body* b = joint->bodyB;
    return (vecDot(row.n, vecSub(b->velocity, a->velocity)) + row.sB * b->angularVelocity) - row.sA * a->angularVelocity;
}

float jointRowBiasSpeed(const Joint* joint, const JointRow& row) {
    const Body* a = joint->bodyA;
    const Body* b = joint->bodyB;
    return (vecDot(row.n, vecSub(b->biasVelocity, a->biasVelocity)) + row.sB * b->biasAngularVelocity) -
           row.sA * a->biasAngularVelocity;
}

void jointRowApply(Joint* joint, const JointRow& row, float impulse) {
    Body* a = joint->bodyA;
    Body* b = joint->bodyB;
    Vec2 p = vecScale(row.n, impulse);
    a->velocity = vecSub(a->velocity, vecScale(p, a->invMass));
    a->angularVelocity -= a->invMoment * (row.sA * impulse);
    b->velocity = vecAdd(b->velocity, vecScale(p, b->invMass));
    b->angularVelocity += b->invMoment * (row.sB * impulse);
}

void jointRowApplyBias(Joint* joint, const JointRow& row, float impulse) {
    Body* a = joint->bodyA;
    Body* b = joint->bodyB;
    Vec2 p = vecScale(row.n, impulse);
    a->biasVelocity = vecSub(a->biasVelocity, vecScale(p, a->invMass));
    a->biasAngularVelocity -= a->invMoment * (row.sA * impulse);
    b->biasVelocity = vecAdd(b->biasVelocity, vecScale(p, b->invMass));
    b->biasAngularVelocity += b->invMoment * (row.sB * impulse);
}

// The bias rate is a fraction per step times steps per second: a factor of 0.2 at invDt 60 gives
// 12, so an error of 0.1 asks for a speed of 1.2 and closes by 0.02 in the step.
JointStepTerms jointStepTermsOf(const Joint* joint, float invDt) {
    return {invDt, tuningOf(joint->world).jointBiasFactor * invDt};
}

JointSoftness jointSpringSoftness(float hertz, float dampingRatio, float invDt) {
    Softness s = softnessMake(hertz, dampingRatio, 1.0f / invDt);
    return {s.biasRate, s.massScale, s.impulseScale};
}

float jointLimitTotal(float mass, float speed, float C, const JointStepTerms& step, float accumulated) {
    // Short of the limit, the bodies may close the gap within the step, no more.
    float allowed = C > 0.0f ? C * step.invDt : 0.0f;
    // With C 0.1 and invDt 60 the allowed approach is 6: a speed of -4 needs no impulse, while -10
    // adds mass * 4 and leaves -6. Clamping the total, not the change, lets a later pass take back
    // impulse given earlier.
    return clampAbove(accumulated - mass * (speed + allowed), 0.0f);
}

// The bound holds for the accumulated total: mass 2, speed 0, target 3 and maxImpulse 5 want 6 and
// get 5, and further passes add nothing.
float jointMotorTotal(float mass, float speed, float target, float maxImpulse, float accumulated) {
    float total = accumulated - mass * (speed - target);
    return total > maxImpulse ? maxImpulse : (total < -maxImpulse ? -maxImpulse : total);
}

float jointLimitBiasTotal(float mass, float biasSpeed, float C, const JointStepTerms& step, float accumulated) {
    // Returning the old total makes the caller's change zero, so bias impulse already given stays.
    if (!(C < 0.0f)) return accumulated;
    return clampAbove(jointRigidBiasTotal(mass, biasSpeed, C, step, accumulated), 0.0f);
}

namespace {

// Applies the change to *accumulated of a row's velocity impulse.
void applyTotal(Joint* joint, const JointRow& row, float total, float* accumulated) {
    // The change is taken against the old total, so the total is overwritten only afterwards.
    jointRowApply(joint, row, total - *accumulated);
    *accumulated = total;
}

void applyBiasTotal(Joint* joint, const JointRow& row, float total, float* accumulated) {
    jointRowApplyBias(joint, row, total - *accumulated);
    *accumulated = total;
}

}  // namespace

void jointSolveRigidRow(Joint* joint, const JointRow& row, float mass, float C, const JointStepTerms& step,
                        float* impulse, float* biasImpulse) {
    float biasSpeed = jointRowBiasSpeed(joint, row);
    applyBiasTotal(joint, row, jointRigidBiasTotal(mass, biasSpeed, C, step, *biasImpulse), biasImpulse);
    applyTotal(joint, row, jointRigidTotal(mass, jointRowSpeed(joint, row), *impulse), impulse);
}

void jointSolveLimitRow(Joint* joint, const JointRow& row, float mass, float C, const JointStepTerms& step,
                        float* impulse, float* biasImpulse) {
    float biasSpeed = jointRowBiasSpeed(joint, row);
    applyBiasTotal(joint, row, jointLimitBiasTotal(mass, biasSpeed, C, step, *biasImpulse), biasImpulse);
    applyTotal(joint, row, jointLimitTotal(mass, jointRowSpeed(joint, row), C, step, *impulse), impulse);
}

// There is no bias part: C enters the velocity solve through the spring's biasRate.
void jointSolveSpringRow(Joint* joint, const JointRow& row, float mass, float C, const JointSoftness& spring,
                         float* impulse) {
    applyTotal(joint, row, jointSoftTotal(mass, jointRowSpeed(joint, row), C, spring, *impulse), impulse);
}

void jointSolveMotorRow(Joint* joint, const JointRow& row, float mass, float target, float maxImpulse, float* impulse) {
    applyTotal(joint, row, jointMotorTotal(mass, jointRowSpeed(joint, row), target, maxImpulse, *impulse), impulse);
}

MassMatrix jointPairInverse(float k11, float k12, float k22) {
    // For k11 2, k12 1 and k22 3, det is 5 and the inverse is [[0.6, -0.2], [-0.2, 0.4]].
    float det = k11 * k22 - k12 * k12;
    if (det > 0.0f) {
        float inv = 1.0f / det;
        return {k22 * inv, -k12 * inv, -k12 * inv, k11 * inv};
    }
    return {k11 > 0.0f ? 1.0f / k11 : 0.0f, 0.0f, 0.0f, k22 > 0.0f ? 1.0f / k22 : 0.0f};
}

MassMatrix jointPairMass(const Joint* joint, const JointRow& first, const JointRow& second) {
    return jointPairInverse(jointRowInverseMass(joint, first), jointRowCoupling(joint, first, second),
                            jointRowInverseMass(joint, second));
}

namespace {

void applyPair(Joint* joint, const JointRow& first, const JointRow& second, Vec2 delta) {
    jointRowApply(joint, first, delta.x);
    jointRowApply(joint, second, delta.y);
}

}  // namespace

void jointSolveRigidPair(Joint* joint, const JointRow& first, const JointRow& second, const MassMatrix& inverse,
                         Vec2 C, const JointStepTerms& step, Vec2* impulse, Vec2* biasImpulse) {
    // Both speeds are read before either impulse is applied, because inverse already accounts for
    // each row's effect on the other; measuring the second after applying the first would count
    // the coupling twice.
    Vec2 biasSpeed = {jointRowBiasSpeed(joint, first), jointRowBiasSpeed(joint, second)};
    Vec2 jb = massMatrixApply(inverse, vecSub(vecScale(C, -step.biasRate), biasSpeed));
    jointRowApplyBias(joint, first, jb.x);
    jointRowApplyBias(joint, second, jb.y);
    *biasImpulse = vecAdd(*biasImpulse, jb);

    Vec2 speed = {jointRowSpeed(joint, first), jointRowSpeed(joint, second)};
    Vec2 j = vecNeg(massMatrixApply(inverse, speed));
    applyPair(joint, first, second, j);
    *impulse = vecAdd(*impulse, j);
}

float jointRelativeAngle(const Joint* joint, float referenceAngle) {
    // The subtraction is done in double to keep small differences between large angles. Whole
    // turns are dropped: a difference of 6.5 gives about 0.217, and 3.5 gives about -2.783.
    double angle = (double(joint->bodyB->angle) - double(joint->bodyA->angle)) - double(referenceAngle);
    return float(std::remainder(angle, kTwoPi));
}

}  // namespace rigid2d
