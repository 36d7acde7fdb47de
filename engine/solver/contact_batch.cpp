#include "engine/solver/contact_batch.h"

#include <algorithm>
#include <cmath>

#include "engine/core/check.h"
#include "engine/solver/batch_layout.h"
#include "engine/world/world.h"

namespace rigid2d {

// ---- Building -----------------------------------------------------------------

int readyQueueOf(const ContactPair* pair, const Body* a, const Body* b) {
    int count = pair->contactCount;
    return a != b && count >= 1 && count <= kMaxBatchedContacts ? count : 0;
}

// The table is sized for as many bodies as the last build saw at under half
// load; forgetting costs nothing but a new stamp.
void resetBodyTable(ContactBatches* s) {
    size_t size = s->build.bodyTable.size();
    size_t wanted = 16;
    while (wanted < 2 * s->bodies.size()) wanted *= 2;
    s->bodies.clear();
    if (size < wanted || ++s->build.stamp == 0) {
        s->build.bodyTable.assign(std::max(size, wanted), {0, 0, -1, 0});
        s->build.stamp = 1;
    }
}

namespace {

// The place of key's entry in the table, or of the free entry where it would
// go.
size_t probeSlot(const ContactBatches* s, uintptr_t key) {
    size_t mask = s->build.bodyTable.size() - 1;
    size_t i = size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (s->build.bodyTable[i].stamp == s->build.stamp && s->build.bodyTable[i].key != key) i = (i + 1) & mask;
    return i;
}

BatchBuildScratch::BodyEntry& probe(ContactBatches* s, uintptr_t key) { return s->build.bodyTable[probeSlot(s, key)]; }

// Doubles the table, keeping the bodies of this build.
void growBodyTable(ContactBatches* s) {
    std::vector<BatchBuildScratch::BodyEntry> old(2 * s->build.bodyTable.size(), {0, 0, -1, 0});
    old.swap(s->build.bodyTable);
    for (const BatchBuildScratch::BodyEntry& entry : old) {
        if (entry.stamp == s->build.stamp) probe(s, entry.key) = entry;
    }
}

// By linear probing; the table stays at most half full. Inlined into the
// build's loop; bodyEntry is its name for the order by levels.
inline BatchBuildScratch::BodyEntry& findOrAddBody(ContactBatches* s, Body* body) {
    uintptr_t key = reinterpret_cast<uintptr_t>(body);
    BatchBuildScratch::BodyEntry* entry = &probe(s, key);
    if (entry->stamp != s->build.stamp) {
        if (2 * (s->bodies.size() + 1) > s->build.bodyTable.size()) {
            growBodyTable(s);
            entry = &probe(s, key);
        }
        *entry = {key, s->build.stamp, -1, int(s->bodies.size())};
        s->bodies.push_back(body);
    }
    return *entry;
}

// The body's place in bodies, or -1 for a body of no pair of the last build.
int bodyIndex(const ContactBatches* s, const Body* body) {
    if (s->build.bodyTable.empty()) return -1;
    const BatchBuildScratch::BodyEntry& entry = s->build.bodyTable[probeSlot(s, reinterpret_cast<uintptr_t>(body))];
    return entry.stamp == s->build.stamp ? entry.index : -1;
}

// Makes pair i, on its side `side`, wait for the last earlier pair on body;
// returns the body's place in bodies.
int linkBody(ContactBatches* s, Body* body, int i, int side) {
    BatchBuildScratch::BodyEntry& entry = findOrAddBody(s, body);
    if (entry.lastOnBody >= 0) {
        s->build.next[size_t(entry.lastOnBody)] = i;
        s->build.waitCount[size_t(i)] += 1;
    }
    entry.lastOnBody = 2 * i + side;
    return entry.index;
}

struct ReadyQueues {
    ContactBatches* s;
    const std::vector<ContactPair*>& pairs;
    size_t head[kMaxBatchedContacts + 1] = {};

    size_t available(int q) const { return s->build.ready[q].size() - head[q]; }

    void push(int i) { s->build.ready[s->build.pairQueue[size_t(i)]].push_back(i); }

