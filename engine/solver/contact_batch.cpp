#include "engine/solver/contact_batch.h"

#include <algorithm>
#include <cmath>

#include "engine/core/check.h"
#include "engine/solver/lanes.h"
#include "engine/world/world.h"

namespace rigid2d {

namespace {

constexpr int kBatchSize = kLaneWidth;
#if defined(RIGID2D_SSE_SOLVER)
constexpr bool kPackedLanes = true;
#else
constexpr bool kPackedLanes = false;  // batches are solved pair by pair, in place
#endif
constexpr int kMaxBatchedContacts = 4;

// ---- Building -----------------------------------------------------------------

// Ready queue of a pair: its contact count when it may share a batch, else 0.
int readyQueueOf(const ContactPair* pair, const Body* a, const Body* b) {
    int count = pair->contactCount;
    return a != b && count >= 1 && count <= kMaxBatchedContacts ? count : 0;
}

// Forgets every body in the table and in bodies, the table sized for as many
// bodies as the last build saw at under half load; forgetting costs nothing
// but a new stamp.
void resetBodyTable(ContactBatches* s) {
    size_t size = s->bodyTable.size();
    size_t wanted = 16;
    while (wanted < 2 * s->bodies.size()) wanted *= 2;
    s->bodies.clear();
    if (size < wanted || ++s->stamp == 0) {
        s->bodyTable.assign(std::max(size, wanted), {0, 0, -1, 0});
        s->stamp = 1;
    }
}

// The place of key's entry in the table, or of the free entry where it would
// go.
size_t probeSlot(const ContactBatches* s, uintptr_t key) {
    size_t mask = s->bodyTable.size() - 1;
    size_t i = size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (s->bodyTable[i].stamp == s->stamp && s->bodyTable[i].key != key) i = (i + 1) & mask;
    return i;
}

ContactBatches::BodyEntry& probe(ContactBatches* s, uintptr_t key) { return s->bodyTable[probeSlot(s, key)]; }

// Doubles the table, keeping the bodies of this build.
void growBodyTable(ContactBatches* s) {
    std::vector<ContactBatches::BodyEntry> old(2 * s->bodyTable.size(), {0, 0, -1, 0});
    old.swap(s->bodyTable);
    for (const ContactBatches::BodyEntry& entry : old) {
        if (entry.stamp == s->stamp) probe(s, entry.key) = entry;
    }
}

// The body's entry in the table, by linear probing; the table stays at most
// half full. A body seen for the first time takes the next place in bodies.
ContactBatches::BodyEntry& bodyEntry(ContactBatches* s, Body* body) {
    uintptr_t key = reinterpret_cast<uintptr_t>(body);
    ContactBatches::BodyEntry* entry = &probe(s, key);
    if (entry->stamp != s->stamp) {
        if (2 * (s->bodies.size() + 1) > s->bodyTable.size()) {
            growBodyTable(s);
            entry = &probe(s, key);
        }
        *entry = {key, s->stamp, -1, int(s->bodies.size())};
        s->bodies.push_back(body);
    }
    return *entry;
}

// The body's place in bodies, or -1 for a body of no pair of the last build.
int bodyIndex(const ContactBatches* s, const Body* body) {
    if (s->bodyTable.empty()) return -1;
    const ContactBatches::BodyEntry& entry = s->bodyTable[probeSlot(s, reinterpret_cast<uintptr_t>(body))];
    return entry.stamp == s->stamp ? entry.index : -1;
}

// Makes pair i, on its side `side`, wait for the last earlier pair on body;
// returns the body's place in bodies.
int linkBody(ContactBatches* s, Body* body, int i, int side) {
    ContactBatches::BodyEntry& entry = bodyEntry(s, body);
    if (entry.lastOnBody >= 0) {
        s->next[size_t(entry.lastOnBody)] = i;
        s->waitCount[size_t(i)] += 1;
    }
    entry.lastOnBody = 2 * i + side;
    return entry.index;
}

struct ReadyQueues {
    ContactBatches* s;
    const std::vector<ContactPair*>& pairs;
    size_t head[kMaxBatchedContacts + 1] = {};

    size_t available(int q) const { return s->ready[q].size() - head[q]; }

    void push(int i) { s->ready[s->pairQueue[size_t(i)]].push_back(i); }

    // Places pair i: the pairs after it on its bodies wait for one pair less.
    void place(int i) {
        s->slots.push_back(pairs[i]);
        s->indexA.push_back(s->pairIndexA[size_t(i)]);
        s->indexB.push_back(s->pairIndexB[size_t(i)]);
        for (int side = 0; side < 2; side++) {
            int after = s->next[size_t(2 * i + side)];
            if (after >= 0 && --s->waitCount[size_t(after)] == 0) push(after);
        }
    }

