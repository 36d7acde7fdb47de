// Constraint rows: the one-dimensional parts that motors, limits, springs
// and the newer joint kinds are made of, and how each is solved.
//
// A row (JointRow) is one direction a joint acts in. A row's error C is kept
// at 0 by a rigid row, at or above 0 by a limit, and pulled towards 0 by a
// spring. Rows are solved as the four first joint kinds are, on either
// solver, over the step the pre-step was given (the soft step's substep): a
// rigid row's velocity part stops its relative speed and its bias part
// closes jointBiasFactor of its error per step through the bias
// velocities. A limit is speculative: while C > 0 it lets the bodies
// approach at up to C per step, so that a limit hit at speed stops where it
// lies. A spring is an implicit spring-damper over the step, the same on
// both solvers.
#pragma once

#include "rigid2d/joint.h"

namespace rigid2d {

// The bodies' relative turning, bodyB's angular speed less bodyA's.
inline JointRow jointAngularRow() { return {{0.0f, 0.0f}, 1.0f, 1.0f}; }

// The same row, opposite way.
inline JointRow jointRowNeg(const JointRow& row) { return {vecNeg(row.n), -row.sA, -row.sB}; }

// Direction n between an anchor at rA from bodyA's position and one at rB
// from bodyB's.
inline JointRow jointPointRow(Vec2 n, Vec2 rA, Vec2 rB) { return {n, vecCross(rA, n), vecCross(rB, n)}; }

// 1 / the row's effective mass.
float jointRowInverseMass(const Joint* joint, const JointRow& row);
// The row's effective mass, or 0 for a row nothing can move along.
float jointRowMass(const Joint* joint, const JointRow& row);
// How an impulse along row a changes the speed along row b (an off-diagonal
// entry of two rows' effective-mass matrix).
float jointRowCoupling(const Joint* joint, const JointRow& a, const JointRow& b);

float jointRowSpeed(const Joint* joint, const JointRow& row);
float jointRowBiasSpeed(const Joint* joint, const JointRow& row);
void jointRowApply(Joint* joint, const JointRow& row, float impulse);
void jointRowApplyBias(Joint* joint, const JointRow& row, float impulse);

// The step terms of a pre-step of 1 / invDt seconds for the joint's world
// (or, out of any world, the process-wide tuning).
JointStepTerms jointStepTermsOf(const Joint* joint, float invDt);

// A spring of hertz (>= 0) and dampingRatio over a step of 1 / invDt
// seconds; hertz 0 gives no spring (0, 1, 0).
JointSoftness jointSpringSoftness(float hertz, float dampingRatio, float invDt);

// The new accumulated impulses of a row's velocity part, from its speed
// (measured after everything the pass solved before it), its error C and
// its accumulated impulse; the caller applies the change.

// A spring under soft terms s.
inline float jointSoftTotal(float mass, float speed, float C, const JointSoftness& s, float accumulated) {
    return accumulated + (-s.massScale * mass * (speed + s.biasRate * C) - s.impulseScale * accumulated);
}
// A rigid row.
inline float jointRigidTotal(float mass, float speed, float accumulated) { return accumulated - mass * speed; }
// A limit that keeps C >= 0; the total stays >= 0.
float jointLimitTotal(float mass, float speed, float C, const JointStepTerms& step, float accumulated);
// A motor that drives the speed towards target with a total within
// [-maxImpulse, maxImpulse].
float jointMotorTotal(float mass, float speed, float target, float maxImpulse, float accumulated);

// The new accumulated bias impulses, from the row's bias speed: a rigid
// row's, and a limit's, which pushes back only while past the limit and
// only outwards.
inline float jointRigidBiasTotal(float mass, float biasSpeed, float C, const JointStepTerms& step, float accumulated) {
    return accumulated + mass * (-step.biasRate * C - biasSpeed);
}
float jointLimitBiasTotal(float mass, float biasSpeed, float C, const JointStepTerms& step, float accumulated);

// One pass of a row standing alone, measured on and applied to the bodies:
// *impulse and *biasImpulse are its accumulated impulses.
void jointSolveRigidRow(Joint* joint, const JointRow& row, float mass, float C, const JointStepTerms& step,
                        float* impulse, float* biasImpulse);
void jointSolveLimitRow(Joint* joint, const JointRow& row, float mass, float C, const JointStepTerms& step,
                        float* impulse, float* biasImpulse);
void jointSolveSpringRow(Joint* joint, const JointRow& row, float mass, float C, const JointSoftness& spring,
                         float* impulse);
void jointSolveMotorRow(Joint* joint, const JointRow& row, float mass, float target, float maxImpulse, float* impulse);

// The inverse of two rows' effective-mass matrix [[k11, k12], [k12, k22]];
// where it is singular (a row nothing can move along), each row alone.
MassMatrix jointPairInverse(float k11, float k12, float k22);

// The inverse effective mass of two rows solved together.
MassMatrix jointPairMass(const Joint* joint, const JointRow& first, const JointRow& second);

// One pass of two rigid rows solved together through inverse, their errors
// C.x and C.y; impulse and biasImpulse hold their accumulated impulses in x
// and y.
void jointSolveRigidPair(Joint* joint, const JointRow& first, const JointRow& second, const MassMatrix& inverse,
                         Vec2 C, const JointStepTerms& step, Vec2* impulse, Vec2* biasImpulse);

// bodyB's angle less bodyA's less referenceAngle, in [-pi, pi].
float jointRelativeAngle(const Joint* joint, float referenceAngle);

}  // namespace rigid2d
