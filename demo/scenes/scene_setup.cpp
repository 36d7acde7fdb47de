/*
 * Sets up what the scenes share. sceneBegin renews staticBody and currentWorld, and the segment
 * and wall helpers use both, so it must run before them.
 */
#include "demo/scenes/scene_setup.h"

#include <cmath>

#include "demo/demo.h"

using namespace rigid2d;

void sceneBegin() {
    // Infinite mass and moment keep contacts and joints from moving it.
    staticBody = bodyCreate(INFINITY, INFINITY);
    resetShapeIdCounter();
    currentWorld = worldCreate();
}

SegmentShape* sceneAddStaticSegment(Vec2 endA, Vec2 endB) {
    SegmentShape* segment = segmentShapeCreate(staticBody, endA, endB, 0.0f);
    segment->elasticity = 1.0f;
    segment->friction = 1.0f;
    worldAddStaticShape(currentWorld, segment);
    return segment;
}

void sceneAddArenaWalls() {
    sceneAddStaticSegment({-320.0f, -240.0f}, {-320.0f, 240.0f});
    sceneAddStaticSegment({320.0f, -240.0f}, {320.0f, 240.0f});
    sceneAddStaticSegment({-320.0f, -240.0f}, {320.0f, -240.0f});
}

BoxOutline boxOutline(float width, float height) {
    float hw = width / 2.0f;
    float hh = height / 2.0f;
    // 40 x 30 gives (-20, -15), (-20, 15), (20, 15), (20, -15).
    return {{{-hw, -hh}, {-hw, hh}, {hw, hh}, {hw, -hh}}};
}
