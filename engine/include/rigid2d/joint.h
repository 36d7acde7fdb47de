// Joints: constraints between two bodies solved with impulses next to the
// contacts.
//
// Every joint record begins with the Joint header. The world calls preStep
// once per step (which re-applies the accumulated impulse) and applyImpulse
// once per iteration. An impulse j goes as -j to bodyA at r1 and +j to bodyB
// at r2; relative velocities are B's minus A's; position correction goes only
// through the bias velocities. At least one of the two bodies must be movable.
//
// Every create function allocates a joint that the caller owns until it is
// handed to a world (worldAddJoint); release it with jointFree. The bodies are
// not owned and must outlive the joint.
#pragma once

#include "rigid2d/body.h"
#include "rigid2d/vector.h"

namespace rigid2d {

struct Joint;
struct World;

// Prepares a step of 1 / invDt seconds and re-applies the accumulated impulse.
using JointPreStepFn = void (*)(Joint* joint, float invDt);
// One solver iteration.
using JointApplyImpulseFn = void (*)(Joint* joint);

// Header shared by every joint kind; a joint of the application's own begins
// with it too and fills the two slots.
struct Joint {
    Body* bodyA;  // not owned
    Body* bodyB;  // not owned
    JointPreStepFn preStep;  // prepares a step; see JointPreStepFn
    JointApplyImpulseFn applyImpulse;  // one solver iteration; see JointApplyImpulseFn
    World* world;  // the world the joint was added to (null until then); written by the world only
};

// Share of a joint's position error corrected per step (0.1). The default of
// every world made from now on (WorldTuning); a joint in a world reads its
// world's copy, one in no world this value.
extern float jointBiasFactor;

// Releases a joint of any kind; the bodies are not touched. Accepts null.
void jointFree(Joint* joint);

// How a soft constraint answers its error over one step (or substep): an
// implicit spring-damper of some frequency and damping ratio. The target
// speed is biasRate times the error, the effective mass is weighted by
// massScale, and impulseScale bleeds the accumulated impulse.
struct JointSoftness {
    float biasRate;      // per second
    float massScale;     // 0 to 1
    float impulseScale;  // 0 to 1
};

// One row of a joint's constraint, a direction in which it acts: the row's
// relative speed is dot(n, vB - vA) + sB wB - sA wA, and an impulse j along
// it goes as -j (n, sA) to bodyA and +j (n, sB) to bodyB (linear, angular).
struct JointRow {
    Vec2 n;    // linear direction, world orientation
    float sA;  // angular factor on bodyA
    float sB;  // angular factor on bodyB
};

// What a joint's passes take from its last pre-step, for the parts that
// motors, limits and the newer joint kinds add.
struct JointStepTerms {
    float invDt;  // 1 / the length of the step (the soft step: substep) being solved
    // A rigid part's bias velocity is its error times -biasRate
    // (jointBiasFactor times invDt).
    float biasRate;
};

// The force the joint applied to bodyB in its last step, in mass times world
// units per s², in world orientation; bodyA took the opposite. invDt is 1 /
// the dt of that step (> 0). On the soft step the force is that of the
// step's last substep. Read it between steps, for instance to break a joint
// that pulls harder than a threshold; (0, 0) for a joint of the
// application's own kind.
Vec2 jointReactionForce(const Joint* joint, float invDt);
// The torque the joint applied to bodyB in its last step besides its force
// (that of its motors, limits and angle locks), counter-clockwise positive;
// bodyA took the opposite. invDt as for jointReactionForce; 0 for the kinds
// without such parts.
float jointReactionTorque(const Joint* joint, float invDt);

// Keeps two anchors at the distance they had when the joint was made.
struct DistanceJoint : Joint {
    Vec2 anchorA;  // body-local
    Vec2 anchorB;  // body-local
    float restDistance;  // world units, from the poses at creation
    Vec2 r1;  // anchor A relative to bodyA's position, world orientation (last pre-step)
    Vec2 r2;  // anchor B relative to bodyB's position, world orientation (last pre-step)
    Vec2 normal;  // from A's world anchor towards B's
    float normalMass;  // effective mass along normal (last pre-step)
    float normalImpulse;  // accumulated impulse, carried from step to step
    float biasImpulse;  // accumulated bias impulse of this step
    float bias;  // target bias velocity of this step
};

// A distance joint between anchorA on bodyA and anchorB on bodyB (body-local);
// the rest distance is the anchors' distance at the bodies' current poses.
DistanceJoint* distanceJointCreate(Body* bodyA, Body* bodyB, Vec2 anchorA, Vec2 anchorB);
// Fills a caller-provided record as distanceJointCreate does and returns it.
DistanceJoint* distanceJointInit(DistanceJoint* joint, Body* bodyA, Body* bodyB, Vec2 anchorA,
                                 Vec2 anchorB);
// The distance joint's preStep slot.
void distanceJointPreStep(Joint* joint, float invDt);
// The distance joint's applyImpulse slot.
void distanceJointApplyImpulse(Joint* joint);

// Acts only while the anchors' distance lies outside [min, max].
struct DistanceLimitJoint : Joint {
    Vec2 anchorA;  // body-local
    Vec2 anchorB;  // body-local
    float min;  // shortest allowed distance, world units
    float max;  // longest allowed distance, world units
    Vec2 r1;  // anchor A relative to bodyA's position, world orientation (last pre-step)
    Vec2 r2;  // anchor B relative to bodyB's position, world orientation (last pre-step)
    Vec2 normal;  // A to B beyond max, B to A below min
    float normalMass;  // effective mass along normal (last pre-step)
    float normalImpulse;  // never positive
    float biasImpulse;    // never positive
    float bias;           // 0 while the joint is inactive
};

// A rope-and-strut joint between body-local anchors: it pulls the anchors
// together beyond max and pushes them apart below min (world units).
DistanceLimitJoint* distanceLimitJointCreate(Body* bodyA, Body* bodyB, Vec2 anchorA, Vec2 anchorB,
                                             float min, float max);
// The distance-limit joint's preStep slot.
void distanceLimitJointPreStep(Joint* joint, float invDt);
// The distance-limit joint's applyImpulse slot.
void distanceLimitJointApplyImpulse(Joint* joint);

// Inverse of the 2x2 effective-mass matrix of a point constraint.
struct MassMatrix {
    float m11;  // row 1, column 1
    float m12;  // row 1, column 2
    float m21;  // row 2, column 1
    float m22;  // row 2, column 2
};

// The inverse effective mass of a point constraint with anchor offsets r1 on
// bodyA and r2 on bodyB (world orientation); shared by hinge and slot joints.
MassMatrix jointMassMatrix(const Body* bodyA, const Body* bodyB, Vec2 r1, Vec2 r2);

// The matrix times the vector d.
inline Vec2 massMatrixApply(const MassMatrix& m, Vec2 d) {
    return {m.m11 * d.x + m.m12 * d.y, m.m21 * d.x + m.m22 * d.y};
}

// Pins an anchor on each body to one shared world point.
struct HingeJoint : Joint {
    Vec2 anchorA;  // the pivot in bodyA's frame
    Vec2 anchorB;  // the pivot in bodyB's frame
    Vec2 r1;  // anchor A relative to bodyA's position, world orientation
    Vec2 r2;  // anchor B relative to bodyB's position, world orientation
    MassMatrix massMatrix;  // inverse effective mass (last pre-step)
    Vec2 impulse;  // accumulated impulse, carried from step to step
    Vec2 biasImpulse;  // accumulated bias impulse of this step
    Vec2 bias;  // target bias velocity of this step
    // The motor and the limits, both off when the hinge is made
    // (hingeJointSetMotor, hingeJointSetLimits).
    float referenceAngle;  // bodyB's angle minus bodyA's at creation, radians
    float motorSpeed;      // target of bodyB's angular speed relative to bodyA's, radians/s
    float maxMotorTorque;  // the motor's greatest torque; 0 while the motor is off
    bool limitsOn;         // whether the relative angle is kept within [lowerAngle, upperAngle]
    float lowerAngle;      // radians from referenceAngle
    float upperAngle;      // radians from referenceAngle
    float angle;           // the relative angle at the last pre-step, radians from referenceAngle
    float angularMass;     // effective mass of the relative turning about the held pivot (last pre-step)
    Vec2 pivotShare;       // the pivot impulse that comes with a unit of angular impulse (last pre-step)
    JointStepTerms step;   // of the last pre-step that ran the motor or the limits
    float motorImpulse;    // accumulated angular impulse of the motor
    float lowerImpulse;    // of the lower limit (>= 0, turning B counter-clockwise)
    float upperImpulse;    // of the upper limit (>= 0, turning B clockwise)
    float lowerBiasImpulse;  // the lower limit's accumulated bias impulse of this step
    float upperBiasImpulse;  // the upper limit's accumulated bias impulse of this step
};

// A hinge at the world point pivot; place and turn both bodies first, since
// each body's anchor is the pivot in that body's frame at creation.
HingeJoint* hingeJointCreate(Body* bodyA, Body* bodyB, Vec2 pivot);
// Fills a caller-provided record as hingeJointCreate does and returns it.
HingeJoint* hingeJointInit(HingeJoint* joint, Body* bodyA, Body* bodyB, Vec2 pivot);
// The hinge joint's preStep slot.
void hingeJointPreStep(Joint* joint, float invDt);
// The hinge joint's applyImpulse slot.
void hingeJointApplyImpulse(Joint* joint);
// Drives bodyB's angular speed relative to bodyA's towards speed (radians/s,
// finite, counter-clockwise positive) with a torque of at most maxTorque
// (finite, >= 0); a maxTorque of 0 switches the motor off. Between steps.
void hingeJointSetMotor(HingeJoint* joint, float speed, float maxTorque);
// Keeps the relative angle (hingeJointAngle) within [lower, upper], radians
// from the bodies' angles at creation, both finite and within [-pi, pi];
// lower > upper switches the limits off. Between steps.
void hingeJointSetLimits(HingeJoint* joint, float lower, float upper);
// bodyB's angle relative to bodyA's now, less the same at creation, in
// [-pi, pi].
float hingeJointAngle(const HingeJoint* joint);

// Holds an anchor of bodyB in a straight groove of bodyA, stopping at its ends.
struct SlotJoint : Joint {
    Vec2 grooveNormal;  // bodyA-local, perpendicular to the groove
    Vec2 grooveA;       // groove start, bodyA-local
    Vec2 grooveB;       // groove end, bodyA-local
    Vec2 anchorB;       // bodyB-local
    Vec2 worldGrooveNormal;  // grooveNormal in world orientation (last pre-step)
    float clamp;  // +1 held by the start, -1 by the end, 0 inside the groove
    Vec2 r1;      // held point relative to bodyA's position
    Vec2 r2;  // anchor B relative to bodyB's position, world orientation
    MassMatrix massMatrix;  // inverse effective mass (last pre-step)
    Vec2 impulse;  // accumulated impulse, carried from step to step
    Vec2 biasImpulse;  // accumulated bias impulse of this step
    Vec2 bias;  // target bias velocity of this step
};

// A slot joint with the groove from grooveA to grooveB (bodyA-local, distinct)
// holding anchorB (bodyB-local).
SlotJoint* slotJointCreate(Body* bodyA, Body* bodyB, Vec2 grooveA, Vec2 grooveB, Vec2 anchorB);
// Fills a caller-provided record as slotJointCreate does and returns it.
SlotJoint* slotJointInit(SlotJoint* joint, Body* bodyA, Body* bodyB, Vec2 grooveA, Vec2 grooveB,
                         Vec2 anchorB);
// The slot joint's preStep slot.
void slotJointPreStep(Joint* joint, float invDt);
// The slot joint's applyImpulse slot.
void slotJointApplyImpulse(Joint* joint);

// The inverse of a symmetric 3 x 3 effective-mass matrix: of a point (x, y)
// and an angle solved together.
struct MassMatrix3 {
    float m11;  // row 1, column 1
    float m12;  // rows 1 and 2 (the matrix is symmetric)
    float m13;  // rows 1 and 3
    float m22;  // row 2, column 2
    float m23;  // rows 2 and 3
    float m33;  // row 3, column 3
};

// Glues bodyB to bodyA: their relative position and angle stay as they were
// at creation. Rigid, or soft: a spring of a frequency and damping ratio
// (weldJointSetSpring), which lets the bodies sway and come back.
struct WeldJoint : Joint {
    Vec2 anchorA;  // body-local; both anchors name the same world point at creation
    Vec2 anchorB;  // body-local
    float referenceAngle;  // bodyB's angle minus bodyA's at creation, radians
    float frequency;       // the spring's natural frequency, Hz; 0: rigid
    float dampingRatio;    // the spring's damping ratio (1: critical)
    Vec2 r1;  // anchor A relative to bodyA's position, world orientation (last pre-step)
    Vec2 r2;  // anchor B relative to bodyB's position, world orientation (last pre-step)
    MassMatrix3 mass;      // inverse effective mass of the point and the angle together (last pre-step)
    Vec2 gap;              // B's anchor less A's (last pre-step)
    float angle;           // the relative angle less referenceAngle (last pre-step)
    JointStepTerms step;   // of the last pre-step
    JointSoftness spring;  // the spring over the last pre-step's step (soft welds)
    Vec2 impulse;          // accumulated linear impulse, carried from step to step
    float angularImpulse;  // accumulated angular impulse
    Vec2 biasImpulse;      // accumulated bias impulses of this step (rigid welds)
    float angularBiasImpulse;  // as biasImpulse, of the angle
};

// A weld at the world point point, with the bodies as they stand now; place
// and turn them first. Rigid until weldJointSetSpring.
WeldJoint* weldJointCreate(Body* bodyA, Body* bodyB, Vec2 point);
// The weld joint's preStep slot.
void weldJointPreStep(Joint* joint, float invDt);
// The weld joint's applyImpulse slot.
void weldJointApplyImpulse(Joint* joint);
// Makes the weld a spring of frequency (Hz) and dampingRatio, both finite
// and >= 0, on both solvers; a frequency of 0 makes it rigid again. Between
// steps.
void weldJointSetSpring(WeldJoint* joint, float frequency, float dampingRatio);

// A wheel on a suspension: bodyB (the wheel) keeps its anchor on the line
// through bodyA's (the chassis's) anchor along an axis fixed in bodyA, is
// sprung along that axis, and turns freely, or driven by a motor.
struct WheelJoint : Joint {
    Vec2 anchorA;  // body-local; both anchors name the same world point at creation
    Vec2 anchorB;  // body-local, usually the wheel's centre
    Vec2 localAxis;  // unit suspension axis in bodyA's frame
    float frequency;     // the suspension spring's natural frequency, Hz; 0: no spring (B slides freely)
    float dampingRatio;  // the spring's damping ratio (1: critical)
    float motorSpeed;      // target of B's angular speed relative to A's, radians/s
    float maxMotorTorque;  // the motor's greatest torque; 0 while the motor is off
    float translation;     // B's anchor along the axis from A's, world units (last pre-step)
    Vec2 r1;  // anchor A relative to bodyA's position, world orientation (last pre-step)
    Vec2 r2;  // anchor B relative to bodyB's position, world orientation (last pre-step)
    JointRow axialRow;     // along the suspension axis (last pre-step)
    JointRow acrossRow;    // across it (last pre-step)
    float axialMass;       // effective mass along the axis (last pre-step)
    float acrossMass;      // across it (last pre-step)
    float angularMass;     // of the relative turning (last pre-step)
    float acrossError;     // B's anchor's distance off the line (last pre-step)
    JointStepTerms step;   // of the last pre-step
    JointSoftness spring;  // the suspension over the last pre-step's step
    float acrossImpulse;      // accumulated impulse across the axis
    float acrossBiasImpulse;  // its accumulated bias impulse of this step
    float springImpulse;      // accumulated impulse of the spring, along the axis
    float motorImpulse;       // accumulated angular impulse of the motor
};

// A wheel joint at the world point anchor (usually the wheel's centre) with
// the suspension along the world direction axis (finite, not zero), with the
// bodies as they stand now; the spring rests there. The spring is 4 Hz with a
// damping ratio of 0.7 and the motor is off until set.
WheelJoint* wheelJointCreate(Body* chassis, Body* wheel, Vec2 anchor, Vec2 axis);
// The wheel joint's preStep slot.
void wheelJointPreStep(Joint* joint, float invDt);
// The wheel joint's applyImpulse slot.
void wheelJointApplyImpulse(Joint* joint);
// The suspension spring: frequency (Hz) and dampingRatio, both finite and
// >= 0; a frequency of 0 takes the spring away. Between steps.
void wheelJointSetSpring(WheelJoint* joint, float frequency, float dampingRatio);
// Drives the wheel's angular speed relative to the chassis's towards speed
// (radians/s, finite) with a torque of at most maxTorque (finite, >= 0); 0
// switches the motor off. Between steps.
void wheelJointSetMotor(WheelJoint* joint, float speed, float maxTorque);

// Pulls a point of bodyB towards a target that the application moves, as a
// cursor drags a body: a soft spring of a frequency and damping ratio whose
// force never exceeds maxForce. bodyA is an immovable body (the level's
// static body), which it never moves.
struct MouseJoint : Joint {
    Vec2 anchorB;   // the point held, bodyB-local
    Vec2 target;    // where the point is pulled to, world coordinates
    float frequency;     // the spring's natural frequency, Hz (5)
    float dampingRatio;  // the spring's damping ratio (0.7)
    float maxForce;      // the greatest force of the pull
    Vec2 r2;  // the point relative to bodyB's position, world orientation (last pre-step)
    MassMatrix mass;       // inverse effective mass of the point (last pre-step)
    Vec2 error;            // the point less the target (last pre-step)
    JointStepTerms step;   // of the last pre-step
    JointSoftness spring;  // the spring over the last pre-step's step
    Vec2 impulse;          // accumulated impulse on bodyB, carried from step to step
};

// A mouse joint holding body's point point (world coordinates, as the body
// stands now) with a pull of at most maxForce (finite, > 0); the target
// starts at point. ground is an immovable body (it becomes bodyA) and body
// a movable one.
MouseJoint* mouseJointCreate(Body* ground, Body* body, Vec2 point, float maxForce);
// The mouse joint's preStep slot.
void mouseJointPreStep(Joint* joint, float invDt);
// The mouse joint's applyImpulse slot.
void mouseJointApplyImpulse(Joint* joint);
// Moves the target (world coordinates, finite), for instance to the cursor
// before every step.
void mouseJointSetTarget(MouseJoint* joint, Vec2 target);
// The spring: frequency (Hz, finite and > 0) and dampingRatio (finite,
// >= 0). Between steps.
void mouseJointSetSpring(MouseJoint* joint, float frequency, float dampingRatio);
// The greatest force of the pull (finite, > 0). Between steps.
void mouseJointSetMaxForce(MouseJoint* joint, float maxForce);

// A prismatic joint: bodyB keeps its angle relative to bodyA and moves only
// along an axis fixed in bodyA (a piston, a lift), optionally between
// limits and driven by a motor. Unlike the slot joint, it does not let B
// turn.
struct SliderJoint : Joint {
    Vec2 anchorA;  // body-local; both anchors name the same world point at creation
    Vec2 anchorB;  // body-local
    Vec2 localAxis;  // unit direction of travel in bodyA's frame
    float referenceAngle;  // bodyB's angle minus bodyA's at creation, radians
    float motorSpeed;      // target speed of B's travel along the axis, world units/s
    float maxMotorForce;   // the motor's greatest force; 0 while the motor is off
    bool limitsOn;         // whether the travel is kept within [lowerTranslation, upperTranslation]
    float lowerTranslation;  // travel along the axis from the anchors' place at creation, world units
    float upperTranslation;  // as lowerTranslation
    float translation;     // the travel at the last pre-step
    Vec2 r1;  // anchor A relative to bodyA's position, world orientation (last pre-step)
    Vec2 r2;  // anchor B relative to bodyB's position, world orientation (last pre-step)
    JointRow axialRow;     // along the axis (last pre-step)
    JointRow acrossRow;    // across the axis (last pre-step)
    float axialMass;       // effective mass along the axis (last pre-step)
    MassMatrix lockMass;   // inverse effective mass of the across-and-angle rows together (last pre-step)
    Vec2 lockError;        // their errors: distance across the axis (x), relative angle (y) (last pre-step)
    JointStepTerms step;   // of the last pre-step
    Vec2 lockImpulse;      // accumulated impulses across the axis (x) and of the angle (y)
    Vec2 lockBiasImpulse;  // their accumulated bias impulses of this step
    float motorImpulse;    // accumulated impulse of the motor, along the axis
    float lowerImpulse;    // of the lower limit (>= 0, pushing B along the axis)
    float upperImpulse;    // of the upper limit (>= 0, pushing B against the axis)
    float lowerBiasImpulse;  // the lower limit's accumulated bias impulse of this step
    float upperBiasImpulse;  // the upper limit's accumulated bias impulse of this step
};

// A slider through the world point anchor along the world direction axis
// (finite, not zero), both as the bodies stand now; place and turn them
// first. The motor and the limits are off.
SliderJoint* sliderJointCreate(Body* bodyA, Body* bodyB, Vec2 anchor, Vec2 axis);
// The slider joint's preStep slot.
void sliderJointPreStep(Joint* joint, float invDt);
// The slider joint's applyImpulse slot.
void sliderJointApplyImpulse(Joint* joint);
// Drives B's travel along the axis at speed (world units/s, finite) with a
// force of at most maxForce (finite, >= 0); 0 switches the motor off.
// Between steps.
void sliderJointSetMotor(SliderJoint* joint, float speed, float maxForce);
// Keeps the travel (sliderJointTranslation) within [lower, upper], world
// units along the axis from the anchors' place at creation, both finite;
// lower > upper switches the limits off. Between steps.
void sliderJointSetLimits(SliderJoint* joint, float lower, float upper);
// B's travel along the axis now, from the anchors' place at creation.
float sliderJointTranslation(const SliderJoint* joint);

}  // namespace rigid2d
