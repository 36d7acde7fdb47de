// A small world builder shared by the world tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine.h"

struct WorldFixture : ::testing::Test {
    World* world = nullptr;
    Body* ground = nullptr;  // immovable, never added to the world

    WorldFixture() {
        initCollisionTable();
        resetShapeIdCounter();
        world = worldCreate();
        ground = bodyCreate(INFINITY, INFINITY);
    }

    ~WorldFixture() override {
        worldFreeChildren(world);
        worldFree(world);
        bodyFree(ground);
    }

    Body* addBody(Vec2 position, float mass = 1.0f, float moment = 100.0f) {
        Body* body = bodyCreate(mass, moment);
        body->position = position;
        worldAddBody(world, body);
        return body;
    }

    PolyShape* addBox(Body* body, float w, float h, float friction = 0.8f) {
        const Vec2 box[] = {{-w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}, {w / 2, -h / 2}};
        PolyShape* shape = polyShapeCreate(body, 4, box, {0.0f, 0.0f});
        shape->friction = friction;
        worldAddShape(world, shape);
        return shape;
    }

    // A moving box body whose moment matches its shape.
    Body* addBoxBody(Vec2 position, float w, float h, float friction = 0.8f) {
        const Vec2 box[] = {{-w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}, {w / 2, -h / 2}};
        Body* body = addBody(position, 1.0f, polygonMoment(1.0f, 4, box, {0.0f, 0.0f}));
        addBox(body, w, h, friction);
        return body;
    }

    CircleShape* addCircle(Body* body, float radius, float friction = 0.8f) {
        CircleShape* shape = circleShapeCreate(body, radius, {0.0f, 0.0f});
        shape->friction = friction;
        worldAddShape(world, shape);
        return shape;
    }

    SegmentShape* addStaticSegment(Vec2 a, Vec2 b, float friction = 1.0f) {
        SegmentShape* shape = segmentShapeCreate(ground, a, b, 0.0f);
        shape->elasticity = 1.0f;
        shape->friction = friction;
        worldAddStaticShape(world, shape);
        return shape;
    }

    void step(int count = 1, float dt = 1.0f / 60.0f) {
        for (int i = 0; i < count; i++) worldStep(world, dt);
    }

    int touchingPairs() const { return world->contactPairList->count; }
    ContactPair* touchingPair(int i) const { return static_cast<ContactPair*>(world->contactPairList->items[i]); }
    int livePairs() const { return world->contactPairSet->entryCount; }
};
