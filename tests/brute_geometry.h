// Brute-force geometry in double precision for the distance, time-of-impact
// and shape-cast tests: a shape's core as world points, the distance between
// two cores from every pair of their edges, and random shapes of every kind.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "rigid2d/engine.h"

namespace brute {

struct P {
    double x, y;
};

inline P sub(P a, P b) { return {a.x - b.x, a.y - b.y}; }
inline double dot(P a, P b) { return a.x * b.x + a.y * b.y; }
inline double cross(P a, P b) { return a.x * b.y - a.y * b.x; }
inline double len(P a) { return std::sqrt(dot(a, a)); }

// A shape's core in world coordinates (its centre, its ends, its vertices in
// their clockwise order) and its radius.
struct Core {
    std::vector<P> points;
    double radius = 0.0;
};

// The core of shape with its body at position, turned by angle (radians).
inline Core coreAt(const rigid2d::Shape* shape, rigid2d::Vec2 position, double angle) {
    double c = std::cos(angle);
    double s = std::sin(angle);
    auto place = [&](rigid2d::Vec2 v) {
        return P{double(position.x) + double(v.x) * c - double(v.y) * s, double(position.y) + double(v.x) * s + double(v.y) * c};
    };
    Core core;
    switch (shape->type) {
        case rigid2d::ShapeType::Circle: {
            auto* circle = static_cast<const rigid2d::CircleShape*>(shape);
            core.points = {place(circle->center)};
            core.radius = circle->radius;
            break;
        }
        case rigid2d::ShapeType::Segment: {
            auto* segment = static_cast<const rigid2d::SegmentShape*>(shape);
            core.points = {place(segment->endA), place(segment->endB)};
            core.radius = segment->radius;
            break;
        }
        case rigid2d::ShapeType::Poly: {
            auto* poly = static_cast<const rigid2d::PolyShape*>(shape);
            for (int i = 0; i < poly->vertexCount; i++) core.points.push_back(place(poly->vertices[i]));
            break;
        }
    }
    return core;
}

// The core of shape's cached world geometry (as of its last update).
inline Core worldCore(const rigid2d::Shape* shape) {
    auto at = [](rigid2d::Vec2 v) { return P{double(v.x), double(v.y)}; };
    Core core;
    switch (shape->type) {
        case rigid2d::ShapeType::Circle: {
            auto* circle = static_cast<const rigid2d::CircleShape*>(shape);
            core.points = {at(circle->worldCenter)};
            core.radius = circle->radius;
            break;
        }
        case rigid2d::ShapeType::Segment: {
            auto* segment = static_cast<const rigid2d::SegmentShape*>(shape);
            core.points = {at(segment->worldEndA), at(segment->worldEndB)};
            core.radius = segment->radius;
            break;
        }
        case rigid2d::ShapeType::Poly: {
            auto* poly = static_cast<const rigid2d::PolyShape*>(shape);
            for (int i = 0; i < poly->vertexCount; i++) core.points.push_back(at(poly->worldVertices[i]));
            break;
        }
    }
    return core;
}

inline double pointSegment(P p, P a, P b) {
    P d = sub(b, a);
    double dd = dot(d, d);
    double t = dd == 0.0 ? 0.0 : std::clamp(dot(sub(p, a), d) / dd, 0.0, 1.0);
    return len(sub(p, {a.x + d.x * t, a.y + d.y * t}));
}

inline bool segmentsCross(P a, P b, P c, P d) {
    double d1 = cross(sub(b, a), sub(c, a));
    double d2 = cross(sub(b, a), sub(d, a));
    double d3 = cross(sub(d, c), sub(a, c));
    double d4 = cross(sub(d, c), sub(b, c));
    return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0)) && d1 != 0 && d2 != 0 && d3 != 0 && d4 != 0;
}

inline double segmentSegment(P a, P b, P c, P d) {
    if (segmentsCross(a, b, c, d)) return 0.0;
    return std::min({pointSegment(a, c, d), pointSegment(b, c, d), pointSegment(c, a, b), pointSegment(d, a, b)});
}

// Whether p lies in a polygon core (clockwise, y up), boundary included.
inline bool polygonHolds(const Core& core, P p) {
    size_t n = core.points.size();
    if (n < 3) return false;
    for (size_t i = 0; i < n; i++) {
        P a = core.points[i];
        P b = core.points[(i + 1) % n];
        if (cross(sub(b, a), sub(p, a)) > 0.0) return false;  // left of a clockwise edge: outside
    }
    return true;
}

