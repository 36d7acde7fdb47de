#include "rigid2d/world_state.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/collision/contact_pair.h"
#include "engine/collision/contact_pair_set.h"
#include "engine/collision/shape.h"
#include "engine/collision/spatial_hash.h"
#include "engine/core/check.h"
#include "engine/core/prefetch.h"
#include "engine/solver/constraint_graph.h"
#include "engine/solver/joint.h"
#include "engine/state/joint_state.h"
#include "engine/world/contact_events.h"
#include "engine/world/sleep.h"
#include "engine/world/world.h"
#include "rigid2d/version.h"

namespace rigid2d {

namespace {

// FNV-1a's 64-bit constants, for the fingerprint and the checksums.
constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x00000100000001b3ull;

// ---- Layout -----------------------------------------------------------------------
//
// header: magic, layout version, structure fingerprint, payload bytes;
// payload: the world's fields, the counts, then one array each of body
// records (moving bodies in the world's order, then the static bodies), joint
// records (each of its kind's size, joint_state.h), pair records and contact
// records, then sleeping's word count and words (engine/world/sleep.h), then
// the sensors' word count and words: for each sensor in order, its visitors'
// count and ids; last, for a world with continuous steps or bullets, their
// block.

constexpr uint32_t kStateMagic = 0x53443252u;  // "R2DS"
constexpr uint32_t kStateLayout = 3;
constexpr int kMaxPairContacts = 64;  // far above what any contact test makes

struct StateHeader {
    uint32_t magic;
    uint32_t layout;
    uint64_t fingerprint;
    uint64_t payloadSize;
};

struct WorldFields {
    int32_t stepCount;
    int32_t iterations;
    Vec2 gravity;
    float damping;
    int32_t solver;
    int32_t substeps;
};

struct Counts {
    uint32_t bodies;
    uint32_t staticBodies;
    uint32_t joints;
    uint32_t pairs;
    uint32_t listed;  // the first pairs, in the last step's list order
    uint32_t contacts;
};

// A body's motion: the Body fields from position to rotation, which lie
// together in the record.
constexpr size_t kBodyMotionOffset = offsetof(Body, position);
constexpr size_t kBodyMotionSize = offsetof(Body, rotation) + sizeof(Vec2) - kBodyMotionOffset;
static_assert(kBodyMotionSize == 56, "position, velocity, force, bias velocity, angle, spins, torque, rotation");

struct PairRecord {
    uint32_t shapeA;  // ids
    uint32_t shapeB;
    int32_t lastStep;
    uint16_t contactCount;
    // The soft step's colour of a pair listed with one in the last step, else
    // kNoColourRecord.
    uint16_t colour;
};

constexpr uint16_t kNoColourRecord = 0xFFFF;

// The colour a pair carries into the next step.
uint16_t colourRecordOf(const World* world, const ContactPair* pair) {
    bool carried = pair->colour >= 0 && pair->colourStep == world->stepCount - 1;
    return carried ? uint16_t(pair->colour) : kNoColourRecord;
}

struct ContactRecord {
    Vec2 point;
    uint32_t featureId;
    float normalImpulse;
    float tangentImpulse;
};

static_assert(sizeof(PairRecord) == 16 && sizeof(ContactRecord) == 20, "packed records");

// After the contacts, only for a world whose continuous steps are on or
// that may have bullets: the setting and the bullets' indices among the
// world's bodies, ascending. A state without it has both off.
constexpr uint32_t kContinuousMagic = 0x44434332u;  // "2CCD"

struct ContinuousHeader {
    uint32_t magic;
    uint32_t on;       // worldSetContinuous
    uint32_t bullets;  // indices that follow
};

bool hasContinuousBlock(const World* world) {
    return world->internals->continuous != 0 || world->internals->bulletsMarked != 0;
}

std::vector<uint32_t> bulletIndices(const World* world) {
    std::vector<uint32_t> bullets;
    if (world->internals->bulletsMarked == 0) return bullets;
    for (int i = 0; i < world->bodies->count; i++) {
        if (static_cast<const Body*>(world->bodies->items[i])->bullet) bullets.push_back(uint32_t(i));
    }
    return bullets;
}

size_t continuousBlockSize(const World* world, size_t bullets) {
    return hasContinuousBlock(world) ? sizeof(ContinuousHeader) + bullets * sizeof(uint32_t) : 0;
}

// ---- Structure ----------------------------------------------------------------------

struct Fingerprint {
    uint64_t hash = kFnvOffsetBasis;
    void add(uint64_t word) {
        hash ^= word;
        hash *= kFnvPrime;
    }
};

// Finds the world's shapes by id: a table indexed by id where the ids are
// compact (as they are from one counter), else a map. An id that two shapes
// share finds neither.
class ShapeIndex {
public:
    void build(const std::vector<Shape*>& shapes) {
        uint32_t top = 0;
        for (const Shape* shape : shapes) top = shape->id > top ? shape->id : top;
        dense_ = size_t(top) < 4 * shapes.size() + 1024;
        table_.clear();
        map_.clear();
        if (dense_) table_.assign(size_t(top) + 1, nullptr);
        for (Shape* shape : shapes) {
            Shape*& slot = dense_ ? table_[shape->id] : map_[shape->id];
            slot = slot == nullptr ? shape : ambiguous();
        }
    }
    Shape* find(uint32_t id) const {
        Shape* shape = nullptr;
        if (dense_) {
            shape = id < table_.size() ? table_[id] : nullptr;
        } else {
            auto it = map_.find(id);
            shape = it == map_.end() ? nullptr : it->second;
        }
        return shape == ambiguous() ? nullptr : shape;
    }

private:
    static Shape* ambiguous() { return reinterpret_cast<Shape*>(alignof(Shape)); }
    bool dense_ = false;
    std::vector<Shape*> table_;
    std::unordered_map<uint32_t, Shape*> map_;
};

void collectShape(void* object, void* data) {
    static_cast<std::vector<Shape*>*>(data)->push_back(static_cast<Shape*>(object));
}

void addOnce(std::vector<Body*>& bodies, Body* body) {
    for (Body* known : bodies) {
        if (known == body) return;
    }
    bodies.push_back(body);
}

}  // namespace

// A pair of the state, checked against the world.
struct PairToRestore {
    PairRecord record;
    Shape* shapeA;
    Shape* shapeB;
    const unsigned char* contacts;  // its contact records
    ContactPair* pair;              // once restored
};

// What states need of the shapes, kept while the structure does not change.
struct WorldStateCache {
    uint64_t edits = 0;
    std::vector<Shape*> shapes;  // active, then static, in each hash's order
    size_t activeShapes = 0;
    std::vector<Body*> staticShapeBodies;  // the bodies of static shapes, each once
    uint64_t shapesHash = 0;
    ShapeIndex byId;
    // The pairs the last prune kept (or the last restore made unlisted), and
    // the stepCount they are good for; after that step every unlisted live
    // pair is among them.
    std::vector<ContactPair*> survivors;
    int64_t survivorsStep = -1;
    // A restore's view of the state's pairs, kept so that its memory is not
    // fetched from the system (and faulted in) at every restore.
    std::unique_ptr<PairToRestore[]> pairScratch;
    size_t pairScratchSize = 0;
};

void worldStateCacheFree(WorldStateCache* cache) { delete cache; }

std::vector<ContactPair*>* worldStateSurvivors(World* world) {
    WorldStateCache* cache = world->internals->stateCache;
    cache->survivors.clear();
    cache->survivorsStep = world->stepCount;
    return &cache->survivors;
}

void worldStateForgetSurvivors(World* world) {
    if (world->internals->stateCache != nullptr) world->internals->stateCache->survivorsStep = -1;
}

namespace {

const WorldStateCache& shapesOf(World* world) {
    WorldStateCache*& cache = world->internals->stateCache;
    if (cache != nullptr && cache->edits == world->internals->structureEdits) return *cache;
    if (cache == nullptr) cache = new WorldStateCache();
    cache->edits = world->internals->structureEdits;
    cache->shapes.clear();
    // The moving shapes in the active hash's order as if none slept.
    if (world->sleepingShapes->handleSet->entryCount == 0) {
        spatialHashEach(world->activeShapes, collectShape, &cache->shapes);
    } else {
        spatialHashEachOfBoth(world->activeShapes, world->sleepingShapes, collectShape, &cache->shapes);
    }
    cache->activeShapes = cache->shapes.size();
    spatialHashEach(world->staticShapes, collectShape, &cache->shapes);
    cache->staticShapeBodies.clear();
    for (size_t i = cache->activeShapes; i < cache->shapes.size(); i++) {
        addOnce(cache->staticShapeBodies, cache->shapes[i]->body);
    }
    Fingerprint f;
    f.add(cache->activeShapes);
    f.add(cache->shapes.size());
    for (const Shape* shape : cache->shapes) f.add(uint64_t(shape->id) << 8 | uint64_t(shape->type));
    cache->shapesHash = f.hash;
    cache->byId.build(cache->shapes);
    return *cache;
}

// What a save or a restore needs of the world's structure.
struct Structure {
    const WorldStateCache* shapes;
    std::vector<Body*> staticBodies;  // bodies of static shapes, then immovable joint bodies, each once
    uint64_t fingerprint = 0;
};

// Added to the fingerprint of a world with capsule contacts on, which decide
// which pairs touch; with them off the fingerprint is as it was without them.
constexpr uint64_t kCapsuleContactsMark = 0x43415053u;  // "CAPS"

Structure structureOf(const World* world) {
    Structure s;
    s.shapes = &shapesOf(const_cast<World*>(world));  // the cache only
    s.staticBodies = s.shapes->staticShapeBodies;
    const PtrArray* joints = world->joints;
    for (int i = 0; i < joints->count; i++) {
        auto* joint = static_cast<Joint*>(joints->items[i]);
        if (bodyIsImmovable(joint->bodyA)) addOnce(s.staticBodies, joint->bodyA);
        if (bodyIsImmovable(joint->bodyB)) addOnce(s.staticBodies, joint->bodyB);
    }
    Fingerprint f;
    f.add(s.shapes->shapesHash);
    f.add(uint64_t(world->bodies->count));
    f.add(s.staticBodies.size());
    f.add(uint64_t(joints->count));
    for (int i = 0; i < joints->count; i++) f.add(uint64_t(jointTypeOf(static_cast<Joint*>(joints->items[i]))));
    f.add(uint64_t(world->handlers->entryCount));
    // Sensors count only where there are some, so a world without keeps its fingerprint.
    if (const WorldEvents* e = world->internals->events; e != nullptr && !e->sensors.empty()) {
        f.add(e->sensors.size());
        for (const SensorRecord& record : e->sensors) f.add(uint64_t(record.sensor->id) << 8 | uint64_t(record.sensor->type));
    }
    if (world->internals->capsuleContacts) f.add(kCapsuleContactsMark);
    s.fingerprint = f.hash;
    return s;
}

struct UnlistedPairs {
    const World* world;
    std::vector<ContactPair*>* pairs;
};

void collectUnlisted(void* element, void* data) {
    auto* pair = static_cast<ContactPair*>(element);
    auto* context = static_cast<UnlistedPairs*>(data);
    if (!worldPairIsListed(context->world, pair)) context->pairs->push_back(pair);
}

// The live pairs: first the last step's list in its order, then the others,
// from the pairs the last step's prune kept where it can, else from a walk
// over the set (only when it holds pairs the list does not).
std::vector<ContactPair*> pairsOf(const World* world) {
    const PtrArray* list = world->contactPairList;
    std::vector<ContactPair*> pairs;
    pairs.reserve(size_t(world->contactPairSet->entryCount));
    for (int i = 0; i < list->count; i++) pairs.push_back(static_cast<ContactPair*>(list->items[i]));
    const WorldStateCache* cache = world->internals->stateCache;
    if (world->contactPairSet->entryCount > list->count && cache != nullptr &&
        cache->survivorsStep == int64_t(world->stepCount) - 1) {
        for (ContactPair* pair : cache->survivors) {
            if (!worldPairIsListed(world, pair)) pairs.push_back(pair);
        }
    } else if (world->contactPairSet->entryCount > list->count) {
        UnlistedPairs context = {world, &pairs};
        hashSetEach(world->contactPairSet, collectUnlisted, &context);
    }
    return pairs;
}

// The bytes of every joint's record.
size_t jointRecordsSize(const World* world) {
    size_t size = 0;
    for (int i = 0; i < world->joints->count; i++) size += jointStateSize(static_cast<Joint*>(world->joints->items[i]));
    return size;
}

size_t payloadSize(const World* world, const Structure& s, size_t pairs, size_t contacts, size_t extraWords,
                   size_t bullets) {
    return continuousBlockSize(world, bullets) + sizeof(WorldFields) + sizeof(Counts) +
           (size_t(world->bodies->count) + s.staticBodies.size()) * kBodyMotionSize +
           jointRecordsSize(world) + pairs * sizeof(PairRecord) +
           contacts * sizeof(ContactRecord) + sizeof(uint32_t) * (2 + extraWords);
}

// The sensors' words: for each sensor in order, its visitors' count and ids.
std::vector<uint32_t> sensorWordsOf(const World* world) {
    std::vector<uint32_t> words;
    const WorldEvents* e = world->internals->events;
    if (e == nullptr) return words;
    for (const SensorRecord& record : e->sensors) {
        words.push_back(uint32_t(record.visitors.size()));
        for (const Shape* visitor : record.visitors) words.push_back(visitor->id);
    }
    return words;
}

size_t sensorCount(const World* world) {
    const WorldEvents* e = world->internals->events;
    return e != nullptr ? e->sensors.size() : 0;
}

// Reads the sensors' words into each sensor's visitors, or only checks them
// (visitors null): every id a shape of the world.
bool readSensorWords(const World* world, const ShapeIndex& byId, const std::vector<uint32_t>& words,
                     std::vector<std::vector<Shape*>>* visitors) {
    size_t at = 0;
    for (size_t k = 0; k < sensorCount(world); k++) {
        if (at == words.size()) return false;
        uint32_t count = words[at++];
        if (count > words.size() - at) return false;
        std::vector<Shape*> shapes;
        for (uint32_t i = 0; i < count; i++) {
            Shape* shape = byId.find(words[at++]);
            if (shape == nullptr || (!shapes.empty() && shapes.back()->id >= shape->id)) return false;
            shapes.push_back(shape);
        }
        if (visitors != nullptr) visitors->push_back(std::move(shapes));
    }
    return at == words.size();
}

// How far ahead the walks over bodies and pairs ask for their records, which
// lie anywhere in memory; kFar for the pairs' own lines, kAhead for what the
// pairs point at (read once a pair's lines have come).
constexpr int kAhead = 8;
constexpr size_t kFar = 16;

// Both lines a body's motion may lie across; Rw 1 when they are to be
// written.
template <int Rw>
RIGID2D_PREFETCH_INLINE void prefetchBodyMotion(const void* body) {
    prefetchBytes<Rw == 1>(static_cast<const char*>(body) + kBodyMotionOffset, kBodyMotionSize);
}

// Every line of a pair's record, with the contacts inside it; Rw as above.
template <int Rw>
RIGID2D_PREFETCH_INLINE void prefetchPairLines(const ContactPair* pair) {
    prefetchBytes<Rw == 1>(pair, sizeof(ContactPair));
}

// What a save reads through a pair: its shapes' ids and contacts kept outside it.
inline void prefetchPairTargets(const ContactPair* pair) {
    __builtin_prefetch(pair->shapeA);
    __builtin_prefetch(pair->shapeB);
    if (pair->contacts != pair->inlineContacts) __builtin_prefetch(pair->contacts);
}

size_t contactCount(const std::vector<ContactPair*>& pairs) {
    size_t contacts = 0;
    for (size_t i = 0; i < pairs.size(); i++) {
        if (i + kFar < pairs.size()) __builtin_prefetch(pairs[i + kFar]);
        contacts += size_t(pairs[i]->contactCount);
    }
    return contacts;
}

// ---- Writing ------------------------------------------------------------------------

struct Writer {
    unsigned char* at;
    void bytes(const void* data, size_t size) {
        if (size == 0) return;  // an empty array's data may be null
        std::memcpy(at, data, size);
        at += size;
    }
    template <typename T>
    void put(const T& value) {
        bytes(&value, sizeof(T));
    }
};

void writeBody(Writer& w, const Body* body) {
    w.bytes(reinterpret_cast<const unsigned char*>(body) + kBodyMotionOffset, kBodyMotionSize);
}

void writeJoint(Writer& w, const Joint* joint) {
    jointStateWrite(joint, w.at);
    w.at += jointStateSize(joint);
}

// ---- Reading ------------------------------------------------------------------------

struct Reader {
    const unsigned char* at;
    const unsigned char* end;
    bool take(void* out, size_t size) {
        if (size_t(end - at) < size) return false;
        if (size == 0) return true;  // an empty array's data may be null
        std::memcpy(out, at, size);
        at += size;
        return true;
    }
    // The next count records of size bytes, left in place.
    const unsigned char* skip(size_t count, size_t size) {
        if (size != 0 && count > size_t(end - at) / size) return nullptr;
        const unsigned char* start = at;
        at += count * size;
        return start;
    }
};

// The state's pairs, in order.
struct PairList {
    PairToRestore* items;
    size_t count;
    size_t size() const { return count; }
    PairToRestore& operator[](size_t i) { return items[i]; }
    const PairToRestore& operator[](size_t i) const { return items[i]; }
    const PairToRestore* begin() const { return items; }
    const PairToRestore* end() const { return items + count; }
};


// The pair set's hash of a state pair, as shapePairHash makes it, from the ids.
uint32_t pairHash(const PairRecord& r) { return hashPair(shapeIdentityOfId(r.shapeB), shapeIdentityOfId(r.shapeA)); }

bool joins(const ContactPair* pair, const PairToRestore& p) {
    return (pair->shapeA == p.shapeA && pair->shapeB == p.shapeB) ||
           (pair->shapeA == p.shapeB && pair->shapeB == p.shapeA);
}

// How the state's pairs meet the world's, found without changing anything.
struct PairMatch {
    std::vector<uint8_t> listUsed;         // per pair of the last step's list: a state pair is it
    std::vector<ContactPair*> unlisted;    // pairs outside the list that state pairs are, sorted
    bool walkSet = false;                  // the set holds pairs neither found: walk it to drop them
};

// List entries the matching looks past for a state pair before giving up on
// the order (the lists of two nearby steps differ by a few pairs here and there).
constexpr int kLookAhead = 4;

// Matches every state pair with the world's pair of the same two shapes, or
// none (it is made again). The lists of the saved step and of the world's
// last step mostly agree in order, so each state pair is first looked for
// at the list's next places; the others are looked up in the set. False when
// two state pairs join the same two shapes.
bool matchPairs(World* world, PairList& pairs, PairMatch* m) {
    const PtrArray* list = world->contactPairList;
    HashSet* set = world->contactPairSet;
    m->listUsed.assign(size_t(list->count), 0);
    std::vector<std::pair<const Shape*, const Shape*>> made;  // pairs to make again
    int j = 0;
    for (size_t i = 0; i < pairs.size(); i++) {
        PairToRestore& p = pairs[i];
        p.pair = nullptr;
        if (j + kLookAhead + int(kFar) < list->count) __builtin_prefetch(list->items[j + kLookAhead + int(kFar)]);
        for (int k = 0; k <= kLookAhead && j + k < list->count; k++) {
            auto* pair = static_cast<ContactPair*>(list->items[j + k]);
            if (!joins(pair, p)) continue;
            p.pair = pair;
            m->listUsed[size_t(j + k)] = 1;
            j += k + 1;
            break;
        }
        if (p.pair != nullptr) continue;
        ShapePairKey key = {p.shapeA, p.shapeB};
        p.pair = static_cast<ContactPair*>(hashSetFind(set, pairHash(p.record), &key));
        if (p.pair == nullptr) {
            made.push_back(std::minmax<const Shape*>(p.shapeA, p.shapeB, std::less<const Shape*>()));
        } else if (worldPairIsListed(world, p.pair)) {
            uint8_t& used = m->listUsed[size_t(p.pair->listIndex)];
            if (used != 0) return false;
            used = 1;
        } else {
            m->unlisted.push_back(p.pair);
        }
    }
    std::sort(m->unlisted.begin(), m->unlisted.end(), std::less<ContactPair*>());
    std::sort(made.begin(), made.end());
    if (std::adjacent_find(m->unlisted.begin(), m->unlisted.end()) != m->unlisted.end() ||
        std::adjacent_find(made.begin(), made.end()) != made.end()) {
        return false;
    }
    m->walkSet = size_t(set->entryCount) > size_t(list->count) + m->unlisted.size();
    return true;
}

struct DropContext {
    World* world;
    const PairMatch* match;
};

bool claimed(const World* world, const PairMatch& m, const ContactPair* pair) {
    if (worldPairIsListed(world, pair)) return m.listUsed[size_t(pair->listIndex)] != 0;
    return std::binary_search(m.unlisted.begin(), m.unlisted.end(), pair, std::less<const ContactPair*>());
}

int dropUnclaimed(void* element, void* data) {
    auto* pair = static_cast<ContactPair*>(element);
    auto* context = static_cast<DropContext*>(data);
    if (claimed(context->world, *context->match, pair)) return 1;
    worldForgetContactPair(context->world, pair);
    contactPairFree(pair);
    return 0;
}

// Frees the world's pairs that no state pair is: made since the save.
void dropUnclaimedPairs(World* world, const PairMatch& m) {
    HashSet* set = world->contactPairSet;
    if (m.walkSet) {
        DropContext context = {world, &m};
        hashSetFilter(set, dropUnclaimed, &context);
        return;
    }
    const PtrArray* list = world->contactPairList;
    for (int i = 0; i < list->count; i++) {
        if (m.listUsed[size_t(i)] != 0) continue;
        auto* pair = static_cast<ContactPair*>(list->items[i]);
        ShapePairKey key = {pair->shapeA, pair->shapeB};
        hashSetRemove(set, shapePairHash(pair->shapeA, pair->shapeB), &key);
        worldForgetContactPair(world, pair);
        contactPairFree(pair);
    }
}

void restoreContacts(ContactPair* pair, const PairToRestore& p) {
    int count = p.record.contactCount;
    contactPairResize(pair, count);
    for (int k = 0; k < count; k++) {
        ContactRecord record;
        std::memcpy(&record, p.contacts + size_t(k) * sizeof(ContactRecord), sizeof(record));
        // The other fields are the step's own: it sets them before reading them.
        Contact& con = pair->contacts[k];
        con.point = record.point;
        con.featureId = record.featureId;
        con.normalImpulse = record.normalImpulse;
        con.tangentImpulse = record.tangentImpulse;
    }
}

// Whether every joint's record could be that joint's.
bool jointRecordsSound(const World* world, const unsigned char* records) {
    for (int i = 0; i < world->joints->count; i++) {
        auto* joint = static_cast<const Joint*>(world->joints->items[i]);
        if (!jointStateSound(joint, records)) return false;
        records += jointStateSize(joint);
    }
    return true;
}

void restoreJoints(World* world, const unsigned char* records) {
    for (int i = 0; i < world->joints->count; i++) {
        auto* joint = static_cast<Joint*>(world->joints->items[i]);
        jointStateRead(joint, records);
        records += jointStateSize(joint);
    }
}

bool finite(float x) { return std::isfinite(x); }

// 1 when a float's bits are infinite or NaN (all exponent bits set). The
// checks below test bits without branching, so that they run in vector
// registers.
inline uint32_t nonFiniteBits(uint32_t bits) {
    constexpr uint32_t kExponent = 0x7f800000u;
    return uint32_t((bits & kExponent) == kExponent);
}

// Whether none of the floats is infinite or NaN.
bool allFinite(const unsigned char* records, size_t floats) {
    uint32_t nonFinite = 0;
    for (size_t i = 0; i < floats; i++) {
        uint32_t bits;
        std::memcpy(&bits, records + i * sizeof(float), sizeof(bits));
        nonFinite |= nonFiniteBits(bits);
    }
    return nonFinite == 0;
}

// Whether every contact record's point and impulses are finite.
bool contactRecordsFinite(const unsigned char* records, size_t count) {
    static_assert(offsetof(ContactRecord, featureId) == 8 && sizeof(ContactRecord) == 20, "five words, the third no float");
    uint32_t nonFinite = 0;
    for (size_t i = 0; i < count; i++) {
        uint32_t word[5];
        std::memcpy(word, records + i * sizeof(ContactRecord), sizeof(word));
        nonFinite |= nonFiniteBits(word[0]) | nonFiniteBits(word[1]) | nonFiniteBits(word[3]) | nonFiniteBits(word[4]);
    }
    return nonFinite == 0;
}

// Body records a step can take: finite, turned by a unit rotation. Anything
// else would make the next step's shapes cover unbounded space, which the
// spatial hashes would walk cell by cell.
bool bodiesSound(const unsigned char* records, size_t count) {
    constexpr size_t kFloats = kBodyMotionSize / sizeof(float);
    constexpr size_t kRotation = offsetof(Body, rotation) - kBodyMotionOffset;
    if (!allFinite(records, count * kFloats)) return false;
    for (size_t i = 0; i < count; i++) {
        const unsigned char* record = records + i * kBodyMotionSize;
        Vec2 rotation;
        std::memcpy(&rotation, record + kRotation, sizeof(rotation));
        if (std::fabs(rotation.x * rotation.x + rotation.y * rotation.y - 1.0f) > 1e-3f) return false;
    }
    return true;
}

bool samePose(const Body* body, const unsigned char* record) {
    return std::memcmp(reinterpret_cast<const unsigned char*>(body) + kBodyMotionOffset, record, kBodyMotionSize) == 0;
}

// The continuous block of a state, or its absence (both off).
struct ContinuousState {
    uint32_t on = 0;
    std::vector<uint32_t> bullets;
};

// Reads the block that may end the payload: the rest of it, exactly, with
// ascending indices of the world's bodies.
bool readContinuous(Reader& r, uint32_t bodies, ContinuousState* out) {
    if (r.at == r.end) return true;
    ContinuousHeader header;
    if (!r.take(&header, sizeof(header)) || header.magic != kContinuousMagic || header.on > 1 ||
        header.bullets > bodies || size_t(r.end - r.at) != size_t(header.bullets) * sizeof(uint32_t)) {
        return false;
    }
    out->on = header.on;
    out->bullets.resize(header.bullets);
    r.take(out->bullets.data(), out->bullets.size() * sizeof(uint32_t));
    for (size_t i = 0; i < out->bullets.size(); i++) {
        if (out->bullets[i] >= bodies || (i > 0 && out->bullets[i] <= out->bullets[i - 1])) return false;
    }
    return true;
}

void restoreContinuous(World* world, const ContinuousState& state) {
    world->internals->continuous = int(state.on);
    if (world->internals->bulletsMarked != 0) {
        for (int i = 0; i < world->bodies->count; i++) static_cast<Body*>(world->bodies->items[i])->bullet = false;
    }
    for (uint32_t i : state.bullets) static_cast<Body*>(world->bodies->items[i])->bullet = true;
    if (!state.bullets.empty()) world->internals->bulletsMarked = 1;
}

// ---- File form ----------------------------------------------------------------------

constexpr char kFileMagic[8] = {'r', 'i', 'g', 'i', 'd', '2', 'd', 'S'};
constexpr uint32_t kFileFormat = 1;

struct FileHeader {
    char magic[8];
    uint32_t format;
    uint16_t engineMajor, engineMinor, enginePatch, reserved;
    uint64_t fingerprint;
    uint64_t payloadSize;
    uint64_t checksum;
};
static_assert(sizeof(FileHeader) == 48, "48 bytes, 4 of them padding (written as zeros)");

// A 64-bit checksum of the bytes, eight at a time (FNV-1a over words, then
// the tail byte by byte).
uint64_t checksumOf(const unsigned char* data, size_t size) {
    uint64_t hash = kFnvOffsetBasis ^ uint64_t(size);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        hash = (hash ^ word) * kFnvPrime;
        hash ^= hash >> 29;
    }
    for (; i < size; i++) hash = (hash ^ data[i]) * kFnvPrime;
    return hash;
}

// Reads and checks the state's pairs: their shapes (by id), their contact
// counts and records, whose values must be finite.
StateError readPairs(const ShapeIndex& index, const unsigned char* pairRecords, const unsigned char* contactRecords,
                     uint32_t contacts, PairList& pairs) {
    size_t contactsSeen = 0;
    for (size_t i = 0; i < pairs.size(); i++) {
        PairToRestore& p = pairs[i];
        std::memcpy(&p.record, pairRecords + i * sizeof(PairRecord), sizeof(PairRecord));
        p.shapeA = index.find(p.record.shapeA);
        p.shapeB = index.find(p.record.shapeB);
        if (p.shapeA == nullptr || p.shapeB == nullptr) return kStateStructureDiffers;
        if (p.shapeA == p.shapeB || p.record.contactCount > kMaxPairContacts ||
            (p.record.colour != kNoColourRecord && p.record.colour >= kGraphColours)) {
            return kStateCorrupted;
        }
        p.contacts = contactRecords + contactsSeen * sizeof(ContactRecord);
        contactsSeen += p.record.contactCount;
        if (contactsSeen > contacts) return kStateCorrupted;
    }
    if (contactsSeen != contacts) return kStateCorrupted;
    return contactRecordsFinite(contactRecords, contacts) ? kStateOk : kStateCorrupted;
}

// Writes the bodies' records (the world's bodies, then the static bodies);
// gives whether a static body moved, whose shapes must then be rebinned.
bool restoreBodies(World* world, const std::vector<Body*>& staticBodies, const unsigned char* records) {
    const PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) {
        if (i + int(kFar) < bodies->count) prefetchBodyMotion<1>(bodies->items[i + int(kFar)]);
        auto* body = static_cast<unsigned char*>(bodies->items[i]);
        std::memcpy(body + kBodyMotionOffset, records + size_t(i) * kBodyMotionSize, kBodyMotionSize);
    }
    bool moved = false;
    for (size_t i = 0; i < staticBodies.size(); i++) {
        const unsigned char* record = records + (size_t(bodies->count) + i) * kBodyMotionSize;
        if (samePose(staticBodies[i], record)) continue;
        std::memcpy(reinterpret_cast<unsigned char*>(staticBodies[i]) + kBodyMotionOffset, record, kBodyMotionSize);
        moved = true;
    }
    return moved;
}