    // Places pair i: the pairs after it on its bodies wait for one pair less.
    void place(int i) {
        s->slots.push_back(pairs[i]);
        s->indexA.push_back(s->build.pairIndexA[size_t(i)]);
        s->indexB.push_back(s->build.pairIndexB[size_t(i)]);
        for (int side = 0; side < 2; side++) {
            int after = s->build.next[size_t(2 * i + side)];
            if (after >= 0 && --s->build.waitCount[size_t(after)] == 0) push(after);
        }
    }

    int take(int q) { return s->build.ready[q][head[q]++]; }
};

}  // namespace

BatchBuildScratch::BodyEntry& bodyEntry(ContactBatches* s, Body* body) { return findOrAddBody(s, body); }

ContactBatches* contactBatchesCreate() { return new ContactBatches(); }

void contactBatchesFree(ContactBatches* batches) { delete batches; }

void contactBatchesBuild(ContactBatches* s, const PtrArray* list) {
    s->leveled = false;
    int count = list->count;
    if (count > 0) s->tuning = tuningOf(static_cast<ContactPair*>(list->items[0])->shapeA->world);
    size_t n = size_t(count);
    std::vector<ContactPair*>& pairs = s->build.pairs;
    pairs.resize(n);
    for (size_t i = 0; i < n; i++) pairs[i] = static_cast<ContactPair*>(list->items[i]);
    s->slots.clear();
    s->indexA.clear();
    s->indexB.clear();
    s->shared.clear();
    s->build.waitCount.assign(n, 0);
    s->build.next.assign(2 * n, -1);
    s->build.pairIndexA.resize(n);
    s->build.pairIndexB.resize(n);
    s->build.pairQueue.resize(n);
    for (std::vector<int>& queue : s->build.ready) queue.clear();
    resetBodyTable(s);

    for (int i = 0; i < count; i++) {
        Body* a = pairs[i]->shapeA->body;
        Body* b = pairs[i]->shapeB->body;
        s->build.pairQueue[size_t(i)] = uint8_t(readyQueueOf(pairs[i], a, b));
        s->build.pairIndexA[size_t(i)] = linkBody(s, a, i, 0);
        s->build.pairIndexB[size_t(i)] = b != a ? linkBody(s, b, i, 1) : s->build.pairIndexA[size_t(i)];
    }

    // Two ready pairs never share a body: each is the earliest unplaced pair
    // on both of its bodies.
    ReadyQueues queues{s, pairs};
    for (int i = 0; i < count; i++) {
        if (s->build.waitCount[size_t(i)] == 0) queues.push(i);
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


namespace {

// The prepared fields and impulses of the batch at slots[k], packed from g on,
// back to its contacts; returns the groups that follow it.
const LaneGroup* unpackBatch(ContactPair* const* pair, const LaneGroup* g) {
    int rows = pair[0]->contactCount;
    const LaneGroup* r = g + kPairLanes;
    for (int row = 0; row < rows; row++, r += kRowLanes) {
        for (int i = 0; i < kBatchSize; i++) {
            Contact& con = pair[i]->contacts[row];
            unpackSharedRow(r, i, con);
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
    const LaneGroup* g = s->lanes.data();
    for (size_t k = 0; k < s->slots.size(); k += kBatchSize) {
        ContactPair* const* pair = &s->slots[k];
        if (pair[1] == nullptr) continue;  // prepared and solved on its contacts
        g = unpackBatch(pair, g);
    }
    contactBatchesFinishBodies(s, 0, int(s->bodies.size()));
}

void contactBatchesFinishBatches(const ContactBatches* s, int begin, int end) {
    for (int batch = begin; batch < end; batch++) {
        ContactPair* const* pair = &s->slots[size_t(batch) * kBatchSize];
        if (pair[1] != nullptr) unpackBatch(pair, s->lanes.data() + s->laneOffset[size_t(batch)]);
    }
}

void contactBatchesFinishBodies(const ContactBatches* s, int begin, int end) {
    for (int i = begin; i < end; i++) {
        // A leveled build holds every body of the world; only those of pairs changed.
        if (!s->leveled || s->bodyLevels[size_t(i)] != 0) storeBody(s->state[size_t(i)], s->bodies[size_t(i)]);
    }
}

void contactBatchesShareBody(ContactBatches* s, const Body* body) {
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

