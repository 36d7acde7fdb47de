// Rigid body: mass properties, pose, velocities, gathered force and the
// one-step position-correction ("bias") velocities.
#pragma once

#include "engine/vector.h"

// An immovable body has mass and moment +INFINITY, so both inverses are 0.
struct Body {
    float mass;
    float invMass;
    float moment;
    float invMoment;
    Vec2 position;
    Vec2 velocity;
    Vec2 force;         // gathered since the last bodyResetForces
    Vec2 biasVelocity;  // position correction; cleared by bodyUpdatePosition
    float angle;        // radians, remainder of fmod by 2π, in (-2π, 2π)
    float angularVelocity;
    float torque;
    float biasAngularVelocity;
    Vec2 rotation;  // (cos, sin) of the last angle set or integrated
};

Body* bodyCreate(float mass, float moment);
Body* bodyInit(Body* body, float mass, float moment);
void bodyFree(Body* body);

void bodySetAngle(Body* body, float angle);

// Adds damping, gravity and the gathered force to the velocities; the force
// and torque stay as they are.
void bodyUpdateVelocity(Body* body, Vec2 gravity, float dampingFactor, float dt);

// Moves by velocity plus bias velocity, then clears the bias velocities.
void bodyUpdatePosition(Body* body, float dt);

void bodyResetForces(Body* body);

// offset: point of application relative to position, in world orientation.
void bodyApplyForce(Body* body, Vec2 force, Vec2 offset);

inline void bodyApplyImpulse(Body* body, Vec2 impulse, Vec2 offset) {
    body->velocity = vecAdd(body->velocity, vecScale(impulse, body->invMass));
    body->angularVelocity += body->invMoment * vecCross(offset, impulse);
}

inline void bodyApplyBiasImpulse(Body* body, Vec2 impulse, Vec2 offset) {
    body->biasVelocity = vecAdd(body->biasVelocity, vecScale(impulse, body->invMass));
    body->biasAngularVelocity += body->invMoment * vecCross(offset, impulse);
}

inline Vec2 bodyLocalToWorld(const Body* body, Vec2 point) {
    return vecAdd(body->position, vecRotate(point, body->rotation));
}

// Gathers the forces of a spring-damper between a body-local anchor on each
// body; they act through the next bodyUpdateVelocity. The damping used never
// exceeds the value that stops two free point masses in one step of dt.
void applyDampedSpring(Body* bodyA, Body* bodyB, Vec2 anchorA, Vec2 anchorB, float restLength,
                       float stiffness, float damping, float dt);
