// Pieces of the joint solvers exposed for the world's solvers and for tests.
#pragma once

#include <cstdint>

#include "rigid2d/joint.h"
#include "rigid2d/world.h"

namespace rigid2d {

// The engine's joint kinds, told apart by their preStep slots; saved states
// name them by these numbers.
enum class JointType : uint32_t { Other = 0, Distance, DistanceLimit, Hinge, Slot };

// The kind of a joint; Other for a kind of the application's own.
JointType jointTypeOf(const Joint* joint);

// What a joint gave bodyB in its last step (on the soft step, its last
// substep): a linear impulse at B's anchor and an angular impulse.
struct JointImpulse {
    Vec2 linear;
    float angular;
};

// The joint's last impulse; zero for a kind of the application's own.
JointImpulse jointLastImpulse(const Joint* joint);

// Keeps the across-groove part of an impulse, and the along-groove part only
// where an end pushes the anchor back into the groove.
Vec2 slotJointClampImpulse(const SlotJoint* joint, Vec2 impulse);

// A joint between two immovable bodies has no mass to solve for (its
// effective mass would be infinite): it is left out of the step.
bool jointIsInert(const Joint* joint);

// Every joint's preStep for a step of 1 / invDt seconds, in the order added;
// a joint whose bodies are both immovable is left out of the step.
void worldPreStepJoints(World* world, float invDt);
// One applyImpulse of every joint the pre-step kept, in the order added.
void worldApplyJointImpulses(World* world);

}  // namespace rigid2d
