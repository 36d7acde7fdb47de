// Chained hash set of opaque elements with prime bucket counts.
//
// The caller gives a 32-bit hash and a key on every call; the set compares
// keys with elements through eql and makes missing elements through trans, so
// one insert finds or creates. Chains run newest first, and every walk visits
// buckets 0 to size - 1, each chain from its head.
#pragma once

#include <cstdint>

using HashSetEqlFn = int (*)(void* key, void* element);
using HashSetTransFn = void* (*)(void* key, void* data);
using HashSetIterFn = void (*)(void* element, void* data);
using HashSetFilterFn = int (*)(void* element, void* data);  // 0 drops the entry

struct HashSetEntry {
    void* element;
    uint32_t hash;  // as given when the entry was made
    HashSetEntry* next;
};

struct HashSet {
    int entryCount;
    int size;  // bucket count, always a prime of the table
    HashSetEqlFn eql;
    HashSetTransFn trans;
    void* defaultValue;  // what hashSetFind returns when nothing matches
    HashSetEntry** table;
};

// The first prime of the table not less than n; requests beyond the last
// prime get the last prime.
int hashSetNextPrime(int n);

HashSet* hashSetCreate(int minSize, HashSetEqlFn eql, HashSetTransFn trans);
HashSet* hashSetInit(HashSet* set, int minSize, HashSetEqlFn eql, HashSetTransFn trans);
void hashSetDestroy(HashSet* set);  // releases entries and table, never elements
void hashSetFree(HashSet* set);

// The matching element, or a new one made by trans(key, data). Grows the table
// once entryCount reaches size, moving (not copying) the entries.
void* hashSetInsert(HashSet* set, uint32_t hash, void* key, void* data);

// Unlinks and returns the matching element, or null.
void* hashSetRemove(HashSet* set, uint32_t hash, void* key);

// The matching element, or defaultValue.
void* hashSetFind(HashSet* set, uint32_t hash, void* key);

// fn must not insert into or remove from the same set.
void hashSetEach(HashSet* set, HashSetIterFn fn, void* data);

// Drops every entry for which fn returns 0; the successor is read before fn
// runs, so fn may release the element it drops.
void hashSetFilter(HashSet* set, HashSetFilterFn fn, void* data);
