// A small world builder shared by the world tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "rigid2d/engine.h"

// A world with an immovable ground body and helpers that build, add and return shapes and bodies.
// What a helper adds belongs to the world, which frees it in the destructor, while ground stays
// outside and is freed by the fixture. Gravity is zero until a test sets it, so placed shapes stay
// put unless contacts move them.
struct WorldFixture : ::testing::Test {
    rigid2d::World* world = nullptr;
    rigid2d::Body* ground = nullptr;  // immovable, never added to the world

    WorldFixture() {
        rigid2d::initCollisionTable();
        // Ids start over for each fixture, so they repeat from run to run, but two fixtures alive
        // together can hold shapes with equal ids.
        rigid2d::resetShapeIdCounter();
        world = rigid2d::worldCreate();
        ground = rigid2d::bodyCreate(INFINITY, INFINITY);
    }

    ~WorldFixture() override {
        // Static shapes refer to ground, so they go before it does.
        rigid2d::worldFreeChildren(world);
        rigid2d::worldFree(world);
        rigid2d::bodyFree(ground);
    }

    // The default moment is a fixed number that no shape is consulted for.
    rigid2d::Body* addBody(rigid2d::Vec2 position, float mass = 1.0f, float moment = 100.0f) {
        rigid2d::Body* body = rigid2d::bodyCreate(mass, moment);
        body->position = position;
        rigid2d::worldAddBody(world, body);
        return body;
    }

    rigid2d::PolyShape* addBox(rigid2d::Body* body, float w, float h, float friction = 0.8f) {
        const rigid2d::Vec2 box[] = {{-w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}, {w / 2, -h / 2}};
        rigid2d::PolyShape* shape = rigid2d::polyShapeCreate(body, 4, box, {0.0f, 0.0f});
        shape->friction = friction;
        rigid2d::worldAddShape(world, shape);
        return shape;
    }

    // A moving box body whose moment matches its shape.
    rigid2d::Body* addBoxBody(rigid2d::Vec2 position, float w, float h, float friction = 0.8f) {
        // Must match the corners in addBox, or the moment would belong to another shape.
        const rigid2d::Vec2 box[] = {{-w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}, {w / 2, -h / 2}};
        rigid2d::Body* body = addBody(position, 1.0f, rigid2d::polygonMoment(1.0f, 4, box, {0.0f, 0.0f}));
        addBox(body, w, h, friction);
        return body;
    }

    rigid2d::CircleShape* addCircle(rigid2d::Body* body, float radius, float friction = 0.8f) {
        rigid2d::CircleShape* shape = rigid2d::circleShapeCreate(body, radius, {0.0f, 0.0f});
        shape->friction = friction;
        rigid2d::worldAddShape(world, shape);
        return shape;
    }

    // End points are relative to ground, so they equal world coordinates while it sits at the
    // origin.
    rigid2d::SegmentShape* addStaticSegment(rigid2d::Vec2 a, rigid2d::Vec2 b, float friction = 1.0f) {
        rigid2d::SegmentShape* shape = rigid2d::segmentShapeCreate(ground, a, b, 0.0f);
        shape->elasticity = 1.0f;
        shape->friction = friction;
        rigid2d::worldAddStaticShape(world, shape);
        return shape;
    }

    void step(int count = 1, float dt = 1.0f / 60.0f) {
        for (int i = 0; i < count; i++) rigid2d::worldStep(world, dt);
    }

    int touchingPairs() const { return world->contactPairList->count; }
    // i must be below touchingPairs(); it is not checked.
    rigid2d::ContactPair* touchingPair(int i) const { return static_cast<rigid2d::ContactPair*>(world->contactPairList->items[i]); }
    // Includes pairs kept for a few steps after they stopped touching.
    int livePairs() const { return world->contactPairSet->entryCount; }
};
