// What the narrow phase needs of a shape beyond the public interface.
#pragma once

#include <cstdint>

#include "engine/core/prefetch.h"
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

// Starts loading poly's world vertices and axes, which share the lines from
// worldVertices on, so that a pair test waits for all of them at once.
// The block starts a line, so up to two lines need no walk.
RIGID2D_PREFETCH_INLINE void polyPrefetchWorld(const PolyShape* poly) {
    size_t bytes = (sizeof(Vec2) + sizeof(PolyAxis)) * size_t(poly->vertexCount);
    if (bytes > 2 * kPrefetchLine) {
        prefetchBytes(poly->worldVertices, bytes);
        return;
    }
    prefetchLine(poly->worldVertices);
    prefetchLine(reinterpret_cast<const char*>(poly->worldVertices) + bytes - 1);
}

}  // namespace rigid2d
