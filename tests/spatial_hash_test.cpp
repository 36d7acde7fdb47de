#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "engine/collision/spatial_hash.h"

using namespace rigid2d;

namespace {

// Objects carry the box that bbFunc reports.
struct Obj {
    BoundingBox box;
};

BoundingBox objBounds(void* object) { return static_cast<Obj*>(object)->box; }

// A box well inside cell (i, j) of a 100-wide grid (cell 0 spans -100 to 100).
BoundingBox inCell(int i, int j) {
    auto lo = [](int c) { return c < 0 ? float(c) * 100.0f - 90.0f : float(c) * 100.0f + 10.0f; };
    return {lo(i), lo(j), lo(i) + 80.0f, lo(j) + 80.0f};
}

using Pair = std::pair<void*, void*>;

int recordPair(void* query, void* found, void* data) {
    static_cast<std::vector<Pair>*>(data)->push_back({query, found});
    return 1;
}

struct Grid {
    SpatialHash* hash;

    explicit Grid(float cellSize = 100.0f, int cellCount = 1000)
        : hash(spatialHashCreate(cellSize, cellCount, objBounds)) {}
    ~Grid() { spatialHashFree(hash); }

    void insert(Obj& obj, uint32_t id) { spatialHashInsert(hash, &obj, id, obj.box); }

    SpatialHashHandle* handle(void* object, uint32_t id) {
        return static_cast<SpatialHashHandle*>(hashSetFind(hash->handleSet, id, object));
    }

    // Buckets holding a bin of the object, ascending, one entry per bin.
    std::vector<uint32_t> bucketsOf(const void* object) const {
        std::vector<uint32_t> buckets;
        for (int i = 0; i < hash->cellCount; i++) {
            for (SpatialHashBin* bin = hash->table[i]; bin != nullptr; bin = bin->next) {
                if (bin->handle->object == object) buckets.push_back(uint32_t(i));
            }
        }
        return buckets;
    }

    int binnedCount() const {
        int count = 0;
        for (int i = 0; i < hash->cellCount; i++) {
            for (SpatialHashBin* bin = hash->table[i]; bin != nullptr; bin = bin->next) count++;
        }
        return count;
    }

    std::multiset<const SpatialHashBin*> allBins() const {
        std::multiset<const SpatialHashBin*> bins;
        for (int i = 0; i < hash->cellCount; i++) {
            for (SpatialHashBin* bin = hash->table[i]; bin != nullptr; bin = bin->next) bins.insert(bin);
        }
        for (SpatialHashBin* bin = hash->pooledBins; bin != nullptr; bin = bin->next) bins.insert(bin);
        return bins;
    }

    std::vector<void*> query(void* object, BoundingBox box) {
        std::vector<Pair> pairs;
        spatialHashQuery(hash, object, box, recordPair, &pairs);
        std::vector<void*> found;
        for (const Pair& p : pairs) {
            EXPECT_EQ(p.first, object);
            found.push_back(p.second);
        }
        return found;
    }

    std::vector<Pair> queryRehash() {
        std::vector<Pair> pairs;
        spatialHashQueryRehash(hash, recordPair, &pairs);
        return pairs;
    }

    std::vector<void*> each() {
        std::vector<void*> objects;
        spatialHashEach(
            hash, [](void* object, void* data) { static_cast<std::vector<void*>*>(data)->push_back(object); },
            &objects);
        return objects;
    }
};

std::vector<uint32_t> distinctBuckets(std::vector<std::pair<int32_t, int32_t>> cells, int cellCount) {
    std::set<uint32_t> buckets;
    for (auto [i, j] : cells) buckets.insert(spatialHashBucketIndex(i, j, cellCount));
    return {buckets.begin(), buckets.end()};
}

// --- Grid geometry ---------------------------------------------------------

TEST(SpatialHashGeometry, CellCoordTruncatesTowardZeroAndSaturates) {
    struct Case {
        float value;
        float cellSize;
        int32_t cell;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {0.0f, 100.0f, 0},
        {-0.0f, 100.0f, 0},
        {99.9f, 100.0f, 0},
        {-99.9f, 100.0f, 0},  // toward zero, not down
        {100.0f, 100.0f, 1},
        {-100.0f, 100.0f, -1},
        {-150.0f, 100.0f, -1},
        {250.0f, 100.0f, 2},
        {-250.0f, 100.0f, -2},
        {2147483520.0f, 1.0f, 2147483520},  // largest float below 2^31
        {-2147483648.0f, 1.0f, INT32_MIN},
        {2147483648.0f, 1.0f, INT32_MAX},
        {3e9f, 1.0f, INT32_MAX},
        {-3e12f, 100.0f, INT32_MIN},
        {INFINITY, 100.0f, INT32_MAX},
        {-INFINITY, 100.0f, INT32_MIN},
        {nan, 100.0f, 0},
        {INFINITY, INFINITY, 0},  // the quotient is not a number
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spatialHashCellCoord(c.value, c.cellSize), c.cell) << c.value << " / " << c.cellSize;
    }
}

