// The soft step's colours: no two pairs of a colour share a movable body, no
// two joints of a colour share any body, a touching pair keeps its colour,
// what fits no colour overflows, and the colours survive a saved state.
#include "engine/solver/constraint_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/solver/soft_solver.h"
#include "engine/step/task_system.h"
#include "engine/world/world.h"
#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

// A soft-step world on a static floor, freed with its children.
struct SoftWorld {
    World* world = worldCreate();
    Body* ground = bodyCreate(INFINITY, INFINITY);

    SoftWorld() {
        worldSetSolver(world, kSolverSoftStep);
        world->gravity = {0.0f, -100.0f};
        Shape* floor = segmentShapeCreate(ground, {-2000.0f, 0.0f}, {2000.0f, 0.0f}, 0.0f);
        floor->friction = 0.8f;
        worldAddStaticShape(world, floor);
    }
    ~SoftWorld() {
        worldFreeChildren(world);
        worldFree(world);
        bodyFree(ground);
    }

    Body* box(Vec2 at, float size = 30.0f) {
        float h = size / 2.0f;
        Vec2 v[4] = {{-h, -h}, {-h, h}, {h, h}, {h, -h}};
        Body* body = bodyCreate(1.0f, polygonMoment(1.0f, 4, v, {0.0f, 0.0f}));
        body->position = at;
        worldAddBody(world, body);
        Shape* shape = polyShapeCreate(body, 4, v, {0.0f, 0.0f});
        shape->friction = 0.8f;
        worldAddShape(world, shape);
        return body;
    }
    Body* ball(Vec2 at, float radius) {
        Body* body = bodyCreate(1.0f, circleMoment(1.0f, 0.0f, radius, {0.0f, 0.0f}));
        body->position = at;
        worldAddBody(world, body);
        worldAddShape(world, circleShapeCreate(body, radius, {0.0f, 0.0f}));
        return body;
    }
    void step(int n = 1) {
        for (int i = 0; i < n; i++) worldStep(world, 1.0f / 60.0f);
    }
    const SoftSolver& solver() const { return *world->internals->softSolver; }
    ContactPair* listed(int i) const { return static_cast<ContactPair*>(world->contactPairList->items[i]); }
};

// A pyramid of base boxes 32 apart with touching rows, on the floor.
void pyramid(SoftWorld& w, int base) {
    for (int row = 0; row < base; row++) {
        for (int k = 0; k < base - row; k++) {
            w.box({32.0f * float(k) - 16.0f * float(base - row - 1), 15.0f + 30.0f * float(row)});
        }
    }
}

// The pairs' colours, by their shapes, for comparing steps and worlds.
std::map<std::pair<uint32_t, uint32_t>, int> coloursByShapes(const World* world) {
    std::map<std::pair<uint32_t, uint32_t>, int> colours;
    for (int i = 0; i < world->contactPairList->count; i++) {
        const auto* pair = static_cast<const ContactPair*>(world->contactPairList->items[i]);
        colours[{pair->shapeA->id, pair->shapeB->id}] = pair->colour;
    }
    return colours;
}

TEST(ConstraintGraph, NoTwoPairsOfAColourShareAMovableBodyAndEveryListedPairIsInOneSet) {
    SoftWorld w;
    pyramid(w, 12);
    for (int s = 0; s < 30; s++) {
        w.step();
        const ColourSets& sets = w.solver().pairSets;
        ASSERT_EQ(int(sets.order.size()), w.world->contactPairList->count);
        std::set<int> places(sets.order.begin(), sets.order.end());
        ASSERT_EQ(places.size(), sets.order.size()) << "a pair in two sets";
        for (int c = 0; c < kGraphColours; c++) {
            std::set<const Body*> bodies;
            for (int n = sets.begin[1 + c]; n < sets.begin[2 + c]; n++) {
                const ContactPair* pair = w.listed(sets.order[size_t(n)]);
                EXPECT_EQ(pair->colour, c);
                for (const Body* body : {pair->shapeA->body, pair->shapeB->body}) {
                    if (bodyIsImmovable(body)) continue;
                    EXPECT_TRUE(bodies.insert(body).second) << "colour " << c;
                }
            }
        }
        EXPECT_EQ(sets.size(0), 0) << "a pyramid of 12 fits in the colours";
    }
}

