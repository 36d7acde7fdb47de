// Chained hash set of opaque elements with prime bucket counts.
//
// The caller gives a 32-bit hash and a key on every call; the set compares
// keys with elements through eql and makes missing elements through trans, so
// one insert finds or creates. Chains run newest first, and every walk visits
// buckets 0 to size - 1, each chain from its head. The set never owns its
// elements: release them with an each or filter walk before freeing the set.
#pragma once

#include <cstdint>

namespace rigid2d {

// Non-zero when key matches element.
using HashSetEqlFn = int (*)(void* key, void* element);
// Makes the element for a key that is not in the set; data is the insert's.
using HashSetTransFn = void* (*)(void* key, void* data);
// Called with each element and the walk's data pointer.
using HashSetIterFn = void (*)(void* element, void* data);
// 0 drops the entry, anything else keeps it.
using HashSetFilterFn = int (*)(void* element, void* data);

// One element of the set, linked into its bucket's chain.
struct HashSetEntry {
    void* element;  // not owned
    uint32_t hash;  // as given when the entry was made
    HashSetEntry* next;  // the next entry of the same bucket, or null
};

// A set: its buckets and the two callbacks that match and make elements.
struct HashSet {
    int entryCount;  // elements in the set
    int size;  // bucket count, always a prime of the table
    HashSetEqlFn eql;      // matches a key with an element
    HashSetTransFn trans;  // makes the element for a key that is not in the set
    void* defaultValue;  // what hashSetFind returns when nothing matches
    HashSetEntry** table;  // size chains, each newest first
};

// The first prime of the table not less than n; requests beyond the last
// prime get the last prime.
int hashSetNextPrime(int n);

// An empty set with at least minSize buckets, matching through eql and making
// elements through trans. The caller owns it; release it with hashSetFree.
HashSet* hashSetCreate(int minSize, HashSetEqlFn eql, HashSetTransFn trans);
// Fills a caller-provided record as hashSetCreate does and returns it.
HashSet* hashSetInit(HashSet* set, int minSize, HashSetEqlFn eql, HashSetTransFn trans);
// Releases entries and table, never elements.
void hashSetDestroy(HashSet* set);
// hashSetDestroy, then the record; accepts null.
void hashSetFree(HashSet* set);

// The matching element, or a new one made by trans(key, data). Grows the table
// once entryCount reaches size, moving (not copying) the entries.
void* hashSetInsert(HashSet* set, uint32_t hash, void* key, void* data);

// Unlinks and returns the matching element, or null.
void* hashSetRemove(HashSet* set, uint32_t hash, void* key);

// The matching element, or defaultValue.
void* hashSetFind(HashSet* set, uint32_t hash, void* key);

// Asks the processor for the bucket a lookup of hash will read first, so
// that a lookup made a little later finds it in the cache. Changes nothing.
void hashSetPrefetch(const HashSet* set, uint32_t hash);

// Calls fn for every element; fn must not insert into or remove from the set.
void hashSetEach(HashSet* set, HashSetIterFn fn, void* data);

// Drops every entry for which fn returns 0; the successor is read before fn
// runs, so fn may release the element it drops.
void hashSetFilter(HashSet* set, HashSetFilterFn fn, void* data);

// hashSetFilter over the buckets [begin, end) of the table alone (0 <= begin
// <= end <= set->size), so that a caller that knows where the dropped
// elements are need not visit every entry.
void hashSetFilterBuckets(HashSet* set, int begin, int end, HashSetFilterFn fn, void* data);

}  // namespace rigid2d
