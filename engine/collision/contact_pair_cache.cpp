#include "engine/collision/contact_pair_cache.h"

#include <algorithm>

#include "engine/core/prefetch.h"

namespace rigid2d {

namespace {

// How far ahead of the cursor a pair is looked for: far enough to step over
// the few pairs that stopped touching, near enough to cost little on a miss.
constexpr size_t kWindow = 4;
// Pairs fetched ahead of the cursor.
constexpr size_t kAhead = 8;

bool pairOf(const ContactPair* pair, const Shape* a, const Shape* b) {
    return (pair->shapeA == a && pair->shapeB == b) || (pair->shapeA == b && pair->shapeB == a);
}

}  // namespace

ContactPairCache* contactPairCacheCreate() { return new ContactPairCache(); }

void contactPairCacheFree(ContactPairCache* cache) { delete cache; }

void contactPairCacheTake(ContactPairCache* cache, const PtrArray* list) {
    cache->previous.resize(size_t(list->count));
    for (int i = 0; i < list->count; i++) cache->previous[size_t(i)] = static_cast<ContactPair*>(list->items[i]);
    cache->cursor = 0;
}

void contactPairCacheClear(ContactPairCache* cache) {
    cache->previous.clear();
    cache->cursor = 0;
}

ContactPair* contactPairCacheFind(ContactPairCache* cache, const Shape* a, const Shape* b) {
    return contactPairCacheFindAt(cache, &cache->cursor, a, b);
}

ContactPair* contactPairCacheFindAt(const ContactPairCache* cache, size_t* cursor, const Shape* a, const Shape* b) {
    const std::vector<ContactPair*>& previous = cache->previous;
    size_t n = previous.size();
    size_t at = *cursor;
    // The whole record of a pair soon to be refreshed: its shapes, stamps
    // and inline contacts, which the refresh reads and writes.
    if (at + kAhead < n) prefetchBytes(previous[at + kAhead], sizeof(ContactPair));
    size_t end = std::min(at + kWindow, n);
    for (size_t i = at; i < end; i++) {
        if (pairOf(previous[i], a, b)) {
            *cursor = i + 1;
            return previous[i];
        }
    }
    return nullptr;
}

void contactPairCacheFollow(const ContactPairCache* cache, size_t* cursor, const ContactPair* found) {
    auto at = size_t(found->listIndex);
    if (found->listIndex >= 0 && at < cache->previous.size() && cache->previous[at] == found) *cursor = at + 1;
}

}  // namespace rigid2d
