// What the narrow phase needs of a shape beyond the public interface.
#pragma once

#include <cstddef>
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

// The lanes of a polygon's world axes: the faces' normal x components, then
// their y components, then their distances, each run padded to a multiple
// of kPolyAxisRun faces (padding never read) and 16-byte aligned, so that a
// pair test loads four faces' axes at once. polyUpdateBounds writes them
// with the world axes, the same floats.
constexpr int kPolyAxisRun = 4;

// Faces in each run of a polygon of vertexCount vertices, padding included.
inline int polyAxisRunLength(int vertexCount) { return (vertexCount + kPolyAxisRun - 1) / kPolyAxisRun * kPolyAxisRun; }

// Bytes from worldVertices to the axis lanes, which follow the world vertices.
inline size_t polyAxisLanesOffset(int vertexCount) { return (sizeof(Vec2) * size_t(vertexCount) + 15) / 16 * 16; }

// The first lane (normal x of face 0) of poly's axis lanes.
inline const float* polyAxisLanes(const PolyShape* poly) {
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(poly->worldVertices) +
                                          polyAxisLanesOffset(poly->vertexCount));
}

}  // namespace rigid2d
