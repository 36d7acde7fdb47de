#include "engine/collision/spatial_hash.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "engine/core/check.h"

namespace rigid2d {

namespace {

int handleSetEql(void* key, void* element) { return key == static_cast<SpatialHashHandle*>(element)->object; }

// Makes the handle of a newly inserted object and appends it to the hash's
// list of handles in the order added.
void* handleSetTrans(void* key, void* data) {
    auto* hash = static_cast<SpatialHash*>(data);
    auto* handle = static_cast<SpatialHashHandle*>(std::calloc(1, sizeof(SpatialHashHandle)));
    handle->object = key;
    handle->retainCount = 1;
    handle->lastQuery = 0;
    handle->previousAdded = hash->lastAdded;
    if (hash->lastAdded != nullptr) {
        hash->lastAdded->nextAdded = handle;
    } else {
        hash->firstAdded = handle;
    }
    hash->lastAdded = handle;
    return handle;
}

// The element of a handle set being rebuilt: the handle itself.
void* handleSetKeep(void*, void* handle) { return handle; }

void spatialHashUnlinkAdded(SpatialHash* hash, SpatialHashHandle* handle) {
    (handle->previousAdded != nullptr ? handle->previousAdded->nextAdded : hash->firstAdded) = handle->nextAdded;
    (handle->nextAdded != nullptr ? handle->nextAdded->previousAdded : hash->lastAdded) = handle->previousAdded;
    handle->previousAdded = nullptr;
    handle->nextAdded = nullptr;
}

// After removals: a handle set grown with the removed objects among its
// entries may have another size and other chain orders than one that never
// saw them, so it is built again by inserting the remaining handles in the
// order they were added, exactly as that set was built.
void spatialHashRefreshHandleSet(SpatialHash* hash) {
    if (!hash->handleSetStale) return;
    HashSet* rebuilt = hashSetCreate(0, handleSetEql, handleSetKeep);
    for (SpatialHashHandle* h = hash->firstAdded; h != nullptr; h = h->nextAdded) {
        hashSetInsert(rebuilt, h->hashId, h->object, h);
    }
    rebuilt->trans = handleSetTrans;
    hashSetFree(hash->handleSet);
    hash->handleSet = rebuilt;
    hash->handleSetStale = 0;
    hash->walkOrderStale = 1;
}

void collectWalkOrder(void* element, void* data) {
    auto* hash = static_cast<SpatialHash*>(data);
    auto* handle = static_cast<SpatialHashHandle*>(element);
    handle->walkIndex = hash->walkCount;
    hash->walkOrder[hash->walkCount++] = handle;
}

// The handles in the order hashSetEach gives them, refreshed after a change.
void spatialHashRefreshWalkOrder(SpatialHash* hash) {
    spatialHashRefreshHandleSet(hash);
    if (!hash->walkOrderStale) return;
    int count = hash->handleSet->entryCount;
    if (count > hash->walkCapacity) {
        std::free(hash->walkOrder);
        hash->walkCapacity = std::max(count, 2 * hash->walkCapacity);
        hash->walkOrder =
            static_cast<SpatialHashHandle**>(std::malloc(size_t(hash->walkCapacity) * sizeof(SpatialHashHandle*)));
    }
    hash->walkCount = 0;
    hashSetEach(hash->handleSet, collectWalkOrder, hash);
    hash->walkOrderStale = 0;
}

// How far ahead a walk asks for handles and their objects, which lie anywhere
// in memory.
constexpr int kWalkAhead = 8;

// Calls fn(handle, data) for every handle in the set's order.
template <typename Fn>
void spatialHashWalk(SpatialHash* hash, Fn fn) {
    spatialHashRefreshWalkOrder(hash);
    SpatialHashHandle** order = hash->walkOrder;
    int count = hash->walkCount;
    for (int i = 0; i < count; i++) {
        if (i + 2 * kWalkAhead < count) __builtin_prefetch(order[i + 2 * kWalkAhead]);
        if (i + kWalkAhead < count) __builtin_prefetch(order[i + kWalkAhead]->object);
        fn(order[i]);
    }
}

void handleSetFreeHandle(void* element, void*) { std::free(element); }

// Each hash's table versions start at a value of their own, 2^32 apart.
std::atomic<uint64_t> nextTableEpoch{1};

void spatialHashTableChanged(SpatialHash* hash) {
    hash->tableRebinned = 0;
    hash->tableVersion += 1;
}

void handleSetResetStamp(void* element, void*) { static_cast<SpatialHashHandle*>(element)->lastQuery = 0; }

void spatialHashReleaseHandle(SpatialHashHandle* handle) {
    handle->retainCount -= 1;
    if (handle->retainCount == 0) std::free(handle);
}

SpatialHashBin** spatialHashNewTable(int cellCount) {
    return static_cast<SpatialHashBin**>(std::calloc(size_t(cellCount), sizeof(SpatialHashBin*)));
}

uint64_t* spatialHashNewOccupancy(int cellCount) {
    return static_cast<uint64_t*>(std::calloc(size_t(cellCount) / 64 + 1, sizeof(uint64_t)));
}

bool spatialHashChainHolds(const SpatialHashBin* bin, const SpatialHashHandle* handle) {
    for (; bin != nullptr; bin = bin->next) {
        if (bin->handle == handle) return true;
    }
    return false;
}

// The next unused bin of the blocks, adding a block when all are in use.
SpatialHashBin* spatialHashNextBlockBin(SpatialHash* hash) {
    int block = hash->binsUsed / kSpatialHashBinsPerBlock;
    if (block == hash->binBlockCount) {
        hash->binBlocks = static_cast<SpatialHashBin**>(
            std::realloc(hash->binBlocks, size_t(block + 1) * sizeof(SpatialHashBin*)));
        hash->binBlocks[block] =
            static_cast<SpatialHashBin*>(std::malloc(kSpatialHashBinsPerBlock * sizeof(SpatialHashBin)));
        hash->binBlockCount = block + 1;
    }
    return &hash->binBlocks[block][hash->binsUsed++ % kSpatialHashBinsPerBlock];
}

// Links a bin for handle at the head of the bucket, from the pool when it can.
void spatialHashLinkBin(SpatialHash* hash, uint32_t bucket, SpatialHashHandle* handle) {
    SpatialHashBin* bin = hash->pooledBins;
    if (bin != nullptr) {
        hash->pooledBins = bin->next;
    } else {
        bin = spatialHashNextBlockBin(hash);
    }
    spatialHashTableChanged(hash);
    handle->retainCount += 1;
    bin->handle = handle;
    bin->next = hash->table[bucket];
    hash->table[bucket] = bin;
    hash->occupiedBuckets[bucket / 64] |= uint64_t(1) << (bucket % 64);
}

// Unlinks the handle's bin from the bucket, if it has one there (at most one).
void spatialHashUnlinkBin(SpatialHash* hash, uint32_t bucket, SpatialHashHandle* handle) {
    spatialHashTableChanged(hash);
    for (SpatialHashBin** link = &hash->table[bucket]; *link != nullptr; link = &(*link)->next) {
        SpatialHashBin* bin = *link;
        if (bin->handle != handle) continue;
        *link = bin->next;
        bin->next = hash->pooledBins;
        hash->pooledBins = bin;
        spatialHashReleaseHandle(handle);
        break;
    }
    if (hash->table[bucket] == nullptr) hash->occupiedBuckets[bucket / 64] &= ~(uint64_t(1) << (bucket % 64));
}

void spatialHashClearBucket(SpatialHash* hash, uint32_t bucket) {
    for (SpatialHashBin* bin = hash->table[bucket]; bin != nullptr; bin = bin->next) {
        spatialHashReleaseHandle(bin->handle);
    }
    hash->table[bucket] = nullptr;
}

// Buckets in index order, as if every bucket were visited; empty ones hold
// nothing to release.
void spatialHashClearTable(SpatialHash* hash) {
    spatialHashTableChanged(hash);
    uint64_t* words = hash->occupiedBuckets;
    int wordCount = hash->cellCount / 64 + 1;
    for (int w = 0; w < wordCount; w++) {
        for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
            spatialHashClearBucket(hash, uint32_t(w) * 64 + uint32_t(std::countr_zero(bits)));
        }
        words[w] = 0;
    }
    // No bin is in use now.
    hash->holdsOrphans = 0;
    hash->pooledBins = nullptr;
    hash->binsUsed = 0;
}

void spatialHashBinHandle(SpatialHash* hash, SpatialHashHandle* handle, BoundingBox bounds) {
    spatialHashEachBucket(hash, bounds, [&](uint32_t bucket) {
        if (!spatialHashChainHolds(hash->table[bucket], handle)) spatialHashLinkBin(hash, bucket, handle);
    });
}

void spatialHashQueryBucket(SpatialHash* hash, SpatialHashBin* bin, void* object, SpatialHashQueryFn fn, void* data) {
    for (; bin != nullptr; bin = bin->next) {
        SpatialHashHandle* handle = bin->handle;
        void* other = handle->object;
        if (handle->lastQuery != hash->queryStamp && other != object && other != nullptr) {
            fn(object, other, data);
            handle->lastQuery = hash->queryStamp;
        }
    }
}

// Stamps are compared for equality only, so a wrap to 0 would match handles
// never reported and handles last reported 2^32 queries ago; restart instead.
void spatialHashAdvanceStamp(SpatialHash* hash) {
    hash->queryStamp += 1;
    if (hash->queryStamp == 0) {
        hashSetEach(hash->handleSet, handleSetResetStamp, nullptr);
        hash->queryStamp = 1;
    }
}

void spatialHashRehashHandle(SpatialHash* hash, SpatialHashHandle* handle) {
    spatialHashBinHandle(hash, handle, hash->bbFunc(handle->object));
}

void spatialHashQueryRehashHandle(SpatialHash* hash, SpatialHashHandle* handle, SpatialHashQueryFn fn, void* data) {
    void* object = handle->object;
    spatialHashEachBucket(hash, hash->bbFunc(object), [&](uint32_t bucket) {
        SpatialHashBin* head = hash->table[bucket];
        // Only this handle links bins during its turn, at most one per bucket,
        // so a bin of its own can only be the head of the chain.
        if (head != nullptr && head->handle == handle) return;
        spatialHashQueryBucket(hash, head, object, fn, data);
        spatialHashLinkBin(hash, bucket, handle);
    });
    spatialHashAdvanceStamp(hash);
}

}  // namespace

