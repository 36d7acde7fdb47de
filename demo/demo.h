// State shared by the demonstration scenes and the viewer: the running demo,
// its world and static body, and the table of the seven demos in key order.
#pragma once

#include "rigid2d/engine.h"

// The running demo's world, made by its init and released by demoDestroy.
extern rigid2d::World* currentWorld;
// The running demo's immovable body carrying the static shapes; never added
// to the world.
extern rigid2d::Body* staticBody;
// Index 0 to 6 of the running demo (key '1' is index 0).
extern int currentDemo;
// Frames displayed since the running demo was built.
extern int frameTicks;

constexpr int kDemoCount = 7;

using DemoInitFn = void (*)();
using DemoUpdateFn = void (*)(int ticks);
using DemoDestroyFn = void (*)();

// One demo: the entries of the same index in the three tables of demoTable.
struct Demo {
    DemoInitFn init;
    DemoUpdateFn update;
    DemoDestroyFn destroy;
};

struct DemoTable {
    DemoInitFn init[kDemoCount];
    DemoUpdateFn update[kDemoCount];
    DemoDestroyFn destroy[kDemoCount];
};

extern const DemoTable demoTable;

inline Demo demoAt(int index) {
    return {demoTable.init[index], demoTable.update[index], demoTable.destroy[index]};
}

// Shared destroy of every demo: the world's children, the world, the static body.
void demoDestroy();