    int take(int q) { return s->ready[q][head[q]++]; }
};

}  // namespace

ContactBatches* contactBatchesCreate() { return new ContactBatches(); }

void contactBatchesFree(ContactBatches* batches) { delete batches; }

void contactBatchesBuild(ContactBatches* s, const PtrArray* list) {
    s->leveled = false;
    int count = list->count;
    size_t n = size_t(count);
    std::vector<ContactPair*>& pairs = s->pairs;
    pairs.resize(n);
    for (size_t i = 0; i < n; i++) pairs[i] = static_cast<ContactPair*>(list->items[i]);
    s->slots.clear();
    s->indexA.clear();
    s->indexB.clear();
    s->shared.clear();
    s->waitCount.assign(n, 0);
    s->next.assign(2 * n, -1);
    s->pairIndexA.resize(n);
    s->pairIndexB.resize(n);
    s->pairQueue.resize(n);
    for (std::vector<int>& queue : s->ready) queue.clear();
    resetBodyTable(s);

    for (int i = 0; i < count; i++) {
        Body* a = pairs[i]->shapeA->body;
        Body* b = pairs[i]->shapeB->body;
        s->pairQueue[size_t(i)] = uint8_t(readyQueueOf(pairs[i], a, b));
        s->pairIndexA[size_t(i)] = linkBody(s, a, i, 0);
        s->pairIndexB[size_t(i)] = b != a ? linkBody(s, b, i, 1) : s->pairIndexA[size_t(i)];
    }

    // Two ready pairs never share a body: each is the earliest unplaced pair
    // on both of its bodies.
    ReadyQueues queues{s, pairs};
    for (int i = 0; i < count; i++) {
        if (s->waitCount[size_t(i)] == 0) queues.push(i);
    }
    s->slots.reserve(kBatchSize * n);
    s->indexA.reserve(kBatchSize * n);
    s->indexB.reserve(kBatchSize * n);
    for (int placed = 0; placed < count;) {
        int full = 0;
        for (int q = 1; q <= kMaxBatchedContacts && full == 0; q++) {
            if (queues.available(q) >= kBatchSize) full = q;
        }
        if (full != 0) {
            int batch[kBatchSize];
            for (int& i : batch) i = queues.take(full);
            for (int i : batch) queues.place(i);
            placed += kBatchSize;
            continue;
        }
        int q = 0;
        while (q <= kMaxBatchedContacts && queues.available(q) == 0) q++;
        if (q > kMaxBatchedContacts) {
            checkUnreachable("contactBatchesBuild", "no pair is ready, yet every pair waits only for earlier ones");
            break;
        }
        queues.place(queues.take(q));
        s->slots.insert(s->slots.end(), kBatchSize - 1, nullptr);
        s->indexA.insert(s->indexA.end(), kBatchSize - 1, 0);
        s->indexB.insert(s->indexB.end(), kBatchSize - 1, 0);
        placed += 1;
    }
}

// ---- Solving --------------------------------------------------------------------
//
// The pre-step copies the velocities of every body of the pairs into `state`,
// in the order the list first names the bodies, so that the passes read and
// write a compact array instead of bodies spread over the heap; and it packs
// each batch into `lanes`, one group of four floats per field: first the
// pairs' fields, then per contact row the contacts' prepared fields and their
// three accumulated impulses. Solver passes read the groups in order and keep
// the impulses there; contactBatchesFinish hands every prepared field and
// impulse back to the contacts and the velocities back to the bodies. A pair
// solved alone is prepared and solved on its contacts by the scalar solver,
// on the same compact velocities.

namespace {

// Packed fields of a batch, then of each of its contact rows.
enum PairLane { kFriction, kSurfaceVelocityX, kSurfaceVelocityY, kPairLanes };
enum RowLane {
    kNormalX, kNormalY, kR1X, kR1Y, kR2X, kR2Y, kNormalMass, kTangentMass, kBounce, kBias,
    kNormalImpulse, kTangentImpulse, kBiasImpulse, kRowLanes
};

// Groups a batch of four pairs of `rows` contacts takes in lanes.
constexpr size_t batchLanes(int rows) { return kPairLanes + size_t(rows) * kRowLanes; }

void storeBody(const SolverBody& from, Body* body) {
    body->velocity = from.velocity;
    body->angularVelocity = from.angularVelocity;
    body->biasVelocity = from.biasVelocity;
    body->biasAngularVelocity = from.biasAngularVelocity;
}

void loadBody(SolverBody& to, const Body* body) {
    to = {body->velocity,         body->biasVelocity, body->angularVelocity,
          body->biasAngularVelocity, body->invMass,   body->invMoment};
}

}  // namespace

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
    s->placeTable.assign(size, -1);
    size_t mask = size - 1;
    for (int i = 0; i < bodies->count; i++) {
        void* body = bodies->items[i];
        size_t slot = placeHash(reinterpret_cast<uintptr_t>(body), mask);
        while (s->placeTable[slot] >= 0 && bodies->items[s->placeTable[slot]] != body) slot = (slot + 1) & mask;
        if (s->placeTable[slot] < 0) s->placeTable[slot] = i;
    }
}