int32_t spatialHashCellCoord(float value, float cellSize) {
    float quotient = value / cellSize;
    if (quotient != quotient) return 0;
    if (quotient >= 2147483648.0f) return INT32_MAX;
    if (quotient <= -2147483648.0f) return INT32_MIN;
    return int32_t(quotient);
}

uint32_t spatialHashBucketIndex(int32_t i, int32_t j, int cellCount) {
    return ((uint32_t(i) * 2185031351u) ^ (uint32_t(j) * 4232417593u)) % uint32_t(cellCount);
}

namespace {

// A cell size of 0, below 0 or infinite bins a box into billions of cells or
// into none; any bucket count is rounded up to a prime of the table.
bool checkGrid(const char* function, float cellSize) { return checkPositive(function, "cellSize", cellSize); }

template <typename Fn>
bool checkHashAndFunction(const char* function, const SpatialHash* hash, Fn fn) {
    return checkNotNull(function, "hash", hash) && checkNotNull(function, "fn", fn);
}

}  // namespace

SpatialHash* spatialHashCreate(float cellSize, int cellCount, SpatialHashBBFn bbFunc) {
    if (kChecked && !(checkGrid("spatialHashCreate", cellSize) &&
                      checkNotNull("spatialHashCreate", "bbFunc", bbFunc))) {
        return nullptr;
    }
    auto* hash = static_cast<SpatialHash*>(std::calloc(1, sizeof(SpatialHash)));
    return spatialHashInit(hash, cellSize, cellCount, bbFunc);
}

