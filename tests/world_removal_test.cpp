// Removing bodies, shapes and joints from a world: what goes with them, what
// stays, and that a world that lost objects steps as if it never had them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "rigid2d/engine.h"
#include "tools/scene_runner.h"

using namespace rigid2d;

namespace {

constexpr float kDt = 1.0f / 60.0f;
const Vec2 kBox[4] = {{-15, -15}, {-15, 15}, {15, 15}, {15, -15}};

// A world of its own with a static body that is never added.
struct Arena {
    World* world = worldCreate();
    Body* ground = bodyCreate(INFINITY, INFINITY);

    Arena() {
        resetShapeIdCounter();
        world->gravity = {0.0f, -100.0f};
        world->iterations = 20;
    }
    ~Arena() {
        worldFreeChildren(world);
        worldFree(world);
        bodyFree(ground);
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    Shape* addFloor(float y, float x0 = -1000.0f, float x1 = 1000.0f) {
        Shape* floor = segmentShapeCreate(ground, {x0, y}, {x1, y}, 0.0f);
        floor->friction = 1.0f;
        worldAddStaticShape(world, floor);
        return floor;
    }
    Body* addBox(Vec2 position) {
        Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 4, kBox, {0.0f, 0.0f}));
        body->position = position;
        worldAddBody(world, body);
        Shape* shape = polyShapeCreate(body, 4, kBox, {0.0f, 0.0f});
        shape->friction = 0.8f;
        worldAddShape(world, shape);
        return body;
    }
    void step(int count) {
        for (int i = 0; i < count; i++) worldStep(world, kDt);
    }
    int shapeCount(SpatialHash* hash) const {
        int count = 0;
        spatialHashEach(hash, [](void*, void* n) { ++*static_cast<int*>(n); }, &count);
        return count;
    }
    // Whether any contact pair of the world still names the shape.
    bool pairsName(const Shape* shape) const {
        struct Search {
            const Shape* shape;
            bool found;
        } search{shape, false};
        hashSetEach(
            world->contactPairSet,
            [](void* element, void* data) {
                auto* pair = static_cast<ContactPair*>(element);
                auto* s = static_cast<Search*>(data);
                if (pair->shapeA == s->shape || pair->shapeB == s->shape) s->found = true;
            },
            &search);
        for (int i = 0; i < world->contactPairList->count; i++) {
            auto* pair = static_cast<ContactPair*>(world->contactPairList->items[i]);
            if (pair->shapeA == shape || pair->shapeB == shape) search.found = true;
        }
        return search.found;
    }
};

Shape* firstShapeOn(World* world, const Body* body) {
    struct Search {
        const Body* body;
        Shape* shape;
    } search{body, nullptr};
    spatialHashEach(
        world->activeShapes,
        [](void* object, void* data) {
            auto* s = static_cast<Search*>(data);
            if (static_cast<Shape*>(object)->body == s->body) s->shape = static_cast<Shape*>(object);
        },
        &search);
    return search.shape;
}

// Takes a body out with its shape and frees both.
void removeBox(World* world, Body* body) {
    Shape* shape = worldRemoveShape(world, firstShapeOn(world, body));
    ASSERT_NE(shape, nullptr);
    shapeFree(shape);
    bodyFree(worldRemoveBody(world, body));
}

// A pyramid of ten boxes on a floor, with extras made between them in the
// middle of the building order: far-away boxes, static ledges and a joint,
// so that the hashes and arrays grow past the sizes the pyramid alone
// reaches. One world keeps the extras until the pyramid stands and then
// removes them; the other takes each extra shape out as soon as it is added,
// so that the pyramid's shapes get the same ids (a world numbers the shapes
// in the order added) while the hashes never hold the extras together.
struct Extras {
    std::vector<Body*> bodies;
    std::vector<Shape*> shapes;
    std::vector<Shape*> ledges;
    std::vector<Joint*> joints;
};