TEST(ConstraintGraph, ATouchingPairKeepsItsColourAndTheFloorDoesNotCount) {
    SoftWorld w;
    // Boxes apart from each other on the floor: the floor cannot move, so
    // every pair takes colour 0.
    for (int k = 0; k < 10; k++) w.box({100.0f * float(k), 15.0f});
    w.step();
    ASSERT_EQ(w.world->contactPairList->count, 10);
    for (int i = 0; i < 10; i++) EXPECT_EQ(w.listed(i)->colour, 0);
    // A box dropped onto the first: its pair takes the lowest colour that
    // neither box has, and the first box's floor pair keeps colour 0.
    Body* top = w.box({0.0f, 46.0f});
    w.step(15);
    std::map<std::pair<uint32_t, uint32_t>, int> before = coloursByShapes(w.world);
    int onTop = -1;
    for (int i = 0; i < w.world->contactPairList->count; i++) {
        if (w.listed(i)->shapeB->body == top || w.listed(i)->shapeA->body == top) onTop = w.listed(i)->colour;
    }
    EXPECT_EQ(onTop, 1);
    w.step(20);
    EXPECT_EQ(coloursByShapes(w.world), before) << "resting pairs keep their colours";
}

TEST(ConstraintGraph, APairThatTouchedFirstKeepsItsColourWhenTheFloorPairsComeBeforeIt) {
    // Two boxes side by side, touching, fall onto the floor. Their pair took
    // colour 0 in the air; the floor pairs, handed over before it in the
    // list, must take colour 1 around it rather than take 0 from it.
    SoftWorld w;
    Body* a = w.box({0.0f, 100.0f});
    Body* b = w.box({30.0f, 100.0f});
    w.step();
    ASSERT_EQ(w.world->contactPairList->count, 1);
    EXPECT_EQ(w.listed(0)->colour, 0);
    w.step(120);  // landed and resting
    ASSERT_EQ(w.world->contactPairList->count, 3);
    for (int i = 0; i < 3; i++) {
        const ContactPair* pair = w.listed(i);
        bool boxes = (pair->shapeA->body == a && pair->shapeB->body == b) ||
                     (pair->shapeA->body == b && pair->shapeB->body == a);
        EXPECT_EQ(pair->colour, boxes ? 0 : 1) << "pair " << i;
    }
}

TEST(ConstraintGraph, PairsBeyondTheColoursOverflowAndStillRepeatOnThreads) {
    // A wide plank on the floor with more balls resting on it than there are
    // colours: the plank's pairs cannot all have colours of their own.
    auto run = [](int threads) {
        SoftWorld w;
        if (threads > 1) worldSetThreadCount(w.world, threads);
        w.box({0.0f, 10.0f}, 20.0f);  // a stand-in pair on the floor
        Vec2 plank[4] = {{-600.0f, -5.0f}, {-600.0f, 5.0f}, {600.0f, 5.0f}, {600.0f, -5.0f}};
        Body* board = bodyCreate(50.0f, polygonMoment(50.0f, 4, plank, {0.0f, 0.0f}));
        board->position = {0.0f, 60.0f};
        worldAddBody(w.world, board);
        worldAddShape(w.world, polyShapeCreate(board, 4, plank, {0.0f, 0.0f}));
        for (int k = 0; k < 40; k++) w.ball({-585.0f + 30.0f * float(k), 76.0f}, 10.0f);
        int overflowed = 0;
        for (int s = 0; s < 60; s++) {
            w.step();
            overflowed = std::max(overflowed, w.solver().pairSets.size(0));
        }
        return std::pair<int, uint64_t>{overflowed, worldChecksum(w.world)};
    };
    std::pair<int, uint64_t> one = run(1);
    EXPECT_GT(one.first, 0) << "40 balls on one plank overflow 24 colours";
    EXPECT_EQ(run(4).second, one.second);
}

