// The contact batches' order by levels, for solvers that run the batches of
// one level at the same time.
#include <algorithm>

#include "engine/solver/batch_layout.h"
#include "engine/solver/contact_batch.h"
#include "engine/world/world.h"

namespace rigid2d {

// ---- The order by levels ----------------------------------------------------

namespace {

bool positiveOrZeroFinite(float value) {
    // +0 and every finite value but -0: adding a zero of either sign leaves it as it is.
    return std::isfinite(value) && !(value == 0.0f && std::signbit(value));
}

// A body that no pair's impulse changes: infinite mass and moment, so every
// finite impulse adds a zero, and velocities that adding a zero leaves alone.
bool unchangingBody(const Body* body) {
    return body->invMass == 0.0f && body->invMoment == 0.0f && positiveOrZeroFinite(body->velocity.x) &&
           positiveOrZeroFinite(body->velocity.y) && positiveOrZeroFinite(body->angularVelocity) &&
           positiveOrZeroFinite(body->biasVelocity.x) && positiveOrZeroFinite(body->biasVelocity.y) &&
           positiveOrZeroFinite(body->biasAngularVelocity);
}

size_t placeHash(uintptr_t key, size_t mask) { return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask; }

// The world's bodies by address, at most half full: each slot holds a place
// in the list (-1 for none), the list itself holding the address, so that the
// table stays small enough to sit in a core's cache.
void buildPlaceTable(ContactBatches* s, const PtrArray* bodies) {
    size_t size = 16;
    while (size < 2 * size_t(bodies->count)) size *= 2;
    s->levels.placeTable.assign(size, -1);
    size_t mask = size - 1;
    for (int i = 0; i < bodies->count; i++) {
        void* body = bodies->items[i];
        size_t slot = placeHash(reinterpret_cast<uintptr_t>(body), mask);
        while (s->levels.placeTable[slot] >= 0 && bodies->items[s->levels.placeTable[slot]] != body) slot = (slot + 1) & mask;
        if (s->levels.placeTable[slot] < 0) s->levels.placeTable[slot] = i;
    }
}

}  // namespace

int worldPlace(const ContactBatches* s, const Body* body) {
    size_t mask = s->levels.placeTable.size() - 1;
    size_t places = s->bodies.size();
    for (size_t slot = placeHash(reinterpret_cast<uintptr_t>(body), mask);; slot = (slot + 1) & mask) {
        int index = s->levels.placeTable[slot];
        if (index < 0 || size_t(index) >= places) return -1;
        if (s->bodies[size_t(index)] == body) return index;
    }
}

namespace {

// Room for the given number of places in every per-place array.
void sizePlaces(ContactBatches* s, size_t places) {
    s->state.resize(places);
    s->positions.resize(places);
    s->levels.bodyUnchanging.resize(places);
    s->bodyLevels.resize(places);
    s->levels.bodyFirstLevel.resize(places);
}

void loadPlace(ContactBatches* s, size_t place, const Body* body) {
    loadBody(s->state[place], body);
    s->positions[place] = body->position;
    s->levels.bodyUnchanging[place] = uint8_t(unchangingBody(body));
    s->bodyLevels[place] = 0;
}

// The place of a body outside the world's list: after them, in the order the
// list of pairs first names it.
int extraPlace(ContactBatches* s, Body* body) {
    size_t before = s->bodies.size();
    int index = bodyEntry(s, body).index;
    if (s->bodies.size() != before) {
        size_t places = s->bodies.size();
        sizePlaces(s, places);
        loadPlace(s, size_t(index), body);
    }
    return index;
}

// The level of a pair on places ia and ib, noting it on both.
int placeOnLevel(ContactBatches* s, int ia, int ib) {
    bool waitA = s->levels.bodyUnchanging[size_t(ia)] == 0;
    bool waitB = s->levels.bodyUnchanging[size_t(ib)] == 0;
    int level = std::max(waitA ? s->bodyLevels[size_t(ia)] : 0, waitB ? s->bodyLevels[size_t(ib)] : 0);
    for (int side : {ia, ib}) {
        if (s->levels.bodyUnchanging[size_t(side)] != 0) continue;
        if (s->bodyLevels[size_t(side)] == 0) s->levels.bodyFirstLevel[size_t(side)] = level;
        s->bodyLevels[size_t(side)] = level + 1;
        s->levelSpan = std::max(s->levelSpan, level - s->levels.bodyFirstLevel[size_t(side)]);
    }
    return level;
}

// Places a pair side takes beyond the bodies': one for a body no impulse
// changes, none otherwise.
int dummiesOf(const ContactBatches* s, size_t i) {
    int a = s->build.pairIndexA[i];
    int b = s->build.pairIndexB[i];
    return int(s->levels.bodyUnchanging[size_t(a)]) + (b != a ? int(s->levels.bodyUnchanging[size_t(b)]) : 0);
}

// Where one level's batches go, and the next dummy place.
struct LevelEmitter {
    ContactBatches* s;
    size_t slot;
    size_t batch;
    size_t groups;
    int dummy;

