// The world's collision step: filters, ordering, handlers, pair lifetime and
// the order in which the solver sees pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/collision/contact_pair_set.h"
#include "engine/step/task_system.h"
#include "tests/world_fixture.h"

using namespace rigid2d;

namespace {

using WorldCollision = WorldFixture;

// A handler lookup that finds no registration falls back to defaultValue, which points at a member
// of the world itself, so the world has to stay at its address while the set is in use.
TEST_F(WorldCollision, NewWorldHashesAndDefaultHandler) {
    for (SpatialHash* hash : {world->staticShapes, world->activeShapes}) {
        EXPECT_EQ(hash->cellCount, 1031);
        EXPECT_EQ(hash->cellSize, 100.0f);
    }
    EXPECT_EQ(world->handlers->defaultValue, &world->defaultHandler);
    EXPECT_EQ(world->defaultHandler.callback, alwaysCollide);
    EXPECT_EQ(world->contactPairSet->entryCount, 0);
    EXPECT_EQ(world->joints->count, 0);
}

// Two overlapping boxes (5 units deep), one step without gravity.
struct FilterCase {
    const char* name;
    // When true, both shapes hang on one body and the second is shifted 25 inside it. Otherwise
    // the second body is moved by 25, so both layouts overlap alike.
    bool sameBody;
    uint32_t groupA, groupB;
    uint32_t layersA, layersB;
    bool collide;
};

// Each row changes what it names and keeps the geometry the same. Equal groups reject a pair
// unless they are 0. Layers reject it when their bitwise AND is zero: 0x1 & 0x2 is 0, while 0x3 &
// 0x2 leaves 0x2.
TEST_F(WorldCollision, FiltersBodyGroupAndLayers) {
    const FilterCase cases[] = {
        {"different bodies", false, 0, 0, 0xFFFF, 0xFFFF, true},
        {"same body", true, 0, 0, 0xFFFF, 0xFFFF, false},
        {"same non-zero group", false, 7, 7, 0xFFFF, 0xFFFF, false},
        {"group zero is not a group", false, 0, 0, 1, 1, true},
        {"different groups", false, 7, 8, 0xFFFF, 0xFFFF, true},
        {"one grouped shape", false, 7, 0, 0xFFFF, 0xFFFF, true},
        {"disjoint layers", false, 0, 0, 0x1, 0x2, false},
        {"one shared layer", false, 0, 0, 0x3, 0x2, true},
    };
    for (const FilterCase& c : cases) {
        World* w = worldCreate();
        Body* a = bodyCreate(1, 100);
        Body* b = c.sameBody ? a : bodyCreate(1, 100);
        worldAddBody(w, a);
        if (!c.sameBody) worldAddBody(w, b);
        // Corners run clockwise with y pointing up, the winding used for every box in these tests.
        const Vec2 box[] = {{-15, -15}, {-15, 15}, {15, 15}, {15, -15}};
        PolyShape* sa = polyShapeCreate(a, 4, box, {0, 0});
        // The first box reaches up to 15 and the second starts at 25 - 15 = 10, which gives the
        // overlap of 5 whether the shift sits in the shape or in the body.
        PolyShape* sb = polyShapeCreate(b, 4, box, {0, c.sameBody ? 25.0f : 0.0f});
        if (!c.sameBody) {
            b->position = {0, 25};
            // The body moved after its shape was built, so the bounds are recomputed before the
            // shape enters the world.
            shapeUpdateBounds(sb);
        }
        sa->group = c.groupA;
        sb->group = c.groupB;
        sa->layers = c.layersA;
        sb->layers = c.layersB;
        worldAddShape(w, sa);
        worldAddShape(w, sb);
        worldStep(w, 1.0f / 60.0f);
        // The list holds one entry per pair of shapes, not one per contact point, so a collision
        // counts as 1 here.
        EXPECT_EQ(w->contactPairList->count, c.collide ? 1 : 0) << c.name;
        // The children go first, because the world holds the lists through which they are found.
        worldFreeChildren(w);
        worldFree(w);
    }
}

// The block spans y from -15 to 15 across the segment at y = 0, so the two overlap in all three
// steps. Neither the step's list nor the stored set may gain a pair.
TEST_F(WorldCollision, StaticShapesNeverCollideWithEachOther) {
    addStaticSegment({-100, 0}, {100, 0});
    const Vec2 box[] = {{-15, -15}, {-15, 15}, {15, 15}, {15, -15}};
    PolyShape* block = polyShapeCreate(ground, 4, box, {0, 0});
    worldAddStaticShape(world, block);
    step(3);
    EXPECT_EQ(touchingPairs(), 0);
    EXPECT_EQ(livePairs(), 0);
}

// Kinds order as circle, segment, poly, and a pair holds the lower kind in shapeA. The box bottom
// is at 14 - 15 = -1 and the circle's at 9 - 10 = -1, so both touch the floor. The box ends at x =
// 15 and the circle starts at 30, so there is no third pair.
TEST_F(WorldCollision, PairIsOrderedByShapeKind) {
    SegmentShape* floor = addStaticSegment({-100, 0}, {100, 0});
    Body* boxBody = addBoxBody({0, 14}, 30, 30);
    Body* ball = addBody({40, 9});
    CircleShape* circle = addCircle(ball, 10);
    Shape* box = nullptr;
    // addBoxBody returns the body, not the shape, so the shape is looked up in the hash of moving
    // shapes. The box is the one poly there, which makes the result unambiguous.
    spatialHashEach(
        world->activeShapes,
        [](void* shape, void* out) {
            if (static_cast<Shape*>(shape)->type == ShapeType::Poly) *static_cast<Shape**>(out) = static_cast<Shape*>(shape);
        },
        &box);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->body, boxBody);
    step();
    ASSERT_EQ(touchingPairs(), 2);
    for (int i = 0; i < touchingPairs(); i++) {
        ContactPair* pair = touchingPair(i);
        EXPECT_LE(pair->shapeA->type, pair->shapeB->type);
        if (pair->shapeB == box) {
            EXPECT_EQ(pair->shapeA, static_cast<Shape*>(floor));
        }
        if (pair->shapeA == circle) {
            EXPECT_EQ(pair->shapeB, static_cast<Shape*>(floor));
        }
    }
}