// The core's edges; a point is an edge from itself to itself.
inline std::vector<std::pair<P, P>> edgesOf(const Core& core) {
    std::vector<std::pair<P, P>> edges;
    size_t n = core.points.size();
    if (n == 1) edges.push_back({core.points[0], core.points[0]});
    if (n == 2) edges.push_back({core.points[0], core.points[1]});
    for (size_t i = 0; n >= 3 && i < n; i++) edges.push_back({core.points[i], core.points[(i + 1) % n]});
    return edges;
}

// The distance between two cores: 0 when one holds a point of the other,
// else the least over every pair of edges.
inline double coreDistance(const Core& a, const Core& b) {
    for (P p : b.points) {
        if (polygonHolds(a, p)) return 0.0;
    }
    for (P p : a.points) {
        if (polygonHolds(b, p)) return 0.0;
    }
    double best = INFINITY;
    for (auto [p, q] : edgesOf(a)) {
        for (auto [r, s] : edgesOf(b)) best = std::min(best, segmentSegment(p, q, r, s));
    }
    return best;
}

// The gap between the outlines (negative for overlapping outlines whose
// cores are apart, -(radii) at most).
inline double outlineGap(const Core& a, const Core& b) { return coreDistance(a, b) - a.radius - b.radius; }

// The distance of point p from the core (0 inside a polygon core).
inline double pointCore(const Core& core, P p) {
    if (polygonHolds(core, p)) return 0.0;
    double best = INFINITY;
    for (auto [q, r] : edgesOf(core)) best = std::min(best, pointSegment(p, q, r));
    return best;
}

// Random shapes on bodies the caller owns, with sizes from 0.5 to 20 and
// convex clockwise polygons of 3 to 8 vertices.
struct ShapeMaker {
    std::mt19937 random;
    std::vector<rigid2d::Shape*> shapes;
    std::vector<rigid2d::Body*> bodies;

    explicit ShapeMaker(unsigned seed) : random(seed) {}
    ~ShapeMaker() {
        for (rigid2d::Shape* shape : shapes) rigid2d::shapeFree(shape);
        for (rigid2d::Body* body : bodies) rigid2d::bodyFree(body);
    }
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); }
    float uniformf(double lo, double hi) { return float(uniform(lo, hi)); }

    rigid2d::Body* body() {
        rigid2d::Body* b = rigid2d::bodyCreate(1.0f, 1.0f);
        bodies.push_back(b);
        return b;
    }

    // A shape of the kind (0 circle, 1 segment, 2 polygon) with its local
    // geometry off the body origin by up to offset; thin (radius 0)
    // segments when thin is set.
    rigid2d::Shape* make(int kind, bool thin = false, double offset = 5.0) {
        rigid2d::Body* b = body();
        rigid2d::Vec2 at = {uniformf(-offset, offset), uniformf(-offset, offset)};
        rigid2d::Shape* shape = nullptr;
        if (kind == 0) {
            shape = rigid2d::circleShapeCreate(b, uniformf(0.5, 20.0), at);
        } else if (kind == 1) {
            double angle = uniform(0.0, 6.283185307179586);
            double half = uniform(0.5, 20.0);
            rigid2d::Vec2 d = {float(std::cos(angle) * half), float(std::sin(angle) * half)};
            float radius = thin ? 0.0f : uniformf(0.0, 10.0);
            shape = rigid2d::segmentShapeCreate(b, rigid2d::vecSub(at, d), rigid2d::vecAdd(at, d), radius);
        } else {
            int count = std::uniform_int_distribution<int>(3, 8)(random);
            std::vector<double> angles;
            while (int(angles.size()) < count) {
                double a = uniform(0.0, 6.283185307179586);
                bool apart = true;
                for (double other : angles) apart = apart && std::fabs(std::remainder(a - other, 6.283185307179586)) > 0.3;
                if (apart) angles.push_back(a);
            }
            std::sort(angles.begin(), angles.end(), std::greater<double>());  // clockwise
            double radius = uniform(0.5, 20.0);
            std::vector<rigid2d::Vec2> vertices;
            for (double a : angles) vertices.push_back({float(std::cos(a) * radius), float(std::sin(a) * radius)});
            shape = rigid2d::polyShapeCreate(b, count, vertices.data(), at);
        }
        shapes.push_back(shape);
        return shape;
    }

    // Puts the shape's body at position and angle and refreshes its world geometry.
    void place(rigid2d::Shape* shape, rigid2d::Vec2 position, float angle) {
        shape->body->position = position;
        rigid2d::bodySetAngle(shape->body, angle);
        rigid2d::shapeUpdateBounds(shape);
    }
};

}  // namespace brute
