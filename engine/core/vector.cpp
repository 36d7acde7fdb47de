/*
 * Formats vectors as text and computes moments of inertia about the origin for circles and
 * polygons displaced by an offset. Arguments that fail a test are reported through the check
 * functions and give NAN.
 */
#include "rigid2d/vector.h"

#include <cstdio>
#include <vector>

#include "engine/core/check.h"

namespace rigid2d {

const char* vecFormat(Vec2 a) {
    // One buffer per thread, so worlds on different threads may format freely.
    thread_local char buffer[256];
    // The next call on the same thread overwrites the text, so copy it before formatting another
    // vector.
    std::snprintf(buffer, sizeof buffer, "(% .3f, % .3f)", double(a.x), double(a.y));
    return buffer;
}

float circleMoment(float mass, float innerRadius, float outerRadius, Vec2 offset) {
    constexpr const char* fn = "circleMoment";
    if (!(checkNotNegative(fn, "innerRadius", innerRadius) && checkNotNegative(fn, "outerRadius", outerRadius) &&
          checkFinite(fn, "offset", offset))) {
        return NAN;
    }
    float s = offset.x * offset.x + offset.y * offset.y;
    // The offset's share is added to the ring's own: mass 2, radii 0 and 1 and offset (3, 0) give
    // 9 * 2 + 1 * 1 = 19.
    return s * mass + (outerRadius * outerRadius + innerRadius * innerRadius) * (mass * 0.5f);
}

float polygonMoment(float mass, int count, const Vec2* vertices, Vec2 offset) {
    if (count < 3) {
        checkFail("polygonMoment", "count must be >= 3 (got %d)", count);
        return NAN;
    }
    if (!(checkNotNull("polygonMoment", "vertices", vertices) && checkFinite("polygonMoment", "offset", offset))) {
        return NAN;
    }
    std::vector<Vec2> shifted(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) shifted[size_t(i)] = vecAdd(vertices[i], offset);

    float num = 0.0f;
    float den = 0.0f;
    for (int i = 0; i < count; i++) {
        Vec2 v = shifted[size_t(i)];
        Vec2 w = shifted[size_t((i + 1) % count)];
        float e = vecCross(w, v);
        float t = (vecDot(v, w) + vecDot(v, v)) + vecDot(w, w);
        num = t * e + num;
        den = e + den;
    }
    // The sign of e follows the winding and cancels in the quotient, so either direction works.
    // For a centred square of side 2 and mass 3, num is 32 and den 8 in magnitude, giving 96 / 48
    // = 2.
    return (num * mass) / (den * 6.0f);
}

}  // namespace rigid2d
