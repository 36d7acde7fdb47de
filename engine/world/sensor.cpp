#include "engine/world/sensor.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/collision/capsule_collision.h"
#include "engine/collision/collision.h"
#include "engine/collision/query.h"
#include "engine/collision/shape.h"
#include "engine/world/contact_events.h"
#include "engine/world/world.h"

namespace rigid2d {

namespace {

bool idLess(const Shape* x, const Shape* y) { return x->id < y->id; }

// Whether the narrow phase finds the two shapes overlapping (touching
// included): the contact tests of the impulse solver, whatever the world's
// solver.
bool overlaps(Shape* a, Shape* b) {
    if (a->type > b->type) std::swap(a, b);
    Contact* contacts = nullptr;
    // Two segments overlap as the capsules they are, whatever the world's
    // contacts between them.
    bool capsules = a->type == ShapeType::Segment && b->type == ShapeType::Segment;
    int count = capsules ? collideCapsules(a, b, &contacts) : collideShapes(a, b, &contacts);
    std::free(contacts);
    return count > 0;
}

// Whether the sensor may report the shape at all: another body, not both
// immovable, the filters' rules of the contacts.
bool mayVisit(const Shape* sensor, const Shape* shape) {
    if (shape->body == sensor->body || shape->sensor != 0) return false;
    if (bodyIsImmovable(shape->body) && bodyIsImmovable(sensor->body)) return false;
    if (sensor->group != 0 && shape->group == sensor->group) return false;
    return (sensor->layers & shape->layers) != 0;
}

// The shapes overlapping the sensor, by id.
void visitorsOf(const World* world, Shape* sensor, std::vector<Shape*>* visitors) {
    shapeUpdateBounds(sensor);
    std::vector<Shape*> candidates;
    worldGatherBoxCandidates(world, sensor->bounds, ~0u, 0, &candidates);
    visitors->clear();
    for (Shape* shape : candidates) {
        if (mayVisit(sensor, shape) && overlaps(sensor, shape)) visitors->push_back(shape);
    }
    std::sort(visitors->begin(), visitors->end(), idLess);
}

// Events of the shapes that came in (in now, not before) and went out.
void diffVisitors(Shape* sensor, const std::vector<Shape*>& before, const std::vector<Shape*>& now, WorldEvents* e) {
    size_t i = 0;
    size_t j = 0;
    while (i < before.size() || j < now.size()) {
        if (j == now.size() || (i < before.size() && idLess(before[i], now[j]))) {
            e->sensorEnds.push_back({sensor, before[i++]});
        } else if (i == before.size() || idLess(now[j], before[i])) {
            e->sensorBegins.push_back({sensor, now[j++]});
        } else {
            i++;
            j++;
        }
    }
}

}  // namespace

void worldAddSensor(World* world, Shape* sensor) {
    WorldEvents* e = worldEventsOf(world);
    sensor->id = kSensorIdBit | e->nextSensorId++;
    e->sensors.push_back({sensor, {}});
}

void worldRemoveSensor(World* world, Shape* sensor) {
    WorldEvents* e = worldEventsOf(world);
    std::erase_if(e->sensors, [sensor](const SensorRecord& r) { return r.sensor == sensor; });
}

void worldSensorsForget(World* world, const Shape* shape) {
    WorldEvents* e = world->internals->events;
    if (e == nullptr) return;
    for (SensorRecord& record : e->sensors) std::erase(record.visitors, shape);
}

void worldEachSensor(const World* world, void (*fn)(Shape* sensor, void* data), void* data) {
    const WorldEvents* e = world->internals->events;
    if (e == nullptr) return;
    for (const SensorRecord& record : e->sensors) fn(record.sensor, data);
}

void worldSensorStage(World* world) {
    WorldEvents* e = worldEventsOf(world);
    std::vector<Shape*> now;
    for (SensorRecord& record : e->sensors) {
        visitorsOf(world, record.sensor, &now);
        diffVisitors(record.sensor, record.visitors, now, e);
        record.visitors.swap(now);
    }
}

}  // namespace rigid2d
