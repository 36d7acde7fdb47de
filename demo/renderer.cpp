/*
 * Draws shapes as outlines in immediate-mode OpenGL. drawObject picks a routine by the shape's
 * type, and that routine takes its points to world space through the body's current pose. The
 * shape routines open and close their own glBegin block, while drawContactPoints only emits
 * vertices and so must be called between the caller's glBegin and glEnd.
 */
#include "demo/renderer.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>

using namespace rigid2d;

namespace {

constexpr int kCircleRimPoints = 15;
// 2π/15 in single precision.
constexpr float kCircleRimStep = float(2.0 * 3.14159265358979323846 / 15.0);

// Drawn from the body-local geometry and the body's pose of this moment, not
// from the collision caches.
void vertexAtWorldImage(const Body* body, Vec2 local) {
    Vec2 p = bodyLocalToWorld(body, local);
    glVertex2f(p.x, p.y);
}

}  // namespace

void drawObject(void* object, void*) {
    auto* shape = static_cast<Shape*>(object);
    switch (shape->type) {
        case ShapeType::Circle:
            drawCircleShape(static_cast<CircleShape*>(shape));
            break;
        case ShapeType::Segment:
            drawSegmentShape(static_cast<SegmentShape*>(shape));
            break;
        case ShapeType::Poly:
            drawPolyShape(static_cast<PolyShape*>(shape));
            break;
        default:
            std::printf("Bad enumeration in drawObject().\n");
            break;
    }
}

void drawCircleShape(const CircleShape* circle) {
    Vec2 centre = bodyLocalToWorld(circle->body, circle->center);
    drawCircle(centre.x, centre.y, circle->radius, circle->body->angle);
}

void drawCircle(float x, float y, float radius, float angle) {
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < kCircleRimPoints; i++) {
        // Adding the body's angle makes the rim turn with it: point 0 lies at angle itself, point
        // 5 a third of a turn further.
        float theta = float(double(i) * double(kCircleRimStep)) + angle;
        float sinTheta = float(std::sin(double(theta)));
        float cosTheta = float(std::cos(double(theta)));
        glVertex2f(x + radius * cosTheta, y + radius * sinTheta);
    }
    // Ending on the centre makes the loop close through it, giving two spokes, to points 14 and 0,
    // that show the rotation.
    glVertex2f(x, y);
    glEnd();
}

void drawSegmentShape(const SegmentShape* segment) {
    glBegin(GL_LINES);
    vertexAtWorldImage(segment->body, segment->endA);
    vertexAtWorldImage(segment->body, segment->endB);
    glEnd();
}

void drawPolyShape(const PolyShape* poly) {
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < poly->vertexCount; i++) vertexAtWorldImage(poly->body, poly->vertices[i]);
    glEnd();
}

void drawContactPoints(void* object, void*) {
    auto* pair = static_cast<ContactPair*>(object);
    // The points go out untransformed, as world coordinates; a pair without contacts adds nothing.
    for (int i = 0; i < pair->contactCount; i++) {
        glVertex2f(pair->contacts[i].point.x, pair->contacts[i].point.y);
    }
}
