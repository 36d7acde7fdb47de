// Rigid body: mass properties, pose, velocities, gathered force and the
// one-step position-correction ("bias") velocities.
#pragma once

#include "rigid2d/sleep.h"
#include "rigid2d/vector.h"

namespace rigid2d {

struct World;
struct Shape;
struct Joint;
struct BodyLinks;

// A body's state. The application writes position, velocity, angular velocity
// and force directly; mass and moment go through bodySetMass (and the angle
// through bodySetAngle), which keep the inverses and the rotation in step.
// An immovable body has mass and moment +INFINITY, so both inverses are 0.
struct Body {
    float mass;  // mass units; INFINITY for an immovable body
    float invMass;  // 1 / mass, 0 for an immovable body
    float moment;  // moment of inertia about position
    float invMoment;  // 1 / moment
    Vec2 position;  // world position of the body origin, world units
    Vec2 velocity;  // world units per second
    Vec2 force;         // gathered since the last bodyResetForces
    Vec2 biasVelocity;  // position correction; cleared by bodyUpdatePosition
    float angle;        // radians, remainder of fmod by 2π, in (-2π, 2π)
    float angularVelocity;  // radians per second, counter-clockwise
    float torque;  // gathered since the last bodyResetForces
    float biasAngularVelocity;  // position correction; cleared by bodyUpdatePosition
    Vec2 rotation;  // (cos, sin) of the last angle set or integrated
    void* userData;  // the application's; never read by the engine
    // The world the body was added to (worldAddBody), or null; written by the
    // world only.
    World* world;
    // The body's shapes and joints that are in a world (null until it has
    // any); kept by the world, read through bodyEachShape and bodyEachJoint.
    BodyLinks* links;
    // Sleeping's record of the body (rigid2d/sleep.h).
    BodySleep sleep;
    // Swept against moving bodies too, not only immovable shapes, in the
    // continuous steps of its world (false); set with bodySetBullet.
    bool bullet;
};

// Allocates a body at rest at the origin with the given mass and moment
// (both > 0, or INFINITY for an immovable body). The caller owns it until it
// is handed to a world; release it with bodyFree.
Body* bodyCreate(float mass, float moment);
// Fills a caller-provided record as bodyCreate does and returns it: a new
// body, out of any world. Never call it on a body that is in a world or
// carries shapes or joints there; change such a body's mass with bodySetMass.
Body* bodyInit(Body* body, float mass, float moment);
// Sets the mass and moment (both > 0, or INFINITY to make the body
// immovable) with their inverses, keeping everything else; for a body in a
// world too, between steps.
void bodySetMass(Body* body, float mass, float moment);
// Releases a body from bodyCreate; accepts null. Refused (reported, and the
// body is kept) while the body is in a world or carries shapes or joints that
// are: take it out first, or free it with everything on it through
// worldDestroyBody.
void bodyFree(Body* body);

// The number of the body's shapes that are in a world (moving or static).
int bodyShapeCount(const Body* body);
// The number of joints in a world that hold the body (as bodyA or bodyB).
int bodyJointCount(const Body* body);
// Calls fn(shape, data) for each of the body's shapes in a world, in the
// order they were added. fn must not add or remove shapes.
void bodyEachShape(Body* body, void (*fn)(Shape* shape, void* data), void* data);
// Calls fn(joint, data) for each joint in a world that holds the body, in the
// order they were added. fn must not add or remove joints.
void bodyEachJoint(Body* body, void (*fn)(Joint* joint, void* data), void* data);

// Marks body as a bullet (on) or not: in a world with continuous steps
// (worldSetContinuous), a fast bullet is swept against moving bodies as
// well as immovable shapes, so that it cannot pass through a thin moving
// body either. It changes nothing while its world's continuous steps are off.
// For a body in a world, between steps.
void bodySetBullet(Body* body, bool on);

// Sets the angle (radians, counter-clockwise) and the rotation from it.
void bodySetAngle(Body* body, float angle);

// Adds damping, gravity and the gathered force to the velocities for a step of
// dt seconds; dampingFactor is the share of velocity kept over this step. The
// force and torque stay as they are.
void bodyUpdateVelocity(Body* body, Vec2 gravity, float dampingFactor, float dt);

// Moves by velocity plus bias velocity over dt, then clears the bias velocities.
void bodyUpdatePosition(Body* body, float dt);

// Clears the gathered force and torque.
void bodyResetForces(Body* body);

// Gathers force, applied at offset (relative to position, in world
// orientation); it acts in every step until bodyResetForces.
void bodyApplyForce(Body* body, Vec2 force, Vec2 offset);

// Changes the velocities at once by impulse applied at offset (relative to
// position, in world orientation).
inline void bodyApplyImpulse(Body* body, Vec2 impulse, Vec2 offset) {
    body->velocity = vecAdd(body->velocity, vecScale(impulse, body->invMass));
    body->angularVelocity += body->invMoment * vecCross(offset, impulse);
}

// As bodyApplyImpulse, for the bias velocities that last one step.
inline void bodyApplyBiasImpulse(Body* body, Vec2 impulse, Vec2 offset) {
    body->biasVelocity = vecAdd(body->biasVelocity, vecScale(impulse, body->invMass));
    body->biasAngularVelocity += body->invMoment * vecCross(offset, impulse);
}

// Whether no impulse can move or turn the body (infinite mass and moment).
inline bool bodyIsImmovable(const Body* body) { return body->invMass == 0.0f && body->invMoment == 0.0f; }

// The world position of a body-local point.
inline Vec2 bodyLocalToWorld(const Body* body, Vec2 point) {
    return vecAdd(body->position, vecRotate(point, body->rotation));
}

// Gathers the forces of a spring-damper between a body-local anchor on each
// body; they act through the next bodyUpdateVelocity, so call it before every
// step. restLength in world units, stiffness in force per unit of stretch,
// damping in force per unit of closing speed, dt the coming step. The damping
// used never exceeds the value that stops two free point masses in one step.
void applyDampedSpring(Body* bodyA, Body* bodyB, Vec2 anchorA, Vec2 anchorB, float restLength,
                       float stiffness, float damping, float dt);

}  // namespace rigid2d
