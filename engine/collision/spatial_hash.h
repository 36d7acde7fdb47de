// The spatial hash's grid arithmetic, for the engine and its tests.
#pragma once

#include <cstdint>
#include <vector>

#include "rigid2d/spatial_hash.h"

namespace rigid2d {

// Cell coordinate of a world coordinate: the quotient truncated toward zero
// (so cell 0 is twice as wide as the others), saturated to the 32-bit range
// for far-away or infinite coordinates; a not-a-number quotient gives 0.
int32_t spatialHashCellCoord(float value, float cellSize);

// Bucket of cell (i, j) among cellCount buckets.
uint32_t spatialHashBucketIndex(int32_t i, int32_t j, int cellCount);

// Cells covered by a box: columns i0..i1, rows j0..j1, empty when i0 > i1 or
// j0 > j1. Counted in 64 bits so a range ending at INT32_MAX terminates.
struct CellRange {
    int64_t i0, i1, j0, j1;
};

inline CellRange spatialHashCells(const SpatialHash* hash, BoundingBox bounds) {
    return {spatialHashCellCoord(bounds.left, hash->cellSize), spatialHashCellCoord(bounds.right, hash->cellSize),
            spatialHashCellCoord(bounds.bottom, hash->cellSize), spatialHashCellCoord(bounds.top, hash->cellSize)};
}

inline bool operator==(const CellRange& a, const CellRange& b) {
    return a.i0 == b.i0 && a.i1 == b.i1 && a.j0 == b.j0 && a.j1 == b.j1;
}

// Calls visit(bucket index) for every cell of the range, columns outer, rows
// inner.
template <typename Visit>
void spatialHashEachBucketOf(const SpatialHash* hash, CellRange cells, Visit visit) {
    for (int64_t i = cells.i0; i <= cells.i1; i++) {
        for (int64_t j = cells.j0; j <= cells.j1; j++) {
            visit(spatialHashBucketIndex(int32_t(i), int32_t(j), hash->cellCount));
        }
    }
}

// Calls visit(bucket index) for every covered cell, columns outer, rows inner.
template <typename Visit>
void spatialHashEachBucket(const SpatialHash* hash, BoundingBox bounds, Visit visit) {
    spatialHashEachBucketOf(hash, spatialHashCells(hash, bounds), visit);
}

// The handles in the order every walk of the hash takes them (refreshed after
// a change); *count is set to their number. The array is the hash's, valid
// until the hash next changes.
SpatialHashHandle* const* spatialHashWalkHandles(SpatialHash* hash, int* count);

// Orders the handles as if they had been inserted by ascending key (hashId),
// keeping the order of equal keys: for a caller whose keys grow with every
// insertion, a hash that took an object out and back in then walks as if it
// had never let it go. The table is left as it is.
void spatialHashOrderByKey(SpatialHash* hash);

// Calls fn(object, data) for the objects of both hashes in the order one
// hash would walk them that had taken them all by ascending key.
void spatialHashEachOfBoth(SpatialHash* a, SpatialHash* b, SpatialHashIterFn fn, void* data);

// Emptying the table and binning every handle again in walk order, spread
// over threads: it leaves the table, its chains, the bins' places and the
// query stamp as spatialHashQueryRehash leaves them, without querying. Its steps, in this order, each over ranges that may run
// at the same time:
//   spatialHashRebinCollect over the blocks of kRebinHandlesPerBlock handles;
//   unless spatialHashRebinKeepsTable:
//   spatialHashRebinPlan, once;
//   spatialHashRebinClear over the parts;
//   spatialHashRebinLink over the parts and spatialHashRebinFill over the
//   blocks (each writes its own field of the bins);
//   spatialHashRebinFinish, once.
// A part is a run of buckets (whole words of the occupancy bits): the buckets
// a part links or clears belong to it alone.
constexpr int kRebinHandlesPerBlock = 64;

struct SpatialHashRebinBlock {
    std::vector<uint32_t> buckets;  // each handle's buckets, in binning order
    std::vector<int> counts;        // buckets per handle
    // The cells and grid the buckets were found for, so that the next collect
    // keeps the buckets of a handle whose cells have not changed.
    std::vector<CellRange> lastCells;
    float lastCellSize = 0.0f;
    int lastCellCount = 0;
    // Scratch of the collect: the handles' new cells, and the buckets and
    // counts found before while new ones are gathered.
    std::vector<CellRange> cells;
    std::vector<uint32_t> lastBuckets;
    std::vector<int> lastCounts;
    int sortedParts = 0;            // the part count byPart was sorted for
    std::vector<int> byPart;        // indices into buckets, by part, in binning order within one
    std::vector<int> partStart;     // where each part's indices begin in byPart; one more at the end
    std::vector<int> cursor;        // scratch for the sort
    int firstBin;                   // place of the block's first bin among all bins
    // Set by the collect when every handle of the block covers the cells it
    // covered last time, on the same grid.
    bool unchanged = false;
};

struct SpatialHashRebin {
    SpatialHashHandle* const* handles;  // the walk order
    int handleCount;
    std::vector<SpatialHashRebinBlock> blocks;
    int partCount;
    std::vector<std::vector<SpatialHashHandle*>> orphans;  // per part: removed handles whose bins it cleared
};

// Starts a rebin over partCount parts (any number from 1; the result does not
// depend on it); returns the number of blocks.
int spatialHashRebinStart(SpatialHash* hash, SpatialHashRebin* rebin, int partCount);
void spatialHashRebinCollect(const SpatialHash* hash, SpatialHashRebin* rebin, int block);
// True when the table already holds what the plan, clear, link and fill would
// write: it is as the last rebin left it, and every block is unchanged. The
// finish is still due.
bool spatialHashRebinKeepsTable(const SpatialHash* hash, const SpatialHashRebin* rebin);
void spatialHashRebinPlan(SpatialHash* hash, SpatialHashRebin* rebin);
void spatialHashRebinClear(SpatialHash* hash, SpatialHashRebin* rebin, int part);
void spatialHashRebinFill(SpatialHash* hash, SpatialHashRebin* rebin, int block);
void spatialHashRebinLink(SpatialHash* hash, const SpatialHashRebin* rebin, int part);
void spatialHashRebinFinish(SpatialHash* hash, SpatialHashRebin* rebin);

// The bin at `index` among the bins handed out since the table was last
// emptied: after a rebin, handle h of block k has b.counts[h] bins from
// b.firstBin plus the counts of the block's handles before it, one per
// bucket, in binning order. A bin's next is then the chain of the handles
// binned before it in that bucket.
SpatialHashBin* spatialHashBinAt(const SpatialHash* hash, int index);

// Moves the query stamp on by as many queries, so that handles stamped by
// earlier queries never match a later one.
void spatialHashAdvanceStamps(SpatialHash* hash, uint32_t queries);

}  // namespace rigid2d