TEST(SpatialHashGeometry, BucketIndexMultipliesWrapsAndReducesUnsigned) {
    struct Case {
        int32_t i, j;
        int cellCount;
        uint32_t bucket;
    };
    const Case cases[] = {
        {0, 0, 1031, 0},
        {1, 0, 1031, 59},
        {0, 1, 1031, 726},
        {1, 1, 1031, 936},
        {-1, 0, 1031, 631},
        {-1, -1, 1031, 936},
        {1, 0, 5, 1},  // 2185031351 ends in 1
        // Odd multipliers keep only the top bit of 2^31: the products cancel.
        {INT32_MIN, INT32_MIN, 1031, 0},
        {INT32_MIN, 0, 1031, 345},  // 2^31 mod 1031
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spatialHashBucketIndex(c.i, c.j, c.cellCount), c.bucket) << "cell (" << c.i << ", " << c.j << ")";
    }
}

TEST(SpatialHashGeometry, CreateAndResizeChooseThePrimeNotLessThanTheRequest) {
    Grid grid(100.0f, 1000);
    EXPECT_EQ(grid.hash->cellCount, 1031);
    EXPECT_EQ(grid.hash->cellSize, 100.0f);
    EXPECT_EQ(grid.hash->bbFunc, objBounds);
    EXPECT_EQ(grid.hash->queryStamp, 1u);
    EXPECT_EQ(grid.hash->pooledBins, nullptr);
    EXPECT_EQ(grid.hash->handleSet->size, 5);
    EXPECT_EQ(grid.hash->handleSet->entryCount, 0);
    EXPECT_EQ(grid.binnedCount(), 0);

    const int requests[][2] = {{999, 1031}, {1000, 1031}, {2999, 4099}, {0, 5}, {6, 11}};
    for (const auto& r : requests) {
        Grid created(10.0f, r[0]);
        EXPECT_EQ(created.hash->cellCount, r[1]) << "request " << r[0];
        spatialHashResize(grid.hash, 10.0f, r[0]);
        EXPECT_EQ(grid.hash->cellCount, r[1]) << "request " << r[0];
    }
    spatialHashFree(nullptr);
}

TEST(SpatialHashGeometry, BoxesCoverTheColumnsAroundZero) {
    // With 100-wide cells and 1031 buckets: (0, 0) -> 0, (1, 0) -> 59,
    // (0, 1) -> 726, (1, 1) -> 936, (-1, 0) -> 631.
    struct Case {
        BoundingBox box;
        std::vector<uint32_t> buckets;
    };
    const Case cases[] = {
        {{-50, 10, 50, 20}, {0}},  // cell 0 spans -100 to 100
        {{0, 10, 100, 20}, {0, 59}},
        {{-150, 10, -120, 20}, {631}},
        {{-99, -99, 99, 99}, {0}},
        {{0, 0, 100, 100}, {0, 59, 726, 936}},
        {{-150, 10, 50, 20}, {0, 631}},
        {{150, 10, 50, 20}, {}},   // i0 > i1 covers nothing
        {{-50, 150, 50, 50}, {}},  // j0 > j1 covers nothing
    };
    for (const Case& c : cases) {
        Grid grid;
        Obj obj{c.box};
        grid.insert(obj, 1);
        EXPECT_EQ(grid.bucketsOf(&obj), c.buckets)
            << c.box.left << ".." << c.box.right << " x " << c.box.bottom << ".." << c.box.top;
        EXPECT_EQ(grid.handle(&obj, 1)->retainCount, 1 + int(c.buckets.size()));
    }
}

