// The batched pre-step and solver must give, bit for bit, what
// contactPairPreStep and contactPairApplyImpulse give over the pairs in list
// order, and the batches' order must keep every body's pairs in list order.
#include "engine/solver/contact_batch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

// Copies the representation, so the comparisons tell 0.0 from -0.0 and treat a NaN as equal to one
// with the same bits, which == on floats would not.
uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// The state wraps modulo 2^32, and both helpers drop the low 8 bits of each draw. uniform divides
// the remaining 24 bits by 2^24, a fraction a float holds exactly and that stays below 1. below
// needs n above 0, since it takes a remainder by n.
struct Lcg {
    uint32_t state;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
    float uniform(float lo, float hi) { return lo + (hi - lo) * float(next() >> 8) / 16777216.0f; }
    int below(int n) { return int((next() >> 8) % uint32_t(n)); }
};

// Pairs between random bodies (one immovable, some pairs on one body, some
// with 0 or more than 4 contacts), with random contacts.
struct RandomPairs {
    std::vector<Body*> bodies;
    std::vector<Shape*> shapes;
    std::vector<ContactPair*> pairs;
    PtrArray* list = ptrArrayCreate(0);  // the same pairs, as the world lists them

    // bodyCount must be at least 1, because body 0, the immovable one, is always made. Pairs pick
    // from the whole table, so they can land on body 0 too.
    RandomPairs(uint32_t seed, int bodyCount, int pairCount) {
        Lcg rng{seed};
        bodies.push_back(bodyCreate(INFINITY, INFINITY));
        for (int i = 1; i < bodyCount; i++) {
            Body* body = bodyCreate(rng.uniform(0.5f, 4.0f), rng.uniform(10.0f, 500.0f));
            body->position = {rng.uniform(-50, 50), rng.uniform(-50, 50)};
            body->velocity = {rng.uniform(-20, 20), rng.uniform(-20, 20)};
            body->angularVelocity = rng.uniform(-3, 3);
            bodies.push_back(body);
        }
        for (int p = 0; p < pairCount; p++) {
            Body* a = bodies[size_t(rng.below(bodyCount))];
            // The second draw can also hit a by chance: with 3 bodies about 0.1 + 0.9 / 3 = 40% of
            // the pairs lie on one body.
            Body* b = rng.below(10) == 0 ? a : bodies[size_t(rng.below(bodyCount))];
            Shape* sa = shapeOn(a, rng);
            Shape* sb = shapeOn(b, rng);
            ContactPair* pair = contactPairCreate(sa, sb, 0);
            // One pair in eight draws 0 to 6 contacts, the others 1 or 2. Small counts repeat
            // often, which batches of four need, as their pairs must have equal counts.
            int count = rng.below(8) == 0 ? rng.below(7) : 1 + rng.below(2);
            // The extra element keeps the allocation non-empty when count is 0.
            auto* contacts = static_cast<Contact*>(std::calloc(size_t(count) + 1, sizeof(Contact)));
            for (int k = 0; k < count; k++) {
                float angle = rng.uniform(0.0f, 6.2831853f);
                contactInit(&contacts[k], {rng.uniform(-50, 50), rng.uniform(-50, 50)},
                            {float(std::cos(double(angle))), float(std::sin(double(angle)))},
                            rng.uniform(-2.0f, 0.5f), uint32_t(k));
                // Set after contactInit, so that nothing it writes replaces these starting
                // impulses.
                contacts[k].normalImpulse = rng.uniform(0.0f, 5.0f);
                contacts[k].tangentImpulse = rng.uniform(-1.0f, 1.0f);
            }
            contactPairInject(pair, contacts, count);
            pairs.push_back(pair);
            // Pushed in step with the vector, so an index into pairs is also the position in the
            // list; the order test relies on that.
            ptrArrayPush(list, pair);
        }
    }

    // Each side of each pair gets a shape of its own, so pairs can have bodies in common but never
    // shapes.
    Shape* shapeOn(Body* body, Lcg& rng) {
        CircleShape* shape = circleShapeCreate(body, 1.0f, {0.0f, 0.0f});
        shape->friction = rng.uniform(0.0f, 1.2f);
        shape->elasticity = rng.uniform(0.0f, 1.0f);
        shape->surfaceVelocity = rng.below(4) == 0 ? Vec2{rng.uniform(-5, 5), 0.0f} : Vec2{0, 0};
        shapes.push_back(shape);
        return shape;
    }