// The body's place among the world's bodies, or -1 for a body outside them.
int worldPlace(const ContactBatches* s, const Body* body) {
    size_t mask = s->placeTable.size() - 1;
    size_t places = s->bodies.size();
    for (size_t slot = placeHash(reinterpret_cast<uintptr_t>(body), mask);; slot = (slot + 1) & mask) {
        int index = s->placeTable[slot];
        if (index < 0 || size_t(index) >= places) return -1;
        if (s->bodies[size_t(index)] == body) return index;
    }
}

// Room for the given number of places in every per-place array.
void sizePlaces(ContactBatches* s, size_t places) {
    s->state.resize(places);
    s->positions.resize(places);
    s->bodyUnchanging.resize(places);
    s->bodyLevels.resize(places);
    s->bodyFirstLevel.resize(places);
}

void loadPlace(ContactBatches* s, size_t place, const Body* body) {
    loadBody(s->state[place], body);
    s->positions[place] = body->position;
    s->bodyUnchanging[place] = uint8_t(unchangingBody(body));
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
    bool waitA = s->bodyUnchanging[size_t(ia)] == 0;
    bool waitB = s->bodyUnchanging[size_t(ib)] == 0;
    int level = std::max(waitA ? s->bodyLevels[size_t(ia)] : 0, waitB ? s->bodyLevels[size_t(ib)] : 0);
    for (int side : {ia, ib}) {
        if (s->bodyUnchanging[size_t(side)] != 0) continue;
        if (s->bodyLevels[size_t(side)] == 0) s->bodyFirstLevel[size_t(side)] = level;
        s->bodyLevels[size_t(side)] = level + 1;
        s->levelSpan = std::max(s->levelSpan, level - s->bodyFirstLevel[size_t(side)]);
    }
    return level;
}

// Places a pair side takes beyond the bodies': one for a body no impulse
// changes, none otherwise.
int dummiesOf(const ContactBatches* s, size_t i) {
    int a = s->pairIndexA[i];
    int b = s->pairIndexB[i];
    return int(s->bodyUnchanging[size_t(a)]) + (b != a ? int(s->bodyUnchanging[size_t(b)]) : 0);
}

// Where one level's batches go, and the next dummy place.
struct LevelEmitter {
    ContactBatches* s;
    size_t slot;
    size_t batch;
    size_t groups;
    int dummy;

    int sidePlace(int index) {
        if (s->bodyUnchanging[size_t(index)] == 0) return index;
        int place = dummy++;
        s->dummySource[size_t(place) - s->bodies.size()] = index;
        s->state[size_t(place)] = s->state[size_t(index)];
        s->positions[size_t(place)] = s->positions[size_t(index)];
        return place;
    }

