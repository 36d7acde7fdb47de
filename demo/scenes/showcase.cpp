/*
 * Holds the table of showcase scenes and the helpers they build with. showcaseBox and showcaseBall
 * each place a body in currentWorld and then give it one shape, so sceneBegin must have run.
 * showcaseBreakJoints is for a running world, between steps.
 */
#include "demo/scenes/showcase.h"

#include "demo/scenes/scene_setup.h"

using namespace rigid2d;

const ShowcaseWorld showcaseWorlds[kShowcaseCount] = {
    {"car", "Car on sprung, driven wheels", carWorldInit, carWorldUpdate},
    {"door", "Swing doors and a motor-driven gate", doorWorldInit, doorWorldUpdate},
    {"bridge", "Plank bridge that breaks under a heavy load", bridgeWorldInit, bridgeWorldUpdate},
    {"drag", "Crate dragged through a pile by a cursor", dragWorldInit, dragWorldUpdate},
    {"lift", "Lift and pusher on sliders", liftWorldInit, liftWorldUpdate},
    {"weld", "Welded cantilever, breaking glued debris, soft tower", weldWorldInit, weldWorldUpdate},
};

namespace {

Body* addBody(Vec2 position, float mass, float moment) {
    Body* body = bodyCreate(mass, moment);
    body->position = position;
    worldAddBody(currentWorld, body);
    return body;
}

void addShape(Shape* shape, float friction, unsigned group) {
    shape->friction = friction;
    shape->elasticity = 0.0f;
    shape->group = group;
    worldAddShape(currentWorld, shape);
}

}  // namespace

Body* showcaseBox(Vec2 position, float w, float h, float mass, float friction, unsigned group) {
    BoxOutline box = boxOutline(w, h);
    Body* body = addBody(position, mass, polygonMoment(mass, 4, box.vertices, {0.0f, 0.0f}));
    addShape(polyShapeCreate(body, 4, box.vertices, {0.0f, 0.0f}), friction, group);
    return body;
}

Body* showcaseBall(Vec2 position, float radius, float mass, float friction, unsigned group) {
    Body* body = addBody(position, mass, circleMoment(mass, 0.0f, radius, {0.0f, 0.0f}));
    addShape(circleShapeCreate(body, radius, {0.0f, 0.0f}), friction, group);
    return body;
}

// Null slots are skipped, so a caller can pass the same array after each step. The result counts
// only the joints broken by this call.
int showcaseBreakJoints(Joint** joints, int count, float maxForce) {
    int broken = 0;
    for (int i = 0; i < count; i++) {
        if (joints[i] == nullptr) continue;
        // The force is worked out for a step of kShowcaseDt, so the last worldStep must have had
        // that length. A joint at exactly maxForce holds.
        if (vecLength(jointReactionForce(joints[i], 1.0f / kShowcaseDt)) <= maxForce) continue;
        jointFree(worldRemoveJoint(currentWorld, joints[i]));
        // The joint is freed by now; without this the next call would read it again.
        joints[i] = nullptr;
        broken += 1;
    }
    return broken;
}