SpatialHash* spatialHashInit(SpatialHash* hash, float cellSize, int cellCount, SpatialHashBBFn bbFunc) {
    if (kChecked && !(checkNotNull("spatialHashInit", "hash", hash) && checkGrid("spatialHashInit", cellSize) &&
                      checkNotNull("spatialHashInit", "bbFunc", bbFunc))) {
        return nullptr;
    }
    hash->cellSize = cellSize;
    hash->cellCount = hashSetNextPrime(cellCount);
    hash->bbFunc = bbFunc;
    hash->handleSet = hashSetCreate(0, handleSetEql, handleSetTrans);
    hash->table = spatialHashNewTable(hash->cellCount);
    hash->pooledBins = nullptr;
    hash->binBlocks = nullptr;
    hash->binBlockCount = 0;
    hash->binsUsed = 0;
    hash->queryStamp = 1;
    hash->firstAdded = nullptr;
    hash->lastAdded = nullptr;
    hash->handleSetStale = 0;
    hash->walkOrder = nullptr;
    hash->walkCount = 0;
    hash->walkCapacity = 0;
    hash->walkOrderStale = 1;
    hash->tableRebinned = 0;
    hash->tableVersion = nextTableEpoch.fetch_add(1, std::memory_order_relaxed) << 32;
    hash->holdsOrphans = 0;
    hash->occupiedBuckets = spatialHashNewOccupancy(hash->cellCount);
    return hash;
}