    int sidePlace(int index) {
        if (s->levels.bodyUnchanging[size_t(index)] == 0) return index;
        int place = dummy++;
        s->dummySource[size_t(place) - s->bodies.size()] = index;
        s->state[size_t(place)] = s->state[size_t(index)];
        s->positions[size_t(place)] = s->positions[size_t(index)];
        return place;
    }

    void emit(const int* members, int count) {
        int rows = s->build.pairs[size_t(members[0])]->contactCount;
        s->laneOffset[batch++] = groups;
        if (count == kBatchSize) groups += batchLanes(rows);
        for (int m = 0; m < kBatchSize; m++, slot++) {
            if (m < count) {
                auto i = size_t(members[m]);
                int a = s->build.pairIndexA[i];
                int b = s->build.pairIndexB[i];
                s->slots[slot] = s->build.pairs[i];
                s->indexA[slot] = sidePlace(a);
                s->indexB[slot] = b == a ? s->indexA[slot] : sidePlace(b);
            } else {
                s->slots[slot] = nullptr;
                s->indexA[slot] = 0;
                s->indexB[slot] = 0;
            }
        }
    }
};

// Batches the pairs of one level (in list order): four of one contact count
// at a time as they come; then alone, the pairs that may share no batch, and
// what is left of each count, by count.
void emitLevel(ContactBatches* s, int level) {
    LevelEmitter out{s, size_t(s->levelStart[size_t(level)]) * kBatchSize, size_t(s->levelStart[size_t(level)]),
                     s->levels.levelGroupStart[size_t(level)], int(s->bodies.size()) + s->levels.levelDummyStart[size_t(level)]};
    const int* members = s->levels.levelOrder.data() + s->levels.levelPairStart[size_t(level)];
    int count = s->levels.levelPairStart[size_t(level) + 1] - s->levels.levelPairStart[size_t(level)];
    int waiting[kMaxBatchedContacts + 1][kBatchSize];
    int waitingCount[kMaxBatchedContacts + 1] = {};
    for (int m = 0; m < count; m++) {
        int q = s->build.pairQueue[size_t(members[m])];
        if (q == 0) continue;
        waiting[q][waitingCount[q]++] = members[m];
        if (waitingCount[q] == kBatchSize) {
            out.emit(waiting[q], kBatchSize);
            waitingCount[q] = 0;
        }
    }
    for (int m = 0; m < count; m++) {
        if (s->build.pairQueue[size_t(members[m])] == 0) out.emit(&members[m], 1);
    }
    for (int q = 1; q <= kMaxBatchedContacts; q++) {
        for (int k = 0; k < waitingCount[q]; k++) out.emit(&waiting[q][k], 1);
    }
}

}  // namespace

void contactBatchesLevelStart(ContactBatches* s, const PtrArray* list, const PtrArray* bodies, uint64_t bodyEdits) {
    s->leveled = true;
    size_t n = size_t(list->count);
    if (n > 0) s->tuning = tuningOf(static_cast<ContactPair*>(list->items[0])->shapeA->world);
    s->build.pairs.assign(reinterpret_cast<ContactPair* const*>(list->items),
                    reinterpret_cast<ContactPair* const*>(list->items) + n);
    s->build.pairIndexA.resize(n);
    s->build.pairIndexB.resize(n);
    s->build.pairQueue.resize(n);
    s->levels.pairLevel.resize(n);
    s->shared.clear();
    if (s->levels.placeEdits != bodyEdits || s->levels.placeItems != bodies->items || s->levels.placeCount != bodies->count) {
        buildPlaceTable(s, bodies);
        s->levels.placeEdits = bodyEdits;
        s->levels.placeItems = bodies->items;
        s->levels.placeCount = bodies->count;
    }
    // Bodies outside the world's list are found through the body table, and
    // take places after the world's.
    s->bodies.clear();
    resetBodyTable(s);
    auto places = size_t(bodies->count);
    s->bodies.assign(reinterpret_cast<Body* const*>(bodies->items),
                     reinterpret_cast<Body* const*>(bodies->items) + places);
    sizePlaces(s, places);
}

void contactBatchesLevelLoad(ContactBatches* s, int begin, int end) {
    constexpr int kAhead = 8;
    for (int i = begin; i < end; i++) {
        if (i + kAhead < end) __builtin_prefetch(s->bodies[size_t(i + kAhead)]);
        loadPlace(s, size_t(i), s->bodies[size_t(i)]);
    }
}

void contactBatchesLevelPlace(ContactBatches* s, int begin, int end) {
    for (int k = begin; k < end; k++) {
        auto i = size_t(k);
        const ContactPair* pair = s->build.pairs[i];
        Body* a = pair->shapeA->body;
        Body* b = pair->shapeB->body;
        int ia = worldPlace(s, a);
        s->build.pairIndexA[i] = ia;
        s->build.pairIndexB[i] = b != a ? worldPlace(s, b) : ia;
        s->build.pairQueue[i] = uint8_t(readyQueueOf(pair, a, b));
    }
}

int contactBatchesLevelOrder(ContactBatches* s) {
    size_t n = s->build.pairs.size();
    s->levelSpan = 0;
    s->levels.levelQueueCounts.clear();
    s->levels.levelDummyStart.assign(1, 0);
    int levels = 0;
    for (size_t i = 0; i < n; i++) {
        if (s->build.pairIndexA[i] < 0 || s->build.pairIndexB[i] < 0) {
            Body* a = s->build.pairs[i]->shapeA->body;
            Body* b = s->build.pairs[i]->shapeB->body;
            if (s->build.pairIndexA[i] < 0) s->build.pairIndexA[i] = extraPlace(s, a);
            if (b == a) {
                s->build.pairIndexB[i] = s->build.pairIndexA[i];
            } else if (s->build.pairIndexB[i] < 0) {
                s->build.pairIndexB[i] = extraPlace(s, b);
            }
        }
        int level = placeOnLevel(s, s->build.pairIndexA[i], s->build.pairIndexB[i]);
        s->levels.pairLevel[i] = level;
        if (level == levels) {
            levels += 1;
            s->levels.levelQueueCounts.resize(size_t(levels) * (kMaxBatchedContacts + 1), 0);
            s->levels.levelDummyStart.push_back(0);
        }
        s->levels.levelQueueCounts[size_t(level) * (kMaxBatchedContacts + 1) + s->build.pairQueue[i]] += 1;
        s->levels.levelDummyStart[size_t(level) + 1] += dummiesOf(s, i);
    }

    // Pairs by level, in list order within a level.
    std::vector<int>& pairStart = s->levels.levelPairStart;
    pairStart.assign(size_t(levels) + 1, 0);
    for (size_t i = 0; i < n; i++) pairStart[size_t(s->levels.pairLevel[i]) + 1] += 1;
    for (size_t l = 1; l <= size_t(levels); l++) pairStart[l] += pairStart[l - 1];
    s->levels.levelOrder.resize(n);
    // The fill cursors borrow the waiting counts' room.
    std::vector<int>& fill = s->build.waitCount;
    fill.assign(pairStart.begin(), pairStart.end() - 1);
    for (size_t i = 0; i < n; i++) s->levels.levelOrder[size_t(fill[size_t(s->levels.pairLevel[i])]++)] = int(i);

    // Each level's batches, groups and dummy places.
    s->levelStart.assign(size_t(levels) + 1, 0);
    s->levels.levelGroupStart.assign(size_t(levels) + 1, 0);
    for (size_t l = 0; l < size_t(levels); l++) {
        const int* counts = &s->levels.levelQueueCounts[l * (kMaxBatchedContacts + 1)];
        int batches = counts[0];
        size_t groups = 0;
        for (int q = 1; q <= kMaxBatchedContacts; q++) {
            batches += counts[q] / kBatchSize + counts[q] % kBatchSize;
            groups += size_t(counts[q] / kBatchSize) * batchLanes(q);
        }
        s->levelStart[l + 1] = s->levelStart[l] + batches;
        s->levels.levelGroupStart[l + 1] = s->levels.levelGroupStart[l] + groups;
        s->levels.levelDummyStart[l + 1] += s->levels.levelDummyStart[l];
    }
    auto batches = size_t(s->levelStart[size_t(levels)]);
    s->slots.resize(batches * kBatchSize);
    s->indexA.resize(batches * kBatchSize);
    s->indexB.resize(batches * kBatchSize);
    s->laneOffset.resize(batches);
    s->lanes.resize(s->levels.levelGroupStart[size_t(levels)]);
    auto dummies = size_t(s->levels.levelDummyStart[size_t(levels)]);
    s->dummySource.resize(dummies);
    s->state.resize(s->bodies.size() + dummies);
    s->positions.resize(s->bodies.size() + dummies);
    return levels;
}

void contactBatchesLevelEmit(ContactBatches* s, int begin, int end) {
    for (int level = begin; level < end; level++) emitLevel(s, level);
}


}  // namespace rigid2d
