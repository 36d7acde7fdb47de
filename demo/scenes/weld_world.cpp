// Welds: a cantilever of five boxes welded end to end out of the left wall,
// carrying a crate at its tip; a cluster of boxes glued by welds that
// falls, lands as one piece and breaks where the landing pulls a weld
// harder than it bears; and a tower of boxes on soft welds that sways when
// a ball hits it.
#include "demo/scenes/scene_setup.h"
#include "demo/scenes/showcase.h"

using namespace rigid2d;

namespace {

constexpr int kGlued = 6;
constexpr float kGlueStrength = 40000.0f;  // the force a glued weld bears
constexpr float kTowerHertz = 10.0f;       // the soft tower's welds

Joint* glue[kGlued];

// Boxes welded in a row from start, each welded to the one before.
Body* weldRow(Body* first, Vec2 start, Vec2 step, int count, float size, float mass, float hertz, Joint** welds) {
    Body* previous = first;
    for (int i = 0; i < count; i++) {
        Vec2 centre = vecAdd(start, vecScale(step, float(i) + 0.5f));
        Body* box = showcaseBox(centre, size, size, mass);
        WeldJoint* weld = weldJointCreate(previous, box, vecAdd(start, vecScale(step, float(i))));
        weldJointSetSpring(weld, hertz, 0.3f);
        worldAddJoint(currentWorld, weld);
        if (welds != nullptr) welds[i] = weld;
        previous = box;
    }
    return previous;
}

}  // namespace

void weldWorldInit() {
    sceneBegin();
    currentWorld->gravity = {0.0f, -300.0f};
    sceneAddArenaWalls();

    Body* tip = weldRow(staticBody, {-320.0f, 60.0f}, {30.0f, 0.0f}, 5, 30.0f, 1.0f, 0.0f, nullptr);
    showcaseBox(vecAdd(tip->position, {0.0f, 30.0f}), 26.0f, 26.0f, 1.0f);

    // The glued cluster: an L of boxes on a grid, turned by 0.3 radians,
    // each welded to its neighbour at the middle of the gap between them.
    const int cells[kGlued + 1][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {0, 2}, {0, 3}};
    const int neighbour[kGlued + 1] = {-1, 0, 1, 2, 0, 4, 5};
    Vec2 turn = vecFromAngle(0.3f);
    Body* boxes[kGlued + 1];
    for (int i = 0; i <= kGlued; i++) {
        Vec2 centre = vecAdd({40.0f, 120.0f}, vecRotate({26.0f * float(cells[i][0]), 26.0f * float(cells[i][1])}, turn));
        boxes[i] = showcaseBox(centre, 24.0f, 24.0f, 1.0f);
        bodySetAngle(boxes[i], 0.3f);
        if (neighbour[i] < 0) continue;
        Body* other = boxes[neighbour[i]];
        glue[i - 1] = weldJointCreate(other, boxes[i], vecScale(vecAdd(other->position, centre), 0.5f));
        worldAddJoint(currentWorld, glue[i - 1]);
    }

    // The soft tower on the floor, and the ball that will hit it.
    Body* base = showcaseBox({230.0f, -225.0f}, 40.0f, 30.0f, 3.0f);
    weldRow(base, {230.0f, -210.0f}, {0.0f, 30.0f}, 5, 26.0f, 1.0f, kTowerHertz, nullptr);
    Body* ball = showcaseBall({100.0f, -100.0f}, 12.0f, 3.0f);
    ball->velocity = {250.0f, 60.0f};
}

void weldWorldUpdate(int) {
    for (int i = 0; i < kShowcaseStepsPerFrame; i++) {
        worldStep(currentWorld, kShowcaseDt);
        showcaseBreakJoints(glue, kGlued, kGlueStrength);
    }
}