// The two worlds differ in insertion order alone, so the order inside the pair must come from the
// kinds and not from ids or hash order.
TEST_F(WorldCollision, ActiveCircleComesBeforeBoxWhicheverWasAddedFirst) {
    for (bool circleFirst : {true, false}) {
        World* w = worldCreate();
        Body* ball = bodyCreate(1, 100);
        // The circle's bottom is at 24 - 10 = 14 and the box top at 15, an overlap of 1.
        ball->position = {0, 24};
        Body* block = bodyCreate(1, 100);
        worldAddBody(w, ball);
        worldAddBody(w, block);
        const Vec2 box[] = {{-15, -15}, {-15, 15}, {15, 15}, {15, -15}};
        Shape* circle = circleShapeCreate(ball, 10, {0, 0});
        Shape* poly = polyShapeCreate(block, 4, box, {0, 0});
        worldAddShape(w, circleFirst ? circle : poly);
        worldAddShape(w, circleFirst ? poly : circle);
        worldStep(w, 1.0f / 60.0f);
        ASSERT_EQ(w->contactPairList->count, 1);
        auto* pair = static_cast<ContactPair*>(w->contactPairList->items[0]);
        EXPECT_EQ(pair->shapeA, circle);
        EXPECT_EQ(pair->shapeB, poly);
        EXPECT_FLOAT_EQ(pair->contacts[0].normal.y, -1.0f);  // from the circle into the box below
        worldFreeChildren(w);
        worldFree(w);
    }
}

// What recordCollision saw in its latest call, plus the answer it gives: a result of 0 rejects the
// contacts, 1 accepts them.
struct CallbackLog {
    int calls = 0;
    Shape* first = nullptr;
    Shape* second = nullptr;
    float normalCoef = 0;
    Vec2 normal = {0, 0};
    int count = 0;
    int result = 1;
};

// Every call overwrites the fields except calls and result, so tests check that calls is 1 before
// trusting the rest. It reads contacts[0] without looking at count and so needs at least one
// contact.
int recordCollision(Shape* first, Shape* second, Contact* contacts, int count, float normalCoef, void* data) {
    auto* log = static_cast<CallbackLog*>(data);
    log->calls += 1;
    log->first = first;
    log->second = second;
    log->normalCoef = normalCoef;
    log->normal = contacts[0].normal;
    log->count = count;
    return log->result;
}

