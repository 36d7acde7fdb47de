// The rotation of an angle, (cos angle, sin angle) as floats, with the bits
// of vecFromAngle (the library's cosine and sine in double, rounded to float)
// at a fraction of its cost: cosine and sine are evaluated in double by a
// reduction to steps of π/32, a table of the steps and short Taylor series,
// with a proven error bound, and their floats are taken only when every
// double within that bound (the library's own error included) rounds to the
// same float, so that the library's float cannot differ. Otherwise, about
// once in two million angles, and for angles beyond kRotationFastBound, the
// library is called.
#pragma once

#include "rigid2d/vector.h"

namespace rigid2d {

// The largest |angle| in radians the fast form takes; every float up to it
// has been compared with the library (bench/rotation_check.cpp).
constexpr float kRotationFastBound = 1024.0f;

// vecFromAngle(angle), bit for bit, on every build: the fast form when it
// can prove its floats, the library otherwise. angle is in radians, any float.
Vec2 rotationFromAngle(float angle);

// The fast form alone. Returns true and stores vecFromAngle(angle)'s floats
// in *rotation (owned by the caller, not null) when |angle| is at most
// kRotationFastBound and the rounding test shows that both floats are the
// library's; returns false and leaves *rotation alone otherwise (not a
// number, infinite, beyond the bound, or a double too close to halfway
// between two floats).
bool rotationFromAngleFast(float angle, Vec2* rotation);

// rotationFromAngle of each of count angles (count >= 0), rotations[i] for
// angles[i]; both arrays are the caller's. Four angles at a time go through
// AVX2's four double lanes where the processor has AVX2, with the same bits.
void rotationsFromAngles(const float* angles, Vec2* rotations, int count);

}  // namespace rigid2d