// Writes the state's pairs into the world, in the state's order: the pairs
// that still exist, then the ones made again; the first `listed` make the
// last step's list. The unlisted ones are then the pairs the next save takes
// besides the list.
void restorePairs(World* world, PairList& pairs, size_t listed) {
    PtrArray* list = world->contactPairList;
    HashSet* set = world->contactPairSet;
    list->count = 0;
    for (size_t i = 0; i < pairs.size(); i++) {
        PairToRestore& p = pairs[i];
        if (i + kFar < pairs.size() && pairs[i + kFar].pair != nullptr) prefetchPairLines<1>(pairs[i + kFar].pair);
        ContactPair* pair = p.pair;
        if (pair == nullptr) {  // gone since the save: made again as a step makes it
            ShapePairKey key = {p.shapeA, p.shapeB};
            pair = static_cast<ContactPair*>(hashSetInsert(set, pairHash(p.record), &key, world));
            p.pair = pair;
        }
        pair->shapeA = p.shapeA;
        pair->shapeB = p.shapeB;
        pair->lastStep = p.record.lastStep;
        bool coloured = p.record.colour != kNoColourRecord;
        pair->colour = coloured ? int(p.record.colour) : kColourNone;
        pair->colourStep = world->stepCount - 1;
        restoreContacts(pair, p);
        if (i < listed) {
            pair->listIndex = list->count;
            ptrArrayPush(list, pair);
        } else {
            pair->listIndex = -1;
        }
    }
    WorldStateCache* cache = world->internals->stateCache;
    cache->survivors.clear();
    for (size_t i = listed; i < pairs.size(); i++) cache->survivors.push_back(pairs[i].pair);
    cache->survivorsStep = int64_t(world->stepCount) - 1;
}


}  // namespace