TEST(SpatialHashGeometry, FarAwayAndNotANumberBoxesStayBounded) {
    const float nan = std::nanf("");
    std::vector<std::pair<int32_t, int32_t>> upperEdge;
    for (int64_t i = 2147483520; i <= INT32_MAX; i++) upperEdge.push_back({int32_t(i), 0});
    ASSERT_EQ(upperEdge.size(), 128u);
    struct Case {
        BoundingBox box;
        std::vector<uint32_t> buckets;
    };
    const Case cases[] = {
        {{-3e9f, 0.0f, -2.9e9f, 0.5f}, distinctBuckets({{INT32_MIN, 0}}, 1031)},
        {{-INFINITY, -INFINITY, -1e20f, -1e20f}, distinctBuckets({{INT32_MIN, INT32_MIN}}, 1031)},
        {{2147483520.0f, 0.0f, INFINITY, 0.5f}, distinctBuckets(upperEdge, 1031)},
        {{nan, nan, nan, nan}, {0}},
        {{nan, 0.0f, 2.5f, 0.5f}, distinctBuckets({{0, 0}, {1, 0}, {2, 0}}, 1031)},
    };
    for (const Case& c : cases) {
        Grid grid(1.0f, 1031);
        Obj obj{c.box};
        grid.insert(obj, 1);
        EXPECT_EQ(grid.bucketsOf(&obj), c.buckets);
    }
}

// --- Handles and binning ---------------------------------------------------

TEST(SpatialHashInsert, SameObjectAndIdFindsItsHandleAndAddsOnlyNewBuckets) {
    Grid grid;
    Obj obj{{10, 10, 150, 20}};  // cells (0, 0) and (1, 0)
    grid.insert(obj, 7);
    SpatialHashHandle* handle = grid.handle(&obj, 7);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->object, &obj);
    EXPECT_EQ(handle->lastQuery, 0u);
    EXPECT_EQ(handle->retainCount, 3);

    spatialHashInsert(grid.hash, &obj, 7, {150, 10, 250, 20});  // cells (1, 0) and (2, 0)
    EXPECT_EQ(grid.handle(&obj, 7), handle);
    EXPECT_EQ(grid.hash->handleSet->entryCount, 1);
    EXPECT_EQ(grid.bucketsOf(&obj), distinctBuckets({{0, 0}, {1, 0}, {2, 0}}, 1031));
    EXPECT_EQ(handle->retainCount, 4);
}