void spatialHashDestroy(SpatialHash* hash) {
    if (kChecked && !checkNotNull("spatialHashDestroy", "hash", hash)) return;
    spatialHashClearTable(hash);  // handles keep the handle set's reference
    for (int i = 0; i < hash->binBlockCount; i++) std::free(hash->binBlocks[i]);
    std::free(hash->binBlocks);
    hash->binBlocks = nullptr;
    hash->binBlockCount = 0;
    hashSetEach(hash->handleSet, handleSetFreeHandle, nullptr);
    hashSetFree(hash->handleSet);
    hash->handleSet = nullptr;
    std::free(hash->table);
    hash->table = nullptr;
    std::free(hash->occupiedBuckets);
    hash->occupiedBuckets = nullptr;
    std::free(hash->walkOrder);
    hash->walkOrder = nullptr;
    hash->walkCount = 0;
    hash->walkCapacity = 0;
}

void spatialHashFree(SpatialHash* hash) {
    if (hash != nullptr) spatialHashDestroy(hash);
    std::free(hash);
}

void spatialHashResize(SpatialHash* hash, float cellSize, int cellCount) {
    if (kChecked && !(checkNotNull("spatialHashResize", "hash", hash) && checkGrid("spatialHashResize", cellSize))) {
        return;
    }
    spatialHashClearTable(hash);
    std::free(hash->table);
    std::free(hash->occupiedBuckets);
    hash->cellSize = cellSize;
    hash->cellCount = hashSetNextPrime(cellCount);
    hash->table = spatialHashNewTable(hash->cellCount);
    hash->occupiedBuckets = spatialHashNewOccupancy(hash->cellCount);
}

void spatialHashInsert(SpatialHash* hash, void* object, uint32_t hashId, BoundingBox bounds) {
    if (kChecked && !checkNotNull("spatialHashInsert", "hash", hash)) return;
    auto* handle = static_cast<SpatialHashHandle*>(hashSetInsert(hash->handleSet, hashId, object, hash));
    handle->hashId = hashId;
    hash->walkOrderStale = 1;
    spatialHashBinHandle(hash, handle, bounds);
}

