// The renderer's OpenGL calls, recorded by stand-ins for the three GL entry
// points it uses: which primitives it begins and which vertices it emits.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "demo/renderer.h"
#include "rigid2d/engine.h"

using namespace rigid2d;

namespace {

struct GlCall {
    enum Kind { Begin, Vertex, End } kind;
    GLenum mode;
    float x;
    float y;
};

std::vector<GlCall> recorded;

}  // namespace

extern "C" {
// C linkage gives these functions the plain symbol names that gl.h declares, so the renderer's
// calls can bind to them at link time and need no window or GL context.
void glBegin(GLenum mode) { recorded.push_back({GlCall::Begin, mode, 0.0f, 0.0f}); }
void glEnd() { recorded.push_back({GlCall::End, 0, 0.0f, 0.0f}); }
void glVertex2f(GLfloat x, GLfloat y) { recorded.push_back({GlCall::Vertex, 0, x, y}); }
}

namespace {

constexpr float kPi = 3.14159265f;

// A primitive as drawn: its mode and its vertices between glBegin and glEnd.
struct Primitive {
    GLenum mode;
    std::vector<Vec2> vertices;
};

// Splits the record into primitives; fails on vertices outside glBegin/glEnd.
std::vector<Primitive> primitives() {
    // Reading leaves the record as it is, so a test that draws several times must clear it between
    // drawings or it gets the earlier primitives again.
    std::vector<Primitive> result;
    bool open = false;
    for (const GlCall& call : recorded) {
        switch (call.kind) {
            case GlCall::Begin:
                // EXPECT and not ASSERT, because a fatal assertion returns without a value and so
                // cannot be used in a function that returns a vector.
                EXPECT_FALSE(open) << "glBegin inside a primitive";
                result.push_back({call.mode, {}});
                open = true;
                break;
            case GlCall::Vertex:
                EXPECT_TRUE(open) << "vertex outside a primitive";
                // A stray vertex is reported above and then dropped; with no primitive begun yet,
                // back() on the empty vector would be undefined.
                if (open) result.back().vertices.push_back({call.x, call.y});
                break;
            case GlCall::End:
                EXPECT_TRUE(open) << "glEnd without glBegin";
                open = false;
                break;
        }
    }
    EXPECT_FALSE(open) << "primitive left open";
    return result;
}

// A movable body at a pose, with its shapes; released at the end of each test.
class RendererTest : public ::testing::Test {
protected:
    // The record is a global and outlives the fixture, so calls left by the previous test have to
    // go first.
    void SetUp() override { recorded.clear(); }

    void TearDown() override {
        // Shapes are created on the body, so they are released before it and none outlives the
        // body it belongs to.
        for (Shape* shape : shapes) shapeFree(shape);
        bodyFree(body);
    }

    // Sets only the body's pose and asks for no update of the shapes, which lets a test move the
    // body after creating a shape.
    void placeBody(Vec2 position, float angle) {
        body->position = position;
        bodySetAngle(body, angle);
    }

    // Hands the shape over to the fixture, which frees it in TearDown, and returns it with its own
    // type so that creation and registration fit in one expression. A shape must be kept only
    // once, or it would be freed twice.
    template <typename T>
    T* keep(T* shape) {
        shapes.push_back(shape);
        return shape;
    }

