// Building blocks shared by the scenes: the common beginning of every init,
// static segments with the static material, the arena walls and box outlines.
#pragma once

#include "rigid2d/engine.h"

// Every init starts here: a new immovable staticBody, shape ids from 0 again,
// a new currentWorld with its defaults.
void sceneBegin();

// A segment of radius 0 on staticBody, elasticity 1 and friction 1, added as
// a static shape. The static body's local coordinates are world coordinates
// while it sits at the origin unturned.
rigid2d::SegmentShape* sceneAddStaticSegment(rigid2d::Vec2 endA, rigid2d::Vec2 endB);

// Left wall, right wall and floor around the visible area, x ±320, y ±240.
void sceneAddArenaWalls();

// The clockwise box w x h centred on the origin.
struct BoxOutline {
    rigid2d::Vec2 vertices[4];
};

BoxOutline boxOutline(float width, float height);