// Whether any two pairs of a colour share a movable body.
bool coloursShareABody(const SoftWorld& w) {
    const ColourSets& sets = w.solver().pairSets;
    for (int c = 0; c < kGraphColours; c++) {
        std::set<const Body*> bodies;
        for (int n = sets.begin[1 + c]; n < sets.begin[2 + c]; n++) {
            const ContactPair* pair = w.listed(sets.order[size_t(n)]);
            for (const Body* body : {pair->shapeA->body, pair->shapeB->body}) {
                if (!bodyIsImmovable(body) && !bodies.insert(body).second) return true;
            }
        }
    }
    return false;
}

// The colours of the listed pairs that hold the body, in list order.
std::vector<int> coloursOn(const SoftWorld& w, const Body* body) {
    std::vector<int> colours;
    for (int i = 0; i < w.world->contactPairList->count; i++) {
        if (w.listed(i)->shapeA->body == body || w.listed(i)->shapeB->body == body) colours.push_back(w.listed(i)->colour);
    }
    return colours;
}

TEST(ConstraintGraph, ABodyThatBecomesMovableUnderKeptColoursIsColouredAgainInListOrder) {
    // Balls lie apart on a plank that cannot move, so all their pairs share
    // colour 0. Given a mass, the plank would hold colour 0 from each: the
    // colouring runs again in list order, the same on any threads, also when
    // the list is kept in parts side by side (of one block of pairs each).
    // With 127 boxes resting on the floor listed first, the plank's two
    // pairs fall into two parts, which only their merge finds clashing.
    struct Case {
        int balls;
        int boxes;
    };
    for (Case c : {Case{200, 0}, Case{2, 127}}) {
        auto run = [c](int threads) {
            ThreadedMinimums saved = threadedMinimums;
            if (threads > 1) threadedMinimums.softPairsPerRange = 1;
            SoftWorld w;
            if (threads > 1) worldSetThreadCount(w.world, threads);
            // Without gravity, which the plank would feel too, the balls are
            // thrown onto it.
            w.world->gravity = {0.0f, 0.0f};
            for (int k = 0; k < c.boxes; k++) w.box({31.0f * float(k) - 1953.0f, 15.0f});
            Vec2 plank[4] = {{-3100.0f, -5.0f}, {-3100.0f, 5.0f}, {3100.0f, 5.0f}, {3100.0f, -5.0f}};
            Body* board = bodyCreate(INFINITY, INFINITY);
            board->position = {0.0f, 300.0f};
            worldAddBody(w.world, board);
            worldAddShape(w.world, polyShapeCreate(board, 4, plank, {0.0f, 0.0f}));
            for (int k = 0; k < c.balls; k++) {
                w.ball({-2985.0f + 30.0f * float(k), 316.0f}, 10.0f)->velocity = {0.0f, -30.0f};
            }
            w.step(30);
            std::vector<int> before = coloursOn(w, board);
            int listed = w.world->contactPairList->count;
            bodySetMass(board, 50.0f, polygonMoment(50.0f, 4, plank, {0.0f, 0.0f}));
            w.step();
            std::vector<int> after = coloursOn(w, board);
            bool shared = coloursShareABody(w);
            w.step(30);
            threadedMinimums = saved;
            return std::tuple<int, std::vector<int>, std::vector<int>, bool, uint64_t>{
                listed, before, after, shared, worldChecksum(w.world)};
        };
        auto [listed, before, after, shared, checksum] = run(1);
        EXPECT_EQ(listed, c.balls + c.boxes);
        EXPECT_EQ(before, std::vector<int>(size_t(c.balls), 0)) << c.balls << " balls";
        std::set<int> coloured(after.begin(), after.end());
        coloured.erase(kColourNone);
        EXPECT_EQ(coloured.size(), size_t(std::min(c.balls, kGraphColours))) << "one colour each, then the overflow";
        EXPECT_FALSE(shared);
        auto [listedOnThreads, beforeOnThreads, afterOnThreads, sharedOnThreads, checksumOnThreads] = run(4);
        EXPECT_EQ(afterOnThreads, after) << c.balls << " balls";
        EXPECT_FALSE(sharedOnThreads);
        EXPECT_EQ(checksumOnThreads, checksum);
    }
}