Extras buildPyramid(Arena& arena, bool addExtras) {
    Extras extras;
    arena.addFloor(0.0f);
    int made = 0;
    for (int row = 0; row < 4; row++) {
        for (int k = 0; k < 4 - row; k++) {
            arena.addBox({-48.0f + 32.0f * float(k) + 16.0f * float(row), 15.5f + 31.0f * float(row)});
            if (made++ % 2 != 0) continue;
            float x = 3000.0f + 100.0f * float(made);
            Body* body = bodyCreate(1.0f, 1.0f);
            body->position = {x, 500.0f};
            extras.bodies.push_back(body);
            extras.shapes.push_back(polyShapeCreate(body, 4, kBox, {0.0f, 0.0f}));
            extras.ledges.push_back(segmentShapeCreate(arena.ground, {x - 20.0f, -900.0f}, {x + 20.0f, -900.0f}, 0.0f));
            if (!addExtras) {
                worldAddShape(arena.world, extras.shapes.back());
                worldRemoveShape(arena.world, extras.shapes.back());
                worldAddStaticShape(arena.world, extras.ledges.back());
                worldRemoveStaticShape(arena.world, extras.ledges.back());
                continue;
            }
            worldAddBody(arena.world, body);
            worldAddShape(arena.world, extras.shapes.back());
            worldAddStaticShape(arena.world, extras.ledges.back());
        }
    }
    extras.joints.push_back(distanceJointCreate(extras.bodies[0], extras.bodies[1], {0, 0}, {0, 0}));
    if (addExtras) worldAddJoint(arena.world, extras.joints.back());
    return extras;
}

void freeExtras(const Extras& extras) {
    for (Joint* joint : extras.joints) jointFree(joint);
    for (Shape* shape : extras.shapes) shapeFree(shape);
    for (Shape* ledge : extras.ledges) shapeFree(ledge);
    for (Body* body : extras.bodies) bodyFree(body);
}

TEST(WorldRemoval, AWorldThatLostObjectsStepsAsIfItNeverHadThem) {
    Arena plain;
    Extras unused = buildPyramid(plain, false);
    Arena edited;
    Extras extras = buildPyramid(edited, true);
    ASSERT_GT(edited.shapeCount(edited.world->activeShapes), plain.shapeCount(plain.world->activeShapes));
    for (Joint* joint : extras.joints) ASSERT_EQ(worldRemoveJoint(edited.world, joint), joint);
    for (Shape* ledge : extras.ledges) ASSERT_EQ(worldRemoveStaticShape(edited.world, ledge), ledge);
    for (Shape* shape : extras.shapes) ASSERT_EQ(worldRemoveShape(edited.world, shape), shape);
    for (Body* body : extras.bodies) ASSERT_EQ(worldRemoveBody(edited.world, body), body);
    freeExtras(unused);
    freeExtras(extras);

    EXPECT_EQ(edited.world->bodies->count, plain.world->bodies->count);
    EXPECT_EQ(edited.shapeCount(edited.world->staticShapes), 1);
    for (int i = 0; i < 6; i++) {
        plain.step(50);
        edited.step(50);
        ASSERT_EQ(worldChecksum(edited.world), worldChecksum(plain.world)) << "after " << 50 * (i + 1) << " steps";
    }
}

// A beam of four boxes welded end to end off a wall; the edited world also
// had a body welded to the wall, which it took out (the weld, then the
// body) before the first step. The beam's welds are solved as in the world
// that never had it.
TEST(WorldRemoval, AWorldThatLostAWeldStepsAsIfItNeverHadIt) {
    Arena plain;
    Arena edited;
    for (Arena* arena : {&plain, &edited}) {
        Body* previous = arena->ground;
        for (int i = 0; i < 4; i++) {
            Body* box = arena->addBox({15.0f + 30.0f * float(i), 100.0f});
            worldAddJoint(arena->world, weldJointCreate(previous, box, {30.0f * float(i), 100.0f}));
            previous = box;
        }
    }
    Body* extra = bodyCreate(1.0f, 1.0f);
    extra->position = {-500.0f, 0.0f};
    worldAddBody(edited.world, extra);
    Joint* weld = weldJointCreate(edited.ground, extra, extra->position);
    worldAddJoint(edited.world, weld);
    jointFree(worldRemoveJoint(edited.world, weld));
    bodyFree(worldRemoveBody(edited.world, extra));
    plain.step(120);
    edited.step(120);
    EXPECT_EQ(worldChecksum(edited.world), worldChecksum(plain.world));
}

