/*
 * Keeps pointers in a chained hash table whose bucket counts come from a fixed list. Callers
 * supply the hash with each call; it picks the bucket and eql alone decides the match, so equal
 * keys must come with equal hashes. Insertion makes the element through trans and grows the table
 * when the entries reach the bucket count; removal and filtering leave its size alone. The set
 * owns its entries and table but never frees the elements.
 */
#include "rigid2d/hash_set.h"

#include <cstdlib>

#include "engine/core/check.h"

namespace rigid2d {

namespace {

// Every bucket count, in order; 11 is followed by 17 and 37 (no 23). Walk
// orders depend on these exact sizes.
constexpr int kPrimes[] = {
    5,         11,        17,        37,        67,        131,       257,      521,
    1031,      2053,      4099,      8209,      16411,     32771,     65537,    131101,
    262147,    524309,    1048583,   2097169,   4194319,   8388617,   16777259, 33554467,
    67108879,  134217757, 268435459, 536870923, 1073741827,
};
constexpr int kPrimeCount = int(sizeof(kPrimes) / sizeof(kPrimes[0]));

uint32_t hashSetBucket(uint32_t hash, int size) { return hash % uint32_t(size); }

HashSetEntry** hashSetNewTable(int size) {
    return static_cast<HashSetEntry**>(std::calloc(size_t(size), sizeof(HashSetEntry*)));
}

// The link that points at the matching entry, or the null link ending the
// chain when nothing matches.
HashSetEntry** hashSetLookup(HashSet* set, uint32_t hash, void* key) {
    // Returning the link rather than the entry lets hashSetRemove unlink a match with one store,
    // whether it heads the bucket or sits deeper.
    HashSetEntry** link = &set->table[hashSetBucket(hash, set->size)];
    while (*link != nullptr && !set->eql(key, (*link)->element)) link = &(*link)->next;
    return link;
}

void hashSetResize(HashSet* set) {
    int newSize = hashSetNextPrime(set->size + 1);
    if (newSize == set->size) return;  // already at the last prime: chains just lengthen
    HashSetEntry** newTable = hashSetNewTable(newSize);
    for (int i = 0; i < set->size; i++) {
        HashSetEntry* entry = set->table[i];
        while (entry != nullptr) {
            HashSetEntry* next = entry->next;
            HashSetEntry** head = &newTable[hashSetBucket(entry->hash, newSize)];
            // Pushing at the head reverses entries that share a bucket again: hashes 56 then 1 in
            // bucket 1 of 5 become 1 then 56 in bucket 1 of 11. Walk order depends on this.
            entry->next = *head;
            *head = entry;
            entry = next;
        }
    }
    std::free(set->table);
    set->table = newTable;
    set->size = newSize;
}

bool checkSetArguments(const char* function, int minSize, HashSetEqlFn eql) {
    return (minSize >= 0 || checkFail(function, "minSize must be >= 0 (got %d)", minSize)) &&
           checkNotNull(function, "eql", eql);
}

}  // namespace

int hashSetNextPrime(int n) {
    for (int prime : kPrimes) {
        // Sizes round up: 12 gives 17 and 18 gives 37, while 0 gives 5.
        if (prime >= n) return prime;
    }
    return kPrimes[kPrimeCount - 1];
}

HashSet* hashSetCreate(int minSize, HashSetEqlFn eql, HashSetTransFn trans) {
    if (kChecked && !checkSetArguments("hashSetCreate", minSize, eql)) return nullptr;
    auto* set = static_cast<HashSet*>(std::calloc(1, sizeof(HashSet)));
    return hashSetInit(set, minSize, eql, trans);
}

HashSet* hashSetInit(HashSet* set, int minSize, HashSetEqlFn eql, HashSetTransFn trans) {
    if (kChecked && !(checkNotNull("hashSetInit", "set", set) && checkSetArguments("hashSetInit", minSize, eql))) {
        return nullptr;
    }
    set->size = hashSetNextPrime(minSize);
    set->entryCount = 0;
    set->eql = eql;
    set->trans = trans;
    set->defaultValue = nullptr;
    // An earlier table is overwritten, not freed, so a set in use must go through hashSetDestroy
    // first.
    set->table = hashSetNewTable(set->size);
    return set;
}

void hashSetDestroy(HashSet* set) {
    if (kChecked && !checkNotNull("hashSetDestroy", "set", set)) return;
    for (int i = 0; i < set->size; i++) {
        HashSetEntry* entry = set->table[i];
        while (entry != nullptr) {
            HashSetEntry* next = entry->next;
            std::free(entry);
            entry = next;
        }
    }
    std::free(set->table);
    // size keeps its old value while table is null, so the set needs hashSetInit before any other
    // use.
    set->table = nullptr;
    set->entryCount = 0;
}

void hashSetFree(HashSet* set) {
    // The struct itself is freed too, which suits sets from hashSetCreate; one embedded in another
    // object takes hashSetDestroy.
    if (set != nullptr) hashSetDestroy(set);
    std::free(set);
}

void* hashSetInsert(HashSet* set, uint32_t hash, void* key, void* data) {
    if (kChecked && !(checkNotNull("hashSetInsert", "set", set) && checkNotNull("hashSetInsert", "set->trans", set->trans))) {
        return nullptr;
    }
    HashSetEntry** link = hashSetLookup(set, hash, key);
    // A duplicate returns the stored element; trans is not called and data goes unused.
    if (*link != nullptr) return (*link)->element;

    auto* entry = static_cast<HashSetEntry*>(std::calloc(1, sizeof(HashSetEntry)));
    entry->hash = hash;
    entry->element = set->trans(key, data);
    HashSetEntry** head = &set->table[hashSetBucket(hash, set->size)];
    entry->next = *head;
    *head = entry;

    set->entryCount += 1;
    // With 5 buckets the fifth entry triggers growth to 11. Entries are relinked, not copied, so
    // entry stays valid for the return below.
    if (set->entryCount >= set->size) hashSetResize(set);
    return entry->element;
}

void* hashSetRemove(HashSet* set, uint32_t hash, void* key) {
    if (kChecked && !checkNotNull("hashSetRemove", "set", set)) return nullptr;
    HashSetEntry** link = hashSetLookup(set, hash, key);
    HashSetEntry* entry = *link;
    if (entry == nullptr) return nullptr;
    *link = entry->next;
    set->entryCount -= 1;
    void* element = entry->element;
    std::free(entry);
    return element;
}

void* hashSetFind(HashSet* set, uint32_t hash, void* key) {
    if (kChecked && !checkNotNull("hashSetFind", "set", set)) return nullptr;
    HashSetEntry* entry = *hashSetLookup(set, hash, key);
    // An absent key gives defaultValue, which is null after hashSetInit; hashSetRemove gives null
    // whatever defaultValue holds.
    return entry != nullptr ? entry->element : set->defaultValue;
}

void hashSetPrefetch(const HashSet* set, uint32_t hash) {
    __builtin_prefetch(&set->table[hashSetBucket(hash, set->size)]);
}

void hashSetEach(HashSet* set, HashSetIterFn fn, void* data) {
    if (kChecked && !(checkNotNull("hashSetEach", "set", set) && checkNotNull("hashSetEach", "fn", fn))) return;
    for (int i = 0; i < set->size; i++) {
        // The next link is read after fn returns, so fn must not remove the current entry, and an
        // insertion that resizes would relink the chain during the walk.
        for (HashSetEntry* entry = set->table[i]; entry != nullptr; entry = entry->next) {
            fn(entry->element, data);
        }
    }
}

namespace {

void filterBuckets(HashSet* set, int begin, int end, HashSetFilterFn fn, void* data) {
    for (int i = begin; i < end; i++) {
        HashSetEntry** link = &set->table[i];
        HashSetEntry* entry = *link;
        while (entry != nullptr) {
            HashSetEntry* next = entry->next;
            if (fn(entry->element, data)) {
                // link moves on only past kept entries. In A, B, C with B dropped, it stays at A's
                // next, which now points to C, ready if C goes too.
                link = &entry->next;
            } else {
                *link = next;
                set->entryCount -= 1;
                std::free(entry);
            }
            entry = next;
        }
    }
}

}  // namespace

void hashSetFilter(HashSet* set, HashSetFilterFn fn, void* data) {
    if (kChecked && !(checkNotNull("hashSetFilter", "set", set) && checkNotNull("hashSetFilter", "fn", fn))) return;
    filterBuckets(set, 0, set->size, fn, data);
}

void hashSetFilterBuckets(HashSet* set, int begin, int end, HashSetFilterFn fn, void* data) {
    if (kChecked && !(checkNotNull("hashSetFilterBuckets", "set", set) &&
                      checkNotNull("hashSetFilterBuckets", "fn", fn))) {
        return;
    }
    // The range is half-open, so [0, 3) and [3, 5) cover a table of 5 exactly once. Filtering
    // itself does not resize, but an insertion between calls may, and earlier bucket numbers then
    // no longer apply.
    if (kChecked && !(0 <= begin && begin <= end && end <= set->size)) {
        checkFail("hashSetFilterBuckets", "buckets [%d, %d) outside the table of %d", begin, end, set->size);
        return;
    }
    filterBuckets(set, begin, end, fn, data);
}

}  // namespace rigid2d