// A box of collision type 1 overlapping a floor segment of type 0.
struct HandlerTest : WorldFixture {
    // Initialised after the WorldFixture base is constructed, so world and ground already exist.
    SegmentShape* floor = addStaticSegment({-100, 0}, {100, 0});
    PolyShape* box = nullptr;
    HandlerTest() {
        Body* body = addBody({0, 14});
        box = addBox(body, 30, 30);
        box->collisionType = 1;
    }
};

// The pair keeps the floor in shapeA and a normal pointing up, from floor to box. A handler for
// (1, 0) wants the box first, so the shapes are swapped for the callback and normalCoef is -1: 1 *
// -1 gives the downward normal.
TEST_F(HandlerTest, CallbackSeesShapesInTheHandlersTypeOrder) {
    struct Case {
        uint32_t typeA, typeB;
        bool boxFirst;
    } cases[] = {{1, 0, true}, {0, 1, false}};
    for (const Case& c : cases) {
        CallbackLog log;
        // In the second pass this replaces the handler of the first, whose log has gone out of
        // scope. It must therefore come before the step.
        worldAddCollisionHandler(world, c.typeA, c.typeB, recordCollision, &log);
        step();
        ASSERT_EQ(log.calls, 1);
        EXPECT_EQ(log.first, c.boxFirst ? static_cast<Shape*>(box) : static_cast<Shape*>(floor));
        EXPECT_EQ(log.second, c.boxFirst ? static_cast<Shape*>(floor) : static_cast<Shape*>(box));
        EXPECT_EQ(log.normalCoef, c.boxFirst ? -1.0f : 1.0f);
        // The normal times normalCoef points from first to second: down when the box is first.
        EXPECT_FLOAT_EQ(log.normal.y * log.normalCoef, c.boxFirst ? -1.0f : 1.0f);
        // Both bottom corners of the box are below the floor line, one contact each.
        EXPECT_EQ(log.count, 2);
        // Segment first in the pair whatever the callback saw.
        ASSERT_EQ(touchingPairs(), 1);
        EXPECT_EQ(touchingPair(0)->shapeA, static_cast<Shape*>(floor));
    }
}

// One entry serves both orders of the two types, so entryCount stays 1. The entry still remembers
// the order it was registered with, which decides what the callback sees as first.
TEST_F(HandlerTest, NewHandlerReplacesTheOneForTheSameTypesInEitherOrder) {
    CallbackLog first, second;
    CollisionHandler* old = worldAddCollisionHandler(world, 1, 0, recordCollision, &first);
    // Read before the second registration, since the old handler is replaced there.
    EXPECT_EQ(old->typeA, 1u);
    CollisionHandler* replacement = worldAddCollisionHandler(world, 0, 1, recordCollision, &second);
    EXPECT_EQ(world->handlers->entryCount, 1);
    EXPECT_EQ(replacement->typeA, 0u);
    step();
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
}

int countingPolySegment(Shape* a, Shape* b, Contact** out);
CollisionFn realSegmentPoly = nullptr;
int narrowPhaseCalls = 0;
// Counts the call and forwards it to the saved table entry, so collisions come out as before.
// realSegmentPoly must be set before this function goes into the table.
int countingPolySegment(Shape* a, Shape* b, Contact** out) {
    narrowPhaseCalls += 1;
    return realSegmentPoly(a, b, out);
}

// A null callback rules the pair out before its contacts are computed, which saves the narrow
// phase work and stores no pair.
TEST_F(HandlerTest, NullCallbackSuppressesTheNarrowPhase) {
    realSegmentPoly = collisionTable[7];
    // Entry 7 is the one used for the floor and box, as the count of 1 in the second half shows.
    collisionTable[7] = countingPolySegment;
    narrowPhaseCalls = 0;
    worldAddCollisionHandler(world, 0, 1, nullptr, nullptr);
    step();
    EXPECT_EQ(narrowPhaseCalls, 0);
    EXPECT_EQ(livePairs(), 0);

    // The same overlap with an accepting callback proves that the wrapper is reached, so the zero
    // above was due to the null callback.
    worldAddCollisionHandler(world, 0, 1, alwaysCollide, nullptr);
    step();
    EXPECT_EQ(narrowPhaseCalls, 1);
    EXPECT_EQ(livePairs(), 1);
    // The table is shared by all worlds, so the saved entry goes back when the test is done.
    collisionTable[7] = realSegmentPoly;
}

