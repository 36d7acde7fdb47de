// The cell walk behind the segment queries, for the engine and its tests.
#pragma once

#include <cstdint>
#include <vector>

#include "rigid2d/query.h"
#include "rigid2d/spatial_hash.h"

namespace rigid2d {

// Called with a cell's column i and row j; returning 0 ends the walk.
using SegmentCellFn = int (*)(int32_t i, int32_t j, void* data);

// Calls fn for every cell of the hash's grid (cells as spatialHashCellCoord
// numbers them) that the segment from a to b crosses, each once, and returns
// how many it visited. Cells within a small margin of the segment are visited
// too, so that no cell is missed where rounding blurs a cell boundary. Order:
// strips across the axis along which the segment is longer, from a's strip to
// b's, and in each strip the cells from a's side to b's, which is the order
// the segment crosses them.
int64_t spatialHashSegmentCells(const SpatialHash* hash, Vec2 a, Vec2 b, SegmentCellFn fn, void* data);

// Appends to found every shape of the hash whose bins meet the box's cells,
// each once, in discovery order (the cells as worldBoxQuery walks them). It
// only reads the hash, so several threads may gather from one hash at once.
void spatialHashGatherShapes(const SpatialHash* hash, BoundingBox box, std::vector<Shape*>* found);

struct World;

// Appends to found, each once, in discovery order, the shapes of the world's
// hashes (static, moving, sleeping) whose boxes meet box and that pass the
// layer and group filter of the queries. For the engine's own use inside a
// step: it checks nothing.
void worldGatherBoxCandidates(const World* world, BoundingBox box, uint32_t layers, uint32_t group,
                              std::vector<Shape*>* found);

}  // namespace rigid2d