const char* stateErrorName(StateError error) {
    switch (error) {
        case kStateOk: return "ok";
        case kStateTruncated: return "truncated";
        case kStateCorrupted: return "corrupted";
        case kStateForeign: return "not a saved state";
        case kStateWrongVersion: return "wrong version";
        case kStateStructureDiffers: return "saved from a world of another structure";
        case kStateWorldStepping: return "the world is stepping";
    }
    return "unknown error";
}

uint64_t worldStructureFingerprint(const World* world) { return structureOf(world).fingerprint; }

size_t worldStateSize(const World* world) {
    Structure s = structureOf(world);
    std::vector<ContactPair*> pairs = pairsOf(world);
    std::vector<uint32_t> sleep;
    worldSleepSave(world, pairs, &sleep);
    size_t extra = sleep.size() + sensorWordsOf(world).size();
    return sizeof(StateHeader) +
           payloadSize(world, s, pairs.size(), contactCount(pairs), extra, bulletIndices(world).size());
}

size_t worldSaveState(const World* world, void* buffer, size_t capacity) {
    if (world->internals->stepping != 0) return 0;
    Structure s = structureOf(world);
    std::vector<ContactPair*> pairs = pairsOf(world);
    size_t contacts = contactCount(pairs);
    std::vector<uint32_t> sleep;
    worldSleepSave(world, pairs, &sleep);
    std::vector<uint32_t> sensors = sensorWordsOf(world);
    std::vector<uint32_t> bullets = bulletIndices(world);
    size_t payload = payloadSize(world, s, pairs.size(), contacts, sleep.size() + sensors.size(), bullets.size());
    size_t total = sizeof(StateHeader) + payload;
    if (buffer == nullptr || capacity < total) return 0;

    Writer w{static_cast<unsigned char*>(buffer)};
    w.put(StateHeader{kStateMagic, kStateLayout, s.fingerprint, payload});
    w.put(WorldFields{world->stepCount, world->iterations, world->gravity, world->damping, world->solver,
                      world->substeps});
    w.put(Counts{uint32_t(world->bodies->count), uint32_t(s.staticBodies.size()), uint32_t(world->joints->count),
                 uint32_t(pairs.size()), uint32_t(world->contactPairList->count), uint32_t(contacts)});
    const PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) {
        if (i + int(kFar) < bodies->count) prefetchBodyMotion<0>(bodies->items[i + int(kFar)]);
        writeBody(w, static_cast<const Body*>(bodies->items[i]));
    }
    for (const Body* body : s.staticBodies) writeBody(w, body);
    for (int i = 0; i < world->joints->count; i++) writeJoint(w, static_cast<Joint*>(world->joints->items[i]));
    // One pass over the pairs writes their records and, further on, their
    // contacts' records.
    Writer contactWriter{w.at + pairs.size() * sizeof(PairRecord)};
    for (size_t i = 0; i < pairs.size(); i++) {
        const ContactPair* pair = pairs[i];
        if (i + kFar < pairs.size()) prefetchPairLines<0>(pairs[i + kFar]);
        if (i + kAhead < pairs.size()) prefetchPairTargets(pairs[i + kAhead]);
        w.put(PairRecord{pair->shapeA->id, pair->shapeB->id, pair->lastStep, uint16_t(pair->contactCount),
                         colourRecordOf(world, pair)});
        for (int k = 0; k < pair->contactCount; k++) {
            const Contact& con = pair->contacts[k];
            contactWriter.put(ContactRecord{con.point, con.featureId, con.normalImpulse, con.tangentImpulse});
        }
    }
    contactWriter.put(uint32_t(sleep.size()));
    contactWriter.bytes(sleep.data(), sleep.size() * sizeof(uint32_t));
    contactWriter.put(uint32_t(sensors.size()));
    contactWriter.bytes(sensors.data(), sensors.size() * sizeof(uint32_t));
    if (hasContinuousBlock(world)) {
        contactWriter.put(ContinuousHeader{kContinuousMagic, uint32_t(world->internals->continuous), uint32_t(bullets.size())});
        contactWriter.bytes(bullets.data(), bullets.size() * sizeof(uint32_t));
    }
    return total;
}