// The verdict comes after the contacts are computed but before the pair is looked up or created. A
// rejection thus leaves neither a new pair nor a newer stamp on an old one, and an existing pair
// ages as if the shapes had parted.
TEST_F(HandlerTest, RejectedContactsNeitherCreateNorTouchAPair) {
    CallbackLog log;
    log.result = 0;
    worldAddCollisionHandler(world, 1, 0, recordCollision, &log);
    step();
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(livePairs(), 0);
    EXPECT_EQ(touchingPairs(), 0);

    log.result = 1;
    step();  // stepCount 1: the pair is made and stamped 1
    ASSERT_EQ(livePairs(), 1);
    // The pointer stays valid while the pair lives in the set, here up to stepCount 4. It is not
    // read after the step that releases the pair.
    ContactPair* pair = touchingPair(0);
    EXPECT_EQ(pair->lastStep, 1);

    log.result = 0;
    // Comparing the pointer later shows that rejected contacts did not replace the stored array.
    Contact* contactsBefore = pair->contacts;
    step(3);  // stepCounts 2 to 4: rejected, the pair is kept untouched
    EXPECT_EQ(livePairs(), 1);
    EXPECT_EQ(touchingPairs(), 0);
    EXPECT_EQ(pair->lastStep, 1);
    EXPECT_EQ(pair->contacts, contactsBefore);
    step();  // stepCount 5: 5 - 1 > 3, released
    EXPECT_EQ(livePairs(), 0);
}

// The pair is stamped at step 0. At steps 1 to 3 its age is at most 3 and it stays in the set,
// though not in the list. At step 4 the age is 4, which exceeds 3, and it is released.
TEST_F(WorldCollision, PairThatStopsTouchingSurvivesThreeStepsAndGoesInTheFourth) {
    addStaticSegment({-100, 0}, {100, 0});
    Body* body = addBoxBody({0, 14}, 30, 30);
    step();
    ASSERT_EQ(livePairs(), 1);
    body->position = {0, 200};  // far away from now on
    for (int i = 1; i <= 3; i++) {
        step();
        EXPECT_EQ(touchingPairs(), 0);
        EXPECT_EQ(livePairs(), 1) << "after " << i << " steps";
    }
    step();
    EXPECT_EQ(livePairs(), 0);
}

// The checked builds' test of the step's list (run after every collision
// phase there): it holds after a step in every build and finds a pair that
// lost its place.
TEST_F(WorldCollision, TheListCheckFindsAPairOutOfPlace) {
    world->gravity = {0, -100};
    addStaticSegment({-100, 0}, {100, 0});
    // The boxes are 29 apart and 30 wide, so they overlap by 1, and each is 1 deep in the floor:
    // two floor pairs and one box pair.
    addBoxBody({0, 14}, 30, 30);
    addBoxBody({29, 14}, 30, 30);
    step();
    ASSERT_EQ(touchingPairs(), 3);
    std::vector<std::string> messages;
    // Failed checks now add their text to messages. The lambda captures nothing because the
    // handler is a plain function pointer with a data argument.
    checkSetHandler([](const char* message, void* log) { static_cast<std::vector<std::string>*>(log)->push_back(message); },
                    &messages);
    EXPECT_TRUE(worldCheckPairList(world));
    // Index 0 belongs to another pair, so this one now disagrees with its position 1 in the list.
    touchingPair(1)->listIndex = 0;
    EXPECT_FALSE(worldCheckPairList(world));
    touchingPair(1)->listIndex = 1;
    // messages is local, so the handler that points to it must be removed before the test returns.
    checkSetHandler(nullptr, nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "rigid2d: worldStep: listed pair 1 (touched at step 0, the list's step 0) says it is at 0");
}

// The ids of the pairs listed by the last step, in a set so that two runs can be compared whatever
// order their hashes produced.
std::set<std::pair<uint32_t, uint32_t>> pairIds(World* w) {
    std::set<std::pair<uint32_t, uint32_t>> ids;
    for (int i = 0; i < w->contactPairList->count; i++) {
        auto* pair = static_cast<ContactPair*>(w->contactPairList->items[i]);
        ids.insert({pair->shapeA->id, pair->shapeB->id});
    }
    return ids;
}

