// Pieces of the joint solvers exposed for their tests.
#pragma once

#include "rigid2d/joint.h"

namespace rigid2d {

// Keeps the across-groove part of an impulse, and the along-groove part only
// where an end pushes the anchor back into the groove.
Vec2 slotJointClampImpulse(const SlotJoint* joint, Vec2 impulse);

}  // namespace rigid2d
