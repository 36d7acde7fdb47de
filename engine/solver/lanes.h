// Four floats side by side: the lanes in which the contact solvers handle
// four pairs with no body in common at once.
//
// Every operation rounds each lane as the scalar operation it stands for
// (IEEE single precision, no fused multiply-add), so four pairs solved in
// lanes give the bits of the same pairs solved one after another.
#pragma once

// RIGID2D_SCALAR_SOLVER selects the portable path on x86 too, so that the
// tests can hold both paths to the same results.
#if defined(__SSE2__) && !defined(RIGID2D_SCALAR_SOLVER)
#define RIGID2D_SSE_SOLVER 1
#include <emmintrin.h>
#endif

namespace rigid2d {

// The lane width of both contact solvers: pairs solved side by side, floats
// to a LaneGroup. Every build has it, lanes or not.
inline constexpr int kLaneWidth = 4;

// Four floats, one per lane, aligned for one SSE load. Left unset when made
// (a vector grows without clearing): every group is written before it is read.
struct alignas(16) LaneGroup {
    LaneGroup() {}  // NOLINT: deliberately no initialiser
    float v[kLaneWidth];
};

#if defined(RIGID2D_SSE_SOLVER)

namespace lanes {

// For the small steps of a lane solve, which the compiler would otherwise
// leave as calls that pass every register through memory.
#define RIGID2D_LANE_INLINE inline __attribute__((always_inline))

constexpr int kWidth = kLaneWidth;

using Lanes = __m128;

inline Lanes load(const LaneGroup& group) { return _mm_load_ps(group.v); }
inline void store(LaneGroup& group, Lanes value) { _mm_store_ps(group.v, value); }
inline Lanes splat(float x) { return _mm_set1_ps(x); }
inline Lanes zero() { return _mm_setzero_ps(); }

// One field of four items, lane i from item[i].
template <typename T, typename Field>
inline Lanes gather(T* const item[kWidth], Field field) {
    return _mm_setr_ps(field(item[0]), field(item[1]), field(item[2]), field(item[3]));
}

inline Lanes add(Lanes a, Lanes b) { return _mm_add_ps(a, b); }
inline Lanes sub(Lanes a, Lanes b) { return _mm_sub_ps(a, b); }
inline Lanes mul(Lanes a, Lanes b) { return _mm_mul_ps(a, b); }
inline Lanes div(Lanes a, Lanes b) { return _mm_div_ps(a, b); }
inline Lanes neg(Lanes a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
// a > b ? a : b and a < b ? a : b, lane by lane, as maxps and minps define them.
inline Lanes max(Lanes a, Lanes b) { return _mm_max_ps(a, b); }
inline Lanes min(Lanes a, Lanes b) { return _mm_min_ps(a, b); }

// Lane masks: all ones where the comparison holds (false for NaN).
inline Lanes greater(Lanes a, Lanes b) { return _mm_cmpgt_ps(a, b); }
inline Lanes atLeast(Lanes a, Lanes b) { return _mm_cmpge_ps(a, b); }
inline Lanes both(Lanes a, Lanes b) { return _mm_and_ps(a, b); }
// mask ? a : b, lane by lane.
inline Lanes select(Lanes mask, Lanes a, Lanes b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

struct Vec2Lanes {
    Lanes x, y;
};

inline Vec2Lanes load(const LaneGroup& x, const LaneGroup& y) { return {load(x), load(y)}; }
inline void store(LaneGroup& x, LaneGroup& y, Vec2Lanes v) {
    store(x, v.x);
    store(y, v.y);
}
inline Vec2Lanes add(Vec2Lanes a, Vec2Lanes b) { return {add(a.x, b.x), add(a.y, b.y)}; }
inline Vec2Lanes sub(Vec2Lanes a, Vec2Lanes b) { return {sub(a.x, b.x), sub(a.y, b.y)}; }
inline Vec2Lanes scale(Vec2Lanes a, Lanes s) { return {mul(a.x, s), mul(a.y, s)}; }
inline Vec2Lanes neg(Vec2Lanes a) { return {neg(a.x), neg(a.y)}; }
inline Vec2Lanes perp(Vec2Lanes a) { return {neg(a.y), a.x}; }
inline Lanes dot(Vec2Lanes a, Vec2Lanes b) { return add(mul(a.x, b.x), mul(a.y, b.y)); }
inline Lanes cross(Vec2Lanes a, Vec2Lanes b) { return sub(mul(a.x, b.y), mul(a.y, b.x)); }
// vecRotate and vecUnrotate, lane by lane.
inline Vec2Lanes rotate(Vec2Lanes a, Vec2Lanes r) {
    return {sub(mul(a.x, r.x), mul(a.y, r.y)), add(mul(a.x, r.y), mul(a.y, r.x))};
}
inline Vec2Lanes unrotate(Vec2Lanes a, Vec2Lanes r) {
    return {add(mul(a.x, r.x), mul(a.y, r.y)), sub(mul(a.y, r.x), mul(a.x, r.y))};
}

template <typename T, typename Field>
inline Vec2Lanes gatherVec(T* const item[kWidth], Field field) {
    return {gather(item, [&](T* t) { return field(t).x; }), gather(item, [&](T* t) { return field(t).y; })};
}

// The velocities of four bodies, one per lane, with their inverse masses and
// moments: the solvers' view of the bodies of four pairs side by side.
struct BodyVelocityLanes {
    Lanes invMass, invMoment;
    Vec2Lanes velocity;
    Lanes angularVelocity;
};

// The velocity of the point at offset r of each body.
RIGID2D_LANE_INLINE Vec2Lanes velocityAt(const BodyVelocityLanes& body, Vec2Lanes r) {
    return add(body.velocity, scale(perp(r), body.angularVelocity));
}

// bodyApplyImpulse, lane by lane.
RIGID2D_LANE_INLINE void applyImpulse(BodyVelocityLanes& body, Vec2Lanes impulse, Vec2Lanes offset) {
    body.velocity = add(body.velocity, scale(impulse, body.invMass));
    body.angularVelocity = add(body.angularVelocity, mul(body.invMoment, cross(offset, impulse)));
}

}  // namespace lanes

#endif

}  // namespace rigid2d