// Neighbours are 29 apart and 30 wide, and alternate between y = 0 and y = 20, so they overlap by
// 1 across and 10 up. Twelve boxes give 11 such pairs; boxes two places apart are 58 away and do
// not touch.
TEST_F(WorldCollision, ResizingTheActiveHashBeforeAStepFindsTheSamePairs) {
    std::set<std::pair<uint32_t, uint32_t>> found[2];
    for (int resized = 0; resized < 2; resized++) {
        // Both worlds must number their shapes alike, or the id pairs could not be compared.
        resetShapeIdCounter();
        World* w = worldCreate();
        const Vec2 box[] = {{-15, -15}, {-15, 15}, {15, 15}, {15, -15}};
        for (int i = 0; i < 12; i++) {
            Body* b = bodyCreate(1, 100);
            b->position = {-170.0f + 29.0f * float(i), float(i % 2) * 20.0f};
            worldAddBody(w, b);
            worldAddShape(w, polyShapeCreate(b, 4, box, {0, 0}));
        }
        // The shapes are already in the hash and have to be entered again. With cells of 7, a box
        // 30 wide spans at least 5 cells each way, so the same neighbours meet in many cells and
        // must still give one pair.
        if (resized) worldResizeActiveHash(w, 7.0f, 13);
        worldStep(w, 1.0f / 60.0f);
        found[resized] = pairIds(w);
        worldFreeChildren(w);
        worldFree(w);
    }
    EXPECT_GE(found[0].size(), 11u);
    EXPECT_EQ(found[0], found[1]);
}

// A step does not refresh the bounds of static shapes. The floor therefore stays at 0 for the
// collision phase, although its body has moved to 20, until worldRehashStatic recomputes it. The
// box spans 15 to 45, so a floor at 20 cuts it.
TEST_F(WorldCollision, MovingTheStaticBodyNeedsARehash) {
    SegmentShape* floor = addStaticSegment({-100, 0}, {100, 0});
    addBoxBody({0, 30}, 30, 30);  // 15 above the floor
    ground->position = {0, 20};   // the floor would now cut the box
    step();
    EXPECT_EQ(touchingPairs(), 0);
    EXPECT_EQ(floor->bounds.bottom, 0.0f);
    worldRehashStatic(world);
    EXPECT_EQ(floor->bounds.bottom, 20.0f);
    step();
    EXPECT_EQ(touchingPairs(), 1);
}

// The order matters because the solver works through the list from front to back. Once a pair of
// two moving shapes has appeared, no pair with the floor may follow.
TEST_F(WorldCollision, SolverSeesActiveVersusStaticPairsFirst) {
    addStaticSegment({-200, 0}, {200, 0});
    // A row of touching boxes on the floor with a second row on top.
    for (int i = 0; i < 4; i++) addBoxBody({-45.0f + 30.0f * float(i), 14.9f}, 30, 30);
    // The upper boxes start at 44.8 - 15 = 29.8, just under the lower tops at 29.9, and each
    // straddles two lower boxes. That makes 6 pairs between the rows besides the 4 with the floor.
    for (int i = 0; i < 3; i++) addBoxBody({-30.0f + 30.0f * float(i), 44.8f}, 30, 30);
    step();
    ASSERT_GT(touchingPairs(), 6);
    bool seenActivePair = false;
    int staticPairs = 0;
    for (int i = 0; i < touchingPairs(); i++) {
        // ground carries nothing but the floor here, so a shape on it marks a static pair.
        bool withStatic = touchingPair(i)->shapeA->body == ground || touchingPair(i)->shapeB->body == ground;
        if (withStatic) {
            EXPECT_FALSE(seenActivePair) << "static pair at " << i << " after an active pair";
            staticPairs++;
        } else {
            seenActivePair = true;
        }
    }
    EXPECT_EQ(staticPairs, 4);
    EXPECT_TRUE(seenActivePair);
}

}  // namespace

