// Broad phase: a uniform grid of square cells folded into a prime number of
// buckets by a hash of the cell coordinates.
//
// Objects are binned into every cell their box touches; queries report every
// object sharing a bucket with a box once. Objects are never removed: each
// keeps its handle until spatialHashDestroy. Bins are recycled through a pool,
// so rebinning a steady set of objects allocates nothing.
#pragma once

#include <cstdint>

#include "engine/hash_set.h"
#include "engine/vector.h"

using SpatialHashBBFn = BoundingBox (*)(void* object);
using SpatialHashIterFn = void (*)(void* object, void* data);
using SpatialHashQueryFn = int (*)(void* queryObject, void* found, void* data);  // result ignored

struct SpatialHashHandle {
    void* object;
    int retainCount;    // 1 for the handle set plus 1 per bin
    uint32_t lastQuery;  // stamp of the last query that reported the object
};

struct SpatialHashBin {
    SpatialHashHandle* handle;
    SpatialHashBin* next;  // next bin of the bucket or of the pool
};

struct SpatialHash {
    int cellCount;  // bucket count, a prime of the hash set's table
    float cellSize;
    SpatialHashBBFn bbFunc;
    HashSet* handleSet;  // keyed by the caller's hashId
    SpatialHashBin** table;
    SpatialHashBin* pooledBins;
    // Starts at 1, advanced after every query; instead of wrapping to 0 it
    // clears every handle's lastQuery and starts again at 1.
    uint32_t queryStamp;
    // One bit per bucket, bit b of word b / 64, set while table[b] holds bins,
    // so that emptying the table visits only the buckets in use.
    uint64_t* occupiedBuckets;
};

// Cell coordinate of a world coordinate: the quotient truncated toward zero
// (so cell 0 is twice as wide as the others), saturated to the 32-bit range
// for far-away or infinite coordinates; a not-a-number quotient gives 0.
int32_t spatialHashCellCoord(float value, float cellSize);

// Bucket of cell (i, j) among cellCount buckets.
uint32_t spatialHashBucketIndex(int32_t i, int32_t j, int cellCount);

SpatialHash* spatialHashCreate(float cellSize, int cellCount, SpatialHashBBFn bbFunc);
SpatialHash* spatialHashInit(SpatialHash* hash, float cellSize, int cellCount, SpatialHashBBFn bbFunc);
void spatialHashDestroy(SpatialHash* hash);
void spatialHashFree(SpatialHash* hash);

// Empties every bucket and replaces the grid; objects are in no bucket until
// the next rehash.
void spatialHashResize(SpatialHash* hash, float cellSize, int cellCount);

// Finds or makes the object's handle (keyed by hashId) and bins it into bounds.
void spatialHashInsert(SpatialHash* hash, void* object, uint32_t hashId, BoundingBox bounds);

// Rebins every object from bbFunc, in handle-set order.
void spatialHashRehash(SpatialHash* hash);

// Every object once, in handle-set order, whether or not it is in a bucket.
void spatialHashEach(SpatialHash* hash, SpatialHashIterFn fn, void* data);

// Reports, once each, every other object sharing a bucket with a cell of bounds.
void spatialHashQuery(SpatialHash* hash, void* object, BoundingBox bounds, SpatialHashQueryFn fn,
                      void* data);

// Rebins every object from bbFunc and reports each pair sharing a bucket once,
// as fn(later object, earlier object) in handle-set order.
void spatialHashQueryRehash(SpatialHash* hash, SpatialHashQueryFn fn, void* data);
