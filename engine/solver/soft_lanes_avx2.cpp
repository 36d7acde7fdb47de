// The soft step's lane kernels (contacts and plain hinges) over AVX2's eight
// floats, compiled for AVX2 in this unit alone (a target region, not a
// flag, so that nothing shared with the rest of the build is compiled for
// it) and used only where the processor reports AVX2. Every operation
// rounds each lane as its scalar operation (no fused multiply-add), as the
// four-lane kinds do.
#include "engine/solver/soft_lanes.h"
#include "engine/solver/soft_hinges.h"

#if defined(__x86_64__) && !defined(RIGID2D_SCALAR_SOLVER) && (defined(__GNUC__) || defined(__clang__))
#define RIGID2D_AVX2_KERNELS 1
#endif

#if defined(RIGID2D_AVX2_KERNELS)

#include <immintrin.h>

#include <cmath>

#include "engine/collision/contact_pair.h"
#include "engine/world/world.h"
#include "rigid2d/shape.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace rigid2d {

namespace {

namespace eight {

constexpr int kWidth = 8;

using Lanes = __m256;

// One packed field of a group: eight floats, one per lane.
struct alignas(32) Row {
    float v[kWidth];
};

RIGID2D_LANE_INLINE Lanes load(const Row& row) { return _mm256_load_ps(row.v); }
RIGID2D_LANE_INLINE void store(Row& row, Lanes value) { _mm256_store_ps(row.v, value); }
RIGID2D_LANE_INLINE void storeTo(float* to, Lanes value) { _mm256_store_ps(to, value); }
RIGID2D_LANE_INLINE Lanes splat(float x) { return _mm256_set1_ps(x); }
RIGID2D_LANE_INLINE Lanes zero() { return _mm256_setzero_ps(); }

// One field of eight items, lane i from item[i].
template <typename T, typename Field>
RIGID2D_LANE_INLINE Lanes gather(T* const item[kWidth], Field field) {
    return _mm256_setr_ps(field(item[0]), field(item[1]), field(item[2]), field(item[3]), field(item[4]),
                          field(item[5]), field(item[6]), field(item[7]));
}

RIGID2D_LANE_INLINE Lanes add(Lanes a, Lanes b) { return _mm256_add_ps(a, b); }
RIGID2D_LANE_INLINE Lanes sub(Lanes a, Lanes b) { return _mm256_sub_ps(a, b); }
RIGID2D_LANE_INLINE Lanes mul(Lanes a, Lanes b) { return _mm256_mul_ps(a, b); }
RIGID2D_LANE_INLINE Lanes div(Lanes a, Lanes b) { return _mm256_div_ps(a, b); }
RIGID2D_LANE_INLINE Lanes neg(Lanes a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
// As maxps and minps: the second operand unless the first is greater (less).
RIGID2D_LANE_INLINE Lanes max(Lanes a, Lanes b) { return _mm256_max_ps(a, b); }
RIGID2D_LANE_INLINE Lanes min(Lanes a, Lanes b) { return _mm256_min_ps(a, b); }

// Lane masks: all ones where the comparison holds (false for NaN).
RIGID2D_LANE_INLINE Lanes greater(Lanes a, Lanes b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
RIGID2D_LANE_INLINE Lanes atLeast(Lanes a, Lanes b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
RIGID2D_LANE_INLINE Lanes less(Lanes a, Lanes b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
RIGID2D_LANE_INLINE Lanes equal(Lanes a, Lanes b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
RIGID2D_LANE_INLINE Lanes both(Lanes a, Lanes b) { return _mm256_and_ps(a, b); }
RIGID2D_LANE_INLINE Lanes either(Lanes a, Lanes b) { return _mm256_or_ps(a, b); }
// mask ? a : b, lane by lane.
RIGID2D_LANE_INLINE Lanes select(Lanes mask, Lanes a, Lanes b) {
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}
// Bit i set where lane i's sign bit is: the true lanes of a mask.
RIGID2D_LANE_INLINE int signBits(Lanes mask) { return _mm256_movemask_ps(mask); }

// Within each 128-bit half, rows a, b, c, d become the columns.
RIGID2D_LANE_INLINE void transposeHalves(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    Lanes ab0 = _mm256_unpacklo_ps(a, b), ab1 = _mm256_unpackhi_ps(a, b);
    Lanes cd0 = _mm256_unpacklo_ps(c, d), cd1 = _mm256_unpackhi_ps(c, d);
    a = _mm256_shuffle_ps(ab0, cd0, _MM_SHUFFLE(1, 0, 1, 0));
    b = _mm256_shuffle_ps(ab0, cd0, _MM_SHUFFLE(3, 2, 3, 2));
    c = _mm256_shuffle_ps(ab1, cd1, _MM_SHUFFLE(1, 0, 1, 0));
    d = _mm256_shuffle_ps(ab1, cd1, _MM_SHUFFLE(3, 2, 3, 2));
}

// Rows l and l + 4 side by side, one per half.
RIGID2D_LANE_INLINE Lanes rowPair(const float* low, const float* high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(low)), _mm_load_ps(high), 1);
}

// Lane l of a, b, c and d from the four floats at rows[l] (16-byte aligned).
RIGID2D_LANE_INLINE void loadRows(const float* const rows[kWidth], Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    a = rowPair(rows[0], rows[4]);
    b = rowPair(rows[1], rows[5]);
    c = rowPair(rows[2], rows[6]);
    d = rowPair(rows[3], rows[7]);
    transposeHalves(a, b, c, d);
}

// Lane l of a, b, c and d to the four floats at rows[l], where bit l of
// mask is set; the other rows are left alone.
RIGID2D_LANE_INLINE void storeRows(Lanes a, Lanes b, Lanes c, Lanes d, float* const rows[kWidth], int mask) {
    transposeHalves(a, b, c, d);
    const Lanes out[4] = {a, b, c, d};
    for (int l = 0; l < 4; l++) {
        if ((mask >> l & 1) != 0) _mm_store_ps(rows[l], _mm256_castps256_ps128(out[l]));
        if ((mask >> (l + 4) & 1) != 0) _mm_store_ps(rows[l + 4], _mm256_extractf128_ps(out[l], 1));
    }
}

#include "engine/solver/lane_vectors.inc"

#include "engine/solver/soft_lanes.inc"

#include "engine/solver/soft_hinge_lanes.inc"

}  // namespace eight

}  // namespace

}  // namespace rigid2d

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace rigid2d {

const SoftLaneKernels* softLaneKernels8() {
    static const bool supported = __builtin_cpu_supports("avx2") != 0;
    return supported ? &eight::kLaneKernels : nullptr;
}

const SoftHingeKernels* softHingeKernels8() { return softLaneKernels8() != nullptr ? &eight::kHingeKernels : nullptr; }

}  // namespace rigid2d

#else

namespace rigid2d {

const SoftLaneKernels* softLaneKernels8() { return nullptr; }

const SoftHingeKernels* softHingeKernels8() { return nullptr; }

}  // namespace rigid2d

#endif
