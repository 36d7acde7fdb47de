/*
 * Exercises free functions for vector text, rotation, small vector algebra, box overlap and
 * moments of inertia, feeding them literal inputs. The formatting tests depend on state: a buffer
 * per thread that the next call on that thread overwrites. Results that must match bit for bit are
 * compared exactly, and those that gather rounding get a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "rigid2d/vector.h"

using namespace rigid2d;

namespace {

TEST(VecFormat, WritesThreeDecimalsWithBlankSign) {
    EXPECT_STREQ(vecFormat({1.0f, -2.0f}), "( 1.000, -2.000)");
    const char* text = vecFormat({0.5f, 3.0f});
    EXPECT_STREQ(text, "( 0.500,  3.000)");
    // Two numbers of 6 characters, the sign place included, plus 4 for the brackets, comma and
    // space.
    EXPECT_EQ(std::strlen(text), 16u);
}

TEST(VecFormat, EveryCallOverwritesTheSameBuffer) {
    const char* first = vecFormat({0.5f, 3.0f});
    // The copy has to be taken before the second call, because first then points at the new text.
    std::string copy = first;
    const char* second = vecFormat({-7.25f, 0.0f});
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "(-7.250,  0.000)");
    EXPECT_EQ(copy, "( 0.500,  3.000)");
}

TEST(VecFormat, EachThreadHasABufferOfItsOwn) {
    const char* mine = vecFormat({1.0f, 2.0f});
    std::string theirs;
    // Assigning to a std::string copies the text while the other thread, and so its buffer, still
    // exists.
    std::thread other([&theirs] { theirs = vecFormat({-3.0f, -4.0f}); });
    other.join();
    EXPECT_STREQ(mine, "( 1.000,  2.000)");
    EXPECT_EQ(theirs, "(-3.000, -4.000)");
}

TEST(VecFormat, HugeValuesStayInsideTheBuffer) {
    // Each number has 39 digits before the point, so with sign and decimals it takes 44 characters
    // and the whole text 92.
    const char* text = vecFormat({-3.0e38f, 3.0e38f});
    EXPECT_LT(std::strlen(text), 256u);
    EXPECT_EQ(text[0], '(');
}

TEST(VecFromAngle, RoundsDoublePrecisionCosineAndSine) {
    for (int i = -400; i <= 400; i++) {
        float angle = float(i) * 0.0371f;
        Vec2 r = vecFromAngle(angle);
        // Exact equality holds only if the cosine is computed in double and then rounded; a float
        // cosine may differ in the last bit.
        ASSERT_EQ(r.x, float(std::cos(double(angle)))) << angle;
        ASSERT_EQ(r.y, float(std::sin(double(angle)))) << angle;
    }
}

TEST(VecRotate, UnrotateUndoesRotateAndRotatingXGivesTheRotation) {
    for (int i = 0; i < 64; i++) {
        float angle = float(i) * 0.2f - 6.0f;
        Vec2 r = vecFromAngle(angle);
        Vec2 a = {3.5f - float(i), 0.25f * float(i)};
        Vec2 back = vecRotate(vecUnrotate(a, r), r);
        EXPECT_NEAR(back.x, a.x, 1e-4f);
        EXPECT_NEAR(back.y, a.y, 1e-4f);
        Vec2 x = vecRotate({1.0f, 0.0f}, r);
        EXPECT_EQ(x.x, r.x);
        EXPECT_EQ(x.y, r.y);
    }
}

TEST(VecOps, FormulasOfTheSmallOperations) {
    Vec2 n = vecNormalize({3.0f, 4.0f});
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.y, 0.8f);
    EXPECT_EQ(vecCross({1.0f, 0.0f}, {0.0f, 1.0f}), 1.0f);
    Vec2 p = vecPerp({1.0f, 2.0f});
    EXPECT_EQ(p.x, -2.0f);
    EXPECT_EQ(p.y, 1.0f);
    EXPECT_EQ(vecLength({3.0f, 4.0f}), 5.0f);
    EXPECT_EQ(vecLengthSq({3.0f, 4.0f}), 25.0f);
    // The zero vector has no direction: the result is NaN, so callers must rule out zero length
    // themselves.
    EXPECT_TRUE(std::isnan(vecNormalize({0.0f, 0.0f}).x));
}

TEST(BbIntersects, InclusiveEdgesAndFailedNaN) {
    struct Case {
        BoundingBox a, b;
        bool expected;
    } cases[] = {
        {{0, 0, 1, 1}, {1, 0, 2, 1}, true},      // shared edge
        {{0, 0, 1, 1}, {1, 1, 2, 2}, true},      // shared corner
        {{0, 0, 1, 1}, {1.5f, 0, 2, 1}, false},  // gap in x
        {{0, 0, 1, 1}, {0, 1.5f, 1, 2}, false},  // gap in y
        {{0, 0, 10, 10}, {2, 2, 3, 3}, true},    // contained
        {{0, 0, 1, 1}, {NAN, 0, 1, 1}, false},
    };
    for (const Case& c : cases) {
        // Comparisons with NaN are false, so overlap must be asked as conditions that hold, not as
        // the negation of a gap.
        EXPECT_EQ(bbIntersects(c.a, c.b), c.expected);
        EXPECT_EQ(bbIntersects(c.b, c.a), c.expected);
    }
}

TEST(CircleMoment, DiscRingAndOffset) {
    EXPECT_EQ(circleMoment(1, 0, 1, {0, 0}), 0.5f);
    // 2 * ((0 + 1) / 2 + 25) = 51, where 25 is the squared length of the offset (3, 4).
    EXPECT_EQ(circleMoment(2, 0, 1, {3, 4}), 51.0f);
    EXPECT_EQ(circleMoment(3, 2, 5, {1, 1}), circleMoment(3, 5, 2, {1, 1}));
}

TEST(PolygonMoment, UnitSquareWindingAndOffset) {
    const Vec2 square[] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    const Vec2 reversed[] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}};
    EXPECT_FLOAT_EQ(polygonMoment(1, 4, square, {0, 0}), 1.0f / 6.0f);
    EXPECT_EQ(polygonMoment(1, 4, reversed, {0, 0}), polygonMoment(1, 4, square, {0, 0}));
    // The shift adds mass times squared distance: 1/6 + 0.5 = 2/3.
    EXPECT_FLOAT_EQ(polygonMoment(1, 4, square, {0.5f, 0.5f}), 2.0f / 3.0f);
}

TEST(PolygonMoment, BoxMatchesTheRectangleFormula) {
    const Vec2 box[] = {{-15, -7}, {-15, 7}, {15, 7}, {15, -7}};
    EXPECT_NEAR(polygonMoment(1, 4, box, {0, 0}), (30.0f * 30.0f + 14.0f * 14.0f) / 12.0f, 1e-3f);
}

}  // namespace