namespace {

// The fixture's world outside a fixture test, for tests that make several.
struct Scene : WorldFixture {
    // The base class leaves TestBody pure virtual, and an empty override lets a test create the
    // fixture as a plain object.
    void TestBody() override {}
};

// Boxes dropped in a row onto an elastic floor, bouncing apart and together,
// so that pairs keep starting and stopping to touch.
struct BouncingRow : Scene {
    // In order from left to right. The world owns the shapes, so these pointers end with it.
    std::vector<PolyShape*> boxes;
    explicit BouncingRow(int count = 40) {
        world->gravity = {0, -300};
        // The floor grows with the row: for 40 boxes it ends at 410 and the last box starts at
        // 370.5.
        SegmentShape* floor = addStaticSegment({-400, 0}, {-390.0f + 20.0f * float(count), 0});
        floor->elasticity = 1.0f;
        for (int i = 0; i < count; i++) {
            const Vec2 box[] = {{-9, -9}, {-9, 9}, {9, 9}, {9, -9}};
            // Boxes 18 wide start 19.5 apart, leaving gaps of 1.5, at heights of 20, 33 and 46 in
            // turn.
            Body* body = addBody({-390.0f + 19.5f * float(i), 20.0f + 13.0f * float(i % 3)}, 1.0f,
                                 polygonMoment(1.0f, 4, box, {0.0f, 0.0f}));
            // Speeds run from -40 to 40 in steps of 20 and then start over, so every fifth box
            // heads for its right neighbour at a closing speed of 80.
            body->velocity = {float(i % 5) * 20.0f - 40.0f, 0.0f};
            boxes.push_back(addBox(body, 18, 18));
        }
    }
};

using PairKey = std::pair<uint32_t, uint32_t>;

// Reads the stored set and not the step's list, so pairs that have stopped touching but are still
// kept are included.
std::set<PairKey> livePairKeys(World* w) {
    std::set<PairKey> keys;
    hashSetEach(
        w->contactPairSet,
        [](void* element, void* out) {
            auto* pair = static_cast<ContactPair*>(element);
            static_cast<std::set<PairKey>*>(out)->insert({pair->shapeA->id, pair->shapeB->id});
        },
        &keys);
    return keys;
}

// After every step the pair set holds exactly the pairs listed in one of the
// last contactPersistence + 1 steps: none that went stale is left, none
// touched lately is gone. With and without threads, and across a removal,
// which makes the prune walk every pair again for a while.
TEST(WorldPrune, KeepsExactlyThePairsTouchedWithinThePersistence) {
    struct Case {
        int persistence;
        int threads;
    };
    for (Case c : {Case{1, 1}, Case{3, 1}, Case{3, 4}, Case{6, 4}}) {
        BouncingRow row;
        World* world = row.world;
        world->tuning.contactPersistence = c.persistence;
        if (c.threads > 1) worldSetThreadCount(world, c.threads);
        // The test's own model of the set: for each pair, the last step that listed it.
        std::map<PairKey, int> lastListed;
        int stale = 0;
        for (int step = 0; step < 300; step++) {
            if (step == 150) {
                Shape* removed = row.boxes[7];
                ASSERT_EQ(worldRemoveShape(world, removed), removed);
                // Removing a shape drops its pairs at once, so the model forgets them too,
                // whichever side of the key holds the id. The shape keeps its id when it is added
                // back, so old entries would otherwise be expected to live on.
                std::erase_if(lastListed, [&](const auto& entry) {
                    return entry.first.first == removed->id || entry.first.second == removed->id;
                });
                worldAddShape(world, removed);
            }
            worldStep(world, 1.0f / 60.0f);
            for (int i = 0; i < world->contactPairList->count; i++) {
                auto* pair = static_cast<ContactPair*>(world->contactPairList->items[i]);
                lastListed[{pair->shapeA->id, pair->shapeB->id}] = step;
            }
            std::set<PairKey> expected;
            for (const auto& [key, listed] : lastListed) {
                // With a persistence of 3, a pair last listed at step 10 is expected up to step 13
                // and must be gone at 14.
                if (step - listed <= c.persistence) {
                    expected.insert(key);
                } else if (step - listed == c.persistence + 1) {
                    stale += 1;
                }
            }
            ASSERT_EQ(livePairKeys(world), expected) << "persistence " << c.persistence << ", step " << step;
        }
        // Guards against a run in which hardly any pair expired and the comparison proved little.
        EXPECT_GT(stale, 5) << "persistence " << c.persistence << ": few pairs went stale";
    }
}

// A moving shape's pairs with the static shapes follow every change to the
// static hash, even while the shape stays in the same cells.
TEST(WorldStaticPairs, FollowEveryChangeToTheStaticHash) {
    struct Case {
        const char* change;
        int pairsAfter;  // the box's pairs with static shapes the step after
        // A plain function pointer, so the lambdas capture nothing and get the scene and floor as
        // arguments.
        void (*apply)(Scene& f, SegmentShape* floor);
    };
    const Case cases[] = {
        {"floor removed", 0, [](Scene& f, SegmentShape* floor) { worldRemoveStaticShape(f.world, floor); }},
        {"segment added across the box", 2,
         [](Scene& f, SegmentShape*) { f.addStaticSegment({-40, 10}, {40, 10}); }},
        {"static hash resized", 1, [](Scene& f, SegmentShape*) { worldResizeStaticHash(f.world, 7.0f, 101); }},
        {"floor moved away and rehashed", 0,
         [](Scene& f, SegmentShape*) {
             f.ground->position = {0, -100};
             worldRehashStatic(f.world);
         }},
    };
    for (const Case& c : cases) {
        Scene f;
        SegmentShape* floor = f.addStaticSegment({-100, 0}, {100, 0});
        Body* body = f.addBoxBody({0, 14}, 30, 30);
        f.step(3);
        ASSERT_EQ(f.touchingPairs(), 1) << c.change;
        c.apply(f, floor);
        // The earlier steps may have pushed the box. Putting it back at rest leaves the change to
        // the static hash as the one difference.
        body->position = {0, 14};
        body->velocity = {0, 0};
        f.step();
        EXPECT_EQ(f.touchingPairs(), c.pairsAfter) << c.change;
        // A removed shape no longer belongs to the world, so the test frees it, after the step
        // that had to do without it.
        if (std::string(c.change) == "floor removed") shapeFree(floor);
    }
}

// A callback sees a list whose pairs know their places, however many runs of
// pairs were handed over before it (the boxes of the first blocks of the walk
// need no callback), on one thread or several; and a handler that accepts
// everything leaves the list as the default handler leaves it.
TEST(WorldHandOver, CallbacksSeeListedPairsInPlaceAndTheListKeepsItsOrder) {
    struct Seen {
        int calls = 0;
        int misplaced = 0;
        World* world = nullptr;
    };
    // Plays the row for 120 steps and returns the pairs of every step, one list after another.
    // Each row resets the shape ids, so the results of separate runs can be compared directly.
    auto run = [](int threads, bool handler, Seen* seen) {
        BouncingRow row(200);
        World* world = row.world;
        if (threads > 1) worldSetThreadCount(world, threads);
        // Marks boxes 150, 159, 168, 177, 186 and 195. Pairs further left keep the default handler
        // and are listed without a callback.
        for (size_t i = 150; i < row.boxes.size(); i += 9) row.boxes[i]->collisionType = 1;
        seen->world = world;
        if (handler) {
            worldAddCollisionHandler(
                world, 1, 0,
                [](Shape*, Shape*, Contact*, int, float, void* data) {
                    auto* s = static_cast<Seen*>(data);
                    s->calls += 1;
                    const PtrArray* list = s->world->contactPairList;
                    // Looks at the whole list as it stands in mid-step, when a pair handed over
                    // earlier could still carry a wrong index.
                    for (int i = 0; i < list->count; i++) {
                        if (static_cast<ContactPair*>(list->items[i])->listIndex != i) s->misplaced += 1;
                    }
                    return 1;
                },
                seen);
        }
        std::vector<PairKey> order;
        for (int step = 0; step < 120; step++) {
            worldStep(world, 1.0f / 60.0f);
            for (int i = 0; i < world->contactPairList->count; i++) {
                auto* pair = static_cast<ContactPair*>(world->contactPairList->items[i]);
                EXPECT_EQ(pair->listIndex, i);
                order.push_back({pair->shapeA->id, pair->shapeB->id});
            }
        }
        return order;
    };
    // These values are shared by all worlds, so they are saved here and put back after the last
    // run.
    ThreadedMinimums saved = threadedMinimums;
    threadedMinimums = {1, 1, 1, 1, 1, 0, 1, 1, 1, 1};
    Seen none;
    // One thread and no handler set the order that every other run must reproduce.
    std::vector<PairKey> reference = run(1, false, &none);
    for (int threads : {1, 4}) {
        Seen seen;
        EXPECT_EQ(run(threads, true, &seen), reference) << threads << " threads";
        // Without enough calls, a misplaced count of 0 would prove nothing.
        EXPECT_GT(seen.calls, 50) << threads << " threads";
        EXPECT_EQ(seen.misplaced, 0) << threads << " threads";
        Seen plain;
        EXPECT_EQ(run(threads, false, &plain), reference) << threads << " threads, no handler";
    }
    threadedMinimums = saved;
}

}  // namespace