int spatialHashRemove(SpatialHash* hash, void* object, uint32_t hashId) {
    if (kChecked && !checkNotNull("spatialHashRemove", "hash", hash)) return 0;
    auto* handle = static_cast<SpatialHashHandle*>(hashSetRemove(hash->handleSet, hashId, object));
    if (handle == nullptr) return 0;
    spatialHashEachBucket(hash, hash->bbFunc(object),
                          [&](uint32_t bucket) { spatialHashUnlinkBin(hash, bucket, handle); });
    spatialHashUnlinkAdded(hash, handle);
    handle->object = nullptr;
    hash->tableVersion += 1;  // bins left in the table now hold no object
    if (handle->retainCount > 1) hash->holdsOrphans = 1;  // more than the handle set's reference
    hash->handleSetStale = 1;
    hash->walkOrderStale = 1;
    spatialHashReleaseHandle(handle);  // the handle set's reference
    return 1;
}

void spatialHashRehash(SpatialHash* hash) {
    if (kChecked && !checkNotNull("spatialHashRehash", "hash", hash)) return;
    spatialHashClearTable(hash);
    spatialHashWalk(hash, [hash](SpatialHashHandle* handle) { spatialHashRehashHandle(hash, handle); });
}

void spatialHashOrderByKey(SpatialHash* hash) {
    std::vector<SpatialHashHandle*> handles;
    for (SpatialHashHandle* h = hash->firstAdded; h != nullptr; h = h->nextAdded) handles.push_back(h);
    auto byKey = [](const SpatialHashHandle* a, const SpatialHashHandle* b) { return a->hashId < b->hashId; };
    if (std::is_sorted(handles.begin(), handles.end(), byKey)) return;
    std::stable_sort(handles.begin(), handles.end(), byKey);
    SpatialHashHandle* previous = nullptr;
    for (SpatialHashHandle* h : handles) {
        h->previousAdded = previous;
        h->nextAdded = nullptr;
        (previous != nullptr ? previous->nextAdded : hash->firstAdded) = h;
        previous = h;
    }
    hash->lastAdded = previous;
    hash->handleSetStale = 1;
    hash->walkOrderStale = 1;
    spatialHashTableChanged(hash);  // the next rebin's blocks hold other handles
}

void spatialHashEachOfBoth(SpatialHash* a, SpatialHash* b, SpatialHashIterFn fn, void* data) {
    std::vector<SpatialHashHandle*> handles;
    for (SpatialHash* hash : {a, b}) {
        for (SpatialHashHandle* h = hash->firstAdded; h != nullptr; h = h->nextAdded) handles.push_back(h);
    }
    std::stable_sort(handles.begin(), handles.end(),
                     [](const SpatialHashHandle* x, const SpatialHashHandle* y) { return x->hashId < y->hashId; });
    // Built as a hash's handle set is built: one insertion per handle, in order.
    HashSet* both = hashSetCreate(0, handleSetEql, handleSetKeep);
    for (SpatialHashHandle* h : handles) hashSetInsert(both, h->hashId, h->object, h);
    struct Walk {
        SpatialHashIterFn fn;
        void* data;
    } walk = {fn, data};
    hashSetEach(
        both, [](void* element, void* w) {
            auto* walk = static_cast<Walk*>(w);
            walk->fn(static_cast<SpatialHashHandle*>(element)->object, walk->data);
        },
        &walk);
    hashSetFree(both);
}

SpatialHashHandle* const* spatialHashWalkHandles(SpatialHash* hash, int* count) {
    spatialHashRefreshWalkOrder(hash);
    *count = hash->walkCount;
    return hash->walkOrder;
}