StateError worldRestoreState(World* world, const void* state, size_t size) {
    if (world->internals->stepping != 0) return kStateWorldStepping;
    Reader r{static_cast<const unsigned char*>(state), static_cast<const unsigned char*>(state) + size};
    StateHeader header;
    if (state == nullptr || !r.take(&header, sizeof(header))) return kStateTruncated;
    if (header.magic != kStateMagic) return kStateForeign;
    if (header.layout != kStateLayout) return kStateWrongVersion;
    if (header.payloadSize > size - sizeof(header)) return kStateTruncated;
    if (header.payloadSize < size - sizeof(header)) return kStateCorrupted;

    // Check everything before changing anything.
    WorldFields fields;
    Counts counts;
    if (!r.take(&fields, sizeof(fields)) || !r.take(&counts, sizeof(counts))) return kStateCorrupted;
    Structure s = structureOf(world);
    if (header.fingerprint != s.fingerprint || counts.bodies != uint32_t(world->bodies->count) ||
        counts.staticBodies != s.staticBodies.size() || counts.joints != uint32_t(world->joints->count)) {
        return kStateStructureDiffers;
    }
    const unsigned char* bodies = r.skip(size_t(counts.bodies) + counts.staticBodies, kBodyMotionSize);
    const unsigned char* joints = r.skip(1, jointRecordsSize(world));
    const unsigned char* pairRecords = r.skip(counts.pairs, sizeof(PairRecord));
    const unsigned char* contactRecords = r.skip(counts.contacts, sizeof(ContactRecord));
    uint32_t sleepCount = 0;
    if (contactRecords == nullptr || !r.take(&sleepCount, sizeof(sleepCount))) return kStateCorrupted;
    const unsigned char* sleepBytes = r.skip(sleepCount, sizeof(uint32_t));
    uint32_t sensorWordCount = 0;
    if (sleepBytes == nullptr || !r.take(&sensorWordCount, sizeof(sensorWordCount))) return kStateCorrupted;
    const unsigned char* sensorBytes = r.skip(sensorWordCount, sizeof(uint32_t));
    ContinuousState continuous;
    if (bodies == nullptr || joints == nullptr || pairRecords == nullptr || sensorBytes == nullptr ||
        sleepCount == 0 || !readContinuous(r, counts.bodies, &continuous) || counts.listed > counts.pairs) {
        return kStateCorrupted;
    }
    std::vector<uint32_t> sleepWords(sleepCount);
    std::memcpy(sleepWords.data(), sleepBytes, sleepCount * sizeof(uint32_t));
    if (!worldSleepCheck(world, sleepWords.data(), sleepWords.size(), counts.pairs)) return kStateCorrupted;
    std::vector<uint32_t> sensorWords(sensorWordCount);
    if (sensorWordCount > 0) std::memcpy(sensorWords.data(), sensorBytes, sensorWordCount * sizeof(uint32_t));
    std::vector<std::vector<Shape*>> sensorVisitors;
    if (!readSensorWords(world, s.shapes->byId, sensorWords, nullptr)) return kStateCorrupted;
    if (!finite(fields.gravity.x) || !finite(fields.gravity.y) || !finite(fields.damping) ||
        !bodiesSound(bodies, size_t(counts.bodies) + counts.staticBodies) ||
        !jointRecordsSound(world, joints)) {
        return kStateCorrupted;
    }
    WorldStateCache* cache = world->internals->stateCache;  // made by structureOf above
    if (cache->pairScratchSize < counts.pairs) {
        cache->pairScratch.reset(new PairToRestore[counts.pairs]);  // each filled by readPairs
        cache->pairScratchSize = counts.pairs;
    }
    PairList pairs{cache->pairScratch.get(), counts.pairs};
    StateError error = readPairs(cache->byId, pairRecords, contactRecords, counts.contacts, pairs);
    if (error != kStateOk) return error;
    // No save names two shapes twice: the pair list would hold one pair twice.
    PairMatch match;
    if (!matchPairs(world, pairs, &match)) return kStateCorrupted;

    // Apply.
    world->stepCount = fields.stepCount;
    world->iterations = fields.iterations;
    world->gravity = fields.gravity;
    world->damping = fields.damping;
    world->solver = fields.solver;
    world->substeps = fields.substeps;
    bool staticMoved = restoreBodies(world, s.staticBodies, bodies);
    restoreJoints(world, joints);
    dropUnclaimedPairs(world, match);
    restorePairs(world, pairs, counts.listed);
    std::vector<ContactPair*> statePairs(counts.pairs);
    for (size_t i = 0; i < counts.pairs; i++) statePairs[i] = pairs[i].pair;
    worldSleepRestore(world, sleepWords.data(), sleepWords.size(), statePairs);
    worldEventsForget(world);
    worldEventsFindTouches(world, statePairs);
    readSensorWords(world, s.shapes->byId, sensorWords, &sensorVisitors);
    for (size_t k = 0; k < sensorVisitors.size(); k++) world->internals->events->sensors[k].visitors = sensorVisitors[k];
    restoreContinuous(world, continuous);
    if (staticMoved) worldRebinStaticShapes(world);
    return kStateOk;
}

