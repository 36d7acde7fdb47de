#include "engine/world/contact_events.h"

#include <algorithm>

#include "engine/collision/contact_pair.h"
#include "engine/collision/contact_pair_set.h"
#include "engine/core/check.h"
#include "engine/world/sensor.h"
#include "engine/world/world.h"

namespace rigid2d {

namespace {

bool asksForEvents(const ContactPair* pair) { return pair->shapeA->contactEvents != 0 || pair->shapeB->contactEvents != 0; }

// The pair's shapes by id, the lower first: a pair of two shapes of one kind
// may take them in either order from one step to the next.
TouchKey keyOf(const ContactPair* pair) {
    Shape* a = pair->shapeA;
    Shape* b = pair->shapeB;
    return a->id < b->id ? TouchKey{a->id, b->id, a, b} : TouchKey{b->id, a->id, b, a};
}

std::pair<uint32_t, uint32_t> idsOf(const TouchKey& k) { return {k.idA, k.idB}; }

ContactTouchEvent touchOf(const ContactPair* pair) {
    TouchKey key = keyOf(pair);
    return {key.shapeA, key.shapeB};
}

// The pair's fastest-closing contact: its index, and the speed in *speed.
int fastestApproach(const ContactPair* pair, float* speed) {
    const Body* a = pair->shapeA->body;
    const Body* b = pair->shapeB->body;
    int fastest = -1;
    for (int k = 0; k < pair->contactCount; k++) {
        const Contact& c = pair->contacts[k];
        Vec2 vr = vecSub(contactVelocityAt(b, vecSub(c.point, b->position)), contactVelocityAt(a, vecSub(c.point, a->position)));
        float approach = -vecDot(vr, c.normal);
        if (fastest < 0 || approach > *speed) {
            fastest = k;
            *speed = approach;
        }
    }
    return fastest;
}

// A pair that began touching: a hit too, if it closed fast enough.
void noteHit(const ContactPair* pair, WorldEvents* e) {
    float speed = 0.0f;
    int k = fastestApproach(pair, &speed);
    if (k < 0 || !(speed > e->hitThreshold)) return;
    TouchKey key = keyOf(pair);
    Vec2 normal = key.shapeA == pair->shapeA ? pair->contacts[k].normal : vecNeg(pair->contacts[k].normal);
    e->hits.push_back({key.shapeA, key.shapeB, pair->contacts[k].point, normal, speed});
}

// The listed pairs of asking shapes, in list order.
void collectTouching(const World* world, std::vector<ContactPair*>* pairs) {
    pairs->clear();
    const PtrArray* list = world->contactPairList;
    for (int i = 0; i < list->count; i++) {
        auto* pair = static_cast<ContactPair*>(list->items[i]);
        if (asksForEvents(pair)) pairs->push_back(pair);
    }
}

// This step's touch events. The last step's touching pairs are marked with
// this step's count; each listed asking pair unmarked began (unless it
// touched while asleep), and each marked pair that this step did not touch
// ended (unless it fell asleep touching). Then the woken touches that no
// longer touch end.
void findTouchEvents(World* world, WorldEvents* e) {
    int step = world->stepCount;
    std::vector<ContactPair*>& now = e->scratch;  // kept, so that a step allocates nothing
    collectTouching(world, &now);
    for (ContactPair* pair : now) {
        if (pair->eventStep == step) continue;
        if (e->wokenTouches.erase(idsOf(keyOf(pair))) != 0) continue;
        e->begins.push_back(touchOf(pair));
        noteHit(pair, e);
    }
    for (const ContactPair* pair : e->touching) {
        if (pair->lastStep == step) continue;
        if (e->sleepingTouches.count(idsOf(keyOf(pair))) != 0) continue;
        e->ends.push_back(touchOf(pair));
    }
    if (!e->wokenTouches.empty()) {
        for (const auto& [ids, key] : e->wokenTouches) e->ends.push_back({key.shapeA, key.shapeB});
        e->wokenTouches.clear();
    }
    e->touching.swap(now);
}

bool keyLess(const TouchKey& x, const TouchKey& y) { return x.idA != y.idA ? x.idA < y.idA : x.idB < y.idB; }

// findTouchEvents for a world whose pairs last no step untouched
// (contactPersistence below 1): each step makes its pairs anew, so they are
// matched by their shapes' ids, kept sorted.
void findTouchEventsByKey(World* world, WorldEvents* e) {
    std::vector<ContactPair*> now;
    collectTouching(world, &now);
    std::vector<TouchKey> keys;
    for (const ContactPair* pair : now) keys.push_back(keyOf(pair));
    std::vector<size_t> order(now.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return keyLess(keys[x], keys[y]); });
    const std::vector<TouchKey>& before = e->touchingKeys;
    size_t i = 0;
    size_t j = 0;
    while (i < before.size() || j < order.size()) {
        if (j == order.size() || (i < before.size() && keyLess(before[i], keys[order[j]]))) {
            if (e->sleepingTouches.count(idsOf(before[i])) == 0) e->ends.push_back({before[i].shapeA, before[i].shapeB});
            i++;
        } else if (i == before.size() || keyLess(keys[order[j]], before[i])) {
            if (e->wokenTouches.erase(idsOf(keys[order[j]])) == 0) {
                e->begins.push_back({keys[order[j]].shapeA, keys[order[j]].shapeB});
                noteHit(now[order[j]], e);
            }
            j++;
        } else {
            i++;
            j++;
        }
    }
    for (const auto& [ids, key] : e->wokenTouches) e->ends.push_back({key.shapeA, key.shapeB});
    e->wokenTouches.clear();
    e->touching = std::move(now);
}

void clearArrays(WorldEvents* e) {
    const ContactEvents& v = e->view;
    if (v.beginCount + v.endCount + v.hitCount + v.sensorBeginCount + v.sensorEndCount == 0) return;
    e->begins.clear();
    e->ends.clear();
    e->hits.clear();
    e->sensorBegins.clear();
    e->sensorEnds.clear();
    e->view = {};
}

void refreshView(WorldEvents* e) {
    e->view = {e->begins.data(),       int(e->begins.size()),       e->ends.data(),
               int(e->ends.size()),    e->hits.data(),              int(e->hits.size()),
               e->sensorBegins.data(), int(e->sensorBegins.size()), e->sensorEnds.data(),
               int(e->sensorEnds.size())};
}

}  // namespace