namespace {


// The words of occupancy bits of part `part` of the rebin.
void partWords(const SpatialHash* hash, const SpatialHashRebin* rebin, int part, int* begin, int* end) {
    int words = hash->cellCount / 64 + 1;
    *begin = int(int64_t(words) * part / rebin->partCount);
    *end = int(int64_t(words) * (part + 1) / rebin->partCount);
}

// The part whose words hold the bucket: the last part beginning at or before
// its word.
int partOfBucket(const SpatialHash* hash, const SpatialHashRebin* rebin, uint32_t bucket) {
    int64_t words = hash->cellCount / 64 + 1;
    int64_t word = bucket / 64;
    return int(((word + 1) * rebin->partCount - 1) / words);
}

// A counting sort of the block's bins by part, so that each part's link reads
// only its own.
void sortBinsByPart(const SpatialHash* hash, const SpatialHashRebin* rebin, SpatialHashRebinBlock& b) {
    int parts = rebin->partCount;
    if (parts == 1) return;  // the link reads the bins in binning order
    b.partStart.assign(size_t(parts) + 1, 0);
    for (uint32_t bucket : b.buckets) b.partStart[size_t(partOfBucket(hash, rebin, bucket)) + 1] += 1;
    for (int p = 0; p < parts; p++) b.partStart[size_t(p) + 1] += b.partStart[size_t(p)];
    b.byPart.resize(b.buckets.size());
    b.cursor.assign(b.partStart.begin(), b.partStart.end() - 1);
    for (size_t i = 0; i < b.buckets.size(); i++) {
        b.byPart[size_t(b.cursor[size_t(partOfBucket(hash, rebin, b.buckets[i]))]++)] = int(i);
    }
}

}  // namespace

int spatialHashRebinStart(SpatialHash* hash, SpatialHashRebin* rebin, int partCount) {
    rebin->handles = spatialHashWalkHandles(hash, &rebin->handleCount);
    int blocks = (rebin->handleCount + kRebinHandlesPerBlock - 1) / kRebinHandlesPerBlock;
    if (int(rebin->blocks.size()) < blocks) rebin->blocks.resize(size_t(blocks));
    rebin->partCount = std::max(1, std::min(partCount, hash->cellCount / 64 + 1));
    rebin->orphans.resize(size_t(rebin->partCount));
    return blocks;
}

namespace {

// The block's buckets and counts for its handles' cells b.cells, taking the
// buckets found last time for a handle whose cells are those of the same
// handle then (the first `known` handles may be).
void rebinBuckets(const SpatialHash* hash, SpatialHashRebinBlock& b, size_t known) {
    std::swap(b.buckets, b.lastBuckets);
    std::swap(b.counts, b.lastCounts);
    b.buckets.clear();
    b.counts.clear();
    size_t lastFrom = 0;  // where handle k's buckets begin in lastBuckets
    for (size_t k = 0; k < b.cells.size(); k++) {
        const CellRange& cells = b.cells[k];
        size_t from = b.buckets.size();
        if (k < known && b.lastCells[k] == cells) {
            auto last = b.lastBuckets.begin() + std::ptrdiff_t(lastFrom);
            b.buckets.insert(b.buckets.end(), last, last + std::ptrdiff_t(b.lastCounts[k]));
        } else {
            // A bucket met again within the box (two cells folded into one)
            // gets no second bin, as in spatialHashBinHandle.
            spatialHashEachBucketOf(hash, cells, [&](uint32_t bucket) {
                for (size_t i = from; i < b.buckets.size(); i++) {
                    if (b.buckets[i] == bucket) return;
                }
                b.buckets.push_back(bucket);
            });
        }
        if (k < b.lastCounts.size()) lastFrom += size_t(b.lastCounts[k]);
        b.counts.push_back(int(b.buckets.size() - from));
    }
}

}  // namespace

