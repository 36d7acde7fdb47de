/*
 * Checks the chained hash set against fixed sizes, chain orders and element lifetimes. Small
 * integer keys are inserted under hashes chosen by hand, so a test picks the bucket each entry
 * falls into and can then read the table directly. The two callbacks handed to the set compare a
 * key with an element and build an element from a key. The elements are heap memory belonging to
 * the tests: what is still in the set at the end is released with the fixture, while an element
 * that was removed or filtered out must be freed where it leaves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "rigid2d/hash_set.h"

using namespace rigid2d;

namespace {

// Elements are Items; keys are pointers to the int they carry.
struct Item {
    // Filter tests use the key as a bit number in a 32-bit mask, so there it must stay below 32.
    int key;
};

// The arguments are not interchangeable: the first points to a bare int, the second to a whole
// Item.
int itemEql(void* key, void* element) { return *static_cast<int*>(key) == static_cast<Item*>(element)->key; }

// data counts the calls.
void* itemTrans(void* key, void* data) {
    *static_cast<int*>(data) += 1;
    // Allocated with calloc because elements are released with std::free, here and in the filter
    // callback.
    auto* item = static_cast<Item*>(std::calloc(1, sizeof(Item)));
    // The value is copied since the key pointer refers to a parameter of ItemSet::insert, which is
    // gone once that call returns.
    item->key = *static_cast<int*>(key);
    return item;
}

// Owns a set and the elements still in it. Tests reach through to the set's own fields, so its
// table and counts can be checked beside the results of the calls.
struct ItemSet {
    explicit ItemSet(int minSize = 0) : set(hashSetCreate(minSize, itemEql, itemTrans)) {}
    HashSet* set;
    int transCalls = 0;

    ~ItemSet() {
        // Elements go first, because the walk needs the table that hashSetFree releases.
        hashSetEach(
            set, [](void* element, void*) { std::free(element); }, nullptr);
        hashSetFree(set);
    }

    Item* insert(uint32_t hash, int key) { return static_cast<Item*>(hashSetInsert(set, hash, &key, &transCalls)); }
    Item* find(uint32_t hash, int key) { return static_cast<Item*>(hashSetFind(set, hash, &key)); }
    // The returned element is no longer in the set, so the destructor will not reach it and the
    // caller must free it.
    Item* remove(uint32_t hash, int key) { return static_cast<Item*>(hashSetRemove(set, hash, &key)); }

    // Keys of one bucket from head to tail, read from the links themselves so that the order can
    // be checked.
    std::vector<int> chain(int bucket) const {
        std::vector<int> keys;
        for (HashSetEntry* e = set->table[bucket]; e != nullptr; e = e->next)
            keys.push_back(static_cast<Item*>(e->element)->key);
        return keys;
    }

    // Keys in the order hashSetEach visits them. The callback captures nothing, so the vector
    // travels through the data pointer.
    std::vector<int> walk() const {
        std::vector<int> keys;
        hashSetEach(
            set,
            [](void* element, void* data) {
                static_cast<std::vector<int>*>(data)->push_back(static_cast<Item*>(element)->key);
            },
            &keys);
        return keys;
    }

    // Collects the entry records rather than their elements, so a test can tell whether growth
    // kept the same records.
    std::vector<HashSetEntry*> entries() const {
        std::vector<HashSetEntry*> all;
        for (int i = 0; i < set->size; i++) {
            for (HashSetEntry* e = set->table[i]; e != nullptr; e = e->next) all.push_back(e);
        }
        return all;
    }
};

// --- Sizes -----------------------------------------------------------------

TEST(HashSetSize, NextPrimeIsTheFirstTableEntryNotLessThanTheRequest) {
    struct Case {
        int request;
        int size;
    };
    const Case cases[] = {
        {INT_MIN, 5},
        {-7, 5},
        {0, 5},
        {5, 5},
        {6, 11},
        {12, 17},
        {17, 17},
        {18, 37},
        {38, 67},
        {1000, 1031},
        {1031, 1031},
        {1032, 2053},
        {1073741827, 1073741827},  // the last prime
        {1073741828, 1073741827},  // beyond it: stays at the last prime
        {INT_MAX, 1073741827},
    };
    for (const Case& c : cases) EXPECT_EQ(hashSetNextPrime(c.request), c.size) << "request " << c.request;
}

TEST(HashSetSize, GrowthStepsThroughTheWholePrimeTable) {
    const std::vector<int> primes = {5,        11,        17,        37,        67,        131,     257,      521,
                                     1031,     2053,      4099,      8209,      16411,     32771,   65537,    131101,
                                     262147,   524309,    1048583,   2097169,   4194319,   8388617, 16777259, 33554467,
                                     67108879, 134217757, 268435459, 536870923, 1073741827};
    std::vector<int> steps = {hashSetNextPrime(0)};
    // Asking for one more than the last size gives the next one. The loop ends when the answer
    // stops changing, which happens at the largest prime.
    while (hashSetNextPrime(steps.back() + 1) != steps.back()) {
        steps.push_back(hashSetNextPrime(steps.back() + 1));
    }
    EXPECT_EQ(steps, primes);
}

TEST(HashSetSize, CreateStartsEmptyWithTheChosenSize) {
    const int requests[][2] = {{0, 5}, {5, 5}, {6, 11}, {12, 17}, {18, 37}, {1000, 1031}};
    for (const auto& r : requests) {
        HashSet* set = hashSetCreate(r[0], itemEql, itemTrans);
        EXPECT_EQ(set->size, r[1]) << "request " << r[0];
        EXPECT_EQ(set->entryCount, 0);
        EXPECT_EQ(set->eql, itemEql);
        EXPECT_EQ(set->trans, itemTrans);
        EXPECT_EQ(set->defaultValue, nullptr);
        for (int i = 0; i < set->size; i++) EXPECT_EQ(set->table[i], nullptr);
        hashSetFree(set);
    }
    // Freeing a null set must be accepted; the test passes if the call returns.
    hashSetFree(nullptr);
}

// --- Growth ----------------------------------------------------------------

TEST(HashSetGrowth, FifthInsertIntoFiveBucketsGrowsToEleven) {
    ItemSet s;
    for (int k = 0; k < 4; k++) {
        s.insert(uint32_t(k), k);
        EXPECT_EQ(s.set->size, 5);
        EXPECT_EQ(s.set->entryCount, k + 1);
    }
    std::vector<HashSetEntry*> before = s.entries();
    Item* third = s.find(2, 2);

    s.insert(4, 4);
    EXPECT_EQ(s.set->entryCount, 5);
    EXPECT_EQ(s.set->size, 11);

    // Moved, not copied: the same entry records and elements, now in the new table.
    std::vector<HashSetEntry*> after = s.entries();
    for (HashSetEntry* e : before) EXPECT_NE(std::find(after.begin(), after.end(), e), after.end());
    // Four old records plus the new one, so none was lost or linked twice.
    EXPECT_EQ(after.size(), 5u);
    EXPECT_EQ(s.find(2, 2), third);
}

TEST(HashSetGrowth, SizeStaysAboveTheEntryCount) {
    ItemSet s;
    std::vector<int> growAt;
    int size = s.set->size;
    for (int k = 0; k < 70; k++) {
        // The product wraps modulo 2^32, which scatters consecutive keys over the buckets while
        // keeping their hashes distinct.
        s.insert(uint32_t(k) * 2654435761u, k);
        EXPECT_LT(s.set->entryCount, s.set->size);
        if (s.set->size != size) growAt.push_back(s.set->entryCount);
        size = s.set->size;
    }
    // The set grows when the count reaches the current size: the 5th entry takes it from 5 to 11,
    // the 11th from 11 to 17, and the 67th from 67 to 131.
    EXPECT_EQ(growAt, (std::vector<int>{5, 11, 17, 37, 67}));
    EXPECT_EQ(s.set->size, 131);
    for (int k = 0; k < 70; k++) {
        ASSERT_NE(s.find(uint32_t(k) * 2654435761u, k), nullptr);
        EXPECT_EQ(s.find(uint32_t(k) * 2654435761u, k)->key, k);
    }
}

TEST(HashSetGrowth, MovedEntriesAreLinkedAtTheHeadInOldWalkOrder) {
    // 0, 11, 22, 33 and 44 fill buckets 0 to 4 of five; with eleven buckets all
    // fall into bucket 0, and moving old buckets in order, each to the head,
    // reverses them.
    ItemSet s;
    for (int k = 0; k <= 44; k += 11) s.insert(uint32_t(k), k);
    ASSERT_EQ(s.set->size, 11);
    EXPECT_EQ(s.chain(0), (std::vector<int>{44, 33, 22, 11, 0}));
    for (int i = 1; i < 11; i++) EXPECT_TRUE(s.chain(i).empty());
}

// --- Buckets and lookup ----------------------------------------------------

TEST(HashSetLookup, BucketIsTheUnsignedRemainder) {
    struct Case {
        uint32_t hash;
        int bucket;
    };
    // With five buckets, 0x80000000 is 2147483648 and leaves 3. Taken as a signed int it would
    // leave -3, an index before the table.
    const Case cases[] = {{7, 2}, {0x80000000u, 3}, {0xFFFFFFFFu, 0}, {0x80000001u, 4}};
    for (const Case& c : cases) {
        ItemSet s;
        s.insert(c.hash, 1);
        for (int i = 0; i < 5; i++) EXPECT_EQ(s.chain(i).size(), i == c.bucket ? 1u : 0u) << "hash " << c.hash;
        EXPECT_EQ(s.set->table[c.bucket]->hash, c.hash);
        EXPECT_EQ(s.find(c.hash, 1)->key, 1);
    }
}

TEST(HashSetLookup, EqlAloneDecidesWithinABucket) {
    ItemSet s;
    Item* a = s.insert(1, 10);
    Item* b = s.insert(6, 20);  // another hash, same bucket of five
    EXPECT_NE(a, b);
    EXPECT_EQ(s.chain(1), (std::vector<int>{20, 10}));  // newest first

    // The stored hash is not compared: any hash of the bucket finds the key.
    EXPECT_EQ(s.find(6, 10), a);
    EXPECT_EQ(s.find(11, 20), b);
    EXPECT_EQ(s.find(2, 10), nullptr);  // another bucket

    // The same hash with keys eql tells apart makes separate entries.
    Item* c = s.insert(1, 30);
    EXPECT_NE(c, a);
    EXPECT_EQ(s.set->entryCount, 3);
    EXPECT_EQ(s.find(1, 10), a);
    EXPECT_EQ(s.find(1, 30), c);
}

TEST(HashSetLookup, InsertOfAPresentKeyReturnsItsElementWithoutTrans) {
    ItemSet s;
    Item* first = s.insert(3, 7);
    EXPECT_EQ(s.transCalls, 1);
    EXPECT_EQ(s.insert(3, 7), first);
    // Hash 8 also leaves 3 modulo 5, so the key is found although it was stored under hash 3.
    EXPECT_EQ(s.insert(8, 7), first);
    EXPECT_EQ(s.transCalls, 1);
    EXPECT_EQ(s.set->entryCount, 1);
}

TEST(HashSetLookup, FindOfAnAbsentKeyReturnsDefaultValue) {
    ItemSet s;
    s.insert(2, 1);
    EXPECT_EQ(s.find(2, 99), nullptr);
    Item sentinel{-1};
    // The sentinel lives on the stack and is never linked into the table, so the destructor's walk
    // does not free it.
    s.set->defaultValue = &sentinel;
    EXPECT_EQ(s.find(2, 99), &sentinel);
    EXPECT_EQ(s.find(3, 1), &sentinel);
    EXPECT_EQ(s.find(2, 1)->key, 1);
}

// --- Remove ----------------------------------------------------------------

TEST(HashSetRemove, UnlinksFromAnyPlaceInTheChain) {
    // Chain of bucket 0 reads 30, 20, 10; each case removes one of them.
    struct Case {
        int key;
        std::vector<int> rest;
    };
    const Case cases[] = {{30, {20, 10}}, {20, {30, 10}}, {10, {30, 20}}};
    for (const Case& c : cases) {
        ItemSet s;
        s.insert(0, 10);
        s.insert(5, 20);
        s.insert(10, 30);
        // Hash 0 serves for all three keys, though 20 and 30 were stored under 5 and 10: only the
        // bucket matters.
        Item* removed = s.remove(0, c.key);
        ASSERT_NE(removed, nullptr);
        EXPECT_EQ(removed->key, c.key);
        std::free(removed);
        EXPECT_EQ(s.chain(0), c.rest);
        EXPECT_EQ(s.set->entryCount, 2);
        EXPECT_EQ(s.find(0, c.key), nullptr);
    }
}

TEST(HashSetRemove, AbsentKeyChangesNothing) {
    ItemSet s;
    s.insert(0, 10);
    s.insert(5, 20);
    EXPECT_EQ(s.remove(0, 99), nullptr);
    EXPECT_EQ(s.remove(1, 10), nullptr);  // present, but in another bucket
    EXPECT_EQ(s.set->entryCount, 2);
    EXPECT_EQ(s.chain(0), (std::vector<int>{20, 10}));
}

// --- Walks -----------------------------------------------------------------

TEST(HashSetWalk, EachVisitsBucketsInOrderAndChainsNewestFirst) {
    ItemSet s;
    s.insert(3, 10);
    s.insert(1, 20);
    s.insert(8, 30);
    s.insert(0, 40);
    // Bucket 0 holds 40, bucket 1 holds 20, and bucket 3 holds 30 before 10, since hash 8 joined
    // it after hash 3.
    EXPECT_EQ(s.walk(), (std::vector<int>{40, 20, 30, 10}));
}

struct FilterRun {
    unsigned keepMask;  // bit k keeps key k
    std::vector<int> visited;
};

// Returns nonzero to keep an entry and 0 to drop it. The key is recorded before the item can be
// freed.
int filterByMaskReleasing(void* element, void* data) {
    auto* run = static_cast<FilterRun*>(data);
    auto* item = static_cast<Item*>(element);
    run->visited.push_back(item->key);
    if (run->keepMask & (1u << item->key)) return 1;
    std::free(item);  // the set no longer reads a dropped element
    return 0;
}

TEST(HashSetWalk, FilterDropsExactlyTheRejectedEntries) {
    // Every keep pattern over a four-entry chain (keys 0 to 3, all in bucket 0
    // of eleven) followed by one entry in bucket 2 (key 4), which is kept.
    for (unsigned mask = 0; mask < 16; mask++) {
        ItemSet s(11);
        for (int k = 0; k < 4; k++) s.insert(uint32_t(11 * k), k);
        s.insert(2, 4);
        // 16 is bit 4, so key 4 is kept under every mask and shows that the filter goes on
        // correctly past a changed chain.
        FilterRun run{mask | 16u, {}};
        hashSetFilter(s.set, filterByMaskReleasing, &run);

        EXPECT_EQ(run.visited, (std::vector<int>{3, 2, 1, 0, 4}));
        std::vector<int> kept;
        // Listed newest first, so the expected keys come out in chain order: mask 5 keeps keys 2
        // and 0, in that order.
        for (int key : {3, 2, 1, 0}) {
            if (mask & (1u << key)) kept.push_back(key);
        }
        EXPECT_EQ(s.chain(0), kept) << "mask " << mask;
        EXPECT_EQ(s.chain(2), (std::vector<int>{4}));
        EXPECT_EQ(s.set->entryCount, int(kept.size()) + 1);
        EXPECT_EQ(s.set->size, 11);
        for (int key = 0; key < 4; key++) {
            bool keep = mask & (1u << key);
            EXPECT_EQ(s.find(uint32_t(11 * key), key) != nullptr, keep) << "mask " << mask << " key " << key;
        }
    }
}

TEST(HashSetWalk, FilterVisitsInWalkOrderAndCanEmptyTheSet) {
    ItemSet s;
    s.insert(3, 0);
    s.insert(1, 1);
    s.insert(8, 2);
    s.insert(0, 3);
    // Taken before filtering, because the callback frees every element.
    std::vector<int> order = s.walk();
    FilterRun run{0, {}};
    hashSetFilter(s.set, filterByMaskReleasing, &run);
    EXPECT_EQ(run.visited, order);
    EXPECT_EQ(s.set->entryCount, 0);
    EXPECT_EQ(s.set->size, 5);
    for (int i = 0; i < 5; i++) EXPECT_EQ(s.set->table[i], nullptr);
}

TEST(HashSetWalk, FilterOverBucketsLeavesTheOthersAlone) {
    // Keys 0 and 1 in bucket 0, key 2 in bucket 2, key 3 in bucket 4, of
    // eleven; nothing is kept, but only buckets [1, 3) are filtered.
    ItemSet s(11);
    s.insert(0, 0);
    s.insert(11, 1);
    s.insert(2, 2);
    s.insert(4, 3);
    FilterRun run{0, {}};
    // The end bucket is excluded: 1 and 2 are filtered, 3 is not.
    hashSetFilterBuckets(s.set, 1, 3, filterByMaskReleasing, &run);
    EXPECT_EQ(run.visited, (std::vector<int>{2}));
    EXPECT_EQ(s.set->entryCount, 3);
    EXPECT_EQ(s.chain(0), (std::vector<int>{1, 0}));
    EXPECT_EQ(s.chain(2), (std::vector<int>{}));
    EXPECT_EQ(s.chain(4), (std::vector<int>{3}));
    // The full range drops the three remaining entries, and the callback frees their elements.
    hashSetFilterBuckets(s.set, 0, 11, filterByMaskReleasing, &run);
    EXPECT_EQ(s.set->entryCount, 0);
}

}  // namespace
