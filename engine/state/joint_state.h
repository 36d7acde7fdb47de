// What a saved state keeps of each joint: its accumulated impulses and the
// settings its setters change (motors, limits, springs, a target), so that
// stepping after a restore repeats the joint exactly even when the
// application changed a setting since the save. What the joint was made
// with (bodies, anchors, axes, reference angles) belongs to the world's
// structure and is not kept; nor is anything of a kind of the application's
// own.
//
// A record is a run of 32-bit words, floats and flags (0 or 1), in an order
// fixed per kind.
#pragma once

#include <cstddef>

#include "rigid2d/joint.h"

namespace rigid2d {

// Bytes of the joint's record.
size_t jointStateSize(const Joint* joint);

// Writes the joint's record, jointStateSize(joint) bytes, to out.
void jointStateWrite(const Joint* joint, unsigned char* out);

// Whether record (jointStateSize(joint) bytes) could be the joint's: its
// floats finite, its flags 0 or 1.
bool jointStateSound(const Joint* joint, const unsigned char* record);

// Puts a record written by jointStateWrite back into the joint.
void jointStateRead(Joint* joint, const unsigned char* record);

}  // namespace rigid2d
