// Moving a body by given velocities, for the solvers that keep a body's
// velocities outside its record during a step (the soft step's compact
// arrays) and for bodyUpdatePosition, which passes the record's own.
#pragma once

#include "rigid2d/body.h"

namespace rigid2d {

// The part of a body's record that moving it reads and writes, for a
// solver that moves a body outside its record for a while.
struct BodyPose {
    Vec2 position;
    float angle;
    Vec2 rotation;
    Vec2 biasVelocity;
    float biasAngularVelocity;
};

// The pose in body's record, and the record given a pose.
BodyPose bodyPoseOf(const Body* body);
void bodySetPose(Body* body, const BodyPose& pose);

// bodyAdvance on a pose held outside the record.
void poseAdvance(BodyPose* pose, Vec2 velocity, float angularVelocity, float dt);

// The angle, not yet wrapped, that poseAdvance turns pose to, and whose
// rotation (rotationFromAngle) it stores.
float poseTurnedAngle(const BodyPose& pose, float angularVelocity, float dt);

// poseAdvance given the rotation of poseTurnedAngle(*pose, angularVelocity,
// dt), for a walk that computes several bodies' rotations side by side.
void poseAdvanceTurned(BodyPose* pose, Vec2 velocity, float angularVelocity, float dt, Vec2 rotation);

// Moves body over dt seconds by velocity plus its bias velocity and turns it
// by angularVelocity plus its bias angular velocity (angle wrapped, rotation
// recomputed), then clears the bias velocities: bodyUpdatePosition's
// arithmetic with the velocities passed in.
void bodyAdvance(Body* body, Vec2 velocity, float angularVelocity, float dt);

// bodyAdvance given the rotation of the turned angle, as poseAdvanceTurned.
void bodyAdvanceTurned(Body* body, Vec2 velocity, float angularVelocity, float dt, Vec2 rotation);

}  // namespace rigid2d