void spatialHashRebinCollect(const SpatialHash* hash, SpatialHashRebin* rebin, int block) {
    SpatialHashRebinBlock& b = rebin->blocks[size_t(block)];
    int first = block * kRebinHandlesPerBlock;
    int count = std::min(rebin->handleCount, first + kRebinHandlesPerBlock) - first;
    bool sameGrid = b.lastCellSize == hash->cellSize && b.lastCellCount == hash->cellCount;
    b.lastCellSize = hash->cellSize;
    b.lastCellCount = hash->cellCount;
    // Buckets depend on the cells alone, so a block whose every handle covers
    // the cells it covered last time keeps its buckets as they are.
    size_t known = sameGrid ? b.counts.size() : 0;
    bool unchanged = size_t(count) == known;
    b.cells.resize(size_t(count));
    for (int k = 0; k < count; k++) {
        CellRange& cells = b.cells[size_t(k)];
        cells = spatialHashCells(hash, hash->bbFunc(rebin->handles[first + k]->object));
        unchanged = unchanged && cells == b.lastCells[size_t(k)];
    }
    b.unchanged = unchanged;
    if (!unchanged) {
        rebinBuckets(hash, b, known);
        std::swap(b.cells, b.lastCells);
    }
    if (!unchanged || b.sortedParts != rebin->partCount) sortBinsByPart(hash, rebin, b);
    b.sortedParts = rebin->partCount;
}

bool spatialHashRebinKeepsTable(const SpatialHash* hash, const SpatialHashRebin* rebin) {
    if (!hash->tableRebinned) return false;
    int blocks = (rebin->handleCount + kRebinHandlesPerBlock - 1) / kRebinHandlesPerBlock;
    for (int k = 0; k < blocks; k++) {
        if (!rebin->blocks[size_t(k)].unchanged) return false;
    }
    return true;
}

void spatialHashRebinPlan(SpatialHash* hash, SpatialHashRebin* rebin) {
    hash->tableVersion += 1;  // the clear, link and fill that follow rebuild the table
    int blocks = (rebin->handleCount + kRebinHandlesPerBlock - 1) / kRebinHandlesPerBlock;
    int bins = 0;
    for (int k = 0; k < blocks; k++) {
        rebin->blocks[size_t(k)].firstBin = bins;
        bins += int(rebin->blocks[size_t(k)].buckets.size());
    }
    // Bins are handed out from the first block again, one after another.
    hash->pooledBins = nullptr;
    hash->binsUsed = 0;
    while (hash->binBlockCount * kSpatialHashBinsPerBlock < bins) {
        hash->binsUsed = hash->binBlockCount * kSpatialHashBinsPerBlock;
        spatialHashNextBlockBin(hash);
    }
    hash->binsUsed = bins;
}

void spatialHashRebinClear(SpatialHash* hash, SpatialHashRebin* rebin, int part) {
    std::vector<SpatialHashHandle*>& orphans = rebin->orphans[size_t(part)];
    orphans.clear();
    int begin = 0;
    int end = 0;
    partWords(hash, rebin, part, &begin, &end);
    uint64_t* words = hash->occupiedBuckets;
    bool orphaned = hash->holdsOrphans != 0;
    for (int w = begin; w < end; w++) {
        for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
            uint32_t bucket = uint32_t(w) * 64 + uint32_t(std::countr_zero(bits));
            // A live handle's count is set anew by the fill; a removed one's
            // bins are released by the finish. Without orphans no chain is read.
            for (SpatialHashBin* bin = orphaned ? hash->table[bucket] : nullptr; bin != nullptr; bin = bin->next) {
                if (bin->handle->object == nullptr) orphans.push_back(bin->handle);
            }
            hash->table[bucket] = nullptr;
        }
        words[w] = 0;
    }
}

void spatialHashRebinFill(SpatialHash* hash, SpatialHashRebin* rebin, int block) {
    const SpatialHashRebinBlock& b = rebin->blocks[size_t(block)];
    int first = block * kRebinHandlesPerBlock;
    int bin = b.firstBin;
    for (size_t i = 0; i < b.counts.size(); i++) {
        SpatialHashHandle* handle = rebin->handles[first + int(i)];
        handle->retainCount = 1 + b.counts[i];
        for (int j = 0; j < b.counts[i]; j++) spatialHashBinAt(hash, bin++)->handle = handle;
    }
}

