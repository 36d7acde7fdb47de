// The step's events as the rest of the engine sees them: the record behind
// worldContactEvents, the count of shapes that ask for events, and the
// stages that fill the arrays.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "rigid2d/contact_events.h"
#include "rigid2d/world.h"

namespace rigid2d {

// A touching pair by its shapes' ids, the lower first.
struct TouchKey {
    uint32_t idA;
    uint32_t idB;
    Shape* shapeA;
    Shape* shapeB;
};

// A sensor and the shapes it overlapped when last looked at, by id.
struct SensorRecord {
    Shape* sensor;
    std::vector<Shape*> visitors;  // in ascending id
};

struct WorldEvents {
    ContactEvents view = {};  // what worldContactEvents returns, pointing into the arrays below
    std::vector<ContactTouchEvent> begins;
    std::vector<ContactTouchEvent> ends;
    std::vector<ContactHitEvent> hits;
    std::vector<SensorEvent> sensorBegins;
    std::vector<SensorEvent> sensorEnds;
    int eventShapes = 0;          // the world's shapes with contactEvents set
    float hitThreshold = 100.0f;  // units/s
    // The pairs of asking shapes that touched in the last step, in list
    // order, while touchingValid; else found again from the list.
    std::vector<ContactPair*> touching;
    bool touchingValid = false;
    std::vector<ContactPair*> scratch;  // the step's touching pairs while they are found
    // Their keys, sorted, in a world whose pairs all go at the prune.
    std::vector<TouchKey> touchingKeys;
    // Pairs of asking shapes that touch in a sleeping island: unlisted, yet
    // touching, so that falling asleep ends nothing. When their island
    // wakes they move to woken until the step that lists them again; waking
    // begins nothing either.
    std::map<std::pair<uint32_t, uint32_t>, TouchKey> sleepingTouches;
    std::map<std::pair<uint32_t, uint32_t>, TouchKey> wokenTouches;
    std::vector<SensorRecord> sensors;  // in the order added
    uint32_t nextSensorId = 0;
};

// The world's events record, made at first use.
WorldEvents* worldEventsOf(World* world);

// Releases the record; accepts null.
void worldEventsFree(WorldEvents* events);

// At the step's start: empties the arrays and, where shapes ask for
// events, notes which of their pairs touched in the last step.
void worldEventsStepBegin(World* world);

// Once the collision phase has listed this step's pairs: the begin, end and
// hit events of the pairs of asking shapes, then the sensors' events
// (worldSensorStage).
void worldEventsAfterCollide(World* world);

// A shape joined the world or is about to leave it: keeps the count of
// asking shapes and, for a shape leaving, forgets its touches and overlaps.
void worldEventsShapeAdded(World* world, Shape* shape);
void worldEventsShapeRemoved(World* world, Shape* shape);

// Empties the arrays (a shape left, or a state was restored).
void worldEventsForget(World* world);

// A touching pair goes to sleep with its island, or wakes with it.
void worldEventsPairSleeps(World* world, const ContactPair* pair);
void worldEventsPairWakes(World* world, const ContactPair* pair);

// After a restore, from the state's pairs: the touches of the sleeping
// pairs, and of those woken since the last step (touched then, unlisted).
void worldEventsFindTouches(World* world, const std::vector<ContactPair*>& pairs);

}  // namespace rigid2d