WorldEvents* worldEventsOf(World* world) {
    if (world->internals->events == nullptr) world->internals->events = new WorldEvents();
    return world->internals->events;
}

void worldEventsFree(WorldEvents* events) { delete events; }

void worldEventsStepBegin(World* world) {
    WorldEvents* e = world->internals->events;
    if (e == nullptr) return;
    clearArrays(e);
    if (e->eventShapes == 0) {
        e->touchingValid = false;
        return;
    }
    // The list still holds the last step's pairs (less those removed since).
    if (!e->touchingValid) collectTouching(world, &e->touching);
    e->touchingValid = true;
    e->touchingKeys.clear();
    if (world->tuning.contactPersistence < 1) {
        // This step's prune frees every one of them.
        for (const ContactPair* pair : e->touching) e->touchingKeys.push_back(keyOf(pair));
        std::sort(e->touchingKeys.begin(), e->touchingKeys.end(), keyLess);
        e->touching.clear();
        return;
    }
    for (ContactPair* pair : e->touching) pair->eventStep = world->stepCount;
}

void worldEventsAfterCollide(World* world) {
    WorldEvents* e = world->internals->events;
    if (e == nullptr) return;
    bool anyTouch = world->contactPairList->count > 0 || !e->touching.empty() || !e->wokenTouches.empty();
    if (e->eventShapes > 0 && anyTouch) {
        if (world->tuning.contactPersistence < 1) {
            findTouchEventsByKey(world, e);
        } else {
            findTouchEvents(world, e);
        }
    }
    if (!e->sensors.empty()) worldSensorStage(world);
    refreshView(e);
}

