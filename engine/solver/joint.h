// Pieces of the joint solvers exposed for the world's solvers and for tests.
#pragma once

#include "rigid2d/joint.h"
#include "rigid2d/world.h"

namespace rigid2d {

// Keeps the across-groove part of an impulse, and the along-groove part only
// where an end pushes the anchor back into the groove.
Vec2 slotJointClampImpulse(const SlotJoint* joint, Vec2 impulse);

// A joint between two immovable bodies has no mass to solve for (its
// effective mass would be infinite): it is left out of the step.
bool jointIsInert(const Joint* joint);

// A joint of a sleeping island is left out of the step until it wakes.
bool jointSleeps(const Joint* joint);

// Every joint's preStep for a step of 1 / invDt seconds, in the order added;
// a joint whose bodies are both immovable, or that sleeps, is left out of
// the step.
void worldPreStepJoints(World* world, float invDt);
// One applyImpulse of every joint the pre-step kept, in the order added.
void worldApplyJointImpulses(World* world);

}  // namespace rigid2d