TEST(WorldRemoval, AShapeRemovedAndAddedAgainStepsAsIfAddedLast) {
    // The same world built twice, once adding the first box's shape last,
    // once adding it first and then removing and adding it again.
    Arena reference;
    reference.addFloor(0.0f);
    Arena edited;
    edited.addFloor(0.0f);
    std::vector<Body*> bodies[2];
    std::vector<Shape*> shapes[2];
    Arena* arenas[2] = {&reference, &edited};
    for (int a = 0; a < 2; a++) {
        for (int i = 0; i < 8; i++) {
            Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 4, kBox, {0.0f, 0.0f}));
            body->position = {-120.0f + 31.0f * float(i), 15.5f + 40.0f * float(i % 3)};
            worldAddBody(arenas[a]->world, body);
            bodies[a].push_back(body);
            shapes[a].push_back(polyShapeCreate(body, 4, kBox, {0.0f, 0.0f}));
        }
        for (int i = a == 0 ? 1 : 0; i < 8; i++) worldAddShape(arenas[a]->world, shapes[a][size_t(i)]);
    }
    worldAddShape(reference.world, shapes[0][0]);
    ASSERT_EQ(worldRemoveShape(edited.world, shapes[1][0]), shapes[1][0]);
    worldAddShape(edited.world, shapes[1][0]);

    reference.step(200);
    edited.step(200);
    EXPECT_EQ(worldChecksum(edited.world), worldChecksum(reference.world));
}

TEST(WorldRemoval, RemovingAShapeWithLivePairsTakesThemAlong) {
    Arena arena;
    arena.addFloor(0.0f);
    Body* bottom = arena.addBox({0.0f, 15.0f});
    Body* top = arena.addBox({0.0f, 45.0f});
    arena.step(30);
    Shape* shape = firstShapeOn(arena.world, bottom);
    ASSERT_TRUE(arena.pairsName(shape));
    int pairsBefore = arena.world->contactPairSet->entryCount;

    ASSERT_EQ(worldRemoveShape(arena.world, shape), shape);
    EXPECT_FALSE(arena.pairsName(shape));
    EXPECT_EQ(arena.world->contactPairSet->entryCount, pairsBefore - 2);  // with the floor and with the top box
    shapeFree(shape);  // nothing in the world may read it now (ASan holds this)
    EXPECT_EQ(worldRemoveBody(arena.world, bottom), bottom);
    bodyFree(bottom);

    // The top box falls onto the floor and rests there.
    arena.step(120);
    EXPECT_NEAR(top->position.y, 15.0f, 0.5f);
    EXPECT_EQ(arena.world->contactPairSet->entryCount, 1);
}

TEST(WorldRemoval, RemovingTheFloorLetsTheBoxesFall) {
    Arena arena;
    Shape* floor = arena.addFloor(0.0f);
    Body* box = arena.addBox({0.0f, 15.0f});
    arena.step(30);
    ASSERT_EQ(arena.world->contactPairSet->entryCount, 1);
    ASSERT_EQ(worldRemoveStaticShape(arena.world, floor), floor);
    EXPECT_EQ(arena.world->contactPairSet->entryCount, 0);
    EXPECT_EQ(arena.world->contactPairList->count, 0);
    arena.step(60);
    EXPECT_LT(box->position.y, -20.0f);
    // Added again, it holds the next box that lands on it.
    floor->body->position = {0.0f, -200.0f};
    shapeUpdateBounds(floor);
    worldAddStaticShape(arena.world, floor);
    Body* second = arena.addBox({500.0f, -170.0f});
    arena.step(60);
    EXPECT_NEAR(second->position.y, -185.0f, 0.5f);
}

TEST(WorldRemoval, ObjectsNotInTheWorldAreRefusedAndNothingChanges) {
    Arena arena;
    Shape* floor = arena.addFloor(0.0f);
    Body* box = arena.addBox({0.0f, 15.0f});
    Shape* shape = firstShapeOn(arena.world, box);
    Body* stranger = bodyCreate(1.0f, 1.0f);
    Joint* joint = distanceJointCreate(box, stranger, {0, 0}, {0, 0});
    checkSetHandler([](const char*, void*) {}, nullptr);  // checked builds report, then return
    EXPECT_EQ(worldRemoveBody(arena.world, stranger), nullptr);
    EXPECT_EQ(worldRemoveJoint(arena.world, joint), nullptr);
    EXPECT_EQ(worldRemoveShape(arena.world, floor), nullptr);        // a static shape
    EXPECT_EQ(worldRemoveStaticShape(arena.world, shape), nullptr);  // a moving shape
    checkSetHandler(nullptr, nullptr);
    EXPECT_EQ(arena.world->bodies->count, 1);
    EXPECT_EQ(arena.shapeCount(arena.world->activeShapes), 1);
    EXPECT_EQ(arena.shapeCount(arena.world->staticShapes), 1);
    arena.step(10);
    EXPECT_NEAR(box->position.y, 15.0f, 0.5f);
    jointFree(joint);
    bodyFree(stranger);
}

