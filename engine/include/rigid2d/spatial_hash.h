// Broad phase: a uniform grid of square cells folded into a prime number of
// buckets by a hash of the cell coordinates.
//
// Objects are binned into every cell their box touches; queries report every
// object sharing a bucket with a box once. An object keeps its handle until
// it is removed or the hash is destroyed. Bins are recycled through a pool, so
// rebinning a steady set of objects allocates nothing. The hash never owns
// its objects.
#pragma once

#include <cstdint>

#include "rigid2d/hash_set.h"
#include "rigid2d/vector.h"

namespace rigid2d {

// The current world box of an object.
using SpatialHashBBFn = BoundingBox (*)(void* object);
// Called with each object and the walk's data pointer.
using SpatialHashIterFn = void (*)(void* object, void* data);
// Called for each object found; the result is ignored.
using SpatialHashQueryFn = int (*)(void* queryObject, void* found, void* data);

// An object's entry in a hash, shared by the object's bins.
struct SpatialHashHandle {
    void* object;        // null once removed, while bins still hold the handle
    int retainCount;     // 1 for the handle set plus 1 per bin
    uint32_t lastQuery;  // stamp of the last query that reported the object
    uint32_t hashId;     // the key the object was inserted with
    int walkIndex;       // place in the hash's walk order, while that order is fresh
    // The handles in the order their objects were first inserted.
    SpatialHashHandle* previousAdded;
    SpatialHashHandle* nextAdded;  // the handle inserted after this one, or null
};

// A handle's place in one bucket: a link of the bucket's chain.
struct SpatialHashBin {
    SpatialHashHandle* handle;  // the object binned here
    SpatialHashBin* next;  // next bin of the bucket or of the pool
};

// Bins per block of a hash's bin storage.
inline constexpr int kSpatialHashBinsPerBlock = 4096;

// A uniform grid folded into buckets, with its objects' handles and bins.
struct SpatialHash {
    int cellCount;  // bucket count, a prime of the hash set's table
    float cellSize;  // width of a square cell, world units
    SpatialHashBBFn bbFunc;  // gives an object's box when it is rebinned
    HashSet* handleSet;  // keyed by the caller's hashId
    SpatialHashBin** table;  // cellCount buckets, each a chain of bins
    // Bins freed one at a time (by removals), reused first.
    SpatialHashBin* pooledBins;
    // Every bin lives in blocks of kSpatialHashBinsPerBlock, owned here. When
    // the table is emptied all bins are free again and are handed out anew
    // from the first block, so that bins linked one after another lie one
    // after another in memory.
    SpatialHashBin** binBlocks;
    int binBlockCount;  // blocks in binBlocks
    int binsUsed;  // bins handed out of the blocks since the table was last emptied
    // Starts at 1, advanced after every query; instead of wrapping to 0 it
    // clears every handle's lastQuery and starts again at 1.
    uint32_t queryStamp;
    // One bit per bucket, bit b of word b / 64, set while table[b] holds bins,
    // so that emptying the table visits only the buckets in use.
    uint64_t* occupiedBuckets;
    SpatialHashHandle* firstAdded;  // the earliest inserted handle still in the hash
    SpatialHashHandle* lastAdded;   // the latest inserted handle still in the hash
    // Set by a removal: before the handle set is next walked, it is rebuilt
    // from the remaining handles in the order they were added, so that it
    // walks as if the removed objects had never been inserted.
    int handleSetStale;
    // The handles in the handle set's walk order, owned, kept while the set
    // does not change, so that the walks of every step run down one array
    // instead of the set's chains. Rebuilt before a walk when stale.
    SpatialHashHandle** walkOrder;
    int walkCount;       // handles in walkOrder
    int walkCapacity;    // slots allocated for walkOrder
    int walkOrderStale;  // set when the handle set changed since walkOrder was built
    // Set by the step's rebin, cleared by every other change to the table:
    // while set, the table, its chains and its bins are as that rebin left
    // them, so a rebin that finds every handle in its old cells keeps them.
    int tableRebinned;
    // Changes with every change to the table's chains or grid, and differs
    // between hashes: a query that covers the same cells under the same
    // value meets the same objects in the same order.
    uint64_t tableVersion;
    // Set by a removal that leaves bins of the removed object in the table
    // (they were binned in cells its box has left), cleared when the table
    // is emptied: while clear, every bin in the table holds a live object.
    int holdsOrphans;
};

// An empty hash of square cells cellSize wide (world units) folded into at
// least cellCount buckets; bbFunc gives an object's box when it is rebinned.
// The caller owns it; release it with spatialHashFree.
SpatialHash* spatialHashCreate(float cellSize, int cellCount, SpatialHashBBFn bbFunc);
// Fills a caller-provided record as spatialHashCreate does and returns it.
SpatialHash* spatialHashInit(SpatialHash* hash, float cellSize, int cellCount, SpatialHashBBFn bbFunc);
// Releases handles, bins and tables, never the objects.
void spatialHashDestroy(SpatialHash* hash);
// spatialHashDestroy, then the record; accepts null.
void spatialHashFree(SpatialHash* hash);

// Empties every bucket and replaces the grid; objects are in no bucket until
// the next rehash.
void spatialHashResize(SpatialHash* hash, float cellSize, int cellCount);

// Finds or makes the object's handle (keyed by hashId) and bins it into bounds.
void spatialHashInsert(SpatialHash* hash, void* object, uint32_t hashId, BoundingBox bounds);

// Takes the object (inserted with hashId) out of the hash and returns 1, or
// returns 0 if it is not there. Its bins in the cells of its current box
// (bbFunc) are unlinked at once; any others, left where a box changed without
// a rehash, are skipped by every walk until the next rehash drops them. The
// hash then walks its objects as if this one had never been inserted.
int spatialHashRemove(SpatialHash* hash, void* object, uint32_t hashId);

// Rebins every object from bbFunc, in handle-set order.
void spatialHashRehash(SpatialHash* hash);

// Every object once, in handle-set order, whether or not it is in a bucket.
void spatialHashEach(SpatialHash* hash, SpatialHashIterFn fn, void* data);

// Reports, once each, every other object sharing a bucket with a cell of
// bounds, as fn(object, found, data).
void spatialHashQuery(SpatialHash* hash, void* object, BoundingBox bounds, SpatialHashQueryFn fn,
                      void* data);

// Rebins every object from bbFunc and reports each pair sharing a bucket once,
// as fn(later object, earlier object, data) in handle-set order.
void spatialHashQueryRehash(SpatialHash* hash, SpatialHashQueryFn fn, void* data);

}  // namespace rigid2d
