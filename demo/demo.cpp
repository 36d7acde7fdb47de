/*
 * Holds the running demo's state and the table that ties each key to its functions.
 */
#include "demo/demo.h"

#include "demo/scenes/joint_showcase.h"
#include "demo/scenes/peg_field_and_frame.h"
#include "demo/scenes/stacking.h"
#include "demo/scenes/staircase.h"

using namespace rigid2d;

World* currentWorld = nullptr;
Body* staticBody = nullptr;
int currentDemo = 0;
int frameTicks = 0;

// Key order: '1' is index 0.
const DemoTable demoTable = {
    {staircaseBoxInit, boxPyramidInit, pegFieldInit, spinningFrameInit, dominoPyramidInit,
     staircaseCompoundInit, jointShowcaseInit},
    {stepTwiceUpdate, stepOnceUpdate, pegFieldUpdate, spinningFrameUpdate, stepTwiceUpdate,
     stepTwiceUpdate, springCarUpdate},
    {demoDestroy, demoDestroy, demoDestroy, demoDestroy, demoDestroy, demoDestroy, demoDestroy},
};

// The children go while the world that leads to them still exists; the static body, never in the
// world, is freed separately. The pointers keep their old values until an init replaces them.
void demoDestroy() {
    worldFreeChildren(currentWorld);
    worldFree(currentWorld);
    bodyFree(staticBody);
}
