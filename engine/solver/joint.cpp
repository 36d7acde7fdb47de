/*
 * Holds pairs of bodies together with impulses: distance, distance-limit, hinge and slot joints,
 * plus the world's passes over its joint list. A pre-step refreshes a joint's arms, effective mass
 * and bias from the current poses, then reapplies the impulse kept from before as a warm start;
 * each apply pass then corrects the bodies' velocities and adds to that impulse. Position error is
 * worked off separately, through bias velocities and a bias impulse that restarts at zero in the
 * pre-step. Apply functions read what the pre-step wrote, so the pre-step must come first. The
 * world passes reach both through the joint's function pointers.
 */
#include "engine/solver/joint.h"

#include <cmath>
#include <cstdlib>

#include "engine/core/check.h"
#include "engine/solver/joint_rows.h"
#include "engine/world/world.h"

namespace rigid2d {

float jointBiasFactor = 0.1f;

namespace {

constexpr float kPi = 3.14159265f;

template <typename T>
T* allocateJoint() {
    // The zeroed memory matters: Create and Init leave the arms, masses and bias terms for the
    // first pre-step to fill.
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Velocity of the body's point at arm r from its position: turning adds a velocity across r, so an
// arm of length 2 at angular velocity 3 adds a speed of 6.
inline Vec2 anchorVelocity(const Body* body, Vec2 r) {
    return vecAdd(body->velocity, vecScale(vecPerp(r), body->angularVelocity));
}

// The same sum over the bias velocities. Keeping these apart from the real ones keeps position
// correction out of the impulses that are carried over and reported as reactions.
inline Vec2 anchorBiasVelocity(const Body* body, Vec2 r) {
    return vecAdd(body->biasVelocity, vecScale(vecPerp(r), body->biasAngularVelocity));
}

inline Vec2 relativeVelocity(const Joint* joint, Vec2 r1, Vec2 r2) {
    return vecSub(anchorVelocity(joint->bodyB, r2), anchorVelocity(joint->bodyA, r1));
}

inline Vec2 relativeBiasVelocity(const Joint* joint, Vec2 r1, Vec2 r2) {
    return vecSub(anchorBiasVelocity(joint->bodyB, r2), anchorBiasVelocity(joint->bodyA, r1));
}

// The sign convention of every joint here: j acts on B and its opposite on A, so a pair of calls
// leaves the total momentum of two movable bodies unchanged.
inline void applyImpulses(Joint* joint, Vec2 j, Vec2 r1, Vec2 r2) {
    bodyApplyImpulse(joint->bodyA, vecNeg(j), r1);
    bodyApplyImpulse(joint->bodyB, j, r2);
}

inline void applyBiasImpulses(Joint* joint, Vec2 j, Vec2 r1, Vec2 r2) {
    bodyApplyBiasImpulse(joint->bodyA, vecNeg(j), r1);
    bodyApplyBiasImpulse(joint->bodyB, j, r2);
}

// World anchor of B minus world anchor of A.
inline Vec2 anchorGap(const Joint* joint, Vec2 r1, Vec2 r2) {
    return vecSub(vecAdd(joint->bodyB->position, r2), vecAdd(joint->bodyA->position, r1));
}

// Effective mass along a unit direction, or along (0, 0) for coincident anchors.
inline float normalMassAlong(const Joint* joint, Vec2 r1, Vec2 r2, Vec2 normal) {
    const Body* a = joint->bodyA;
    const Body* b = joint->bodyB;
    // Only the part of an arm lying across the normal lets the impulse turn the body. With the
    // normal (0, 0) both terms vanish.
    float cA = vecCross(r1, normal);
    float cB = vecCross(r2, normal);
    // Two bodies of inverse mass 1 with arms along the normal give 1 / 2. If B's arm lies 1 across
    // it and B's inverse moment is 1, the result is 1 / 3: a point that can also swing away is
    // easier to move.
    return 1.0f / (((b->invMass + a->invMass) + a->invMoment * (cA * cA)) + b->invMoment * (cB * cB));
}

// Two bodies, at least one of which can move: the effective mass of a joint
// between two immovable ones is infinite.
bool checkJointBodies(const char* function, const Body* bodyA, const Body* bodyB) {
    // Both pointers are tested before bodyIsImmovable is asked about either body.
    if (!(checkNotNull(function, "bodyA", bodyA) && checkNotNull(function, "bodyB", bodyB))) return false;
    return !(bodyIsImmovable(bodyA) && bodyIsImmovable(bodyB)) ||
           checkFail(function, "bodyA and bodyB must not both be immovable (both have infinite mass and moment)");
}

bool checkAnchors(const char* function, const Body* bodyA, const Body* bodyB, Vec2 anchorA, Vec2 anchorB) {
    return checkJointBodies(function, bodyA, bodyB) && checkFinite(function, "anchorA", anchorA) &&
           checkFinite(function, "anchorB", anchorB);
}

bool checkSlot(const char* function, const Body* bodyA, const Body* bodyB, Vec2 grooveA, Vec2 grooveB,
               Vec2 anchorB) {
    if (!(checkJointBodies(function, bodyA, bodyB) && checkFinite(function, "grooveA", grooveA) &&
          checkFinite(function, "grooveB", grooveB) && checkFinite(function, "anchorB", anchorB))) {
        return false;
    }
    // Exact comparison is enough: the ends only have to differ so that slotJointInit has a
    // direction to normalize into the groove's normal.
    return (grooveA.x != grooveB.x || grooveA.y != grooveB.y) ||
           checkFail(function, "grooveA and grooveB must differ (both are (%.3g, %.3g))", double(grooveA.x),
                     double(grooveA.y));
}

bool checkPreStep(const char* function, const Joint* joint, float invDt) {
    return checkNotNull(function, "joint", joint) && checkPositive(function, "invDt", invDt);
}

// The joint's impulses per second: on the soft step a joint's accumulated
// impulse is that of one substep.
float impulseRate(const Joint* joint, float invDt) {
    const World* world = joint->world;
    // A joint that is in no world uses the plain step rate. With invDt 60 and 4 substeps of the
    // soft step the rate is 240, so a substep's impulse of 0.5 reads as a force of 120.
    bool substepped = world != nullptr && world->solver == kSolverSoftStep && world->substeps > 0;
    return substepped ? invDt * float(world->substeps) : invDt;
}

bool checkReaction(const char* function, const Joint* joint, float invDt) {
    return checkNotNull(function, "joint", joint) && checkPositive(function, "invDt", invDt);
}

}  // namespace

// The checks above have internal linkage; this and the next three functions make such tests
// available to joint code outside this namespace block.
bool jointCheckBodies(const char* function, const Body* bodyA, const Body* bodyB) {
    return checkJointBodies(function, bodyA, bodyB);
}

bool jointCheckAxis(const char* function, const char* name, Vec2 axis) {
    if (!checkFinite(function, name, axis)) return false;
    return axis.x != 0.0f || axis.y != 0.0f || checkFail(function, "%s must not be (0, 0)", name);
}

bool jointCheckSpring(const char* function, float frequency, float dampingRatio) {
    return checkNotNegative(function, "frequency", frequency) && checkNotNegative(function, "dampingRatio", dampingRatio);
}

bool jointCheckPreStep(const char* function, const Joint* joint, float invDt) {
    return checkPreStep(function, joint, invDt);
}

// The base pointer must be the very address calloc returned, so Joint has to sit at the start of
// each joint type allocated here.
void jointFree(Joint* joint) { std::free(joint); }

// The pre-step function doubles as the type tag, and jointLastImpulse picks its casts by it. A
// joint given another pre-step function counts as Other, so a new type needs a line here and a
// case there before its reactions are reported.
JointType jointTypeOf(const Joint* joint) {
    JointPreStepFn preStep = joint->preStep;
    if (preStep == distanceJointPreStep) return JointType::Distance;
    if (preStep == distanceLimitJointPreStep) return JointType::DistanceLimit;
    if (preStep == hingeJointPreStep) return JointType::Hinge;
    if (preStep == slotJointPreStep) return JointType::Slot;
    if (preStep == sliderJointPreStep) return JointType::Slider;
    if (preStep == weldJointPreStep) return JointType::Weld;
    if (preStep == wheelJointPreStep) return JointType::Wheel;
    if (preStep == mouseJointPreStep) return JointType::Mouse;
    return JointType::Other;
}

// Gives the accumulated impulse as it acts on B; A received the opposite. Bias impulses are left
// out, and a joint of type Other reads as zero.
JointImpulse jointLastImpulse(const Joint* joint) {
    switch (jointTypeOf(joint)) {
        case JointType::Distance: {
            auto* j = static_cast<const DistanceJoint*>(joint);
            return {vecScale(j->normal, j->normalImpulse), 0.0f};
        }
        case JointType::DistanceLimit: {
            auto* j = static_cast<const DistanceLimitJoint*>(joint);
            return {vecScale(j->normal, j->normalImpulse), 0.0f};
        }
        case JointType::Hinge: {
            auto* j = static_cast<const HingeJoint*>(joint);
            // The linear part already holds the pivot impulses that went with the motor and the
            // limits. The upper limit's total is subtracted because it is applied with side -1.
            return {j->impulse, (j->motorImpulse + j->lowerImpulse) - j->upperImpulse};
        }
        case JointType::Slot: return {static_cast<const SlotJoint*>(joint)->impulse, 0.0f};
        case JointType::Slider: return sliderJointLastImpulse(static_cast<const SliderJoint*>(joint));
        case JointType::Weld: return weldJointLastImpulse(static_cast<const WeldJoint*>(joint));
        case JointType::Wheel: return wheelJointLastImpulse(static_cast<const WheelJoint*>(joint));
        case JointType::Mouse: return mouseJointLastImpulse(static_cast<const MouseJoint*>(joint));
        case JointType::Other: break;
    }
    return {{0.0f, 0.0f}, 0.0f};
}

Vec2 jointReactionForce(const Joint* joint, float invDt) {
    if (!checkReaction("jointReactionForce", joint, invDt)) return {0.0f, 0.0f};
    // An impulse divided by the time it acted over is a force: 0.5 at a rate of 60 per second
    // gives 30.
    return vecScale(jointLastImpulse(joint).linear, impulseRate(joint, invDt));
}

float jointReactionTorque(const Joint* joint, float invDt) {
    if (!checkReaction("jointReactionTorque", joint, invDt)) return 0.0f;
    return jointLastImpulse(joint).angular * impulseRate(joint, invDt);
}

// Distance joint

DistanceJoint* distanceJointCreate(Body* bodyA, Body* bodyB, Vec2 anchorA, Vec2 anchorB) {
    if (!checkAnchors("distanceJointCreate", bodyA, bodyB, anchorA, anchorB)) return nullptr;
    // If the allocation fails, Init's null check on joint turns it into a null result.
    return distanceJointInit(allocateJoint<DistanceJoint>(), bodyA, bodyB, anchorA, anchorB);
}

DistanceJoint* distanceJointInit(DistanceJoint* joint, Body* bodyA, Body* bodyB, Vec2 anchorA,
                                 Vec2 anchorB) {
    if (!(checkNotNull("distanceJointInit", "joint", joint) &&
          checkAnchors("distanceJointInit", bodyA, bodyB, anchorA, anchorB))) {
        return nullptr;
    }
    // The bodies are stored before anchorGap is called below, since it reads their positions
    // through the joint.
    joint->bodyA = bodyA;
    joint->bodyB = bodyB;
    joint->world = nullptr;
    joint->preStep = distanceJointPreStep;
    joint->applyImpulse = distanceJointApplyImpulse;
    joint->anchorA = anchorA;
    joint->anchorB = anchorB;
    Vec2 r1 = vecRotate(anchorA, bodyA->rotation);
    Vec2 r2 = vecRotate(anchorB, bodyB->rotation);
    // The rest length is the anchors' distance in the bodies' poses at this moment, so both bodies
    // must be placed and turned before the joint is made.
    joint->restDistance = vecLength(anchorGap(joint, r1, r2));
    joint->normalImpulse = 0.0f;
    return joint;
}

void distanceJointPreStep(Joint* base, float invDt) {
    // Creation checks its arguments in every build; the functions run during a step do so only
    // when kChecked is set.
    if (kChecked && !checkPreStep("distanceJointPreStep", base, invDt)) return;
    auto* joint = static_cast<DistanceJoint*>(base);
    joint->r1 = vecRotate(joint->anchorA, joint->bodyA->rotation);
    joint->r2 = vecRotate(joint->anchorB, joint->bodyB->rotation);
    Vec2 delta = anchorGap(joint, joint->r1, joint->r2);
    float dist = vecLength(delta);
    // Coincident anchors have no direction. Dividing by infinity gives the normal (0, 0), so the
    // impulses come out as zero vectors rather than NaN from 0 / 0.
    float d = dist == 0.0f ? INFINITY : dist;
    joint->normal = vecScale(delta, 1.0f / d);
    joint->normalMass = normalMassAlong(joint, joint->r1, joint->r2, joint->normal);
    // The relative bias speed wanted along the normal. Resting at 2, stretched to 2.5, with a
    // factor of 0.1 and invDt 60: 0.5 * -6 = -3, which draws the anchors together; a joint that is
    // too short gets a positive bias.
    joint->bias = (dist - joint->restDistance) * (-tuningOf(joint->world).jointBiasFactor * invDt);
    joint->biasImpulse = 0.0f;
    // Warm start: the previous total is applied along the new normal, so the passes only have to
    // find the change since then. It comes last because it needs the fresh normal and arms.
    applyImpulses(joint, vecScale(joint->normal, joint->normalImpulse), joint->r1, joint->r2);
}

// Solves the bias speed, then the real speed. The two halves touch different velocities, so
// neither disturbs the other. Neither total is clamped: the joint pushes as well as pulls.
void distanceJointApplyImpulse(Joint* base) {
    if (kChecked && !checkNotNull("distanceJointApplyImpulse", "joint", base)) return;
    auto* joint = static_cast<DistanceJoint*>(base);
    Vec2 r1 = joint->r1;
    Vec2 r2 = joint->r2;
    Vec2 n = joint->normal;

    float vbn = vecDot(relativeBiasVelocity(joint, r1, r2), n);
    // Impulse is mass times the missing speed: bias -3, no bias motion yet and a mass of 0.5 give
    // -1.5, after which the anchors' relative bias speed along n is -3.
    float jbn = (joint->bias - vbn) * joint->normalMass;
    joint->biasImpulse += jbn;
    applyBiasImpulses(joint, vecScale(n, jbn), r1, r2);

    float vrn = vecDot(relativeVelocity(joint, r1, r2), n);
    float jn = -vrn * joint->normalMass;
    joint->normalImpulse += jn;
    applyImpulses(joint, vecScale(n, jn), r1, r2);
}

// Distance-limit joint

DistanceLimitJoint* distanceLimitJointCreate(Body* bodyA, Body* bodyB, Vec2 anchorA, Vec2 anchorB,
                                             float min, float max) {
    constexpr const char* fn = "distanceLimitJointCreate";
    if (!(checkAnchors(fn, bodyA, bodyB, anchorA, anchorB) && checkFinite(fn, "min", min) &&
          checkFinite(fn, "max", max))) {
        return nullptr;
    }
    // The zeroed bias also means the joint counts as slack until its first pre-step, since
    // applyImpulse returns at once on a bias of 0.
    auto* joint = allocateJoint<DistanceLimitJoint>();
    joint->bodyA = bodyA;
    joint->bodyB = bodyB;
    joint->world = nullptr;
    joint->preStep = distanceLimitJointPreStep;
    joint->applyImpulse = distanceLimitJointApplyImpulse;
    joint->anchorA = anchorA;
    joint->anchorB = anchorB;
    joint->min = min;
    joint->max = max;
    joint->normalImpulse = 0.0f;
    return joint;
}

// Finds which side of the band the anchors are on and sets up a one-sided constraint for it.
// Inside the band the error, and so the bias, is 0, which is the mark applyImpulse goes by.
void distanceLimitJointPreStep(Joint* base, float invDt) {
    if (kChecked && !checkPreStep("distanceLimitJointPreStep", base, invDt)) return;
    auto* joint = static_cast<DistanceLimitJoint*>(base);
    joint->r1 = vecRotate(joint->anchorA, joint->bodyA->rotation);
    joint->r2 = vecRotate(joint->anchorB, joint->bodyB->rotation);
    Vec2 delta = anchorGap(joint, joint->r1, joint->r2);
    float dist = vecLength(delta);

    // The upper limit is tested first; below the lower one the normal points
    // from B's anchor to A's.
    float error;
    float d;
    if (dist > joint->max) {
        error = dist - joint->max;
        d = dist;
    } else if (dist < joint->min) {
        error = joint->min - dist;
        // The negative divisor flips the normal, so one rule, totals at or below 0, serves both
        // limits. With min 2 and distance 1 the normal points from B to A, and a negative impulse
        // along it pushes B away from A.
        d = -dist;
    } else {
        error = 0.0f;
        d = dist;
    }
    // Covers -0.0 from the branch above as well, since it compares equal to 0. Coincident anchors
    // then get the normal (0, 0) and no impulse.
    if (d == 0.0f) d = INFINITY;

    joint->normal = vecScale(delta, 1.0f / d);
    joint->normalMass = normalMassAlong(joint, joint->r1, joint->r2, joint->normal);
    joint->bias = (-tuningOf(joint->world).jointBiasFactor * invDt) * error;
    joint->biasImpulse = 0.0f;
    // Back inside the band the old total has to go, or the warm start below would push on a slack
    // joint and no apply pass would take it back.
    if (joint->bias == 0.0f) joint->normalImpulse = 0.0f;
    applyImpulses(joint, vecScale(joint->normal, joint->normalImpulse), joint->r1, joint->r2);
}

void distanceLimitJointApplyImpulse(Joint* base) {
    if (kChecked && !checkNotNull("distanceLimitJointApplyImpulse", "joint", base)) return;
    auto* joint = static_cast<DistanceLimitJoint*>(base);
    if (joint->bias == 0.0f) return;
    Vec2 r1 = joint->r1;
    Vec2 r2 = joint->r2;
    Vec2 n = joint->normal;

    // Both totals stay at or below 0: the joint only pushes back towards the band.
    float vbn = vecDot(relativeBiasVelocity(joint, r1, r2), n);
    float jbn = (joint->bias - vbn) * joint->normalMass;
    float oldBias = joint->biasImpulse;
    float bias = oldBias + jbn;
    joint->biasImpulse = bias < 0.0f ? bias : 0.0f;
    jbn = joint->biasImpulse - oldBias;
    applyBiasImpulses(joint, vecScale(n, jbn), r1, r2);

    float vrn = vecDot(relativeVelocity(joint, r1, r2), n);
    float jn = -vrn * joint->normalMass;
    // The total is clamped, not the increment, so a pass may take back what earlier ones gave too
    // much. From -2 with an increment of +3 the total would be 1; it is held at 0 and only +2 is
    // applied.
    float oldNormal = joint->normalImpulse;
    float normal = oldNormal + jn;
    joint->normalImpulse = normal < 0.0f ? normal : 0.0f;
    jn = joint->normalImpulse - oldNormal;
    applyImpulses(joint, vecScale(n, jn), r1, r2);
}

// Point constraints: hinge and slot joints

MassMatrix jointMassMatrix(const Body* bodyA, const Body* bodyB, Vec2 r1, Vec2 r2) {
    if (kChecked && !(checkNotNull("jointMassMatrix", "bodyA", bodyA) && checkNotNull("jointMassMatrix", "bodyB", bodyB))) {
        return {};
    }
    // Builds the 2 by 2 matrix that turns an impulse at the shared point into the change of
    // relative velocity there, and returns its inverse.
    float s = bodyB->invMass + bodyA->invMass;
    float k11 = (s + bodyA->invMoment * (r1.y * r1.y)) + bodyB->invMoment * (r2.y * r2.y);
    // The off-diagonal terms arise because a push along x on an arm with both coordinates nonzero
    // also moves the point along y. The matrix is symmetric, so k21 is the same value.
    float k12 = (0.0f - bodyA->invMoment * r1.x * r1.y) - bodyB->invMoment * r2.x * r2.y;
    float k21 = k12;
    float k22 = (s + bodyA->invMoment * (r1.x * r1.x)) + bodyB->invMoment * (r2.x * r2.x);
    // Example: A immovable, B with inverse mass 1, inverse moment 1 and arm (1, 0). Then k11 = 1,
    // k12 = 0, k22 = 2, and the inverse is 1 and 0.5 on the diagonal: across the arm B also turns,
    // so half the impulse does. The determinant is 0 when neither body can move, which the
    // creation checks refuse.
    float inv = 1.0f / (k11 * k22 - k12 * k21);
    return {k22 * inv, -k12 * inv, -k21 * inv, k11 * inv};
}

HingeJoint* hingeJointCreate(Body* bodyA, Body* bodyB, Vec2 pivot) {
    if (!(checkJointBodies("hingeJointCreate", bodyA, bodyB) &&
          checkFinite("hingeJointCreate", "pivot", pivot))) {
        return nullptr;
    }
    return hingeJointInit(allocateJoint<HingeJoint>(), bodyA, bodyB, pivot);
}

HingeJoint* hingeJointInit(HingeJoint* joint, Body* bodyA, Body* bodyB, Vec2 pivot) {
    if (!(checkNotNull("hingeJointInit", "joint", joint) && checkJointBodies("hingeJointInit", bodyA, bodyB) &&
          checkFinite("hingeJointInit", "pivot", pivot))) {
        return nullptr;
    }
    joint->bodyA = bodyA;
    joint->bodyB = bodyB;
    joint->world = nullptr;
    joint->preStep = hingeJointPreStep;
    joint->applyImpulse = hingeJointApplyImpulse;
    // Both local anchors come from one world pivot, so up to rounding the joint starts without a
    // gap.
    joint->anchorA = vecUnrotate(vecSub(pivot, bodyA->position), bodyA->rotation);
    joint->anchorB = vecUnrotate(vecSub(pivot, bodyB->position), bodyB->rotation);
    joint->impulse = {0.0f, 0.0f};
    // The angle for limits and hingeJointAngle is measured from the poses at creation, where it is
    // 0.
    joint->referenceAngle = bodyB->angle - bodyA->angle;
    joint->motorSpeed = 0.0f;
    joint->maxMotorTorque = 0.0f;
    joint->limitsOn = false;
    joint->lowerAngle = 0.0f;
    joint->upperAngle = 0.0f;
    joint->motorImpulse = 0.0f;
    joint->lowerImpulse = 0.0f;
    joint->upperImpulse = 0.0f;
    return joint;
}

// Both the pre-step and the apply pass ask this, and they must agree: the turning part of the pass
// reads the step terms, angular mass and pivot share that only the pre-step's turning part sets.
bool hingeTurnsUnderControl(const HingeJoint* joint) { return joint->maxMotorTorque > 0.0f || joint->limitsOn; }

namespace {

// The motor and the limits turn the bodies about the pivot: each angular
// impulse comes with the pivot impulse that keeps the pivot's relative
// velocity, so that the point part does not undo what they did.
void hingeJointApplyTurning(HingeJoint* joint, float angular) {
    jointRowApply(joint, jointAngularRow(), angular);
    Vec2 pivot = vecScale(joint->pivotShare, angular);
    applyImpulses(joint, pivot, joint->r1, joint->r2);
    // Counting the pivot impulse in the joint's total lets the next warm start reapply it with the
    // point part and makes the reaction force include it.
    joint->impulse = vecAdd(joint->impulse, pivot);
}

void hingeJointApplyTurningBias(HingeJoint* joint, float angular) {
    jointRowApplyBias(joint, jointAngularRow(), angular);
    Vec2 pivot = vecScale(joint->pivotShare, angular);
    applyBiasImpulses(joint, pivot, joint->r1, joint->r2);
    joint->biasImpulse = vecAdd(joint->biasImpulse, pivot);
}

// The motor's and the limits' part of the pre-step, after the point part's:
// the relative angle, the mass of turning about the held pivot, and the warm
// start of their angular impulses (their pivot impulses are in impulse).
void hingeJointPreStepTurning(HingeJoint* joint, float invDt) {
    const Body* a = joint->bodyA;
    const Body* b = joint->bodyB;
    // The limits and the motor read these terms during the passes, the motor for its impulse cap.
    joint->step = jointStepTermsOf(joint, invDt);
    joint->angle = jointRelativeAngle(joint, joint->referenceAngle);
    // How a unit of angular impulse moves the pivots apart, and the pivot
    // impulse that cancels it.
    Vec2 coupling = vecAdd(vecScale(vecPerp(joint->r1), a->invMoment), vecScale(vecPerp(joint->r2), b->invMoment));
    Vec2 share = massMatrixApply(joint->massMatrix, coupling);
    joint->pivotShare = vecNeg(share);
    // What remains of the angular response while the pivot holds. For A immovable and B with mass
    // 1, moment 1 and an arm of length 1: coupling 1, share 0.5, k = 1 - 0.5 = 0.5, so the mass is
    // 2, B's moment about the pivot (1 + 1 * 1 * 1). If nothing can turn, k is not positive and
    // the mass stays 0 instead of dividing by it.
    float k = (a->invMoment + b->invMoment) - vecDot(coupling, share);
    joint->angularMass = k > 0.0f ? 1.0f / k : 0.0f;
    joint->lowerBiasImpulse = 0.0f;
    joint->upperBiasImpulse = 0.0f;
    jointRowApply(joint, jointAngularRow(), (joint->motorImpulse + joint->lowerImpulse) - joint->upperImpulse);
}

// The relative angular speed or bias speed.
float hingeTurningSpeed(const HingeJoint* joint) { return jointRowSpeed(joint, jointAngularRow()); }
float hingeTurningBiasSpeed(const HingeJoint* joint) { return jointRowBiasSpeed(joint, jointAngularRow()); }

// One limit, lower (side 1: keeps angle - lowerAngle >= 0) or upper (side
// -1: keeps upperAngle - angle >= 0).
void hingeJointSolveLimit(HingeJoint* joint, float side, float C, float* impulse, float* biasImpulse) {
    float mass = joint->angularMass;
    // Multiplying by side lets one formula serve both limits. With an upper limit of 1 at angle
    // 0.9 and speed 2, C is 0.1 and the speed passed is -2, closing in; a total that grows by 0.3
    // is then applied as -0.3. Only the difference from the old total is applied, as earlier
    // passes applied the rest.
    float biasTotal = jointLimitBiasTotal(mass, side * hingeTurningBiasSpeed(joint), C, joint->step, *biasImpulse);
    hingeJointApplyTurningBias(joint, side * (biasTotal - *biasImpulse));
    *biasImpulse = biasTotal;
    float total = jointLimitTotal(mass, side * hingeTurningSpeed(joint), C, joint->step, *impulse);
    hingeJointApplyTurning(joint, side * (total - *impulse));
    *impulse = total;
}

// The motor first, then each limit, which has the last word on the angle.
void hingeJointSolveTurning(HingeJoint* joint) {
    if (joint->maxMotorTorque > 0.0f) {
        // The torque limit becomes a cap on the impulse of one step: 30 at invDt 60 allows 0.5.
        // The accumulated total is handed over with it, so the cap concerns the sum over all
        // passes and not each one.
        float maxImpulse = joint->maxMotorTorque / joint->step.invDt;
        float total = jointMotorTotal(joint->angularMass, hingeTurningSpeed(joint), joint->motorSpeed, maxImpulse,
                                      joint->motorImpulse);
        hingeJointApplyTurning(joint, total - joint->motorImpulse);
        joint->motorImpulse = total;
    }
    if (!joint->limitsOn) return;
    hingeJointSolveLimit(joint, 1.0f, joint->angle - joint->lowerAngle, &joint->lowerImpulse, &joint->lowerBiasImpulse);
    hingeJointSolveLimit(joint, -1.0f, joint->upperAngle - joint->angle, &joint->upperImpulse, &joint->upperBiasImpulse);
}

}  // namespace

void hingeJointSetMotor(HingeJoint* joint, float speed, float maxTorque) {
    constexpr const char* fn = "hingeJointSetMotor";
    if (!(checkNotNull(fn, "joint", joint) && checkFinite(fn, "speed", speed) &&
          checkNotNegative(fn, "maxTorque", maxTorque))) {
        return;
    }
    joint->motorSpeed = speed;
    joint->maxMotorTorque = maxTorque;
    // With limits on, the pre-step still warm starts the motor's total, so a motor that is
    // switched off must not leave one behind.
    if (maxTorque == 0.0f) joint->motorImpulse = 0.0f;
    jointWakeBodies(joint);  // a sleeping island must see the change
}

void hingeJointSetLimits(HingeJoint* joint, float lower, float upper) {
    constexpr const char* fn = "hingeJointSetLimits";
    if (!(checkNotNull(fn, "joint", joint) && checkFinite(fn, "lower", lower) && checkFinite(fn, "upper", upper))) {
        return;
    }
    // A lower bound above the upper one is the way to switch the limits off; the range check below
    // then does not apply.
    bool on = lower <= upper;
    if (on && !(lower >= -kPi && upper <= kPi)) {
        checkFail(fn, "lower and upper must lie within [-pi, pi] (got %.3g and %.3g)", double(lower), double(upper));
        return;
    }
    // Impulses gathered against other bounds would be a wrong warm start. Setting the same bounds
    // again, say every frame, keeps them.
    if (on != joint->limitsOn || lower != joint->lowerAngle || upper != joint->upperAngle) {
        joint->lowerImpulse = 0.0f;
        joint->upperImpulse = 0.0f;
    }
    joint->limitsOn = on;
    joint->lowerAngle = lower;
    joint->upperAngle = upper;
    jointWakeBodies(joint);  // a sleeping island must see the change
}

float hingeJointAngle(const HingeJoint* joint) {
    if (!checkNotNull("hingeJointAngle", "joint", joint)) return 0.0f;
    return jointRelativeAngle(joint, joint->referenceAngle);
}

void hingeJointPreStep(Joint* base, float invDt) {
    if (kChecked && !checkPreStep("hingeJointPreStep", base, invDt)) return;
    auto* joint = static_cast<HingeJoint*>(base);
    joint->r1 = vecRotate(joint->anchorA, joint->bodyA->rotation);
    joint->r2 = vecRotate(joint->anchorB, joint->bodyB->rotation);
    // The turning part below uses this matrix for its pivot share, so the point part has to be
    // prepared first.
    joint->massMatrix = jointMassMatrix(joint->bodyA, joint->bodyB, joint->r1, joint->r2);
    joint->bias = vecScale(anchorGap(joint, joint->r1, joint->r2), -tuningOf(joint->world).jointBiasFactor * invDt);
    joint->biasImpulse = {0.0f, 0.0f};
    applyImpulses(joint, joint->impulse, joint->r1, joint->r2);
    if (hingeTurnsUnderControl(joint)) hingeJointPreStepTurning(joint, invDt);
}

// Turning goes first and the point part last, so each pass ends with the pivot corrected. The
// point part is a full two-axis solve without clamping: the pivot may be pulled in any direction.
void hingeJointApplyImpulse(Joint* base) {
    if (kChecked && !checkNotNull("hingeJointApplyImpulse", "joint", base)) return;
    auto* joint = static_cast<HingeJoint*>(base);
    if (hingeTurnsUnderControl(joint)) hingeJointSolveTurning(joint);
    Vec2 r1 = joint->r1;
    Vec2 r2 = joint->r2;

    Vec2 vb = relativeBiasVelocity(joint, r1, r2);
    Vec2 jb = massMatrixApply(joint->massMatrix, vecSub(joint->bias, vb));
    joint->biasImpulse = vecAdd(joint->biasImpulse, jb);
    applyBiasImpulses(joint, jb, r1, r2);

    Vec2 vr = relativeVelocity(joint, r1, r2);
    Vec2 j = vecNeg(massMatrixApply(joint->massMatrix, vr));
    joint->impulse = vecAdd(joint->impulse, j);
    applyImpulses(joint, j, r1, r2);
}

SlotJoint* slotJointCreate(Body* bodyA, Body* bodyB, Vec2 grooveA, Vec2 grooveB, Vec2 anchorB) {
    if (!checkSlot("slotJointCreate", bodyA, bodyB, grooveA, grooveB, anchorB)) return nullptr;
    return slotJointInit(allocateJoint<SlotJoint>(), bodyA, bodyB, grooveA, grooveB, anchorB);
}

SlotJoint* slotJointInit(SlotJoint* joint, Body* bodyA, Body* bodyB, Vec2 grooveA, Vec2 grooveB,
                         Vec2 anchorB) {
    if (!(checkNotNull("slotJointInit", "joint", joint) &&
          checkSlot("slotJointInit", bodyA, bodyB, grooveA, grooveB, anchorB))) {
        return nullptr;
    }
    joint->bodyA = bodyA;
    joint->bodyB = bodyB;
    joint->world = nullptr;
    joint->preStep = slotJointPreStep;
    joint->applyImpulse = slotJointApplyImpulse;
    joint->grooveA = grooveA;
    joint->grooveB = grooveB;
    joint->anchorB = anchorB;
    // The normal stands across the direction from grooveA to grooveB. The order of the ends
    // matters, because the pre-step's coordinate along the groove grows from the first to the
    // second.
    joint->grooveNormal = vecPerp(vecNormalize(vecSub(grooveB, grooveA)));
    joint->impulse = {0.0f, 0.0f};
    return joint;
}

// Treats the slot as a hinge whose anchor on A is chosen anew each step: the point of the groove
// nearest B's anchor. clamp records whether that is the start (1), the end (-1) or between (0).
void slotJointPreStep(Joint* base, float invDt) {
    if (kChecked && !checkPreStep("slotJointPreStep", base, invDt)) return;
    auto* joint = static_cast<SlotJoint*>(base);
    const Body* a = joint->bodyA;
    const Body* b = joint->bodyB;
    Vec2 ta = bodyLocalToWorld(a, joint->grooveA);
    Vec2 tb = bodyLocalToWorld(a, joint->grooveB);
    Vec2 n = vecRotate(joint->grooveNormal, a->rotation);
    joint->worldGrooveNormal = n;
    joint->r2 = vecRotate(joint->anchorB, b->rotation);
    Vec2 p = vecAdd(b->position, joint->r2);

    // Coordinates along the groove, growing from its start towards its end.
    float tp = vecCross(p, n);
    float tA = vecCross(ta, n);
    float tB = vecCross(tb, n);
    Vec2 held;
    // For a groove from (0, 0) to (4, 0) on an unrotated A at the origin, tA = 0 and tB = 4. An
    // anchor at (5, 1) has tp = 5, so the end (4, 0) is held; one at (2, 1) has tp = 2 and is held
    // at (2, 0).
    if (tA > tp) {
        joint->clamp = 1.0f;
        held = ta;
    } else if (tp > tB) {
        joint->clamp = -1.0f;
        held = tb;
    } else {
        joint->clamp = 0.0f;
        // Rebuilds the point from its two coordinates: the groove line's offset along n and the
        // anchor's own position along the groove.
        held = vecSub(vecScale(n, vecDot(ta, n)), vecScale(vecPerp(n), tp));
    }

    joint->r1 = vecSub(held, a->position);
    joint->massMatrix = jointMassMatrix(a, b, joint->r1, joint->r2);
    joint->bias = vecScale(anchorGap(joint, joint->r1, joint->r2), -tuningOf(joint->world).jointBiasFactor * invDt);
    joint->biasImpulse = {0.0f, 0.0f};
    applyImpulses(joint, joint->impulse, joint->r1, joint->r2);
}

// Keeps the part across the groove whole and the part along it only when it pushes B's anchor back
// inside from a held end. Between the ends clamp is 0, the product is not positive, and the anchor
// slides freely.
Vec2 slotJointClampImpulse(const SlotJoint* joint, Vec2 impulse) {
    Vec2 n = joint->worldGrooveNormal;
    float jn = vecDot(impulse, n);
    // Along vecPerp(n), which points from the groove end back to its start.
    float jt = vecCross(n, impulse);
    // At the end of a groove along x, clamp is -1: an impulse (3, 2) points outwards and becomes
    // (0, 2), while (-3, 2) is kept.
    if (!(vecCross(impulse, n) * joint->clamp > 0.0f)) jt = 0.0f;
    return vecAdd(vecScale(n, jn), vecScale(vecPerp(n), jt));
}

void slotJointApplyImpulse(Joint* base) {
    if (kChecked && !checkNotNull("slotJointApplyImpulse", "joint", base)) return;
    auto* joint = static_cast<SlotJoint*>(base);
    Vec2 r1 = joint->r1;
    Vec2 r2 = joint->r2;

    Vec2 vb = relativeBiasVelocity(joint, r1, r2);
    Vec2 oldBias = joint->biasImpulse;
    // The new total is clamped and the difference applied, here and for the real impulse below.
    // Clamping the increment alone would stop a pass from taking back an earlier push along the
    // groove.
    Vec2 newBias = slotJointClampImpulse(
        joint, vecAdd(oldBias, massMatrixApply(joint->massMatrix, vecSub(joint->bias, vb))));
    joint->biasImpulse = newBias;
    applyBiasImpulses(joint, vecSub(newBias, oldBias), r1, r2);

    Vec2 vr = relativeVelocity(joint, r1, r2);
    Vec2 oldImpulse = joint->impulse;
    Vec2 newImpulse =
        slotJointClampImpulse(joint, vecSub(oldImpulse, massMatrixApply(joint->massMatrix, vr)));
    joint->impulse = newImpulse;
    applyImpulses(joint, vecSub(newImpulse, oldImpulse), r1, r2);
}

// ---- The world's passes over its joints -------------------------------------------

bool jointIsInert(const Joint* joint) { return bodyIsImmovable(joint->bodyA) && bodyIsImmovable(joint->bodyB); }

// One sleeping body is enough to leave the joint out.
bool jointSleeps(const Joint* joint) { return joint->bodyA->sleep.sleeping != 0 || joint->bodyB->sleep.sleeping != 0; }

// Calls bodyWake only for bodies that sleep and accepts missing ones, so the setters can call it
// whatever state the joint is in.
void jointWakeBodies(Joint* joint) {
    if (joint->bodyA != nullptr && joint->bodyA->sleep.sleeping != 0) bodyWake(joint->bodyA);
    if (joint->bodyB != nullptr && joint->bodyB->sleep.sleeping != 0) bodyWake(joint->bodyB);
}

// Readies the joints that will be solved and counts those left out. Each pre-step also warm
// starts, changing velocities, so the list's order is part of the result.
void worldPreStepJoints(World* world, float invDt) {
    PtrArray* joints = world->joints;
    bool sleeping = world->internals->islands != nullptr;
    int inert = 0;
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<Joint*>(joints->items[i]);
        // Checked again although creation refuses such pairs, since a body's mass may be changed
        // later; with no inverse mass or moment the effective mass would be a division by zero.
        if (jointIsInert(joint)) {
            if (kChecked) checkFail("worldStep", "joint %d's bodies are both immovable; it does nothing", i);
            inert += 1;
            continue;
        }
        if (sleeping && jointSleeps(joint)) {
            inert += 1;
            continue;
        }
        joint->preStep(joint, invDt);
    }
    // Left-out joints keep terms from an older step. A nonzero count tells the apply passes to
    // look for them and skip them.
    world->internals->inertJoints = inert;
}

namespace {

// One applyImpulse of every joint the pre-step kept for which solves(joint),
// in the order added.
template <typename Which>
void applyJointImpulses(World* world, Which solves) {
    PtrArray* joints = world->joints;
    // When the pre-step left nothing out, the passes save these tests on each joint.
    bool skipInert = world->internals->inertJoints != 0;
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<Joint*>(joints->items[i]);
        if (skipInert && (jointIsInert(joint) || jointSleeps(joint))) continue;
        if (solves(joint)) joint->applyImpulse(joint);
    }
}

bool everyJoint(const Joint*) { return true; }

// Every joint's pass, then the rigid welds' further passes.
void applyJointAndWeldImpulses(World* world) {
    applyJointImpulses(world, everyJoint);
    // Starts at 1 because the pass over every joint was the rigid welds' first: a pass count of 4
    // would give them three more.
    for (int pass = 1; pass < kRigidWeldPasses; pass++) applyJointImpulses(world, jointIsRigidWeld);
}

}  // namespace

void worldApplyJointImpulses(World* world) {
    // Without weld joints the further walks through the list would find nothing to solve, so they
    // are skipped.
    if (world->internals->weldJoints != 0) {
        applyJointAndWeldImpulses(world);
    } else {
        applyJointImpulses(world, everyJoint);
    }
}

}  // namespace rigid2d
