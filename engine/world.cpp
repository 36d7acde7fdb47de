#include "engine/world.h"

#include <cmath>
#include <cstdlib>

World* worldCreate() { return worldInit(static_cast<World*>(std::calloc(1, sizeof(World)))); }

World* worldInit(World* world) {
    world->iterations = 10;
    world->gravity = {0.0f, 0.0f};
    world->damping = 1.0f;
    world->stepCount = 0;
    world->bodies = ptrArrayCreate(0);
    return world;
}

void worldDestroy(World* world) { ptrArrayFree(world->bodies); }

void worldFree(World* world) {
    if (world != nullptr) worldDestroy(world);
    std::free(world);
}

void worldAddBody(World* world, Body* body) { ptrArrayPush(world->bodies, body); }

void worldEachBody(World* world, void (*fn)(Body* body, void* data), void* data) {
    PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) fn(static_cast<Body*>(bodies->items[i]), data);
}

void worldFreeChildren(World* world) {
    PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) bodyFree(static_cast<Body*>(bodies->items[i]));
}

void worldStep(World* world, float dt) {
    float invDt = 1.0f / dt;
    (void)invDt;

    // Velocity pass; damping is damping^dt, so it does not depend on how time
    // is split into steps.
    float dampingFactor = float(std::pow(double(1.0f / world->damping), double(-dt)));
    PtrArray* bodies = world->bodies;
    for (int i = 0; i < bodies->count; i++) {
        bodyUpdateVelocity(static_cast<Body*>(bodies->items[i]), world->gravity, dampingFactor, dt);
    }

    for (int i = 0; i < bodies->count; i++) bodyUpdatePosition(static_cast<Body*>(bodies->items[i]), dt);
    world->stepCount += 1;
}