int removeDuringStep(Shape* first, Shape*, Contact*, int, float, void* world) {
    Shape* removed = worldRemoveShape(static_cast<World*>(world), first);
    EXPECT_EQ(removed, nullptr);
    return 1;
}

TEST(WorldRemoval, RemovalFromInsideAStepIsIgnoredInEveryBuild) {
    Arena arena;
    arena.addFloor(0.0f);
    Body* box = arena.addBox({0.0f, 14.0f});
    worldAddCollisionHandler(arena.world, 0, 0, removeDuringStep, arena.world);
    checkSetHandler([](const char*, void*) {}, nullptr);
    arena.step(20);
    checkSetHandler(nullptr, nullptr);
    EXPECT_EQ(arena.shapeCount(arena.world->activeShapes), 1);
    EXPECT_NEAR(box->position.y, 15.0f, 0.5f);
}

TEST(WorldRemoval, JointsAndBodiesKeepTheOrderOfTheRest) {
    Arena arena;
    std::vector<Body*> bodies;
    for (int i = 0; i < 5; i++) bodies.push_back(arena.addBox({100.0f * float(i), 500.0f}));
    std::vector<Joint*> joints;
    for (int i = 0; i < 4; i++) {
        joints.push_back(distanceJointCreate(bodies[size_t(i)], bodies[size_t(i) + 1], {0, 0}, {0, 0}));
        worldAddJoint(arena.world, joints.back());
    }
    ASSERT_EQ(worldRemoveJoint(arena.world, joints[1]), joints[1]);
    ASSERT_EQ(arena.world->joints->count, 3);
    EXPECT_EQ(arena.world->joints->items[0], joints[0]);
    EXPECT_EQ(arena.world->joints->items[1], joints[2]);
    EXPECT_EQ(arena.world->joints->items[2], joints[3]);
    jointFree(joints[1]);
    for (Joint* joint : {joints[0], joints[2]}) jointFree(worldRemoveJoint(arena.world, joint));
    removeBox(arena.world, bodies[1]);
    ASSERT_EQ(arena.world->bodies->count, 4);
    EXPECT_EQ(arena.world->bodies->items[0], bodies[0]);
    EXPECT_EQ(arena.world->bodies->items[1], bodies[2]);
    EXPECT_EQ(arena.world->bodies->items[3], bodies[4]);
    // Added again, a body goes to the end.
    Body* again = bodyCreate(1.0f, 1.0f);
    worldAddBody(arena.world, again);
    EXPECT_EQ(worldRemoveBody(arena.world, again), again);
    worldAddBody(arena.world, again);
    EXPECT_EQ(arena.world->bodies->items[4], again);
}

// ---- Destroying a body with everything on it ------------------------------------

// A box with two shapes, hinged to another box and held to the static body.
struct Doomed {
    Body* body;
    Joint* hinge;
    Joint* tether;
};

Doomed addDoomed(Arena& arena, Body* neighbour) {
    Doomed d;
    d.body = bodyCreate(2.0f, polygonMoment(2.0f, 4, kBox, {0.0f, 0.0f}));
    d.body->position = {-100.0f, 15.0f};
    worldAddBody(arena.world, d.body);
    worldAddShape(arena.world, polyShapeCreate(d.body, 4, kBox, {0.0f, 0.0f}));
    worldAddShape(arena.world, circleShapeCreate(d.body, 10.0f, {0.0f, 25.0f}));
    d.hinge = hingeJointCreate(d.body, neighbour, {-70.0f, 15.0f});
    worldAddJoint(arena.world, d.hinge);
    d.tether = distanceJointCreate(arena.ground, d.body, {-100.0f, 200.0f}, {0.0f, 0.0f});
    worldAddJoint(arena.world, d.tether);
    return d;
}

void countShape(Shape*, void* count) { ++*static_cast<int*>(count); }
void noteJoint(Joint* joint, void* joints) { static_cast<std::vector<Joint*>*>(joints)->push_back(joint); }