    // GoogleTest builds a new fixture object for each test, so every test starts with a fresh
    // body.
    Body* body = bodyCreate(1.0f, 1.0f);
    std::vector<Shape*> shapes;
};

float angleOf(Vec2 v) { return std::atan2(v.y, v.x); }

// The signed difference brought into the range from -pi to pi, so that equal directions compare as
// near zero whatever turn they were given in. fmod keeps the sign of its first argument and stays
// within one turn, so a single correction is enough: -3.1 and 3.1 differ by -6.2, which becomes
// about 0.083.
float angleDifference(float a, float b) {
    float d = std::fmod(a - b, 2.0f * kPi);
    if (d > kPi) d -= 2.0f * kPi;
    if (d < -kPi) d += 2.0f * kPi;
    return d;
}

TEST_F(RendererTest, CircleIsALoopOfFifteenRimPointsFromTheAngleClosedThroughTheCentre) {
    struct Case {
        float x, y, radius, angle;
    };
    const Case cases[] = {{0.0f, 0.0f, 1.0f, 0.0f},
                          {10.0f, -20.0f, 25.0f, 0.0f},
                          {-3.0f, 4.0f, 15.0f, kPi / 2.0f},
                          {100.0f, 50.0f, 10.0f, -2.5f},
                          {0.0f, 0.0f, 30.0f, 5.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "angle " << c.angle << " radius " << c.radius);
        // SetUp runs once per test, not once per case, so each case needs an empty record of its
        // own.
        recorded.clear();
        drawCircle(c.x, c.y, c.radius, c.angle);
        std::vector<Primitive> drawn = primitives();
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].mode, GLenum(GL_LINE_LOOP));
        const std::vector<Vec2>& v = drawn[0].vertices;
        ASSERT_EQ(v.size(), 16u);
        for (int i = 0; i < 15; i++) {
            Vec2 offset = {v[i].x - c.x, v[i].y - c.y};
            // The tolerance grows with the radius, as the rounding error does: 0.00025 for a
            // radius of 25.
            EXPECT_NEAR(vecLength(offset), c.radius, c.radius * 1e-5f) << "rim point " << i;
            // Rim points run counter-clockwise in steps of 24 degrees from the angle.
            EXPECT_NEAR(angleDifference(angleOf(offset), c.angle + float(i) * 2.0f * kPi / 15.0f), 0.0f, 1e-4f)
                << "rim point " << i;
        }
        // The centre must be passed on unchanged, hence no tolerance. As the 16th point of the
        // loop it is joined to rim points 14 and 0, so two spokes stand where the last chord would
        // be, and the second spoke shows the angle.
        EXPECT_EQ(v[15].x, c.x);
        EXPECT_EQ(v[15].y, c.y);
    }
}

TEST_F(RendererTest, CircleAtAngleZeroStartsExactlyOnTheRightOfTheCentre) {
    drawCircle(7.0f, -3.0f, 12.0f, 0.0f);
    std::vector<Primitive> drawn = primitives();
    ASSERT_EQ(drawn.size(), 1u);
    ASSERT_EQ(drawn[0].vertices.size(), 16u);
    // At angle zero the cosine is exactly 1 and the sine exactly 0, so 7 + 12 = 19 comes out
    // without rounding.
    EXPECT_EQ(drawn[0].vertices[0].x, 19.0f);
    EXPECT_EQ(drawn[0].vertices[0].y, -3.0f);
}

TEST_F(RendererTest, OffCentreCircleTurnsWithItsBodyAndStartsAlongTheBodyAngle) {
    auto* wheel = keep(circleShapeCreate(body, 25.0f, {0.0f, 15.0f}));
    placeBody({10.0f, 20.0f}, kPi / 2.0f);  // after the last bounds update
    drawObject(wheel, nullptr);
    std::vector<Primitive> drawn = primitives();
    ASSERT_EQ(drawn.size(), 1u);
    const std::vector<Vec2>& v = drawn[0].vertices;
    ASSERT_EQ(v.size(), 16u);
    // The offset (0, 15) turned by a quarter turn is (-15, 0).
    EXPECT_NEAR(v[15].x, -5.0f, 1e-4f);
    EXPECT_NEAR(v[15].y, 20.0f, 1e-4f);
    // The first rim point lies in the direction of the body's angle (up),
    // not in the direction of the offset.
    EXPECT_NEAR(v[0].x, -5.0f, 1e-4f);
    // From the centre (-5, 20), 25 straight up is (-5, 45); starting along the offset would give
    // (-30, 20) instead.
    EXPECT_NEAR(v[0].y, 45.0f, 1e-4f);
}

TEST_F(RendererTest, SegmentIsItsCoreLineBetweenTheWorldImagesOfItsEnds) {
    placeBody({100.0f, -50.0f}, kPi);
    auto* thick = keep(segmentShapeCreate(body, {-10.0f, 0.0f}, {30.0f, 5.0f}, 8.0f));
    drawObject(thick, nullptr);
    std::vector<Primitive> drawn = primitives();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].mode, GLenum(GL_LINES));
    ASSERT_EQ(drawn[0].vertices.size(), 2u);
    // A half turn maps (x, y) to (-x, -y); the radius of 8 adds nothing.
    EXPECT_NEAR(drawn[0].vertices[0].x, 110.0f, 1e-4f);
    EXPECT_NEAR(drawn[0].vertices[0].y, -50.0f, 1e-4f);
    // The second end (30, 5) turns into (-30, -5), and the body's position (100, -50) moves it to
    // (70, -55).
    EXPECT_NEAR(drawn[0].vertices[1].x, 70.0f, 1e-4f);
    EXPECT_NEAR(drawn[0].vertices[1].y, -55.0f, 1e-4f);
}