    // Frees what refers before what is referred to: pairs point at shapes, and shapes at bodies.
    ~RandomPairs() {
        ptrArrayFree(list);
        for (ContactPair* pair : pairs) contactPairFree(pair);
        for (Shape* shape : shapes) shapeFree(shape);
        for (Body* body : bodies) bodyFree(body);
    }

    // Every value the pre-step and the solver set, as bit patterns.
    std::vector<uint32_t> state() const {
        // Six words for each body, then eleven for each contact in pair order. With 3 bodies, a
        // mismatch at index 20 is therefore in the first contact, its r2.x.
        std::vector<uint32_t> bits;
        for (const Body* b : bodies) {
            for (float f : {b->velocity.x, b->velocity.y, b->angularVelocity, b->biasVelocity.x,
                            b->biasVelocity.y, b->biasAngularVelocity}) {
                bits.push_back(bitsOf(f));
            }
        }
        for (const ContactPair* pair : pairs) {
            for (int k = 0; k < pair->contactCount; k++) {
                const Contact& c = pair->contacts[k];
                for (float f : {c.r1.x, c.r1.y, c.r2.x, c.r2.y, c.normalMass, c.tangentMass, c.bounce,
                                c.bias, c.normalImpulse, c.tangentImpulse, c.biasImpulse}) {
                    bits.push_back(bitsOf(f));
                }
            }
        }
        return bits;
    }
};

// Three steps of pre-step and ten passes, in list order and in batches.
void expectBatchesMatchListOrder(ContactBatches* batches, uint32_t seed, int bodyCount, int pairCount) {
    // Two equal sets from one seed, since each way of solving writes into its own bodies and
    // contacts.
    RandomPairs listOrder(seed, bodyCount, pairCount);
    RandomPairs batched(seed, bodyCount, pairCount);
    ASSERT_EQ(listOrder.state(), batched.state());
    // Nothing is reset between steps: the second starts from the velocities and impulses the first
    // left, so the batches are also tested on solved values.
    for (int step = 0; step < 3; step++) {
        for (ContactPair* pair : listOrder.pairs) contactPairPreStep(pair, 60.0f);
        contactBatchesBuild(batches, batched.list);
        contactBatchesPreStep(batches, 60.0f);
        for (int pass = 0; pass < 10; pass++) {
            for (ContactPair* pair : listOrder.pairs) contactPairApplyImpulse(pair);
            contactBatchesApplyImpulses(batches);
        }
        // Comes after the last pass and before the batched state is read.
        contactBatchesFinish(batches);
        ASSERT_EQ(listOrder.state(), batched.state())
            << "seed " << seed << ", " << bodyCount << " bodies, step " << step;
    }
}

// One batches object serves all twelve runs, so each build must cope with what the last one left.
// Three bodies can never fill a batch of four, which needs eight different ones; 12 and 60 can.
TEST(ContactBatches, PrepareAndSolveBitForBitAsTheListOrder) {
    ContactBatches* batches = contactBatchesCreate();
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        for (int bodyCount : {3, 12, 60}) expectBatchesMatchListOrder(batches, seed, bodyCount, 300);
    }
    contactBatchesFree(batches);
}