TEST(WorldDestroyBody, TakesOutAndFreesTheBodyItsShapesAndItsJoints) {
    Arena plain;
    plain.addFloor(0.0f);
    for (int i = 0; i < 3; i++) plain.addBox({-40.0f + 40.0f * float(i), 15.5f});
    Arena edited;
    edited.addFloor(0.0f);
    std::vector<Body*> boxes;
    for (int i = 0; i < 3; i++) boxes.push_back(edited.addBox({-40.0f + 40.0f * float(i), 15.5f}));
    // Added last, so that the other shapes keep the ids they have in plain.
    Doomed doomed = addDoomed(edited, boxes[0]);

    EXPECT_EQ(bodyShapeCount(doomed.body), 2);
    std::vector<Joint*> joints;
    bodyEachJoint(doomed.body, noteJoint, &joints);
    EXPECT_EQ(joints, (std::vector<Joint*>{doomed.hinge, doomed.tether}));
    EXPECT_EQ(bodyJointCount(edited.ground), 1);
    EXPECT_EQ(bodyJointCount(boxes[0]), 1);

    worldDestroyBody(edited.world, doomed.body);  // ASan sees every free, and any use after it
    EXPECT_EQ(edited.world->bodies->count, 3);
    EXPECT_EQ(edited.world->joints->count, 0);
    EXPECT_EQ(edited.shapeCount(edited.world->activeShapes), 3);
    EXPECT_EQ(bodyJointCount(edited.ground), 0);
    EXPECT_EQ(bodyJointCount(boxes[0]), 0);
    EXPECT_EQ(bodyShapeCount(edited.ground), 1);
    for (int i = 0; i < 4; i++) {
        plain.step(30);
        edited.step(30);
        ASSERT_EQ(worldChecksum(edited.world), worldChecksum(plain.world)) << "after " << 30 * (i + 1) << " steps";
    }
}

TEST(WorldDestroyBody, ALiveBodyGoesWithItsPairsAndTheRestStaysSound) {
    Arena arena;
    arena.addFloor(0.0f);
    Body* neighbour = arena.addBox({-70.0f, 15.5f});
    Doomed doomed = addDoomed(arena, neighbour);
    arena.step(30);
    ASSERT_GT(arena.world->contactPairList->count, 1);
    worldDestroyBody(arena.world, doomed.body);
    EXPECT_EQ(arena.world->bodies->count, 1);
    EXPECT_EQ(arena.world->joints->count, 0);
    for (int i = 0; i < arena.world->contactPairList->count; i++) {
        auto* pair = static_cast<ContactPair*>(arena.world->contactPairList->items[i]);
        EXPECT_EQ(pair->shapeA->body == neighbour || pair->shapeB->body == neighbour, true);
    }
    arena.step(60);
    EXPECT_NEAR(neighbour->position.y, 15.0f, 1.0f);
}

TEST(WorldDestroyBody, OfTheStaticBodyTakesItsStaticShapesAlong) {
    Arena arena;
    arena.addFloor(0.0f);
    arena.addFloor(-50.0f);
    Body* box = arena.addBox({0.0f, 15.5f});
    arena.step(30);
    int shapes = 0;
    bodyEachShape(arena.ground, countShape, &shapes);
    EXPECT_EQ(shapes, 2);
    worldDestroyBody(arena.world, arena.ground);
    arena.ground = nullptr;  // freed with its shapes
    EXPECT_EQ(arena.shapeCount(arena.world->staticShapes), 0);
    EXPECT_EQ(arena.world->contactPairList->count, 0);
    arena.step(60);
    EXPECT_LT(box->position.y, -20.0f);
}

TEST(BodyLinks, ABodyListsItsShapesInAWorldInTheOrderAdded) {
    Arena arena;
    Body* body = arena.addBox({0.0f, 100.0f});
    Shape* first = firstShapeOn(arena.world, body);
    Shape* second = circleShapeCreate(body, 5.0f, {0.0f, 20.0f});
    EXPECT_EQ(bodyShapeCount(body), 1) << "a shape not yet added is not listed";
    worldAddShape(arena.world, second);
    std::vector<Shape*> listed;
    bodyEachShape(body, [](Shape* shape, void* out) { static_cast<std::vector<Shape*>*>(out)->push_back(shape); },
                  &listed);
    EXPECT_EQ(listed, (std::vector<Shape*>{first, second}));
    ASSERT_EQ(worldRemoveShape(arena.world, first), first);
    EXPECT_EQ(bodyShapeCount(body), 1);
    shapeFree(first);
}

}  // namespace