    void emit(const int* members, int count) {
        int rows = s->pairs[size_t(members[0])]->contactCount;
        s->laneOffset[batch++] = groups;
        if (count == kBatchSize) groups += batchLanes(rows);
        for (int m = 0; m < kBatchSize; m++, slot++) {
            if (m < count) {
                auto i = size_t(members[m]);
                int a = s->pairIndexA[i];
                int b = s->pairIndexB[i];
                s->slots[slot] = s->pairs[i];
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
                     s->levelGroupStart[size_t(level)], int(s->bodies.size()) + s->levelDummyStart[size_t(level)]};
    const int* members = s->levelOrder.data() + s->levelPairStart[size_t(level)];
    int count = s->levelPairStart[size_t(level) + 1] - s->levelPairStart[size_t(level)];
    int waiting[kMaxBatchedContacts + 1][kBatchSize];
    int waitingCount[kMaxBatchedContacts + 1] = {};
    for (int m = 0; m < count; m++) {
        int q = s->pairQueue[size_t(members[m])];
        if (q == 0) continue;
        waiting[q][waitingCount[q]++] = members[m];
        if (waitingCount[q] == kBatchSize) {
            out.emit(waiting[q], kBatchSize);
            waitingCount[q] = 0;
        }
    }
    for (int m = 0; m < count; m++) {
        if (s->pairQueue[size_t(members[m])] == 0) out.emit(&members[m], 1);
    }
    for (int q = 1; q <= kMaxBatchedContacts; q++) {
        for (int k = 0; k < waitingCount[q]; k++) out.emit(&waiting[q][k], 1);
    }
}

}  // namespace

void contactBatchesLevelStart(ContactBatches* s, const PtrArray* list, const PtrArray* bodies, uint64_t bodyEdits) {
    s->leveled = true;
    size_t n = size_t(list->count);
    s->pairs.assign(reinterpret_cast<ContactPair* const*>(list->items),
                    reinterpret_cast<ContactPair* const*>(list->items) + n);
    s->pairIndexA.resize(n);
    s->pairIndexB.resize(n);
    s->pairQueue.resize(n);
    s->pairLevel.resize(n);
    s->shared.clear();
    if (s->placeEdits != bodyEdits || s->placeItems != bodies->items || s->placeCount != bodies->count) {
        buildPlaceTable(s, bodies);
        s->placeEdits = bodyEdits;
        s->placeItems = bodies->items;
        s->placeCount = bodies->count;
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
        const ContactPair* pair = s->pairs[i];
        Body* a = pair->shapeA->body;
        Body* b = pair->shapeB->body;
        int ia = worldPlace(s, a);
        s->pairIndexA[i] = ia;
        s->pairIndexB[i] = b != a ? worldPlace(s, b) : ia;
        s->pairQueue[i] = uint8_t(readyQueueOf(pair, a, b));
    }
}

int contactBatchesLevelOrder(ContactBatches* s) {
    size_t n = s->pairs.size();
    s->levelSpan = 0;
    s->levelQueueCounts.clear();
    s->levelDummyStart.assign(1, 0);
    int levels = 0;
    for (size_t i = 0; i < n; i++) {
        if (s->pairIndexA[i] < 0 || s->pairIndexB[i] < 0) {
            Body* a = s->pairs[i]->shapeA->body;
            Body* b = s->pairs[i]->shapeB->body;
            if (s->pairIndexA[i] < 0) s->pairIndexA[i] = extraPlace(s, a);
            if (b == a) {
                s->pairIndexB[i] = s->pairIndexA[i];
            } else if (s->pairIndexB[i] < 0) {
                s->pairIndexB[i] = extraPlace(s, b);
            }
        }
        int level = placeOnLevel(s, s->pairIndexA[i], s->pairIndexB[i]);
        s->pairLevel[i] = level;
        if (level == levels) {
            levels += 1;
            s->levelQueueCounts.resize(size_t(levels) * (kMaxBatchedContacts + 1), 0);
            s->levelDummyStart.push_back(0);
        }
        s->levelQueueCounts[size_t(level) * (kMaxBatchedContacts + 1) + s->pairQueue[i]] += 1;
        s->levelDummyStart[size_t(level) + 1] += dummiesOf(s, i);
    }

    // Pairs by level, in list order within a level.
    std::vector<int>& pairStart = s->levelPairStart;
    pairStart.assign(size_t(levels) + 1, 0);
    for (size_t i = 0; i < n; i++) pairStart[size_t(s->pairLevel[i]) + 1] += 1;
    for (size_t l = 1; l <= size_t(levels); l++) pairStart[l] += pairStart[l - 1];
    s->levelOrder.resize(n);
    // The fill cursors borrow the waiting counts' room.
    std::vector<int>& fill = s->waitCount;
    fill.assign(pairStart.begin(), pairStart.end() - 1);
    for (size_t i = 0; i < n; i++) s->levelOrder[size_t(fill[size_t(s->pairLevel[i])]++)] = int(i);

    // Each level's batches, groups and dummy places.
    s->levelStart.assign(size_t(levels) + 1, 0);
    s->levelGroupStart.assign(size_t(levels) + 1, 0);
    for (size_t l = 0; l < size_t(levels); l++) {
        const int* counts = &s->levelQueueCounts[l * (kMaxBatchedContacts + 1)];
        int batches = counts[0];
        size_t groups = 0;
        for (int q = 1; q <= kMaxBatchedContacts; q++) {
            batches += counts[q] / kBatchSize + counts[q] % kBatchSize;
            groups += size_t(counts[q] / kBatchSize) * batchLanes(q);
        }
        s->levelStart[l + 1] = s->levelStart[l] + batches;
        s->levelGroupStart[l + 1] = s->levelGroupStart[l] + groups;
        s->levelDummyStart[l + 1] += s->levelDummyStart[l];
    }
    auto batches = size_t(s->levelStart[size_t(levels)]);
    s->slots.resize(batches * kBatchSize);
    s->indexA.resize(batches * kBatchSize);
    s->indexB.resize(batches * kBatchSize);
    s->laneOffset.resize(batches);
    s->lanes.resize(s->levelGroupStart[size_t(levels)]);
    auto dummies = size_t(s->levelDummyStart[size_t(levels)]);
    s->dummySource.resize(dummies);
    s->state.resize(s->bodies.size() + dummies);
    s->positions.resize(s->bodies.size() + dummies);
    return levels;
}

void contactBatchesLevelEmit(ContactBatches* s, int begin, int end) {
    for (int level = begin; level < end; level++) emitLevel(s, level);
}

namespace {

// The prepared fields and impulses of the batch at slots[k], packed from g on,
// back to its contacts; returns the groups that follow it.
const LaneGroup* unpackBatch(ContactPair* const* pair, const LaneGroup* g) {
    int rows = pair[0]->contactCount;
    const LaneGroup* r = g + kPairLanes;
    for (int row = 0; row < rows; row++, r += kRowLanes) {
        for (int i = 0; i < kBatchSize; i++) {
            Contact& con = pair[i]->contacts[row];
            con.r1 = {r[kR1X].v[i], r[kR1Y].v[i]};
            con.r2 = {r[kR2X].v[i], r[kR2Y].v[i]};
            con.normalMass = r[kNormalMass].v[i];
            con.tangentMass = r[kTangentMass].v[i];
            con.bounce = r[kBounce].v[i];
            con.bias = r[kBias].v[i];
            con.normalImpulse = r[kNormalImpulse].v[i];
            con.tangentImpulse = r[kTangentImpulse].v[i];
            con.biasImpulse = r[kBiasImpulse].v[i];
        }
    }
    return r;
}

}  // namespace

void contactBatchesFinish(const ContactBatches* s) {
    if (!kPackedLanes) return;
    const LaneGroup* g = s->lanes.data();
    for (size_t k = 0; k < s->slots.size(); k += kBatchSize) {
        ContactPair* const* pair = &s->slots[k];
        if (pair[1] == nullptr) continue;  // prepared and solved on its contacts
        g = unpackBatch(pair, g);
    }
    contactBatchesFinishBodies(s, 0, int(s->bodies.size()));
}

bool contactBatchesCanLevel() { return kPackedLanes; }

void contactBatchesFinishBatches(const ContactBatches* s, int begin, int end) {
    if (!kPackedLanes) return;
    for (int batch = begin; batch < end; batch++) {
        ContactPair* const* pair = &s->slots[size_t(batch) * kBatchSize];
        if (pair[1] != nullptr) unpackBatch(pair, s->lanes.data() + s->laneOffset[size_t(batch)]);
    }
}

void contactBatchesFinishBodies(const ContactBatches* s, int begin, int end) {
    if (!kPackedLanes) return;
    for (int i = begin; i < end; i++) {
        // A leveled build holds every body of the world; only those of pairs changed.
        if (!s->leveled || s->bodyLevels[size_t(i)] != 0) storeBody(s->state[size_t(i)], s->bodies[size_t(i)]);
    }
}

void contactBatchesShareBody(ContactBatches* s, const Body* body) {
    if (!kPackedLanes) return;
    if (!s->leveled) {
        int i = bodyIndex(s, body);
        if (i >= 0) s->shared.push_back(i);
        return;
    }
    int i = worldPlace(s, body);
    if (i < 0) i = bodyIndex(s, body);
    if (i >= 0 && s->bodyLevels[size_t(i)] != 0) s->shared.push_back(i);
}

void contactBatchesStoreShared(const ContactBatches* s) {
    for (int i : s->shared) storeBody(s->state[size_t(i)], s->bodies[size_t(i)]);
}

void contactBatchesLoadShared(ContactBatches* s) {
    for (int i : s->shared) loadBody(s->state[size_t(i)], s->bodies[size_t(i)]);
}

#if defined(RIGID2D_SSE_SOLVER)

namespace {

using namespace lanes;

// Copies the velocities of every body of the pairs into state.
void loadAllBodies(ContactBatches* s) {
    constexpr size_t kAhead = 8;
    size_t n = s->bodies.size();
    s->state.resize(n);
    s->positions.resize(n);
    for (size_t i = 0; i < n; i++) {
        if (i + kAhead < n) __builtin_prefetch(s->bodies[i + kAhead]);
        loadBody(s->state[i], s->bodies[i]);
        s->positions[i] = s->bodies[i]->position;
    }
}

// The solver's view of four bodies, one per lane: velocities and the bias
// velocities of position correction.
struct BodyLanes : BodyVelocityLanes {
    Vec2Lanes biasVelocity;
    Lanes biasAngularVelocity;
};

// Four bodies of state into lanes: each half of a SolverBody is one row of a
// 4 x 4 transpose.
inline Lanes loadHalf(const SolverBody& body, int half) { return _mm_load_ps(&body.velocity.x + 4 * half); }
inline void storeHalf(SolverBody& body, int half, Lanes value) { _mm_store_ps(&body.velocity.x + 4 * half, value); }

inline BodyLanes loadBodies(const SolverBody* state, const int index[kBatchSize]) {
    const SolverBody &b0 = state[index[0]], &b1 = state[index[1]], &b2 = state[index[2]], &b3 = state[index[3]];
    Lanes vx = loadHalf(b0, 0), vy = loadHalf(b1, 0), bx = loadHalf(b2, 0), by = loadHalf(b3, 0);
    _MM_TRANSPOSE4_PS(vx, vy, bx, by);
    Lanes w = loadHalf(b0, 1), bw = loadHalf(b1, 1), invMass = loadHalf(b2, 1), invMoment = loadHalf(b3, 1);
    _MM_TRANSPOSE4_PS(w, bw, invMass, invMoment);
    return {{invMass, invMoment, {vx, vy}, w}, {bx, by}, bw};
}

inline Vec2Lanes loadPositions(const Vec2* positions, const int index[kBatchSize]) {
    const Vec2 &p0 = positions[index[0]], &p1 = positions[index[1]], &p2 = positions[index[2]], &p3 = positions[index[3]];
    return {_mm_setr_ps(p0.x, p1.x, p2.x, p3.x), _mm_setr_ps(p0.y, p1.y, p2.y, p3.y)};
}

inline void storeBodies(const BodyLanes& body, SolverBody* state, const int index[kBatchSize]) {
    Lanes h0 = body.velocity.x, h1 = body.velocity.y, h2 = body.biasVelocity.x, h3 = body.biasVelocity.y;
    _MM_TRANSPOSE4_PS(h0, h1, h2, h3);
    Lanes m0 = body.angularVelocity, m1 = body.biasAngularVelocity, m2 = body.invMass, m3 = body.invMoment;
    _MM_TRANSPOSE4_PS(m0, m1, m2, m3);
    SolverBody &b0 = state[index[0]], &b1 = state[index[1]], &b2 = state[index[2]], &b3 = state[index[3]];
    storeHalf(b0, 0, h0);
    storeHalf(b1, 0, h1);
    storeHalf(b2, 0, h2);
    storeHalf(b3, 0, h3);
    storeHalf(b0, 1, m0);
    storeHalf(b1, 1, m1);
    storeHalf(b2, 1, m2);
    storeHalf(b3, 1, m3);
}

inline Vec2Lanes biasVelocityAt(const BodyLanes& body, Vec2Lanes r) {
    return add(body.biasVelocity, scale(perp(r), body.biasAngularVelocity));
}

inline void applyBiasImpulse(BodyLanes& body, Vec2Lanes impulse, Vec2Lanes offset) {
    body.biasVelocity = add(body.biasVelocity, scale(impulse, body.invMass));
    body.biasAngularVelocity =
        add(body.biasAngularVelocity, mul(body.invMoment, cross(offset, impulse)));
}

inline Lanes effectiveMass(const BodyLanes& a, const BodyLanes& b, Lanes massSum, Vec2Lanes r1,
                           Vec2Lanes r2, Vec2Lanes d) {
    Lanes c1 = cross(r1, d);
    Lanes c2 = cross(r2, d);
    return div(_mm_set1_ps(1.0f),
               add(add(massSum, mul(a.invMoment, mul(c1, c1))), mul(b.invMoment, mul(c2, c2))));
}

// contactPairPreStep's arithmetic for four pairs with the same contact count
// and no body in common; packs the batch into the groups from g on.
void preStepBatch(ContactBatches* s, size_t k, LaneGroup* g, float invDt) {
    ContactPair* const* pair = &s->slots[k];
    int rows = pair[0]->contactCount;

    for (int i = 0; i < kBatchSize; i++) contactPairCombineMaterials(pair[i]);
    Lanes elasticity = gather(pair, [](ContactPair* p) { return p->elasticity; });
    store(g[kFriction], gather(pair, [](ContactPair* p) { return p->friction; }));
    store(g[kSurfaceVelocityX], g[kSurfaceVelocityY],
          gatherVec(pair, [](ContactPair* p) { return p->surfaceVelocity; }));

    BodyLanes a = loadBodies(s->state.data(), &s->indexA[k]);
    BodyLanes b = loadBodies(s->state.data(), &s->indexB[k]);
    Vec2Lanes positionA = loadPositions(s->positions.data(), &s->indexA[k]);
    Vec2Lanes positionB = loadPositions(s->positions.data(), &s->indexB[k]);
    Lanes massSum = add(a.invMass, b.invMass);
    const WorldTuning& tuning = tuningOf(pair[0]->shapeA->world);  // the four pairs share a world
    Lanes biasScale = mul(_mm_set1_ps(-tuning.contactBiasFactor), _mm_set1_ps(invDt));
    Lanes slop = _mm_set1_ps(tuning.collisionSlop);
    Lanes zero = _mm_setzero_ps();

    LaneGroup* r = g + kPairLanes;
    for (int row = 0; row < rows; row++, r += kRowLanes) {
        Contact* con[kBatchSize];
        for (int i = 0; i < kBatchSize; i++) con[i] = pair[i]->contacts + row;
        Vec2Lanes n = gatherVec(con, [](Contact* c) { return c->normal; });
        Vec2Lanes t = perp(n);
        Vec2Lanes point = gatherVec(con, [](Contact* c) { return c->point; });
        Vec2Lanes r1 = sub(point, positionA);
        Vec2Lanes r2 = sub(point, positionB);

        Lanes excess = add(gather(con, [](Contact* c) { return c->separation; }), slop);
        Lanes bias = mul(biasScale, min(excess, zero));

        Vec2Lanes vr = sub(velocityAt(b, r2), velocityAt(a, r1));
        Lanes bounce = mul(dot(vr, n), elasticity);

        Lanes normalImpulse = gather(con, [](Contact* c) { return c->normalImpulse; });
        Lanes tangentImpulse = gather(con, [](Contact* c) { return c->tangentImpulse; });
        Vec2Lanes j = add(scale(n, normalImpulse), scale(t, tangentImpulse));
        applyImpulse(a, neg(j), r1);
        applyImpulse(b, j, r2);

        store(r[kNormalX], r[kNormalY], n);
        store(r[kR1X], r[kR1Y], r1);
        store(r[kR2X], r[kR2Y], r2);
        store(r[kNormalMass], effectiveMass(a, b, massSum, r1, r2, n));
        store(r[kTangentMass], effectiveMass(a, b, massSum, r1, r2, t));
        store(r[kBounce], bounce);
        store(r[kBias], bias);
        store(r[kNormalImpulse], normalImpulse);
        store(r[kTangentImpulse], tangentImpulse);
        store(r[kBiasImpulse], zero);
    }
    storeBodies(a, s->state.data(), &s->indexA[k]);
    storeBodies(b, s->state.data(), &s->indexB[k]);
}

// contactPairApplyImpulse's arithmetic for one contact row of four pairs.
inline void solveRow(LaneGroup* r, BodyLanes& a, BodyLanes& b, Lanes friction,
                     Vec2Lanes surfaceVelocity) {
    Vec2Lanes n = load(r[kNormalX], r[kNormalY]);
    Vec2Lanes t = perp(n);
    Vec2Lanes r1 = load(r[kR1X], r[kR1Y]);
    Vec2Lanes r2 = load(r[kR2X], r[kR2Y]);
    Lanes normalMass = load(r[kNormalMass]);
    Lanes zero = _mm_setzero_ps();

    Lanes vbn = dot(sub(biasVelocityAt(b, r2), biasVelocityAt(a, r1)), n);
    Lanes jbn = mul(sub(load(r[kBias]), vbn), normalMass);
    Lanes oldBias = load(r[kBiasImpulse]);
    Lanes biasImpulse = max(add(oldBias, jbn), zero);
    jbn = sub(biasImpulse, oldBias);
    Vec2Lanes jb = scale(n, jbn);
    applyBiasImpulse(a, neg(jb), r1);
    applyBiasImpulse(b, jb, r2);

    Vec2Lanes vr = sub(velocityAt(b, r2), velocityAt(a, r1));

    Lanes jn = mul(neg(add(dot(vr, n), load(r[kBounce]))), normalMass);
    Lanes oldNormal = load(r[kNormalImpulse]);
    Lanes normalImpulse = max(add(oldNormal, jn), zero);
    jn = sub(normalImpulse, oldNormal);

    Lanes jt = mul(neg(dot(add(vr, surfaceVelocity), t)), load(r[kTangentMass]));
    Lanes jtMax = mul(friction, normalImpulse);
    Lanes oldTangent = load(r[kTangentImpulse]);
    Lanes tangentImpulse = min(max(add(oldTangent, jt), neg(jtMax)), jtMax);
    jt = sub(tangentImpulse, oldTangent);

    Vec2Lanes j = add(scale(n, jn), scale(t, jt));
    applyImpulse(a, neg(j), r1);
    applyImpulse(b, j, r2);

    store(r[kBiasImpulse], biasImpulse);
    store(r[kNormalImpulse], normalImpulse);
    store(r[kTangentImpulse], tangentImpulse);
}

// One pass over a batch; returns the packed groups that follow it.
LaneGroup* solveBatch(LaneGroup* g, int rows, SolverBody* state, const int indexA[kBatchSize],
                      const int indexB[kBatchSize]) {
    BodyLanes a = loadBodies(state, indexA);
    BodyLanes b = loadBodies(state, indexB);
    Lanes friction = load(g[kFriction]);
    Vec2Lanes surfaceVelocity = load(g[kSurfaceVelocityX], g[kSurfaceVelocityY]);
    LaneGroup* r = g + kPairLanes;
    for (int row = 0; row < rows; row++, r += kRowLanes) solveRow(r, a, b, friction, surfaceVelocity);
    storeBodies(a, state, indexA);
    storeBodies(b, state, indexB);
    return r;
}

}  // namespace

void contactBatchesPreStep(ContactBatches* s, float invDt) {
    s->lanes.clear();
    loadAllBodies(s);
    size_t count = s->slots.size();
    for (size_t k = 0; k < count; k += kBatchSize) {
        ContactPair* pair = s->slots[k];
        if (s->slots[k + 1] != nullptr) {
            size_t at = s->lanes.size();
            s->lanes.resize(at + batchLanes(pair->contactCount));
            preStepBatch(s, k, &s->lanes[at], invDt);
        } else {
            auto a = size_t(s->indexA[k]);
            auto b = size_t(s->indexB[k]);
            contactPairPreStepOn(pair, &s->state[a], &s->state[b], s->positions[a], s->positions[b], invDt,
                                 tuningOf(pair->shapeA->world));
        }
    }
}

void contactBatchesApplyImpulses(ContactBatches* s) {
    LaneGroup* g = s->lanes.data();
    size_t count = s->slots.size();
    for (size_t k = 0; k < count; k += kBatchSize) {
        ContactPair* const* slot = &s->slots[k];
        if (slot[1] != nullptr) {
            g = solveBatch(g, slot[0]->contactCount, s->state.data(), &s->indexA[k], &s->indexB[k]);
        } else {
            contactPairApplyImpulseOn(slot[0], &s->state[size_t(s->indexA[k])], &s->state[size_t(s->indexB[k])]);
        }
    }
}

void contactBatchesRunBatches(ContactBatches* s, int pass, int begin, int end, float invDt) {
    for (int batch = begin; batch < end; batch++) {
        size_t k = size_t(batch) * kBatchSize;
        ContactPair* const* slot = &s->slots[k];
        auto a = size_t(s->indexA[k]);
        auto b = size_t(s->indexB[k]);
        if (slot[1] != nullptr) {
            LaneGroup* g = s->lanes.data() + s->laneOffset[size_t(batch)];
            if (pass == 0) {
                preStepBatch(s, k, g, invDt);
            } else {
                solveBatch(g, slot[0]->contactCount, s->state.data(), &s->indexA[k], &s->indexB[k]);
            }
        } else if (pass == 0) {
            contactPairPreStepOn(slot[0], &s->state[a], &s->state[b], s->positions[a], s->positions[b], invDt,
                                 tuningOf(slot[0]->shapeA->world));
        } else {
            contactPairApplyImpulseOn(slot[0], &s->state[a], &s->state[b]);
        }
    }
}

#else  // no SSE: the same order, one pair at a time, in place

// A leveled build is solved by lanes only (contactBatchesCanLevel); without
// them these run the pairs in place, which is only safe on one thread.
void contactBatchesRunBatches(ContactBatches* s, int pass, int begin, int end, float invDt) {
    for (size_t k = size_t(begin) * kBatchSize; k < size_t(end) * kBatchSize; k++) {
        ContactPair* pair = s->slots[k];
        if (pair == nullptr) continue;
        if (pass == 0) {
            contactPairPreStep(pair, invDt);
        } else {
            contactPairApplyImpulse(pair);
        }
    }
}

void contactBatchesPreStep(ContactBatches* s, float invDt) {
    for (ContactPair* pair : s->slots) {
        if (pair != nullptr) contactPairPreStep(pair, invDt);
    }
}

void contactBatchesApplyImpulses(ContactBatches* s) {
    for (ContactPair* pair : s->slots) {
        if (pair != nullptr) contactPairApplyImpulse(pair);
    }
}

#endif

bool contactBatchesCheck(const ContactBatches* s) {
    size_t batches = s->slots.size() / kBatchSize;
    // Batches solved side by side: one batch, or one level of a leveled build.
    auto groupEnd = [&](size_t b) -> size_t {
        if (!s->leveled) return b + 1;
        auto level = std::upper_bound(s->levelStart.begin(), s->levelStart.end(), int(b)) - s->levelStart.begin();
        return size_t(s->levelStart[size_t(level)]);
    };
    std::vector<size_t> seenIn;  // per place: 1 + the first batch of the group that last named it
    for (size_t first = 0; first < batches;) {
        size_t end = groupEnd(first);
        for (size_t b = first; b < end; b++) {
            for (size_t k = kBatchSize * b; k < kBatchSize * (b + 1); k++) {
                if (s->slots[k] == nullptr) continue;
                int sides = s->indexB[k] == s->indexA[k] ? 1 : 2;  // a pair of one body names it once
                for (int place : {s->indexA[k], s->indexB[k]}) {
                    if (sides-- == 0) break;
                    if (seenIn.size() <= size_t(place)) seenIn.resize(size_t(place) + 1, 0);
                    if (seenIn[size_t(place)] == first + 1) {
                        return checkFail("worldStep", "the solver's batches %zu to %zu, solved side by side, share body place %d",
                                         first, end - 1, place);
                    }
                    seenIn[size_t(place)] = first + 1;
                }
            }
        }
        first = end;
    }
    return true;
}

}  // namespace rigid2d