TEST(SpatialHashInsert, HandlesAreKeyedByIdAndObject) {
    Grid grid;
    Obj a{inCell(0, 0)}, b{inCell(0, 0)}, probe{inCell(0, 0)};
    grid.insert(a, 1);
    grid.insert(a, 2);  // a second id makes a second handle
    grid.insert(b, 1);  // the same id for another object too
    EXPECT_EQ(grid.hash->handleSet->entryCount, 3);
    EXPECT_NE(grid.handle(&a, 1), grid.handle(&a, 2));
    EXPECT_NE(grid.handle(&a, 1), grid.handle(&b, 1));
    EXPECT_EQ(grid.handle(&b, 1)->object, &b);

    std::vector<void*> found = grid.query(&probe, probe.box);
    std::sort(found.begin(), found.end());
    std::vector<void*> expected = {&a, &a, &b};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

TEST(SpatialHashInsert, ABoxWiderThanTheTableGetsOneBinPerBucket) {
    Grid grid(100.0f, 5);
    Obj wide{{10, 10, 1990, 20}};  // twenty columns folded into five buckets
    grid.insert(wide, 1);
    std::vector<std::pair<int32_t, int32_t>> cells;
    for (int32_t i = 0; i < 20; i++) cells.push_back({i, 0});
    EXPECT_EQ(grid.bucketsOf(&wide), distinctBuckets(cells, 5));
    EXPECT_EQ(grid.handle(&wide, 1)->retainCount, 1 + int(distinctBuckets(cells, 5).size()));
}

TEST(SpatialHashInsert, RehashBinsFromBBFuncOnly) {
    Grid grid;
    Obj obj{inCell(0, 0)};
    grid.insert(obj, 1);
    obj.box = inCell(1, 1);
    EXPECT_EQ(grid.bucketsOf(&obj), (std::vector<uint32_t>{0}));
    spatialHashRehash(grid.hash);
    EXPECT_EQ(grid.bucketsOf(&obj), (std::vector<uint32_t>{936}));
    EXPECT_EQ(grid.handle(&obj, 1)->retainCount, 2);
}

TEST(SpatialHashInsert, EachVisitsEveryObjectInHandleSetOrder) {
    // Handle set of five buckets: id 1 and 6 share bucket 1 (newest first), id 3 follows.
    Grid grid;
    Obj a{inCell(0, 0)}, b{inCell(4, 4)}, c{{150, 0, 50, 0}};  // c is in no cell
    grid.insert(a, 3);
    grid.insert(b, 1);
    grid.insert(c, 6);
    EXPECT_EQ(grid.each(), (std::vector<void*>{&c, &b, &a}));
}

// --- Queries ---------------------------------------------------------------

TEST(SpatialHashQuery, ReportsEveryOtherObjectOnce) {
    Grid grid;
    Obj self{{-150, -150, 150, 150}};  // nine cells
    Obj twin{{-150, -150, 150, 150}};
    Obj corner{inCell(1, 1)};
    Obj elsewhere{inCell(5, 7)};
    grid.insert(self, 1);
    grid.insert(twin, 2);
    grid.insert(corner, 3);
    grid.insert(elsewhere, 4);
    spatialHashInsert(grid.hash, nullptr, 5, self.box);  // a null object is never reported

    std::vector<void*> found = grid.query(&self, self.box);
    std::sort(found.begin(), found.end());
    std::vector<void*> expected = {&twin, &corner};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(grid.handle(&twin, 2)->lastQuery, 1u);
    EXPECT_EQ(grid.handle(&self, 1)->lastQuery, 0u);
    EXPECT_EQ(grid.handle(&elsewhere, 4)->lastQuery, 0u);

    // A later query reports them again.
    EXPECT_EQ(grid.query(&elsewhere, inCell(1, 1)).size(), 3u);
}

TEST(SpatialHashQuery, VisitsColumnsOuterAndRowsInner) {
    // Buckets 0, 726, 59 and 936: no two of the four cells share one.
    Grid grid;
    Obj above{inCell(0, 1)}, right{inCell(1, 0)}, diagonal{inCell(1, 1)}, origin{inCell(0, 0)};
    grid.insert(diagonal, 1);
    grid.insert(right, 2);
    grid.insert(above, 3);
    grid.insert(origin, 4);
    EXPECT_EQ(grid.query(nullptr, {0, 0, 100, 100}), (std::vector<void*>{&origin, &above, &right, &diagonal}));
}

TEST(SpatialHashQuery, SharedBucketsReportFarApartBoxes) {
    // Cells (1, 1) and (-1, -1) share bucket 936 of 1031.
    Grid grid;
    Obj far{inCell(1, 1)};
    grid.insert(far, 1);
    EXPECT_EQ(grid.query(nullptr, inCell(-1, -1)), (std::vector<void*>{&far}));
    EXPECT_TRUE(grid.query(nullptr, inCell(-1, 0)).empty());
}

TEST(SpatialHashQuery, StampAdvancesOncePerQuery) {
    Grid grid;
    Obj a{inCell(0, 0)};
    grid.insert(a, 1);
    grid.query(nullptr, {-150, -150, 150, 150});
    EXPECT_EQ(grid.hash->queryStamp, 2u);
    grid.query(nullptr, {150, 0, 50, 0});  // covers no cell
    EXPECT_EQ(grid.hash->queryStamp, 3u);
    grid.query(&a, a.box);  // reports nothing
    EXPECT_EQ(grid.hash->queryStamp, 4u);
    EXPECT_EQ(grid.handle(&a, 1)->lastQuery, 1u);
}

TEST(SpatialHashQuery, StampRestartsInsteadOfWrappingToZero) {
    Grid grid;
    Obj never{inCell(0, 0)};  // lastQuery 0, as made
    Obj recent{inCell(3, 3)};
    grid.insert(never, 1);
    grid.insert(recent, 2);
    grid.hash->queryStamp = UINT32_MAX;
    EXPECT_EQ(grid.query(nullptr, inCell(3, 3)), (std::vector<void*>{&recent}));
    EXPECT_EQ(grid.hash->queryStamp, 1u);
    EXPECT_EQ(grid.handle(&recent, 2)->lastQuery, 0u);
    EXPECT_EQ(grid.query(nullptr, inCell(0, 0)), (std::vector<void*>{&never}));
    EXPECT_EQ(grid.query(nullptr, inCell(3, 3)), (std::vector<void*>{&recent}));
}

// --- Query and rehash ------------------------------------------------------

TEST(SpatialHashQueryRehash, ReportsEachPairOnceLaterObjectFirst) {
    // Handle-set order is c (id 6), b (id 1), a (id 3); all three share nine
    // cells. Within a's turn the chain holds b's bin before c's (newest first).
    Grid grid;
    Obj a{{-150, -150, 150, 150}}, b{{-150, -150, 150, 150}}, c{{-150, -150, 150, 150}};
    Obj alone{inCell(6, 2)};
    grid.insert(a, 3);
    grid.insert(b, 1);
    grid.insert(c, 6);
    grid.insert(alone, 2);
    ASSERT_EQ(grid.each(), (std::vector<void*>{&c, &b, &alone, &a}));

    std::vector<Pair> pairs = grid.queryRehash();
    EXPECT_EQ(pairs, (std::vector<Pair>{{&b, &c}, {&a, &b}, {&a, &c}}));
    EXPECT_EQ(grid.hash->queryStamp, 5u);  // one per object
    const std::vector<uint32_t> nine =
        distinctBuckets({{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}, {1, 1}}, 1031);
    for (Obj* obj : {&a, &b, &c}) EXPECT_EQ(grid.bucketsOf(obj), nine);
}

TEST(SpatialHashQueryRehash, RebinsFromBBFunc) {
    Grid grid;
    Obj a{inCell(0, 0)}, b{inCell(2, 2)};
    grid.insert(a, 1);
    grid.insert(b, 2);
    EXPECT_TRUE(grid.queryRehash().empty());
    b.box = inCell(0, 0);
    EXPECT_EQ(grid.queryRehash(), (std::vector<Pair>{{&b, &a}}));
    EXPECT_EQ(grid.bucketsOf(&b), (std::vector<uint32_t>{0}));
    EXPECT_EQ(grid.handle(&a, 1)->retainCount, 2);
    EXPECT_EQ(grid.handle(&b, 2)->retainCount, 2);
}

TEST(SpatialHashQueryRehash, WideBoxesFoldedIntoFewBucketsMeetOnce) {
    Grid grid(100.0f, 5);
    Obj first{{10, 10, 1990, 20}}, second{{10, 10, 1990, 20}};
    grid.insert(first, 1);
    grid.insert(second, 2);
    EXPECT_EQ(grid.queryRehash(), (std::vector<Pair>{{&second, &first}}));
    EXPECT_EQ(grid.binnedCount(), 2 * grid.handle(&first, 1)->retainCount - 2);
    for (int i = 0; i < 5; i++) {
        int bins = 0;
        for (SpatialHashBin* bin = grid.hash->table[i]; bin != nullptr; bin = bin->next) bins++;
        EXPECT_LE(bins, 2);
    }
}

// --- Resize and bin reuse --------------------------------------------------

TEST(SpatialHashResize, ObjectsAreInNoBucketUntilTheNextRehash) {
    Grid grid;
    Obj a{inCell(0, 0)}, b{inCell(0, 0)};
    grid.insert(a, 1);
    grid.insert(b, 2);
    spatialHashResize(grid.hash, 50.0f, 2999);
    EXPECT_EQ(grid.hash->cellCount, 4099);
    EXPECT_EQ(grid.hash->cellSize, 50.0f);
    EXPECT_EQ(grid.binnedCount(), 0);
    EXPECT_EQ(grid.handle(&a, 1)->retainCount, 1);
    EXPECT_EQ(grid.handle(&b, 2)->retainCount, 1);
    EXPECT_TRUE(grid.query(nullptr, {-1000, -1000, 1000, 1000}).empty());
    EXPECT_EQ(grid.each(), (std::vector<void*>{&a, &b}));

    spatialHashRehash(grid.hash);
    std::vector<void*> found = grid.query(nullptr, a.box);
    EXPECT_EQ(found.size(), 2u);
    // With 50-wide cells the box 10..90 covers columns 0 and 1.
    EXPECT_EQ(grid.bucketsOf(&a), distinctBuckets({{0, 0}, {0, 1}, {1, 0}, {1, 1}}, 4099));
}

TEST(SpatialHashResize, RebinningTheSameObjectsReusesEveryBin) {
    Grid grid(100.0f, 37);
    std::vector<Obj> objects;
    for (int k = 0; k < 30; k++) {
        float x = float(k % 6) * 70.0f - 200.0f, y = float(k / 6) * 55.0f - 150.0f;
        objects.push_back({{x, y, x + 60.0f + float(k % 4) * 30.0f, y + 40.0f}});
    }
    for (size_t k = 0; k < objects.size(); k++) grid.insert(objects[k], uint32_t(k) * 2654435761u);

    grid.queryRehash();
    const std::multiset<const SpatialHashBin*> warm = grid.allBins();
    const int binned = grid.binnedCount();
    EXPECT_EQ(std::set<const SpatialHashBin*>(warm.begin(), warm.end()).size(), warm.size());

    grid.queryRehash();
    EXPECT_EQ(grid.allBins(), warm);
    spatialHashRehash(grid.hash);
    EXPECT_EQ(grid.allBins(), warm);

    // Swapping boxes between objects keeps the number of bins needed.
    std::reverse(objects.begin(), objects.end());
    grid.queryRehash();
    EXPECT_EQ(grid.binnedCount(), binned);
    EXPECT_EQ(grid.allBins(), warm);

    // A resize frees every bin; rebinning afterwards takes the same ones again.
    spatialHashResize(grid.hash, 100.0f, 37);
    EXPECT_EQ(grid.binnedCount(), 0);
    EXPECT_TRUE(grid.allBins().empty());
    grid.queryRehash();
    EXPECT_EQ(grid.allBins(), warm);
}

// Bins linked one after another lie one after another: a rebin hands out the
// first bins of the first block, in order.
TEST(SpatialHashQueryRehash, LinksBinsInOrderFromTheFirstBlock) {
    Grid grid;
    std::vector<Obj> objects;
    for (int k = 0; k < 200; k++) objects.push_back(Obj{{float(k) * 30.0f, 0.0f, float(k) * 30.0f + 150.0f, 150.0f}});
    for (size_t k = 0; k < objects.size(); k++) grid.insert(objects[k], uint32_t(k));
    for (int round = 0; round < 2; round++) {
        grid.queryRehash();
        const int binned = grid.binnedCount();
        ASSERT_GT(binned, int(objects.size()));
        std::multiset<const SpatialHashBin*> first;
        for (int i = 0; i < binned; i++) first.insert(&grid.hash->binBlocks[0][i]);
        EXPECT_EQ(grid.allBins(), first) << "round " << round;
    }
}

// ---- The staged rebin ----

// Every bucket's chain, as the objects it holds from head to tail.
std::vector<std::vector<const void*>> chainsOf(const SpatialHash* hash) {
    std::vector<std::vector<const void*>> chains(size_t(hash->cellCount));
    for (int i = 0; i < hash->cellCount; i++) {
        for (SpatialHashBin* bin = hash->table[i]; bin != nullptr; bin = bin->next) {
            chains[size_t(i)].push_back(bin->handle->object);
        }
    }
    return chains;
}

// The rebin's steps one after another, as a phase on threads runs them.
void stagedRebin(SpatialHash* hash, SpatialHashRebin* rebin, int parts) {
    int blocks = spatialHashRebinStart(hash, rebin, parts);
    for (int k = 0; k < blocks; k++) spatialHashRebinCollect(hash, rebin, k);
    if (!spatialHashRebinKeepsTable(hash, rebin)) {
        spatialHashRebinPlan(hash, rebin);
        for (int p = 0; p < rebin->partCount; p++) spatialHashRebinClear(hash, rebin, p);
        for (int p = 0; p < rebin->partCount; p++) spatialHashRebinLink(hash, rebin, p);
        for (int k = 0; k < blocks; k++) spatialHashRebinFill(hash, rebin, k);
    }
    spatialHashRebinFinish(hash, rebin);
}

// Whether each bin the rebin gave a handle, found as the collision phase finds
// it (the block's first bin, then each handle's count in walk order), holds
// that handle and lies in the chain of its bucket.
bool binsLieWhereTheRebinPutThem(const SpatialHash* hash, const SpatialHashRebin& rebin) {
    for (int i = 0, block = 0; i < rebin.handleCount; block++) {
        const SpatialHashRebinBlock& b = rebin.blocks[size_t(block)];
        for (size_t n = 0, k = 0; k < b.counts.size(); k++, i++) {
            for (int j = 0; j < b.counts[k]; j++, n++) {
                const SpatialHashBin* bin = spatialHashBinAt(hash, b.firstBin + int(n));
                if (bin->handle != rebin.handles[i]) return false;
                const SpatialHashBin* link = hash->table[b.buckets[n]];
                while (link != nullptr && link != bin) link = link->next;
                if (link == nullptr) return false;
            }
        }
    }
    return true;
}

// A rebin that reuses its last buckets for objects whose cells did not
// change, or keeps the whole table when no object changed cells, must still
// follow every change: objects moving to other cells, objects added and
// removed (which shift the walk order or only the bins), a new grid or the
// same grid emptied, and another part count.
TEST(SpatialHashRebin, ChainsMatchAFullRehashAsObjectsMoveComeAndGo) {
    std::vector<Obj> objects(300);
    auto place = [&](size_t i, int step) {
        float x = float((i * 37 + size_t(step) * (20 + 7 * (i % 3))) % 900) - 450.0f;
        float y = float((i * 53) % 700) - 350.0f;
        float size = 20.0f + float(i % 4) * 60.0f;
        objects[i].box = {x, y, x + size, y + size};
    };
    for (int parts : {1, 3}) {
        Grid staged(50.0f, 500);
        Grid reference(50.0f, 500);
        SpatialHashRebin rebin;
        for (size_t i = 0; i < objects.size(); i++) {
            place(i, 0);
            staged.insert(objects[i], uint32_t(i));
            reference.insert(objects[i], uint32_t(i));
        }
        for (int step = 1; step <= 14; step++) {
            // Every fifth object moves, except on the still steps, and only
            // those of the first block on steps 7 and 10; the others keep
            // their cells.
            bool still = step == 2 || step == 5 || step == 8 || step >= 12;
            size_t moving = step == 7 || step == 10 ? size_t(kRebinHandlesPerBlock) : objects.size();
            if (!still) {
                for (size_t i = 0; i < moving; i += 5) place(i, step);
            }
            if (step == 4) {
                for (size_t i = 7; i < objects.size(); i += 11) {
                    ASSERT_EQ(spatialHashRemove(staged.hash, &objects[i], uint32_t(i)), 1);
                    ASSERT_EQ(spatialHashRemove(reference.hash, &objects[i], uint32_t(i)), 1);
                }
            }
            if (step == 6) {
                for (size_t i = 7; i < objects.size(); i += 22) {
                    staged.insert(objects[i], uint32_t(i));
                    reference.insert(objects[i], uint32_t(i));
                }
            }
            // The last object out and in again: the same walk order and
            // chains, but its bins come from the pool.
            if (step == 5 || step == 13) {
                size_t last = objects.size() - 1;
                for (Grid* grid : {&staged, &reference}) {
                    ASSERT_EQ(spatialHashRemove(grid->hash, &objects[last], uint32_t(last)), 1);
                    grid->insert(objects[last], uint32_t(last));
                }
            }
            // Other buckets for the same cells, then other cells, then the
            // same grid emptied.
            if (step == 8 || step == 9 || step == 11) {
                float cellSize = step == 11 ? 70.0f : 50.0f;
                int cellCount = step == 8 ? 500 : step == 9 ? 2000 : 300;
                spatialHashResize(staged.hash, cellSize, cellCount);
                spatialHashResize(reference.hash, cellSize, cellCount);
            }
            // The part count changes with the thread count between steps.
            stagedRebin(staged.hash, &rebin, step % 2 == 0 ? parts : 4 - parts);
            spatialHashRehash(reference.hash);
            ASSERT_EQ(chainsOf(staged.hash), chainsOf(reference.hash)) << parts << " parts, step " << step;
            ASSERT_TRUE(binsLieWhereTheRebinPutThem(staged.hash, rebin)) << parts << " parts, step " << step;
        }
    }
}

// ---- Removal ----

TEST(SpatialHashRemove, UnlinksTheBinsAndTheObjectIsNeverReportedAgain) {
    Grid grid;
    Obj wide{{-150, -150, 150, 150}};  // nine cells
    Obj other{inCell(1, 1)};
    grid.insert(wide, 1);
    grid.insert(other, 2);
    ASSERT_GT(grid.bucketsOf(&wide).size(), 1u);
    size_t binsBefore = grid.allBins().size();

    EXPECT_EQ(spatialHashRemove(grid.hash, &wide, 1), 1);
    EXPECT_EQ(grid.binnedCount(), 1);
    EXPECT_EQ(grid.allBins().size(), binsBefore);  // back in the pool
    EXPECT_EQ(grid.handle(&wide, 1), nullptr);
    EXPECT_EQ(grid.query(&other, wide.box), std::vector<void*>{});
    EXPECT_EQ(grid.each(), std::vector<void*>{&other});
    EXPECT_EQ(grid.queryRehash(), std::vector<Pair>{});
    // Only buckets that still hold bins keep their bit.
    int bits = 0;
    for (int w = 0; w <= grid.hash->cellCount / 64; w++) bits += std::popcount(grid.hash->occupiedBuckets[w]);
    EXPECT_EQ(bits, 1);

    EXPECT_EQ(spatialHashRemove(grid.hash, &wide, 1), 0);   // no longer there
    Obj stranger{inCell(1, 1)};
    EXPECT_EQ(spatialHashRemove(grid.hash, &stranger, 2), 0);  // never inserted
    EXPECT_EQ(grid.each(), std::vector<void*>{&other});
}

TEST(SpatialHashRemove, BinsLeftWhereTheBoxChangedAreSkippedUntilTheNextRehash) {
    Grid grid;
    Obj moved{inCell(0, 0)};
    Obj probe{inCell(0, 0)};
    grid.insert(moved, 1);
    grid.insert(probe, 2);
    moved.box = inCell(5, 5);  // changed without a rehash: its bin stays in cell (0, 0)
    ASSERT_EQ(spatialHashRemove(grid.hash, &moved, 1), 1);
    EXPECT_EQ(grid.binnedCount(), 2);
    EXPECT_EQ(grid.query(&probe, probe.box), std::vector<void*>{});
    spatialHashRehash(grid.hash);
    EXPECT_EQ(grid.binnedCount(), 1);
}

// The rebin reads the chains it clears only while a removal has left bins of
// a removed object behind; those it must still find and release (a leak the
// sanitizer build reports otherwise), and then the table holds none.
TEST(SpatialHashRemove, TheRebinReleasesBinsLeftBehindAndOnlyThenReadsTheChains) {
    Grid grid;
    SpatialHashRebin rebin;
    Obj stays{inCell(0, 0)};
    Obj left{inCell(1, 0)};
    Obj moved{inCell(2, 0)};
    grid.insert(stays, 1);
    grid.insert(left, 2);
    grid.insert(moved, 3);
    ASSERT_EQ(spatialHashRemove(grid.hash, &left, 2), 1);
    EXPECT_EQ(grid.hash->holdsOrphans, 0);  // every bin of it was unlinked
    moved.box = inCell(5, 5);
    ASSERT_EQ(spatialHashRemove(grid.hash, &moved, 3), 1);
    EXPECT_EQ(grid.hash->holdsOrphans, 1);  // its bin in cell (2, 0) stays
    EXPECT_EQ(grid.binnedCount(), 2);
    stagedRebin(grid.hash, &rebin, 2);
    EXPECT_EQ(grid.hash->holdsOrphans, 0);
    EXPECT_EQ(grid.binnedCount(), 1);
    EXPECT_EQ(grid.each(), std::vector<void*>{&stays});
}

TEST(SpatialHashRemove, WalksAsIfTheRemovedObjectsHadNeverBeenInserted) {
    // Enough objects that the handle set grows past the size the survivors
    // alone reach, so that its chains would otherwise walk in another order.
    std::vector<Obj> objects(40);
    for (size_t i = 0; i < objects.size(); i++) objects[i].box = inCell(int(i % 7), int(i / 7));
    Grid survivorsOnly;
    Grid edited;
    for (size_t i = 0; i < objects.size(); i++) {
        uint32_t id = uint32_t(i * 7 + 3);
        if (i % 3 != 0) survivorsOnly.insert(objects[i], id);
        edited.insert(objects[i], id);
    }
    for (size_t i = 0; i < objects.size(); i += 3) ASSERT_EQ(spatialHashRemove(edited.hash, &objects[i], uint32_t(i * 7 + 3)), 1);
    EXPECT_EQ(edited.each(), survivorsOnly.each());
    EXPECT_EQ(edited.queryRehash(), survivorsOnly.queryRehash());
    EXPECT_EQ(edited.hash->handleSet->size, survivorsOnly.hash->handleSet->size);
    // An object inserted again comes last, as if inserted for the first time.
    edited.insert(objects[0], 3);
    survivorsOnly.insert(objects[0], 3);
    EXPECT_EQ(edited.each(), survivorsOnly.each());
}

}  // namespace