TEST(ConstraintGraph, JointsOfAColourShareNoBodyEvenOneThatCannotMove) {
    SoftWorld w;
    // A fan of pendulums hinged to the ground, and a chain: the ground is
    // written by every hinge on it, so those take different colours.
    std::vector<Body*> links;
    for (int k = 0; k < 6; k++) {
        Body* b = w.ball({60.0f * float(k), 200.0f}, 5.0f);
        worldAddJoint(w.world, hingeJointCreate(w.ground, b, {60.0f * float(k), 230.0f}));
        links.push_back(b);
    }
    for (size_t k = 1; k < links.size(); k++) {
        worldAddJoint(w.world, distanceJointCreate(links[k - 1], links[k], {0.0f, 0.0f}, {0.0f, 0.0f}));
    }
    w.step();
    const ColourSets& sets = w.solver().jointSets;
    EXPECT_EQ(int(sets.order.size()), w.world->joints->count);
    EXPECT_EQ(sets.size(0), 0);
    std::set<int> groundColours;
    for (int c = 0; c < kGraphColours; c++) {
        std::set<const Body*> bodies;
        for (int n = sets.begin[1 + c]; n < sets.begin[2 + c]; n++) {
            const auto* joint = static_cast<const Joint*>(w.world->joints->items[sets.order[size_t(n)]]);
            EXPECT_TRUE(bodies.insert(joint->bodyA).second);
            EXPECT_TRUE(bodies.insert(joint->bodyB).second);
            if (joint->bodyA == w.ground) groundColours.insert(c);
        }
    }
    EXPECT_EQ(groundColours.size(), 6u) << "six hinges on the ground, six colours";

    // The colours follow a joint added, and a joint whose bodies are made
    // immovable leaves the sets.
    worldAddJoint(w.world, distanceJointCreate(links[0], links[5], {0.0f, 0.0f}, {0.0f, 0.0f}));
    w.step();
    EXPECT_EQ(int(w.solver().jointSets.order.size()), w.world->joints->count);
    bodySetMass(links[0], INFINITY, INFINITY);
    bodySetMass(links[1], INFINITY, INFINITY);
    // Checked builds report the joints left out (and abort by default).
    std::vector<std::string> reports;
    checkSetHandler([](const char* message, void* log) { static_cast<std::vector<std::string>*>(log)->push_back(message); },
                    &reports);
    w.step();
    checkSetHandler(nullptr, nullptr);
    EXPECT_EQ(int(w.solver().jointSets.order.size()), w.world->joints->count - 3)
        << "the ground's hinges on links[0] and links[1], and the rod between them";
    for (const std::string& report : reports) EXPECT_NE(report.find("both immovable"), std::string::npos) << report;
}

TEST(ConstraintGraph, ASavedStateCarriesTheColoursIntoACopyOfTheWorld) {
    // The boxes of the test above, saved once they rest: colouring them
    // afresh in list order would give their pair colour 1, not 0.
    auto build = [](SoftWorld& w) {
        w.box({0.0f, 100.0f});
        w.box({30.0f, 100.0f});
    };
    SoftWorld a;
    build(a);
    a.step(121);
    std::vector<unsigned char> state(worldStateSize(a.world));
    ASSERT_EQ(worldSaveState(a.world, state.data(), state.size()), state.size());
    SoftWorld b;
    build(b);
    ASSERT_EQ(worldRestoreState(b.world, state.data(), state.size()), kStateOk);
    a.step(30);
    b.step(30);
    EXPECT_EQ(coloursByShapes(b.world), coloursByShapes(a.world));
    EXPECT_EQ(worldChecksum(b.world), worldChecksum(a.world));
}

}  // namespace
