/*
 * Exercises one contact pair without a world, on cases small enough to work out by hand. New
 * contacts go in through contactPairInject, which carries impulses over by feature id;
 * contactPairPreStep then derives offsets, masses, bias and bounce and applies the carried
 * impulses; contactPairApplyImpulse iterates on those values, so it has to come after the
 * pre-step. The fixtures own the bodies, shapes and pair, while the contact buffers pass to the
 * pair. Results are compared exactly where the inputs are whole numbers or simple binary
 * fractions, and with a tolerance where rounding comes in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/collision/contact_pair.h"

using namespace rigid2d;

namespace {

// A parameterised test's name: its case's own.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    // gtest accepts only letters, digits and underscores in these names and wants them unique
    // within a suite, hence spellings such as Depth0_15 for a depth of 0.15.
    return info.param.name;
}

// Steps per second. It scales the bias: a correction of 0.1 of the depth per step becomes a speed
// of 6 times the depth.
constexpr float kInvDt = 60.0f;
constexpr Vec2 kUp = {0.0f, 1.0f};

// The contact is value-initialised first, so impulses, masses and bias are zero unless a test sets
// them.
Contact contactAt(Vec2 point, Vec2 normal, float separation, uint32_t featureId) {
    Contact c{};
    c.point = point;
    c.normal = normal;
    c.separation = separation;
    c.featureId = featureId;
    return c;
}

// Builds a contact as an earlier step would have left it. Its separation is 0, so it asks for no
// position correction and the velocity changes come from the impulses alone.
Contact carrying(uint32_t featureId, float normalImpulse, float tangentImpulse) {
    Contact c = contactAt({0.0f, 0.0f}, kUp, 0.0f, featureId);
    c.normalImpulse = normalImpulse;
    c.tangentImpulse = tangentImpulse;
    return c;
}

// A heap array as the narrow phase hands it over.
Contact* heapContacts(std::initializer_list<Contact> contacts) {
    // The pair takes this buffer over and releases it later, so it comes from malloc, and no test
    // may free it after injecting it.
    auto* array = static_cast<Contact*>(std::malloc(contacts.size() * sizeof(Contact)));
    int i = 0;
    for (const Contact& c : contacts) array[i++] = c;
    return array;
}

// Two bodies with one circle shape each and the pair between the shapes.
struct Rig {
    // Members are initialised in the order they are declared here, not in that of the initialiser
    // list: the pair needs both shapes, so it has to stay last.
    Body* a;
    Body* b;
    Shape* shapeA;
    Shape* shapeB;
    ContactPair* pair;

    // Takes ownership of both bodies, which the destructor frees; callers must not free them or
    // pass the same body twice.
    Rig(Body* bodyA, Body* bodyB)
        : a(bodyA),
          b(bodyB),
          shapeA(circleShapeCreate(bodyA, 1.0f, {0.0f, 0.0f})),
          shapeB(circleShapeCreate(bodyB, 1.0f, {0.0f, 0.0f})),
          pair(contactPairCreate(shapeA, shapeB, 0)) {}
    // A copy would hold the same raw pointers, and the two destructors would free them twice.
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    // Released in reverse order of creation: the pair refers to the shapes, and the shapes were
    // created on the bodies.
    ~Rig() {
        contactPairFree(pair);
        shapeFree(shapeA);
        shapeFree(shapeB);
        bodyFree(a);
        bodyFree(b);
    }

    // A second call replaces the first call's contacts but inherits impulses from those with the
    // same feature id, so two calls in a row stand for two successive steps.
    void give(std::initializer_list<Contact> contacts) {
        contactPairInject(pair, heapContacts(contacts), int(contacts.size()));
    }
    // Runs solver passes only. Masses, bias and bounce must already be there from
    // contactPairPreStep.
    void iterate(int iterations) {
        for (int i = 0; i < iterations; i++) contactPairApplyImpulse(pair);
    }
    // The reference holds only until the next give, which may move the contacts or free their
    // buffer.
    Contact& contact(int i) { return pair->contacts[i]; }
};

// A static floor (shape A) under a box of mass 1 that does not turn (shape B);
// normals point up, so both effective masses are 1.
struct FloorAndBox : Rig {
    // An infinite moment gives an inverse moment of 0, so no impulse turns either body. The
    // effective mass is then 1 / (0 + 1) = 1, and an impulse of 2 changes the box's speed by
    // exactly 2.
    FloorAndBox() : Rig(bodyCreate(INFINITY, INFINITY), bodyCreate(1.0f, INFINITY)) {
        b->position = {0.0f, 1.0f};
    }
    Body* box() { return b; }
    void setMaterials(float elasticityA, float elasticityB, float frictionA, float frictionB) {
        shapeA->elasticity = elasticityA;
        shapeB->elasticity = elasticityB;
        shapeA->friction = frictionA;
        shapeB->friction = frictionB;
    }
    // An infinite mass has an inverse of 0, so neither the ordinary nor the bias impulses may
    // leave a trace on the floor.
    void expectFloorUntouched() {
        EXPECT_EQ(a->velocity.x, 0.0f);
        EXPECT_EQ(a->velocity.y, 0.0f);
        EXPECT_EQ(a->angularVelocity, 0.0f);
        EXPECT_EQ(a->biasVelocity.x, 0.0f);
        EXPECT_EQ(a->biasVelocity.y, 0.0f);
        EXPECT_EQ(a->biasAngularVelocity, 0.0f);
    }
};

TEST(ContactPairLifecycle, CreateStoresShapesAndStepWithoutContacts) {
    Rig rig(bodyCreate(1.0f, 1.0f), bodyCreate(1.0f, 1.0f));
    // The pair made by the fixture has step 0. It is freed before being replaced, or it would
    // leak; the destructor then frees the replacement.
    contactPairFree(rig.pair);
    rig.pair = contactPairCreate(rig.shapeA, rig.shapeB, 42);
    EXPECT_EQ(rig.pair->shapeA, rig.shapeA);
    EXPECT_EQ(rig.pair->shapeB, rig.shapeB);
    EXPECT_EQ(rig.pair->lastStep, 42);
    EXPECT_EQ(rig.pair->contactCount, 0);
    EXPECT_EQ(rig.pair->contacts, nullptr);
    EXPECT_EQ(rig.pair->friction, 0.0f);
    EXPECT_EQ(rig.pair->elasticity, 0.0f);
    // Freeing null has to be harmless. Nothing is compared afterwards; the call just must not
    // crash.
    contactPairFree(nullptr);
}

// The sanitizer build reports a leak or a double release if inject does not
// free exactly the old array and keep the new one.
TEST(ContactPairInject, CarriesBothImpulsesByFeatureAndTheLaterOldContactWins) {
    FloorAndBox rig;
    Contact old[] = {carrying(7, 3.0f, 1.0f), carrying(8, 4.0f, 2.0f), carrying(7, 5.0f, -1.0f)};
    // A nonzero bias impulse on the old contacts makes the zeros expected below meaningful: it
    // must not be carried over with the other two.
    for (Contact& c : old) c.biasImpulse = 9.0f;
    rig.give({old[0], old[1], old[2]});

    // The order differs from the old one, so matching by index would fail. Feature 8 comes twice
    // and both copies inherit (4, 2); feature 7 takes (5, -1) from the later of its two old
    // contacts; feature 9 has no match and stays at zero.
    Contact* fresh = heapContacts(
        {carrying(8, 0.0f, 0.0f), carrying(7, 0.0f, 0.0f), carrying(9, 0.0f, 0.0f), carrying(8, 0.0f, 0.0f)});
    contactPairInject(rig.pair, fresh, 4);

    ASSERT_EQ(rig.pair->contacts, fresh);
    ASSERT_EQ(rig.pair->contactCount, 4);
    struct Expected {
        float normalImpulse;
        float tangentImpulse;
    };
    const Expected expected[] = {{4.0f, 2.0f}, {5.0f, -1.0f}, {0.0f, 0.0f}, {4.0f, 2.0f}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.contact(i).normalImpulse, expected[i].normalImpulse);
        EXPECT_EQ(rig.contact(i).tangentImpulse, expected[i].tangentImpulse);
        EXPECT_EQ(rig.contact(i).biasImpulse, 0.0f);
    }
}

TEST(ContactPairInject, NewFeaturesInheritNothing) {
    FloorAndBox rig;
    rig.give({carrying(1, 3.0f, 1.0f), carrying(2, 4.0f, 2.0f)});
    // The count is the same as before and only the ids differ, so impulses handed on by position
    // would show up here.
    rig.give({carrying(3, 0.0f, 0.0f), carrying(4, 0.0f, 0.0f)});
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(rig.contact(i).normalImpulse, 0.0f);
        EXPECT_EQ(rig.contact(i).tangentImpulse, 0.0f);
    }
}

// Up to two contacts live inside the pair, more in the buffer handed over;
// impulses carry over across every move between the two, and the sanitizer
// build reports a leak or a double release of either.
TEST(ContactPairInject, FewContactsMoveIntoThePairAndMoreKeepTheirBuffer) {
    struct Step {
        std::vector<uint32_t> features;
        bool inside;           // contacts == inlineContacts afterwards
        float firstImpulse;    // normal impulse carried to the first contact
    };
    // The sequence goes through every kind of move: within the pair, out to a buffer, from buffer
    // to buffer, and back inside. The impulse expected first is ten times the number of steps
    // already done: step 2 starts with feature 2, which step 1 left at 20.
    const Step steps[] = {
        {{1}, true, 0.0f},          {{1, 2}, true, 10.0f},    {{2, 1, 3}, false, 20.0f},
        {{3, 2, 1, 4}, false, 30.0f}, {{4, 1}, true, 40.0f},  {{1}, true, 50.0f},
    };
    FloorAndBox rig;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        auto* fresh = static_cast<Contact*>(std::malloc(step.features.size() * sizeof(Contact)));
        for (size_t k = 0; k < step.features.size(); k++) fresh[k] = carrying(step.features[k], 0.0f, 0.0f);
        contactPairInject(rig.pair, fresh, int(step.features.size()));
        ASSERT_EQ(rig.pair->contactCount, int(step.features.size()));
        EXPECT_EQ(rig.pair->contacts == rig.pair->inlineContacts, step.inside);
        // fresh can be compared only when the pair keeps it; with one or two contacts the pair
        // holds them in its own storage instead.
        if (!step.inside) {
            EXPECT_EQ(rig.pair->contacts, fresh);
        }
        EXPECT_EQ(rig.contact(0).normalImpulse, step.firstImpulse);
        // Each contact's impulse names its feature and step for the next step.
        for (int k = 0; k < rig.pair->contactCount; k++) {
            rig.contact(k).normalImpulse = float(10 * (i + 1));
            EXPECT_EQ(rig.contact(k).featureId, step.features[size_t(k)]);
        }
    }
}

TEST(ContactPairResize, ZeroesTheContactsOnlyWhenTheCountChanges) {
    FloorAndBox rig;
    const int counts[] = {2, 2, 5, 5, 1, 0, 3};
    for (int count : counts) {
        SCOPED_TRACE(count);
        // Has to be read before the resize, which overwrites contactCount.
        bool same = count == rig.pair->contactCount;
        Contact* contacts = contactPairResize(rig.pair, count);
        ASSERT_EQ(rig.pair->contactCount, count);
        ASSERT_EQ(contacts, rig.pair->contacts);
        if (count == 0) {
            EXPECT_EQ(contacts, nullptr);
        } else {
            EXPECT_EQ(contacts == rig.pair->inlineContacts, count <= kContactPairInlineContacts);
        }
        for (int k = 0; k < count; k++) {
            EXPECT_EQ(contacts[k].normalImpulse, same ? 7.0f : 0.0f);
            // Leaves a mark for the next round: a repeated count (2 then 2, 5 then 5) must still
            // show 7, while a changed count must show 0.
            contacts[k].normalImpulse = 7.0f;
        }
    }
}

TEST(ContactPairPreStep, CombinesTheMaterialsOfBothShapes) {
    FloorAndBox rig;
    rig.setMaterials(0.5f, 0.4f, 0.8f, 1.0f);
    rig.shapeA->surfaceVelocity = {10.0f, 1.0f};
    rig.shapeB->surfaceVelocity = {3.0f, -2.0f};
    // The pair has no contacts here, so the combining does not depend on them. Elasticity is the
    // product 0.5 * 0.4 = 0.2, friction is 0.8 * 1.0 = 0.8, and surface velocity is B minus A: 3 -
    // 10 = -7 and -2 - 1 = -3.
    contactPairPreStep(rig.pair, kInvDt);
    EXPECT_FLOAT_EQ(rig.pair->elasticity, 0.2f);
    EXPECT_FLOAT_EQ(rig.pair->friction, 0.8f);
    EXPECT_EQ(rig.pair->surfaceVelocity.x, -7.0f);
    EXPECT_EQ(rig.pair->surfaceVelocity.y, -3.0f);
}

// Offsets run from each body's position to the contact: A is at the origin, giving (3, 5), and B
// at (0, 10), giving (3, -5). The normal mass is then 1 / 8.25 and the tangent mass 1 / 20.25.
TEST(ContactPairPreStep, OffsetsAndEffectiveMassesOfTurningBodies) {
    // invMass 1 and 0.5, invMoment 0.5 and 0.25; contact at (3, 5), normal up.
    Rig rig(bodyCreate(1.0f, 2.0f), bodyCreate(2.0f, 4.0f));
    rig.b->position = {0.0f, 10.0f};
    rig.give({contactAt({3.0f, 5.0f}, kUp, -1.0f, 0)});
    contactPairPreStep(rig.pair, kInvDt);
    const Contact& c = rig.contact(0);
    EXPECT_EQ(c.r1.x, 3.0f);
    EXPECT_EQ(c.r1.y, 5.0f);
    EXPECT_EQ(c.r2.x, 3.0f);
    EXPECT_EQ(c.r2.y, -5.0f);
    // Arms across the normal are 3 and 3, across the tangent 5 and -5.
    EXPECT_FLOAT_EQ(c.normalMass, 1.0f / (1.5f + 0.5f * 9.0f + 0.25f * 9.0f));
    EXPECT_FLOAT_EQ(c.tangentMass, 1.0f / (1.5f + 0.5f * 25.0f + 0.25f * 25.0f));
}

// separation is negative when the shapes overlap; bias is the separating speed the pre-step should
// ask for.
struct BiasCase {
    const char* name;
    float separation;
    float bias;
};

class ContactBias : public ::testing::TestWithParam<BiasCase> {};

// The first 0.1 of depth is tolerated and gives no bias. Beyond it the target is 0.1 * 60 * (depth
// - 0.1): a depth of 0.3 gives 6 * 0.2 = 1.2.
TEST_P(ContactBias, CorrectsOnlyThePenetrationBeyondTheSlop) {
    FloorAndBox rig;
    Contact c = contactAt({0.0f, 0.0f}, kUp, GetParam().separation, 0);
    // Starts at a nonzero value so that the zero checked at the end shows it does not survive into
    // the iterations.
    c.biasImpulse = 5.0f;
    rig.give({c});
    contactPairPreStep(rig.pair, kInvDt);
    EXPECT_NEAR(rig.contact(0).bias, GetParam().bias, 1e-5f);
    EXPECT_EQ(rig.contact(0).biasImpulse, 0.0f);
}

// 0.1 of the excess depth per step at 60 steps per second.
INSTANTIATE_TEST_SUITE_P(AroundTheSlop, ContactBias,
                         ::testing::Values(BiasCase{"Apart", 2.0f, 0.0f}, BiasCase{"Touching", 0.0f, 0.0f},
                                           BiasCase{"Depth0_05", -0.05f, 0.0f}, BiasCase{"Depth0_1", -0.1f, 0.0f},
                                           BiasCase{"Depth0_15", -0.15f, 0.3f}, BiasCase{"Depth0_3", -0.3f, 1.2f},
                                           BiasCase{"Depth1_1", -1.1f, 6.0f}),
                         caseName<BiasCase>);

TEST(ContactPairPreStep, WarmStartPushesAApartFromB) {
    Rig rig(bodyCreate(1.0f, INFINITY), bodyCreate(2.0f, INFINITY));
    rig.give({carrying(0, 2.0f, 1.0f)});
    contactPairPreStep(rig.pair, kInvDt);
    // j = n * 2 + t * 1 with n = (0, 1) and t = (-1, 0).
    EXPECT_EQ(rig.a->velocity.x, 1.0f);
    // The total impulse is (-1, 2). A receives its opposite at inverse mass 1, giving (1, -2); B
    // receives it at inverse mass 0.5, giving (-0.5, 1).
    EXPECT_EQ(rig.a->velocity.y, -2.0f);
    EXPECT_EQ(rig.b->velocity.x, -0.5f);
    EXPECT_EQ(rig.b->velocity.y, 1.0f);
}

// Contact 0 measures its approach at -3, then its carried impulse of 2 slows the box to -1, which
// is what contact 1 measures. The order of the contacts therefore affects their bounce.
TEST(ContactPairPreStep, BounceIsMeasuredAfterTheEarlierWarmStarts) {
    FloorAndBox rig;
    rig.setMaterials(1.0f, 1.0f, 0.0f, 0.0f);
    rig.box()->velocity = {0.0f, -3.0f};
    rig.give({carrying(0, 2.0f, 0.0f), carrying(1, 0.0f, 0.0f)});
    contactPairPreStep(rig.pair, kInvDt);
    EXPECT_EQ(rig.contact(0).bounce, -3.0f);
    EXPECT_EQ(rig.contact(1).bounce, -1.0f);
    EXPECT_EQ(rig.box()->velocity.y, -1.0f);

    // A perfectly elastic contact sends the box back up at the measured speed.
    rig.iterate(1);
    // Contact 0 adds 3 + 1 = 4 to its impulse and takes the box from -1 to 3. Contact 1 aims at a
    // speed of 1, would have to pull, and is held at zero.
    EXPECT_EQ(rig.box()->velocity.y, 3.0f);
    EXPECT_EQ(rig.contact(1).normalImpulse, 0.0f);
    rig.expectFloorUntouched();
}

TEST(ContactPairApplyImpulse, SeparatingContactEndsWithoutNormalImpulse) {
    FloorAndBox rig;
    rig.box()->velocity = {0.0f, 5.0f};
    rig.give({carrying(0, 3.0f, 0.0f)});
    contactPairPreStep(rig.pair, kInvDt);
    EXPECT_EQ(rig.box()->velocity.y, 8.0f);
    rig.iterate(10);
    // The accumulated impulse is clamped at zero, not the change: stopping a speed of 8 would take
    // -8, but only the carried 3 can be taken back. The box returns to 5, and the remaining passes
    // change nothing.
    EXPECT_EQ(rig.contact(0).normalImpulse, 0.0f);
    EXPECT_EQ(rig.box()->velocity.y, 5.0f);
}

TEST(ContactPairApplyImpulse, StopsAFallingBoxAndCorrectsOnlyThroughBiasVelocities) {
    FloorAndBox rig;
    rig.box()->velocity = {0.0f, -2.0f};
    rig.give({contactAt({0.0f, 0.0f}, kUp, -1.1f, 0)});
    contactPairPreStep(rig.pair, kInvDt);
    rig.iterate(10);
    const Contact& c = rig.contact(0);
    EXPECT_EQ(c.normalImpulse, 2.0f);
    EXPECT_EQ(rig.box()->velocity.y, 0.0f);
    // At a depth of 1.1 the bias is about 6. With an effective mass of 1 the bias impulse equals
    // it, and it goes to biasVelocity alone, so the correction adds no speed to the real motion.
    EXPECT_FLOAT_EQ(c.biasImpulse, c.bias);
    EXPECT_FLOAT_EQ(rig.box()->biasVelocity.y, c.bias);
    EXPECT_EQ(rig.box()->biasVelocity.x, 0.0f);
    rig.expectFloorUntouched();
}

TEST(ContactPairApplyImpulse, BiasImpulseNeverPulls) {
    FloorAndBox rig;
    rig.give({contactAt({0.0f, 0.0f}, kUp, -1.1f, 0)});
    contactPairPreStep(rig.pair, kInvDt);
    // Already separating faster than the target of about 6.
    rig.box()->biasVelocity = {0.0f, 10.0f};
    // Reaching the target from 10 would take an impulse of about -4; the accumulated bias impulse
    // is clamped at zero, so the box keeps its 10.
    rig.iterate(3);
    EXPECT_EQ(rig.contact(0).biasImpulse, 0.0f);
    EXPECT_EQ(rig.box()->biasVelocity.y, 10.0f);
}

struct FrictionCase {
    const char* name;
    float frictionA;
    float frictionB;
    Vec2 velocity;  // of the box, before the single iteration
    float tangentImpulse;
    Vec2 velocityAfter;
};

class ContactFriction : public ::testing::TestWithParam<FrictionCase> {};

// With elasticity 0 the falling box's normal impulse is 2; the tangent is
// (-1, 0), so friction against a box sliding right is positive.
TEST_P(ContactFriction, StaysInsideTheConeOfTheNewNormalImpulse) {
    const FrictionCase& fc = GetParam();
    FloorAndBox rig;
    rig.setMaterials(0.0f, 0.0f, fc.frictionA, fc.frictionB);
    rig.box()->velocity = fc.velocity;
    rig.give({contactAt({0.0f, 0.0f}, kUp, 0.0f, 0)});
    contactPairPreStep(rig.pair, kInvDt);
    rig.iterate(1);
    EXPECT_EQ(rig.contact(0).normalImpulse, 2.0f);
    EXPECT_EQ(rig.contact(0).tangentImpulse, fc.tangentImpulse);
    EXPECT_EQ(rig.box()->velocity.x, fc.velocityAfter.x);
    EXPECT_EQ(rig.box()->velocity.y, fc.velocityAfter.y);
}

// With a friction of 0.5 the cone ends at 1, so a slide of 10 drops to 9; with 2.0 it ends at 4
// and the 3 needed fits inside. With -1 the bounds are 2 below and -2 above: 0 is raised to 2,
// then cut to -2, which pushes the box to +2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContactFriction,
    ::testing::Values(
        FrictionCase{"LimitedByTheCone", 0.5f, 1.0f, {10.0f, -2.0f}, 1.0f, {9.0f, 0.0f}},
        FrictionCase{"StopsTheSlideInsideTheCone", 2.0f, 1.0f, {3.0f, -2.0f}, 3.0f, {0.0f, 0.0f}},
        FrictionCase{"AbsentWithoutFriction", 0.0f, 1.0f, {10.0f, -2.0f}, 0.0f, {10.0f, 0.0f}},
        // A negative coefficient crosses the bounds, which shows their order:
        // the lower bound first, then the upper one wins.
        FrictionCase{"LowerBoundFirst", -1.0f, 1.0f, {0.0f, -2.0f}, -2.0f, {2.0f, 0.0f}}),
    [](const ::testing::TestParamInfo<FrictionCase>& info) { return std::string(info.param.name); });

// The pre-step moves the box from (3, 5) to (2, 7). The pass then takes the normal impulse back to
// zero, the cone closes, and the carried friction of 1 is undone too, restoring (3, 5).
TEST(ContactPairApplyImpulse, FrictionGoesWhenTheNormalImpulseDropsToZero) {
    FloorAndBox rig;
    rig.setMaterials(0.0f, 0.0f, 1.0f, 1.0f);
    rig.box()->velocity = {3.0f, 5.0f};
    rig.give({carrying(0, 2.0f, 1.0f)});
    contactPairPreStep(rig.pair, kInvDt);
    rig.iterate(1);
    EXPECT_EQ(rig.contact(0).normalImpulse, 0.0f);
    EXPECT_EQ(rig.contact(0).tangentImpulse, 0.0f);
    EXPECT_EQ(rig.box()->velocity.x, 3.0f);
    EXPECT_EQ(rig.box()->velocity.y, 5.0f);
}

TEST(ContactPairApplyImpulse, NormalAndFrictionShareOneRelativeVelocity) {
    // The box turns (invMoment 1) and touches at (1, -1) from its centre, so the
    // normal impulse spins it and moves the contact point sideways; friction
    // must still see the relative velocity from before the normal impulse.
    Rig rig(bodyCreate(INFINITY, INFINITY), bodyCreate(1.0f, 1.0f));
    rig.shapeA->friction = 1.0f;
    rig.shapeB->friction = 1.0f;
    rig.b->position = {-1.0f, 1.0f};
    rig.b->velocity = {0.0f, -1.0f};
    rig.give({contactAt({0.0f, 0.0f}, kUp, 0.0f, 0)});
    contactPairPreStep(rig.pair, kInvDt);
    EXPECT_EQ(rig.contact(0).normalMass, 0.5f);
    EXPECT_EQ(rig.contact(0).tangentMass, 0.5f);
    rig.iterate(1);
    EXPECT_EQ(rig.contact(0).normalImpulse, 0.5f);
    // After the normal impulse the contact point moves sideways at 0.5. Friction computed from
    // that would be 0.25, well inside the cone of 0.5, so zero here proves that the earlier
    // velocity was used.
    EXPECT_EQ(rig.contact(0).tangentImpulse, 0.0f);
    EXPECT_EQ(rig.b->velocity.y, -0.5f);
    EXPECT_EQ(rig.b->angularVelocity, 0.5f);
}

class SurfaceVelocity : public ::testing::TestWithParam<bool> {};

// One unit of downward speed per step gives a normal impulse of 1 and, with
// friction 1, at most one unit of sideways speed per step.
TEST_P(SurfaceVelocity, DrivesARestingBoxWhicheverShapeComesFirst) {
    bool boxFirst = GetParam();
    Body* ground = bodyCreate(INFINITY, INFINITY);
    Body* box = bodyCreate(1.0f, INFINITY);
    box->position = {0.0f, 1.0f};
    // The rig owns ground and box from here on and frees them.
    Rig rig(boxFirst ? box : ground, boxFirst ? ground : box);
    Shape* groundShape = boxFirst ? rig.shapeB : rig.shapeA;
    groundShape->surfaceVelocity = {10.0f, 0.0f};
    rig.shapeA->friction = 1.0f;
    rig.shapeB->friction = 1.0f;
    // Normals point from shape A to shape B, so swapping the shapes flips the normal. The pair's
    // surface velocity changes sign as well, and the box must still be driven the same way.
    Vec2 normal = boxFirst ? Vec2{0.0f, -1.0f} : kUp;
    rig.give({contactAt({0.0f, 0.5f}, normal, 0.0f, 0)});

    // The contact is injected once and stays, so each pre-step applies the previous step's
    // impulses again. Sideways speed grows by 1 per step up to 10; the steps after that show that
    // the box settles at the surface's speed and does not overshoot.
    for (int step = 1; step <= 15; step++) {
        box->velocity.y -= 1.0f;
        contactPairPreStep(rig.pair, kInvDt);
        rig.iterate(10);
        if (step == 1) {
            EXPECT_EQ(box->velocity.x, 1.0f);
        }
    }
    EXPECT_EQ(box->velocity.x, 10.0f);
    EXPECT_EQ(box->velocity.y, 0.0f);
    EXPECT_EQ(ground->velocity.x, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, SurfaceVelocity, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The parameter is a plain bool without a name member, so caseName
                             // cannot be used here.
                             return std::string(info.param ? "BoxFirst" : "FloorFirst");
                         });

struct CarryCase {
    const char* name;
    uint32_t nextFeature;
    float velocityAfterPreStep;
};

class ContactCarryOver : public ::testing::TestWithParam<CarryCase> {};

// Nothing pulls the box down between the two steps, so a carried impulse of 2 shows up directly as
// an upward speed of 2, and an impulse that was dropped as 0.
TEST_P(ContactCarryOver, NextPreStepReappliesOnlyMatchingImpulses) {
    FloorAndBox rig;
    rig.box()->velocity = {0.0f, -2.0f};
    rig.give({contactAt({0.0f, 0.0f}, kUp, -1.1f, 5)});
    contactPairPreStep(rig.pair, kInvDt);
    rig.iterate(10);
    ASSERT_EQ(rig.contact(0).normalImpulse, 2.0f);
    // Makes sure there is a bias impulse to lose, otherwise the zero expected after the second
    // pre-step would prove nothing.
    ASSERT_GT(rig.contact(0).biasImpulse, 0.0f);
    ASSERT_EQ(rig.box()->velocity.y, 0.0f);

    rig.give({contactAt({0.0f, 0.0f}, kUp, -1.1f, GetParam().nextFeature)});
    contactPairPreStep(rig.pair, kInvDt);
    EXPECT_EQ(rig.box()->velocity.y, GetParam().velocityAfterPreStep);
    EXPECT_EQ(rig.contact(0).biasImpulse, 0.0f);
    rig.expectFloorUntouched();
}

INSTANTIATE_TEST_SUITE_P(Features, ContactCarryOver,
                         ::testing::Values(CarryCase{"SameFeature", 5, 2.0f}, CarryCase{"OtherFeature", 6, 0.0f}),
                         caseName<CarryCase>);

}  // namespace
