// Demo 1 in the real viewer, with one more moving shape whose kind is none of
// the three: a circle record with type 3, far from everything so that it
// never reaches the narrow phase.
//
// The shape's bounds function prints "step" before doing a circle's work.
// A world step refreshes every moving shape's bounds once, so the output
// shows the world steps between the renderer's messages.
#include <cstdio>

#include "demo/demo.h"
#include "demo/shell.h"
#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

BoundingBox markStepThenCircleBounds(Shape* shape, Vec2 position, Vec2 rotation) {
    std::printf("step\n");
    return circleUpdateBounds(shape, position, rotation);
}

}  // namespace

int main(int argc, char** argv) {
    // The test reads the output while the program runs.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    initCollisionTable();
    demoAt(currentDemo).init();

    CircleShape* unknown = circleShapeCreate(staticBody, 1.0f, {5000.0f, 5000.0f});
    unknown->type = static_cast<ShapeType>(3);
    unknown->updateBounds = markStepThenCircleBounds;
    worldAddShape(currentWorld, unknown);

    runViewer(argc, argv);
    return 0;
}