TEST_F(RendererTest, PolygonIsALoopThroughEveryVertexInOrder) {
    placeBody({-40.0f, 60.0f}, -kPi / 2.0f);
    const Vec2 box[4] = {{-15.0f, -7.0f}, {-15.0f, 7.0f}, {15.0f, 7.0f}, {15.0f, -7.0f}};
    auto* link = keep(polyShapeCreate(body, 4, box, {0.0f, 10.0f}));
    drawObject(link, nullptr);
    std::vector<Primitive> drawn = primitives();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].mode, GLenum(GL_LINE_LOOP));
    // Four vertices and not five, since a line loop closes itself.
    ASSERT_EQ(drawn[0].vertices.size(), 4u);
    // With the offset, the first vertex is (-15, 3); a quarter turn clockwise
    // maps (x, y) to (y, -x).
    const Vec2 expected[4] = {{-37.0f, 75.0f}, {-23.0f, 75.0f}, {-23.0f, 45.0f}, {-37.0f, 45.0f}};
    // Traced for vertex 0: (-15, 3) turns into (3, 15), and adding (-40, 60) gives (-37, 75).
    // Comparing index by index also holds the order and the starting vertex.
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(drawn[0].vertices[i].x, expected[i].x, 1e-4f) << "vertex " << i;
        EXPECT_NEAR(drawn[0].vertices[i].y, expected[i].y, 1e-4f) << "vertex " << i;
    }
}

TEST_F(RendererTest, ShapesAreDrawnFromTheBodyPoseOfTheMomentNotFromTheCollisionCache) {
    const Vec2 triangle[3] = {{-15.0f, -15.0f}, {0.0f, 10.0f}, {15.0f, -15.0f}};
    auto* peg = keep(polyShapeCreate(body, 3, triangle, {0.0f, 0.0f}));
    placeBody({5.0f, 5.0f}, 0.0f);  // moved after the last bounds update
    drawObject(peg, nullptr);
    std::vector<Primitive> drawn = primitives();
    ASSERT_EQ(drawn.size(), 1u);
    ASSERT_EQ(drawn[0].vertices.size(), 3u);
    // Without rotation the sum is exact: the top vertex (0, 10) plus (5, 5) is (5, 15).
    EXPECT_EQ(drawn[0].vertices[1].x, 5.0f);
    EXPECT_EQ(drawn[0].vertices[1].y, 15.0f);
}

TEST_F(RendererTest, UnknownShapeKindPrintsTheMessageAndDrawsNothing) {
    auto* odd = keep(circleShapeCreate(body, 5.0f, {0.0f, 0.0f}));
    // Only the type tag changes; the object is still the circle created above.
    odd->type = static_cast<ShapeType>(3);
    ::testing::internal::CaptureStdout();
    drawObject(odd, nullptr);
    // The second call shows that the message comes with every call, not just the first.
    drawObject(odd, nullptr);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Bad enumeration in drawObject().\nBad enumeration in drawObject().\n");
    EXPECT_TRUE(recorded.empty());
}

TEST_F(RendererTest, ContactPointsAreBareVerticesOfEveryContact) {
    Contact contacts[3] = {};
    contacts[0].point = {1.0f, 2.0f};
    contacts[1].point = {-3.5f, 4.25f};
    contacts[2].point = {99.0f, 99.0f};  // beyond contactCount
    ContactPair pair = {};
    pair.contacts = contacts;

    // The count is still zero from the initialiser although the array is already attached, so the
    // count alone must decide how many points are read.
    drawContactPoints(&pair, nullptr);
    EXPECT_TRUE(recorded.empty()) << "a pair without contacts adds no point";

    pair.contactCount = 2;
    drawContactPoints(&pair, nullptr);
    ASSERT_EQ(recorded.size(), 2u);
    // No Begin or End may appear: the caller has to open the primitive around these calls. That is
    // also why the record is read directly, as primitives() would fail on bare vertices.
    for (const GlCall& call : recorded) EXPECT_EQ(call.kind, GlCall::Vertex);
    EXPECT_EQ(recorded[0].x, 1.0f);
    EXPECT_EQ(recorded[0].y, 2.0f);
    EXPECT_EQ(recorded[1].x, -3.5f);
    EXPECT_EQ(recorded[1].y, 4.25f);
}

}  // namespace
