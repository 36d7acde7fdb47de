// Four floats side by side: the lanes in which the contact solvers handle
// four pairs with no body in common at once.
//
// Every operation rounds each lane as the scalar operation it stands for
// (IEEE single precision, no fused multiply-add), so four pairs solved in
// lanes give the bits of the same pairs solved one after another. Lanes are
// SSE registers where the build has SSE2, and four plain floats elsewhere:
// every build runs the same solver code.
#pragma once

#include <cstdint>
#include <cstring>

#include "rigid2d/collision.h"

// RIGID2D_SCALAR_SOLVER selects the plain floats on x86 too, so that the
// tests can hold both kinds of lanes to the same results.
#if defined(__SSE2__) && !defined(RIGID2D_SCALAR_SOLVER)
#define RIGID2D_SSE_SOLVER 1
#include <emmintrin.h>
#endif

namespace rigid2d {

// The lane width of both contact solvers: pairs solved side by side, floats
// to a LaneGroup.
inline constexpr int kLaneWidth = 4;

// Four floats, one per lane, aligned for one SSE load. Left unset when made
// (a vector grows without clearing): every group is written before it is read.
struct alignas(16) LaneGroup {
    LaneGroup() {}  // NOLINT: deliberately no initialiser
    float v[kLaneWidth];
};

// The first fields of a packed contact row, laid out alike by both solvers;
// each solver's own fields follow from kSharedRowLanes on.
enum SharedRowLane { kNormalX, kNormalY, kR1X, kR1Y, kR2X, kR2Y, kNormalMass, kTangentMass, kSharedRowLanes };

// Hands lane `lane` of the shared fields of packed row r back to its contact:
// the offsets and the effective masses.
inline void unpackSharedRow(const LaneGroup* r, int lane, Contact& con) {
    con.r1 = {r[kR1X].v[lane], r[kR1Y].v[lane]};
    con.r2 = {r[kR2X].v[lane], r[kR2Y].v[lane]};
    con.normalMass = r[kNormalMass].v[lane];
    con.tangentMass = r[kTangentMass].v[lane];
}

// For the small steps of a lane solve, which the compiler would otherwise
// leave as calls that pass every register through memory.
#define RIGID2D_LANE_INLINE inline __attribute__((always_inline))

namespace lanes {

#if defined(RIGID2D_SSE_SOLVER)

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

// Loads four floats from (16-byte aligned) memory, and stores them.
inline Lanes loadFrom(const float* from) { return _mm_load_ps(from); }
inline void storeTo(float* to, Lanes value) { _mm_store_ps(to, value); }
// Lane i from argument i.
inline Lanes make(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }
inline Lanes less(Lanes a, Lanes b) { return _mm_cmplt_ps(a, b); }
inline Lanes equal(Lanes a, Lanes b) { return _mm_cmpeq_ps(a, b); }
inline Lanes either(Lanes a, Lanes b) { return _mm_or_ps(a, b); }
// Bit i set where lane i's sign bit is: the true lanes of a mask.
inline int signBits(Lanes mask) { return _mm_movemask_ps(mask); }
// Rows a, b, c, d become the columns.
inline void transpose(Lanes& a, Lanes& b, Lanes& c, Lanes& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

#else

constexpr int kWidth = kLaneWidth;

// Four plain floats. A mask holds all ones in a true lane and zero in a false
// one, as SSE's comparisons give; its lanes are only moved and combined bit
// by bit, never computed with.
struct alignas(16) Lanes {
    float v[kWidth];
};

namespace detail {
RIGID2D_LANE_INLINE uint32_t bitsOf(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}
RIGID2D_LANE_INLINE float floatOf(uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}
RIGID2D_LANE_INLINE float maskOf(bool on) { return floatOf(on ? 0xFFFFFFFFu : 0u); }
}  // namespace detail

RIGID2D_LANE_INLINE Lanes loadFrom(const float* from) {
    Lanes lanes;
    std::memcpy(lanes.v, from, sizeof lanes.v);
    return lanes;
}
RIGID2D_LANE_INLINE void storeTo(float* to, Lanes value) { std::memcpy(to, value.v, sizeof value.v); }
RIGID2D_LANE_INLINE Lanes load(const LaneGroup& group) { return loadFrom(group.v); }
RIGID2D_LANE_INLINE void store(LaneGroup& group, Lanes value) { storeTo(group.v, value); }
RIGID2D_LANE_INLINE Lanes make(float a, float b, float c, float d) { return {{a, b, c, d}}; }
RIGID2D_LANE_INLINE Lanes splat(float x) { return {{x, x, x, x}}; }
RIGID2D_LANE_INLINE Lanes zero() { return splat(0.0f); }

template <typename T, typename Field>
RIGID2D_LANE_INLINE Lanes gather(T* const item[kWidth], Field field) {
    return make(field(item[0]), field(item[1]), field(item[2]), field(item[3]));
}

// Written out lane by lane, so that unoptimised builds make one call per
// operation.
RIGID2D_LANE_INLINE Lanes add(Lanes a, Lanes b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
RIGID2D_LANE_INLINE Lanes sub(Lanes a, Lanes b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}}; }
RIGID2D_LANE_INLINE Lanes mul(Lanes a, Lanes b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}}; }
RIGID2D_LANE_INLINE Lanes div(Lanes a, Lanes b) { return {{a.v[0] / b.v[0], a.v[1] / b.v[1], a.v[2] / b.v[2], a.v[3] / b.v[3]}}; }
RIGID2D_LANE_INLINE Lanes neg(Lanes a) { return {{-a.v[0], -a.v[1], -a.v[2], -a.v[3]}}; }
// As maxps and minps: the second operand unless the first is greater (less).
RIGID2D_LANE_INLINE Lanes max(Lanes a, Lanes b) {
    return {{a.v[0] > b.v[0] ? a.v[0] : b.v[0], a.v[1] > b.v[1] ? a.v[1] : b.v[1], a.v[2] > b.v[2] ? a.v[2] : b.v[2],
             a.v[3] > b.v[3] ? a.v[3] : b.v[3]}};
}
RIGID2D_LANE_INLINE Lanes min(Lanes a, Lanes b) {
    return {{a.v[0] < b.v[0] ? a.v[0] : b.v[0], a.v[1] < b.v[1] ? a.v[1] : b.v[1], a.v[2] < b.v[2] ? a.v[2] : b.v[2],
             a.v[3] < b.v[3] ? a.v[3] : b.v[3]}};
}

