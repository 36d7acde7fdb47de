// Sensors: shapes that report the shapes they overlap and touch nothing.
//
// A sensor lies in none of the world's hashes and takes its id from a
// counter of its own, so that a world with sensors steps bit for bit as the
// same world without them. Once the collision phase has rebinned the moving
// shapes, each sensor looks for the shapes its box meets in the three hashes
// and keeps those the narrow phase finds overlapping it; the differences
// from the last step are its events.
#pragma once

#include "rigid2d/world.h"

namespace rigid2d {

// Sensor shape ids: the sensors' counter with this bit set.
constexpr uint32_t kSensorIdBit = 0x80000000u;

// A sensor shape joins the world's sensors, or leaves them (no end events).
void worldAddSensor(World* world, Shape* sensor);
void worldRemoveSensor(World* world, Shape* sensor);

// Forgets the shape as a visitor of every sensor (it is leaving the world).
void worldSensorsForget(World* world, const Shape* shape);

// Calls fn(sensor) for each of the world's sensors, in the order added.
void worldEachSensor(const World* world, void (*fn)(Shape* sensor, void* data), void* data);

// The sensors' begin and end events of this step, into the world's events.
void worldSensorStage(World* world);

}  // namespace rigid2d
