// What the narrow phase needs of a shape beyond the public interface.
#pragma once

#include <cstdint>

#include "rigid2d/shape.h"

namespace rigid2d {

// An address reduced to 32 bits by a multiplicative mix of all its bits;
// stable for the object's life and distinct for distinct live objects in
// practice. For keys that only decide membership, never order.
uint32_t addressIdentity(const void* object);

// The shape's id, unique among the shapes of one world. The polygon tests
// build their contacts' feature ids from it.
uint32_t shapeIdentity(const Shape* shape);

// The identity of a shape with the given id, without reading the shape.
uint32_t shapeIdentityOfId(uint32_t id);

}  // namespace rigid2d
