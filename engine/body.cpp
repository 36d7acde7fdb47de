/*
 * Creates rigid bodies and moves them through a step in two halves: bodyUpdateVelocity turns
 * gathered force and torque into velocity, and bodyUpdatePosition turns velocity into position and
 * angle. Forces add up in the body through bodyApplyForce, which applyDampedSpring also uses, and
 * stay there until bodyResetForces clears them. With kChecked set, a call whose arguments fail the
 * checks returns before it changes the body.
 */
#include "rigid2d/body.h"

#include <cmath>
#include <cstdlib>

#include "engine/check.h"

namespace rigid2d {

namespace {

// 2π rounded to a 32-bit float, the divisor of every angle wrap.
constexpr double kTwoPi = 6.2831854820251465;

// The remainder of angle by 2π; an angle already inside (-2π, 2π) is its own
// remainder, which saves the call in nearly every step.
float wrapAngle(float angle) {
    double a = double(angle);
    if (std::fabs(a) < kTwoPi) return angle;
    // fmod keeps the sign of the angle, so 7 becomes about 0.717 and -7 about -0.717, not a value
    // in 0..2π.
    return float(std::fmod(a, kTwoPi));
}

bool checkMassProperties(const char* function, float mass, float moment) {
    return checkMass(function, "mass", mass) && checkMass(function, "moment", moment);
}

}  // namespace

Body* bodyCreate(float mass, float moment) {
    // Checked before the allocation, since a refusal by bodyInit afterwards would lose the block.
    if (kChecked && !checkMassProperties("bodyCreate", mass, moment)) return nullptr;
    // calloc leaves at zero whatever fields bodyInit doesn't set.
    return bodyInit(static_cast<Body*>(std::calloc(1, sizeof(Body))), mass, moment);
}

Body* bodyInit(Body* body, float mass, float moment) {
    if (kChecked && !(checkNotNull("bodyInit", "body", body) && checkMassProperties("bodyInit", mass, moment))) {
        return nullptr;
    }
    body->mass = mass;
    body->invMass = 1.0f / mass;
    body->moment = moment;
    body->invMoment = 1.0f / moment;
    body->position = {0.0f, 0.0f};
    body->velocity = {0.0f, 0.0f};
    body->force = {0.0f, 0.0f};
    bodySetAngle(body, 0.0f);
    body->angularVelocity = 0.0f;
    body->torque = 0.0f;
    body->biasVelocity = {0.0f, 0.0f};
    body->biasAngularVelocity = 0.0f;
    body->userData = nullptr;
    return body;
}

// Frees the struct alone; what userData points to stays with the caller.
void bodyFree(Body* body) { std::free(body); }

void bodySetAngle(Body* body, float angle) {
    if (kChecked && !(checkNotNull("bodySetAngle", "body", body) && checkFinite("bodySetAngle", "angle", angle))) {
        return;
    }
    body->angle = wrapAngle(angle);
    // Taken from the angle as given, because the wrap's divisor is a rounded 2π and would shift
    // the direction slightly.
    body->rotation = vecFromAngle(angle);
}

void bodyUpdateVelocity(Body* body, Vec2 gravity, float dampingFactor, float dt) {
    constexpr const char* fn = "bodyUpdateVelocity";
    if (kChecked && !(checkNotNull(fn, "body", body) && checkFinite(fn, "gravity", gravity) &&
                      checkNotNegative(fn, "dampingFactor", dampingFactor) && checkPositive(fn, "dt", dt))) {
        return;
    }
    // Gravity is already an acceleration, so only the force is scaled by the inverse mass.
    Vec2 acceleration = vecAdd(gravity, vecScale(body->force, body->invMass));
    body->velocity = vecAdd(vecScale(body->velocity, dampingFactor), vecScale(acceleration, dt));
    body->angularVelocity = body->angularVelocity * dampingFactor + body->torque * body->invMoment * dt;
}

void bodyUpdatePosition(Body* body, float dt) {
    if (kChecked && !(checkNotNull("bodyUpdatePosition", "body", body) && checkPositive("bodyUpdatePosition", "dt", dt))) {
        return;
    }
    // The bias velocities move the body for this one step and are then zeroed, so the correction
    // never enters its real velocity.
    body->position = vecAdd(body->position, vecScale(vecAdd(body->velocity, body->biasVelocity), dt));
    float a = body->angle + (body->angularVelocity + body->biasAngularVelocity) * dt;
    body->angle = wrapAngle(a);
    body->rotation = vecFromAngle(a);
    body->biasVelocity = {0.0f, 0.0f};
    body->biasAngularVelocity = 0.0f;
}

void bodyResetForces(Body* body) {
    if (kChecked && !checkNotNull("bodyResetForces", "body", body)) return;
    body->force = {0.0f, 0.0f};
    body->torque = 0.0f;
}

void bodyApplyForce(Body* body, Vec2 force, Vec2 offset) {
    constexpr const char* fn = "bodyApplyForce";
    if (kChecked && !(checkNotNull(fn, "body", body) && checkFinite(fn, "force", force) &&
                      checkFinite(fn, "offset", offset))) {
        return;
    }
    body->force = vecAdd(body->force, force);
    // The offset runs from the body's position in world axes, so local anchors must be rotated
    // first, as applyDampedSpring does.
    body->torque += vecCross(offset, force);
}

namespace {

Vec2 anchorVelocity(const Body* body, Vec2 r) {
    return vecAdd(body->velocity, vecScale(vecPerp(r), body->angularVelocity));
}

}  // namespace

void applyDampedSpring(Body* bodyA, Body* bodyB, Vec2 anchorA, Vec2 anchorB, float restLength,
                       float stiffness, float damping, float dt) {
    constexpr const char* fn = "applyDampedSpring";
    if (kChecked && !(checkNotNull(fn, "bodyA", bodyA) && checkNotNull(fn, "bodyB", bodyB) &&
                      checkFinite(fn, "anchorA", anchorA) && checkFinite(fn, "anchorB", anchorB) &&
                      checkFinite(fn, "restLength", restLength) && checkFinite(fn, "stiffness", stiffness) &&
                      checkNotNegative(fn, "damping", damping) && checkPositive(fn, "dt", dt))) {
        return;
    }
    Vec2 r1 = vecRotate(anchorA, bodyA->rotation);
    Vec2 r2 = vecRotate(anchorB, bodyB->rotation);
    Vec2 delta = vecSub(vecAdd(bodyB->position, r2), vecAdd(bodyA->position, r1));
    float dist = vecLength(delta);
    // Coinciding anchors have no direction; a zero n avoids dividing by zero and makes the whole
    // force zero.
    Vec2 n = dist == 0.0f ? Vec2{0.0f, 0.0f} : vecScale(delta, 1.0f / dist);

    // Positive when stretched, which pulls A towards B: length 12, rest 10 and stiffness 5 give
    // 10.
    float springForce = (dist - restLength) * stiffness;
    float vrn = vecDot(vecSub(anchorVelocity(bodyB, r2), anchorVelocity(bodyA, r1)), n);
    // The damping at which one step just cancels the bodies' linear closing or parting speed; more
    // would reverse it. Two bodies of mass 1 at dt 1/60 give 30.
    float critical = 1.0f / ((bodyA->invMass + bodyB->invMass) * dt);
    float usedDamping = damping < critical ? damping : critical;
    float f = usedDamping * vrn + springForce;

    Vec2 force = vecScale(n, f);
    bodyApplyForce(bodyA, force, r1);
    bodyApplyForce(bodyB, vecNeg(force), r2);
}

}  // namespace rigid2d