TEST(ContactBatches, OrderKeepsEveryBodysPairsInListOrder) {
    RandomPairs world(7, 40, 500);
    ContactBatches* batches = contactBatchesCreate();
    contactBatchesBuild(batches, world.list);

    std::map<const ContactPair*, int> listIndex;
    for (size_t i = 0; i < world.pairs.size(); i++) listIndex[world.pairs[i]] = int(i);
    std::map<const Body*, int> lastOnBody;
    std::map<const ContactPair*, int> seen;
    int batchesOfFour = 0;
    ASSERT_EQ(batches->slots.size() % 4, 0u);
    for (size_t k = 0; k < batches->slots.size(); k += 4) {
        // Slots come in groups of four: either four pairs, or one pair in the first slot and three
        // nulls. The second slot alone tells which.
        const ContactPair* const* slot = &batches->slots[k];
        bool wide = slot[1] != nullptr;
        batchesOfFour += wide;
        std::map<const Body*, int> inBatch;
        for (int lane = 0; lane < (wide ? 4 : 1); lane++) {
            const ContactPair* pair = slot[lane];
            ASSERT_NE(pair, nullptr);
            seen[pair] += 1;
            const Body* a = pair->shapeA->body;
            const Body* b = pair->shapeB->body;
            EXPECT_EQ(batches->bodies[size_t(batches->indexA[k + size_t(lane)])], a);
            EXPECT_EQ(batches->bodies[size_t(batches->indexB[k + size_t(lane)])], b);
            if (wide) {
                EXPECT_NE(a, b) << "a pair on one body is solved alone";
                EXPECT_EQ(pair->contactCount, slot[0]->contactCount);
                EXPECT_EQ(++inBatch[a], 1) << "two pairs of a batch share a body";
                EXPECT_EQ(++inBatch[b], 1) << "two pairs of a batch share a body";
            }
            // A pair on one body is looked at once; a second look would compare its list index
            // with itself and fail.
            const Body* touched[2] = {a, b};
            for (int side = 0; side < (a == b ? 1 : 2); side++) {
                const Body* body = touched[side];
                auto last = lastOnBody.find(body);
                // Pairs without a common body may change places, but if a body has pairs 3, 9 and
                // 20 of the list, meeting 9 after 20 fails here.
                if (last != lastOnBody.end()) {
                    EXPECT_LT(last->second, listIndex[pair]);
                }
                lastOnBody[body] = listIndex[pair];
            }
        }
        if (!wide) {
            for (int lane = 1; lane < 4; lane++) EXPECT_EQ(slot[lane], nullptr);
        }
    }
    // Together with the counts of 1 below, this shows that no pair was dropped or placed twice.
    EXPECT_EQ(seen.size(), world.pairs.size());
    for (const auto& entry : seen) EXPECT_EQ(entry.second, 1);
    // Without a batch of four, the checks on shared bodies would have passed without running.
    EXPECT_GT(batchesOfFour, 0);
    contactBatchesFree(batches);
}

// The checked builds' test of the order: it holds for every build, and it
// finds two pairs of one batch on one body.
TEST(ContactBatches, TheCheckFindsABatchWhosePairsShareABody) {
    RandomPairs random(7u, 40, 300);
    ContactBatches* batches = contactBatchesCreate();
    contactBatchesBuild(batches, random.list);
    std::vector<std::string> messages;
    checkSetHandler([](const char* message, void* log) { static_cast<std::vector<std::string>*>(log)->push_back(message); },
                    &messages);
    EXPECT_TRUE(contactBatchesCheck(batches));
    size_t full = 0;
    while (full < batches->slots.size() && batches->slots[full + 1] == nullptr) full += 4;
    ASSERT_LT(full, batches->slots.size()) << "no batch of four pairs";
    // Gives the third pair of the batch the first pair's body B as its body A. Only the index
    // changes; the pairs themselves stay as built.
    batches->indexA[full + 2] = batches->indexB[full];
    EXPECT_FALSE(contactBatchesCheck(batches));
    checkSetHandler(nullptr, nullptr);
    // One message over both checks means the intact batches reported nothing.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("rigid2d: worldStep: the solver's batches", 0), 0u) << messages[0];
    contactBatchesFree(batches);
}

TEST(ContactBatches, EmptyListRebuildAfterShrinkingAndStampWrap) {
    ContactBatches* batches = contactBatchesCreate();
    PtrArray* empty = ptrArrayCreate(0);
    contactBatchesBuild(batches, empty);
    ptrArrayFree(empty);
    EXPECT_TRUE(batches->slots.empty());
    contactBatchesPreStep(batches, 60.0f);
    contactBatchesApplyImpulses(batches);
    contactBatchesFinish(batches);

    expectBatchesMatchListOrder(batches, 3, 20, 400);
    // Six pairs after 400: slots left from the larger build must not show up in the smaller one.
    expectBatchesMatchListOrder(batches, 5, 4, 6);
    batches->build.stamp = UINT32_MAX;  // the next build wraps the body table's stamp
    // Builds three times, once for each step, so the first build wraps the stamp and the other two
    // run on the small stamps after it.
    expectBatchesMatchListOrder(batches, 6, 30, 200);
    contactBatchesFree(batches);
}

}  // namespace
