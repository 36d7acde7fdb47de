// What the narrow phase needs of a shape beyond the public interface.
#pragma once

#include <cstdint>

#include "rigid2d/shape.h"

namespace rigid2d {

// The shape's address reduced to 32 bits by a multiplicative mix of all its
// bits; stable for the shape's life and distinct for distinct live shapes in
// practice. The polygon tests build their contacts' feature ids from it.
uint32_t shapeIdentity(const Shape* shape);

}  // namespace rigid2d
