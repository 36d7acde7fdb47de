// What happened in the last step, as arrays read after it: pairs that began
// or stopped touching, hard hits, and the shapes that entered or left
// sensors.
//
// Touch and hit events are opt-in per shape (shapeSetContactEvents): a pair
// reports them when either of its shapes asks. Sensor events come from every
// sensor shape (Shape::sensor). A world with neither does no work for them.
//
// Every array is in a deterministic order, the same at every thread count:
// touch and hit events name a pair's shapes by id, the lower first (shapeA);
// begins and hits come in the order of the step's pair list, ends in that of
// the step before; sensor events by sensor in the order added, then by the
// visitor's id. A rollback (worldRestoreState) replays the same
// events. Removing a shape ends its touches and overlaps without end events.
#pragma once

#include "rigid2d/shape.h"

namespace rigid2d {

struct World;

// A pair of shapes that began touching in the last step (it touches now and
// did not in the step before), or stopped (it touched in the step before and
// does not now).
struct ContactTouchEvent {
    Shape* shapeA;  // the shape of the lower id; owned by its world
    Shape* shapeB;  // the other
};

// A pair that began touching in the last step with its shapes closing faster
// than the world's hit threshold, measured when the step found it, before
// the solver ran. A pair already touching makes no hit.
struct ContactHitEvent {
    Shape* shapeA;        // the shape of the lower id
    Shape* shapeB;        // the other
    Vec2 point;           // the contact point that approached fastest, world coordinates
    Vec2 normal;          // its normal, from shapeA towards shapeB
    float approachSpeed;  // how fast the shapes closed along the normal there, units/s (> 0)
};

// A shape that began or stopped overlapping a sensor, where the bodies stood
// when the step began (as the last step left them).
struct SensorEvent {
    Shape* sensor;   // the sensor shape
    Shape* visitor;  // the shape that came in or went out
};

// The last step's events; the arrays belong to the world and stay valid
// until its next step (or until a shape is added or removed).
struct ContactEvents {
    const ContactTouchEvent* begins;  // pairs that began touching
    int beginCount;                   // entries in begins
    const ContactTouchEvent* ends;    // pairs that stopped touching
    int endCount;                     // entries in ends
    const ContactHitEvent* hits;      // pairs that began touching hard, in the order of begins
    int hitCount;                     // entries in hits
    const SensorEvent* sensorBegins;  // shapes that came into a sensor
    int sensorBeginCount;             // entries in sensorBegins
    const SensorEvent* sensorEnds;    // shapes that left one
    int sensorEndCount;               // entries in sensorEnds
};

// The world's events of its last step (all arrays empty before the first
// step). The record belongs to the world.
const ContactEvents* worldContactEvents(const World* world);

// Asks the shape's pairs for touch and hit events (on) or stops asking (off,
// the default); at any time between steps.
void shapeSetContactEvents(Shape* shape, bool on);

// The slowest approach, in units/s, that makes a hit event (100 by default);
// finite and >= 0.
void worldSetHitEventThreshold(World* world, float speed);

}  // namespace rigid2d