// Lane masks: all ones where the comparison holds (false for NaN).
template <typename Holds>
RIGID2D_LANE_INLINE Lanes maskWhere(Lanes a, Lanes b, Holds holds) {
    Lanes mask;
    for (int i = 0; i < kWidth; i++) mask.v[i] = detail::maskOf(holds(a.v[i], b.v[i]));
    return mask;
}
RIGID2D_LANE_INLINE Lanes greater(Lanes a, Lanes b) { return maskWhere(a, b, [](float x, float y) { return x > y; }); }
RIGID2D_LANE_INLINE Lanes atLeast(Lanes a, Lanes b) { return maskWhere(a, b, [](float x, float y) { return x >= y; }); }
RIGID2D_LANE_INLINE Lanes less(Lanes a, Lanes b) { return maskWhere(a, b, [](float x, float y) { return x < y; }); }
RIGID2D_LANE_INLINE Lanes equal(Lanes a, Lanes b) { return maskWhere(a, b, [](float x, float y) { return x == y; }); }

// Bit by bit, lane by lane.
template <typename Op>
RIGID2D_LANE_INLINE Lanes eachBits(Lanes a, Lanes b, Op op) {
    Lanes r;
    for (int i = 0; i < kWidth; i++) r.v[i] = detail::floatOf(op(detail::bitsOf(a.v[i]), detail::bitsOf(b.v[i])));
    return r;
}
RIGID2D_LANE_INLINE Lanes both(Lanes a, Lanes b) { return eachBits(a, b, [](uint32_t x, uint32_t y) { return x & y; }); }
RIGID2D_LANE_INLINE Lanes either(Lanes a, Lanes b) { return eachBits(a, b, [](uint32_t x, uint32_t y) { return x | y; }); }
// mask ? a : b, lane by lane.
RIGID2D_LANE_INLINE Lanes select(Lanes mask, Lanes a, Lanes b) {
    return either(both(mask, a), eachBits(mask, b, [](uint32_t m, uint32_t y) { return ~m & y; }));
}
RIGID2D_LANE_INLINE int signBits(Lanes mask) {
    int bits = 0;
    for (int i = 0; i < kWidth; i++) bits |= int(detail::bitsOf(mask.v[i]) >> 31) << i;
    return bits;
}
RIGID2D_LANE_INLINE void transpose(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    const Lanes rows[kWidth] = {a, b, c, d};
    a = make(rows[0].v[0], rows[1].v[0], rows[2].v[0], rows[3].v[0]);
    b = make(rows[0].v[1], rows[1].v[1], rows[2].v[1], rows[3].v[1]);
    c = make(rows[0].v[2], rows[1].v[2], rows[2].v[2], rows[3].v[2]);
    d = make(rows[0].v[3], rows[1].v[3], rows[2].v[3], rows[3].v[3]);
}

#endif

// One packed field: a float per lane.
using Row = LaneGroup;

#include "engine/solver/lane_vectors.inc"

// Lane l of a, b, c and d from the four floats at rows[l] (16-byte aligned).
RIGID2D_LANE_INLINE void loadRows(const float* const rows[kWidth], Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    a = loadFrom(rows[0]);
    b = loadFrom(rows[1]);
    c = loadFrom(rows[2]);
    d = loadFrom(rows[3]);
    transpose(a, b, c, d);
}

// Lane l of a, b, c and d to the four floats at rows[l], where bit l of
// mask is set; the other rows are left alone.
RIGID2D_LANE_INLINE void storeRows(Lanes a, Lanes b, Lanes c, Lanes d, float* const rows[kWidth], int mask) {
    transpose(a, b, c, d);
    const Lanes out[kWidth] = {a, b, c, d};
    for (int l = 0; l < kWidth; l++) {
        if ((mask >> l & 1) != 0) storeTo(rows[l], out[l]);
    }
}

}  // namespace lanes

}  // namespace rigid2d
