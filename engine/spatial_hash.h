// The spatial hash's grid arithmetic, for the engine and its tests.
#pragma once

#include <cstdint>

#include "rigid2d/spatial_hash.h"

namespace rigid2d {

// Cell coordinate of a world coordinate: the quotient truncated toward zero
// (so cell 0 is twice as wide as the others), saturated to the 32-bit range
// for far-away or infinite coordinates; a not-a-number quotient gives 0.
int32_t spatialHashCellCoord(float value, float cellSize);

// Bucket of cell (i, j) among cellCount buckets.
uint32_t spatialHashBucketIndex(int32_t i, int32_t j, int cellCount);

}  // namespace rigid2d
