/*
 * Turns a world into one SVG document written straight to an open stream, in painting order, so
 * whatever is written later covers what came before. Every world point goes through svgPixel,
 * which keeps outlines and dots in the same pixel frame. Shapes are reached through the world's
 * spatial hashes, which call writeShape for each one with the stream as user data; it picks a
 * writer by the shape's type. Colours and stroke settings sit on the enclosing groups, so the
 * writers emit geometry only and must run inside an open group.
 */
#include "tools/scene_svg.h"

#include <cmath>

using namespace rigid2d;

namespace {

constexpr double kPixelsPerUnit = 1.6;
constexpr double kHalfWidth = 320.0;
constexpr double kHalfHeight = 240.0;
constexpr double kShift = 0.5;  // the translation applied after the orthographic mapping

constexpr int kRimPoints = 15;
constexpr float kRimStep = 0.41887903f;  // 2π / 15
constexpr double kDotRadius = 1.5;       // points are 3 pixels wide
constexpr double kLineWidth = 2.5;
constexpr const char* kSleepingStroke = "#999999";  // the shapes of sleeping bodies

// One point of a points list; every point but the first follows a space.
void writeVertex(std::FILE* out, Vec2 world, int index) {
    SvgPoint p = svgPixel(world);
    std::fprintf(out, "%s%.2f,%.2f", index == 0 ? "" : " ", p.x, p.y);
}

// 15 rim points from the body's angle, then the centre: the loop closes
// through the centre instead of along the last chord.
void writeCircle(std::FILE* out, float x, float y, float r, float a) {
    std::fputs("<polygon points=\"", out);
    for (int i = 0; i < kRimPoints; i++) {
        // The product is rounded to float before the angle is added. The last i is 14, about 5.86
        // radians past the angle, one step short of a full turn, so the first rim point is not
        // repeated.
        float theta = float(float(double(i) * double(kRimStep)) + a);
        float s = float(std::sin(double(theta)));
        float c = float(std::cos(double(theta)));
        writeVertex(out, {x + r * c, y + r * s}, i);
    }
    // As the index is not 0, a space separates the centre from the last rim point.
    writeVertex(out, {x, y}, kRimPoints);
    std::fputs("\"/>\n", out);
}

void writeCircleShape(std::FILE* out, const CircleShape* circle) {
    Vec2 center = bodyLocalToWorld(circle->body, circle->center);
    writeCircle(out, center.x, center.y, circle->radius, circle->body->angle);
}

// The core line only; the segment's radius is not drawn.
void writeSegmentShape(std::FILE* out, const SegmentShape* segment) {
    SvgPoint a = svgPixel(bodyLocalToWorld(segment->body, segment->endA));
    SvgPoint b = svgPixel(bodyLocalToWorld(segment->body, segment->endB));
    std::fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", a.x, a.y, b.x,
                 b.y);
}

void writePolyShape(std::FILE* out, const PolyShape* poly) {
    std::fputs("<polygon points=\"", out);
    for (int i = 0; i < poly->vertexCount; i++) {
        writeVertex(out, bodyLocalToWorld(poly->body, poly->vertices[i]), i);
    }
    std::fputs("\"/>\n", out);
}

// The void pointers match the callback spatialHashEach takes: object must be a Shape, and data the
// FILE pointer passed alongside.
void writeShape(void* object, void* data) {
    std::FILE* out = static_cast<std::FILE*>(data);
    Shape* shape = static_cast<Shape*>(object);
    switch (shape->type) {
        case ShapeType::Circle: writeCircleShape(out, static_cast<CircleShape*>(shape)); return;
        case ShapeType::Segment: writeSegmentShape(out, static_cast<SegmentShape*>(shape)); return;
        case ShapeType::Poly: writePolyShape(out, static_cast<PolyShape*>(shape)); return;
    }
    // Reached only when no case matched; an SVG comment leaves the document well formed and the
    // picture otherwise unaffected.
    std::fprintf(out, "<!-- shape %u of unknown kind %d -->\n", shape->id, int(shape->type));
}

void writeDot(std::FILE* out, Vec2 world) {
    SvgPoint p = svgPixel(world);
    std::fprintf(out, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.1f\"/>\n", p.x, p.y, kDotRadius);
}

}  // namespace

SvgPoint svgPixel(Vec2 world) {
    // SVG's y grows downwards, so y is subtracted from the half height. The world origin lands at
    // (320.5 * 1.6, 239.5 * 1.6) = (512.8, 383.2).
    return {(double(world.x) + kShift + kHalfWidth) * kPixelsPerUnit,
            (kHalfHeight - (double(world.y) + kShift)) * kPixelsPerUnit};
}

void worldWriteSvg(const World* world, std::FILE* out) {
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", out);
    std::fputs("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" height=\"768\" "
               "viewBox=\"0 0 1024 768\">\n",
               out);
    std::fputs("<rect width=\"1024\" height=\"768\" fill=\"white\"/>\n", out);

    // Moving shapes first, static shapes over them, as in the viewer.
    std::fprintf(out, "<g fill=\"none\" stroke=\"black\" stroke-width=\"%.1f\" "
                      "stroke-linejoin=\"round\" stroke-linecap=\"round\">\n",
                 kLineWidth);
    spatialHashEach(world->activeShapes, writeShape, out);
    spatialHashEach(world->staticShapes, writeShape, out);
    std::fputs("</g>\n", out);
    // Sleeping shapes (a world with sleeping on) in grey.
    if (world->sleepingShapes->handleSet->entryCount > 0) {
        std::fprintf(out, "<g fill=\"none\" stroke=\"%s\" stroke-width=\"%.1f\" "
                          "stroke-linejoin=\"round\" stroke-linecap=\"round\">\n",
                     kSleepingStroke, kLineWidth);
        spatialHashEach(world->sleepingShapes, writeShape, out);
        std::fputs("</g>\n", out);
    }

    std::fputs("<g fill=\"blue\">\n", out);
    for (int i = 0; i < world->bodies->count; i++) {
        writeDot(out, static_cast<const Body*>(world->bodies->items[i])->position);
    }
    std::fputs("</g>\n", out);

    std::fputs("<g fill=\"red\">\n", out);
    // These dots come last and so stay visible over outlines and body dots. A pair with a
    // contactCount of 0 adds none.
    for (int i = 0; i < world->contactPairList->count; i++) {
        const ContactPair* pair = static_cast<const ContactPair*>(world->contactPairList->items[i]);
        for (int k = 0; k < pair->contactCount; k++) writeDot(out, pair->contacts[k].point);
    }
    std::fputs("</g>\n</svg>\n", out);
}
