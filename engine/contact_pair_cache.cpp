#include "engine/contact_pair_cache.h"

#include <algorithm>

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
    const std::vector<ContactPair*>& previous = cache->previous;
    size_t n = previous.size();
    if (cache->cursor + kAhead < n) __builtin_prefetch(previous[cache->cursor + kAhead]);
    size_t end = std::min(cache->cursor + kWindow, n);
    for (size_t i = cache->cursor; i < end; i++) {
        if (pairOf(previous[i], a, b)) {
            cache->cursor = i + 1;
            return previous[i];
        }
    }
    return nullptr;
}

}  // namespace rigid2d