namespace {

// Every change to the table or the grid gives a new table version, and only
// such changes do: queries and walks leave it, and two hashes never share one.
TEST(SpatialHashTableVersion, ChangesWithTheTableAndOnlyWithIt) {
    Obj a{inCell(1, 1)};
    Obj b{inCell(2, 1)};
    SpatialHash* hash = spatialHashCreate(100.0f, 31, objBounds);
    SpatialHash* other = spatialHashCreate(100.0f, 31, objBounds);
    EXPECT_NE(hash->tableVersion, other->tableVersion);
    std::set<uint64_t> seen = {hash->tableVersion, other->tableVersion};
    auto changed = [&] { return seen.insert(hash->tableVersion).second; };

    spatialHashInsert(hash, &a, 1, a.box);
    EXPECT_TRUE(changed()) << "insert";
    spatialHashInsert(hash, &b, 2, b.box);
    EXPECT_TRUE(changed()) << "second insert";
    uint64_t before = hash->tableVersion;
    int met = 0;
    spatialHashQuery(
        hash, &a, a.box,
        [](void*, void*, void* n) {
            *static_cast<int*>(n) += 1;
            return 0;
        },
        &met);
    EXPECT_EQ(met, 0) << "b lies in another cell";
    spatialHashEach(hash, [](void*, void*) {}, nullptr);
    EXPECT_EQ(hash->tableVersion, before) << "a query and a walk";
    b.box = inCell(1, 1);
    spatialHashRehash(hash);
    EXPECT_TRUE(changed()) << "rehash";
    spatialHashResize(hash, 50.0f, 61);
    EXPECT_TRUE(changed()) << "resize";
    spatialHashRehash(hash);
    EXPECT_TRUE(changed()) << "rehash after the resize";
    EXPECT_EQ(spatialHashRemove(hash, &a, 1), 1);
    EXPECT_TRUE(changed()) << "remove";
    spatialHashFree(hash);
    spatialHashFree(other);
}

}  // namespace