void spatialHashRebinLink(SpatialHash* hash, const SpatialHashRebin* rebin, int part) {
    int begin = 0;
    int end = 0;
    partWords(hash, rebin, part, &begin, &end);
    [[maybe_unused]] auto low = uint32_t(begin) * 64;
    [[maybe_unused]] auto high = uint32_t(end) * 64;
    int blocks = (rebin->handleCount + kRebinHandlesPerBlock - 1) / kRebinHandlesPerBlock;
    for (int k = 0; k < blocks; k++) {
        const SpatialHashRebinBlock& b = rebin->blocks[size_t(k)];
        bool sorted = rebin->partCount > 1;
        int first = sorted ? b.partStart[size_t(part)] : 0;
        int last = sorted ? b.partStart[size_t(part) + 1] : int(b.buckets.size());
        for (int n = first; n < last; n++) {
            int i = sorted ? b.byPart[size_t(n)] : n;
            uint32_t bucket = b.buckets[size_t(i)];
            assert(bucket >= low && bucket < high);
            SpatialHashBin* bin = spatialHashBinAt(hash, b.firstBin + i);
            bin->next = hash->table[bucket];
            hash->table[bucket] = bin;
            hash->occupiedBuckets[bucket / 64] |= uint64_t(1) << (bucket % 64);
        }
    }
}

SpatialHashBin* spatialHashBinAt(const SpatialHash* hash, int index) {
    auto at = unsigned(index);  // never negative; unsigned, the division is a shift
    return &hash->binBlocks[at / kSpatialHashBinsPerBlock][at % kSpatialHashBinsPerBlock];
}

void spatialHashRebinFinish(SpatialHash* hash, SpatialHashRebin* rebin) {
    for (std::vector<SpatialHashHandle*>& orphans : rebin->orphans) {
        for (SpatialHashHandle* handle : orphans) spatialHashReleaseHandle(handle);
        orphans.clear();
    }
    hash->holdsOrphans = 0;
    hash->tableRebinned = 1;
    spatialHashAdvanceStamps(hash, uint32_t(rebin->handleCount));
}

void spatialHashAdvanceStamps(SpatialHash* hash, uint32_t queries) {
    if (uint64_t(hash->queryStamp) + queries <= UINT32_MAX) {
        hash->queryStamp += queries;
        return;
    }
    hashSetEach(hash->handleSet, handleSetResetStamp, nullptr);
    hash->queryStamp = 1;
}

void spatialHashEach(SpatialHash* hash, SpatialHashIterFn fn, void* data) {
    if (kChecked && !checkHashAndFunction("spatialHashEach", hash, fn)) return;
    spatialHashWalk(hash, [fn, data](SpatialHashHandle* handle) { fn(handle->object, data); });
}

void spatialHashQuery(SpatialHash* hash, void* object, BoundingBox bounds, SpatialHashQueryFn fn, void* data) {
    if (kChecked && !checkHashAndFunction("spatialHashQuery", hash, fn)) return;
    spatialHashEachBucket(hash, bounds, [&](uint32_t bucket) {
        spatialHashQueryBucket(hash, hash->table[bucket], object, fn, data);
    });
    spatialHashAdvanceStamp(hash);
}

void spatialHashQueryRehash(SpatialHash* hash, SpatialHashQueryFn fn, void* data) {
    if (kChecked && !checkHashAndFunction("spatialHashQueryRehash", hash, fn)) return;
    spatialHashClearTable(hash);
    spatialHashWalk(hash, [=](SpatialHashHandle* handle) { spatialHashQueryRehashHandle(hash, handle, fn, data); });
}

}  // namespace rigid2d
