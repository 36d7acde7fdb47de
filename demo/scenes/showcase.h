// The joints' showcase worlds, one for each joint kind and setting, run by
// name (run-scene car) and not by the viewer's keys. Each is built by its
// init and advanced frame by frame by its update, as the viewer's scenes
// are, in the same currentWorld with the same staticBody, and torn down with
// demoDestroy.
#pragma once

#include "demo/demo.h"
#include "rigid2d/engine.h"

struct ShowcaseWorld {
    const char* name;   // its name on run-scene's command line
    const char* title;  // what it shows
    DemoInitFn init;
    DemoUpdateFn update;
};

constexpr int kShowcaseCount = 6;
extern const ShowcaseWorld showcaseWorlds[kShowcaseCount];

// The showcase worlds step twice a frame, 1/120 s each.
constexpr int kShowcaseStepsPerFrame = 2;
constexpr float kShowcaseDt = 1.0f / 120.0f;

// A w x h box of the given mass at position, body and shape added to
// currentWorld; its shape has the given friction, no elasticity, and the
// collision group (0: collides with everything).
rigid2d::Body* showcaseBox(rigid2d::Vec2 position, float w, float h, float mass, float friction = 0.8f,
                           unsigned group = 0);
// A ball of the given radius and mass, as showcaseBox.
rigid2d::Body* showcaseBall(rigid2d::Vec2 position, float radius, float mass, float friction = 0.8f,
                            unsigned group = 0);

// Takes out of currentWorld, and frees, every joint of joints[0..count)
// still in it whose last step's force exceeded maxForce; clears the slots of
// those it broke. The world's last step was kShowcaseDt long. Returns how
// many it broke.
int showcaseBreakJoints(rigid2d::Joint** joints, int count, float maxForce);

// The worlds.
void carWorldInit();      // a car on sprung, driven wheels (wheel joints, a motor)
void carWorldUpdate(int ticks);
void doorWorldInit();     // swing doors and a motor-driven gate (hinge limits and motors)
void doorWorldUpdate(int ticks);
void bridgeWorldInit();   // a plank bridge that breaks under a heavy load (reactions)
void bridgeWorldUpdate(int ticks);
void dragWorldInit();     // a crate dragged through a pile by a cursor (mouse joint)
void dragWorldUpdate(int ticks);
void liftWorldInit();     // a lift and a pusher (slider joints with limits and motors)
void liftWorldUpdate(int ticks);
void weldWorldInit();     // a welded cantilever, glued debris that breaks, a soft tower (weld joints)
void weldWorldUpdate(int ticks);