size_t stateFileSize(size_t stateSize) { return sizeof(FileHeader) + stateSize; }


size_t stateFileWrite(const void* state, size_t stateSize, void* out, size_t capacity) {
    StateHeader header;
    if (state == nullptr || stateSize < sizeof(header) || out == nullptr || capacity < stateFileSize(stateSize)) {
        return 0;
    }
    std::memcpy(&header, state, sizeof(header));
    if (header.magic != kStateMagic || header.payloadSize != stateSize - sizeof(header)) return 0;
    FileHeader file;
    std::memset(&file, 0, sizeof(file));
    std::memcpy(file.magic, kFileMagic, sizeof(kFileMagic));
    file.format = kFileFormat;
    file.engineMajor = RIGID2D_VERSION_MAJOR;
    file.engineMinor = RIGID2D_VERSION_MINOR;
    file.enginePatch = RIGID2D_VERSION_PATCH;
    file.fingerprint = header.fingerprint;
    file.payloadSize = stateSize;
    file.checksum = checksumOf(static_cast<const unsigned char*>(state), stateSize);
    std::memcpy(out, &file, sizeof(file));
    std::memcpy(static_cast<unsigned char*>(out) + sizeof(file), state, stateSize);
    return stateFileSize(stateSize);
}

StateError stateFileRead(const void* data, size_t size, const void** state, size_t* stateSize) {
    FileHeader file;
    if (data == nullptr || size < sizeof(file)) return kStateTruncated;
    std::memcpy(&file, data, sizeof(file));
    if (std::memcmp(file.magic, kFileMagic, sizeof(kFileMagic)) != 0) return kStateForeign;
    if (file.format != kFileFormat) return kStateWrongVersion;
    if (file.payloadSize > size - sizeof(file)) return kStateTruncated;
    if (file.payloadSize < size - sizeof(file)) return kStateCorrupted;
    const unsigned char* payload = static_cast<const unsigned char*>(data) + sizeof(file);
    if (checksumOf(payload, size_t(file.payloadSize)) != file.checksum) return kStateCorrupted;
    StateHeader header;
    if (file.payloadSize < sizeof(header)) return kStateCorrupted;
    std::memcpy(&header, payload, sizeof(header));
    if (header.fingerprint != file.fingerprint) return kStateCorrupted;
    *state = payload;
    *stateSize = size_t(file.payloadSize);
    return kStateOk;
}

// ---- The checksum ----------------------------------------------------------------

namespace {

// The four bytes of the float's bit pattern, least significant first, so the
// checksum does not depend on the host's byte order.
uint64_t fnvAddFloat(uint64_t hash, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; i++) {
        hash ^= (bits >> (8 * i)) & 0xffu;
        hash *= kFnvPrime;
    }
    return hash;
}

}  // namespace

uint64_t worldChecksum(const World* world) {
    if (!checkNotNull("worldChecksum", "world", world)) return 0;
    uint64_t hash = kFnvOffsetBasis;
    for (int i = 0; i < world->bodies->count; i++) {
        const Body* body = static_cast<const Body*>(world->bodies->items[i]);
        hash = fnvAddFloat(hash, body->position.x);
        hash = fnvAddFloat(hash, body->position.y);
        hash = fnvAddFloat(hash, body->angle);
        hash = fnvAddFloat(hash, body->velocity.x);
        hash = fnvAddFloat(hash, body->velocity.y);
        hash = fnvAddFloat(hash, body->angularVelocity);
    }
    return hash;
}

}  // namespace rigid2d