void worldEventsShapeAdded(World* world, Shape* shape) {
    if (shape->contactEvents == 0) return;
    WorldEvents* e = worldEventsOf(world);
    e->eventShapes += 1;
    e->touchingValid = false;
}

void worldEventsShapeRemoved(World* world, Shape* shape) {
    WorldEvents* e = world->internals->events;
    if (e == nullptr) return;
    if (shape->contactEvents != 0) e->eventShapes -= 1;
    e->touchingValid = false;  // its pairs are about to go
    // The arrays may name it: they go, as their record says they may.
    worldEventsForget(world);
    worldSensorsForget(world, shape);
    for (auto* touches : {&e->sleepingTouches, &e->wokenTouches}) {
        std::erase_if(*touches, [shape](const auto& entry) {
            return entry.second.shapeA == shape || entry.second.shapeB == shape;
        });
    }
}

void worldEventsPairSleeps(World* world, const ContactPair* pair) {
    WorldEvents* e = world->internals->events;
    if (e == nullptr || e->eventShapes == 0 || !asksForEvents(pair)) return;
    TouchKey key = keyOf(pair);
    e->sleepingTouches[idsOf(key)] = key;
}

void worldEventsPairWakes(World* world, const ContactPair* pair) {
    WorldEvents* e = world->internals->events;
    if (e == nullptr) return;
    TouchKey key = keyOf(pair);
    if (e->sleepingTouches.erase(idsOf(key)) != 0) e->wokenTouches[idsOf(key)] = key;
}

void worldEventsFindTouches(World* world, const std::vector<ContactPair*>& pairs) {
    WorldEvents* e = world->internals->events;
    if (e == nullptr) return;
    e->touchingValid = false;
    e->sleepingTouches.clear();
    e->wokenTouches.clear();
    if (e->eventShapes == 0) return;
    for (const ContactPair* pair : pairs) {
        if (!asksForEvents(pair)) continue;
        TouchKey key = keyOf(pair);
        if (pair->sleeping != 0) {
            e->sleepingTouches[idsOf(key)] = key;
        } else if (pair->lastStep == world->stepCount - 1 && !worldPairIsListed(world, pair)) {
            e->wokenTouches[idsOf(key)] = key;  // woken between steps
        }
    }
}

void worldEventsForget(World* world) {
    WorldEvents* e = world->internals->events;
    if (e == nullptr) return;
    clearArrays(e);
    refreshView(e);
}

const ContactEvents* worldContactEvents(const World* world) {
    static const ContactEvents kNone = {};
    if (!checkNotNull("worldContactEvents", "world", world)) return &kNone;
    const WorldEvents* e = world->internals->events;
    return e != nullptr ? &e->view : &kNone;
}

void shapeSetContactEvents(Shape* shape, bool on) {
    if (!checkNotNull("shapeSetContactEvents", "shape", shape)) return;
    uint8_t flag = on ? 1 : 0;
    if (shape->contactEvents == flag) return;
    if (shape->world != nullptr) {
        if (!checkWorld("shapeSetContactEvents", shape->world)) return;
        WorldEvents* e = worldEventsOf(shape->world);
        e->eventShapes += on ? 1 : -1;
        e->touchingValid = false;  // which pairs ask has changed
    }
    shape->contactEvents = flag;
}

void worldSetHitEventThreshold(World* world, float speed) {
    constexpr const char* fn = "worldSetHitEventThreshold";
    if (!(checkWorld(fn, world) && checkNotNegative(fn, "speed", speed))) return;
    worldEventsOf(world)->hitThreshold = speed;
}

}  // namespace rigid2d
