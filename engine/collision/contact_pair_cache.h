// Last step's contact pairs in list order, so that a step finds most of its
// pairs without a lookup in the pair set.
//
// From one step to the next the broad phase meets the touching pairs of a
// settled world in nearly the same order. The cache walks last step's list
// alongside: a candidate pair is looked for among the next few pairs of that
// list, and only when it is not there does the world look it up in the set.
// A pair is found by its two shapes, and a world has one pair per two
// shapes, so the cache gives exactly the pair the set would give.
#pragma once

#include <cstddef>
#include <vector>

#include "rigid2d/contact_pair.h"
#include "rigid2d/ptr_array.h"

namespace rigid2d {

struct ContactPairCache {
    std::vector<ContactPair*> previous;  // last step's list (live pairs only)
    size_t cursor = 0;                   // where the next pair is expected
};

// An empty cache; the caller (the world) owns it and releases it with
// contactPairCacheFree.
ContactPairCache* contactPairCacheCreate();
// Releases the cache (never the pairs); accepts null.
void contactPairCacheFree(ContactPairCache* cache);

// Takes a copy of the world's list of last step (ContactPair*, every one
// live until the step ends) and starts the walk at its head.
void contactPairCacheTake(ContactPairCache* cache, const PtrArray* list);

// Empties the cache, whose pairs may be freed from now on.
void contactPairCacheClear(ContactPairCache* cache);

// The pair of shapes a and b (in either order) if it is among the next few of
// last step's list, walking past it; null otherwise.
ContactPair* contactPairCacheFind(ContactPairCache* cache, const Shape* a, const Shape* b);

// contactPairCacheFind with a cursor of the caller's, so that several walks
// (each over a run of the broad phase's candidates) share one cache.
ContactPair* contactPairCacheFindAt(const ContactPairCache* cache, size_t* cursor, const Shape* a, const Shape* b);

// Moves the cursor just past a pair found in the pair set, if the pair is in
// last step's list at its place there (listIndex); otherwise leaves it.
void contactPairCacheFollow(const ContactPairCache* cache, size_t* cursor, const ContactPair* found);

}  // namespace rigid2d
