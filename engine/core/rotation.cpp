#include "engine/core/rotation.h"

#include <array>
#include <cmath>
#include <cstdint>

// Sines and cosines are carried side by side, in the two lanes of an SSE2
// register where the build has one (not in the scalar build, so that the tests
// hold both to the same results) and in two plain doubles elsewhere; each lane
// rounds as the scalar operation it stands for.
#if defined(__SSE2__) && !defined(RIGID2D_SCALAR_SOLVER)
#define RIGID2D_SSE_ROTATION 1
#include <emmintrin.h>
#endif
// The four-angle form: AVX2 compiled for its functions alone (a target
// attribute, not a flag) and used only where the processor reports it.
#if defined(__x86_64__) && !defined(RIGID2D_SCALAR_SOLVER) && (defined(__GNUC__) || defined(__clang__))
#define RIGID2D_AVX2_ROTATION 1
#include <immintrin.h>
#endif

namespace rigid2d {

namespace {

// x = k π/32 + r with |r| <= π/64; then sin x and cos x from the table's
// sine and cosine of k π/32 and short series of r.
constexpr double kStepsPerRadian = 0x1.45f306dc9c883p+3;  // 32/π
// π/32 in three parts. The first two have 33 significant bits, so a step
// count k below 2^20 times either is exact; the third is the rest rounded to
// double (π/32 − the sum is below 2^-126).
constexpr double kStep1 = 0x1.921fb544p-4;
constexpr double kStep2 = 0x1.0b4611a6p-38;
constexpr double kStep3 = 0x1.3198a2e037073p-73;
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 to an integer.
constexpr double kRoundingShift = 0x1.8p52;

// sin(j π/32) for j = 0 .. 16, correctly rounded.
constexpr double kEighthSines[17] = {
    0x0.0p+0,
    0x1.917a6bc29b42cp-4,
    0x1.8f8b83c69a60bp-3,
    0x1.294062ed59f06p-2,
    0x1.87de2a6aea963p-2,
    0x1.e2b5d3806f63bp-2,
    0x1.1c73b39ae68c8p-1,
    0x1.44cf325091dd6p-1,
    0x1.6a09e667f3bcdp-1,
    0x1.8bc806b151741p-1,
    0x1.a9b66290ea1a3p-1,
    0x1.c38b2f180bdb1p-1,
    0x1.d906bcf328d46p-1,
    0x1.e9f4156c62ddap-1,
    0x1.f6297cff75cb0p-1,
    0x1.fd88da3d12526p-1,
    0x1.0000000000000p+0,
};

struct alignas(16) SineCosine {
    double sine, cosine;
};

// The sine and cosine of j π/32 for j = 0 .. 63, from the first quadrant's
// by quarter turns. The sine of 0 is stored as -0, so that the sine of -0
// comes out -0 (and of +0, +0).
constexpr std::array<SineCosine, 64> stepTable() {
    std::array<SineCosine, 64> table{};
    for (int j = 0; j < 64; j++) {
        double s = kEighthSines[j % 16];
        double c = kEighthSines[16 - j % 16];
        int quarter = j / 16;
        table[size_t(j)] = quarter == 0   ? SineCosine{s, c}
                           : quarter == 1 ? SineCosine{c, -s}
                           : quarter == 2 ? SineCosine{-s, -c}
                                          : SineCosine{-c, s};
    }
    table[0].sine = -0.0;
    return table;
}
constexpr std::array<SineCosine, 64> kSteps = stepTable();

// The Taylor coefficients of z = r^2 to z^3 in sin r / r (to r^7) and in
// cos r (to r^6).
constexpr double kSinOverR[3] = {-0x1.5555555555555p-3, 0x1.1111111111111p-7, -0x1.a01a01a01a01ap-13};
constexpr double kCos[3] = {-0x1.0000000000000p-1, 0x1.5555555555555p-5, -0x1.6c16c16c16c17p-10};

// The error bound. On |r| <= 0.0491 the series alternate with falling terms,
// so the first term left out bounds the truncation: r^9/9! is below 2^-53.2
// of sin r and r^8/8! below 2^-50 of cos r. With the reduction's and the
// series' roundings, the table's and the library's own error, each product
// of the sum is within 12 * 2^-53 of its value; the two terms of a sum are
// together at most 3 times the result (sin(3π/64) / sin(π/64), where they
// cancel most), which puts the result within 2^-47.5 of |result|. The slack
// is 2^-44, which also covers the rounding of the test's own sums. The
// reduction adds at most |k| * 2^-125 absolutely (π/32's third part rounded
// and times k rounded), taken as |k| * 2^-120.
constexpr double kRelativeSlack = 0x1p-44;
constexpr double kStepSlack = 0x1p-120;

// Two doubles: lane 0 for a sine, lane 1 for a cosine.
#if defined(RIGID2D_SSE_ROTATION)
using Pair = __m128d;
Pair pairOf(double sine, double cosine) { return _mm_setr_pd(sine, cosine); }
Pair pairAt(const SineCosine& entry) { return _mm_load_pd(&entry.sine); }
Pair splat(double x) { return _mm_set1_pd(x); }
Pair add(Pair a, Pair b) { return _mm_add_pd(a, b); }
Pair sub(Pair a, Pair b) { return _mm_sub_pd(a, b); }
Pair mul(Pair a, Pair b) { return _mm_mul_pd(a, b); }
Pair abs(Pair a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
Pair sineInBoth(Pair a) { return _mm_unpacklo_pd(a, a); }
Pair cosineInBoth(Pair a) { return _mm_unpackhi_pd(a, a); }
Pair swapped(Pair a) { return _mm_shuffle_pd(a, a, 1); }
// Both lanes rounded to float: x the cosine, y the sine.
Vec2 rotationOf(Pair a) {
    __m128 f = _mm_cvtpd_ps(a);
    return {_mm_cvtss_f32(_mm_shuffle_ps(f, f, 1)), _mm_cvtss_f32(f)};
}
// Whether both lanes of a and b round to the same floats.
bool sameFloats(Pair a, Pair b) { return (_mm_movemask_ps(_mm_cmpeq_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b))) & 3) == 3; }
#else
using Pair = SineCosine;
Pair pairOf(double sine, double cosine) { return {sine, cosine}; }
Pair pairAt(const SineCosine& entry) { return entry; }
Pair splat(double x) { return {x, x}; }
Pair add(Pair a, Pair b) { return {a.sine + b.sine, a.cosine + b.cosine}; }
Pair sub(Pair a, Pair b) { return {a.sine - b.sine, a.cosine - b.cosine}; }
Pair mul(Pair a, Pair b) { return {a.sine * b.sine, a.cosine * b.cosine}; }
Pair abs(Pair a) { return {std::fabs(a.sine), std::fabs(a.cosine)}; }
Pair sineInBoth(Pair a) { return {a.sine, a.sine}; }
Pair cosineInBoth(Pair a) { return {a.cosine, a.cosine}; }
Pair swapped(Pair a) { return {a.cosine, a.sine}; }
Vec2 rotationOf(Pair a) { return {float(a.cosine), float(a.sine)}; }
bool sameFloats(Pair a, Pair b) { return float(a.sine) == float(b.sine) && float(a.cosine) == float(b.cosine); }
#endif

Pair coefficient(int power) { return pairOf(kSinOverR[power - 1], kCos[power - 1]); }

// (sin r, cos r): 1 + c1 z + c2 z^2 + c3 z^3 in both lanes, summed in pairs
// (Estrin's scheme, a shorter chain than Horner's), and the sine's lane
// times r (not r plus r^3 (...), so that sin(-0) is -0).
Pair sineCosineOfReduced(double r) {
    Pair z = splat(r * r);
    Pair z2 = mul(z, z);
    Pair series = add(add(splat(1.0), mul(z, coefficient(1))), mul(z2, add(coefficient(2), mul(z, coefficient(3)))));
    return mul(pairOf(r, 1.0), series);
}

}  // namespace

bool rotationFromAngleFast(float angle, Vec2* rotation) {
    double x = double(angle);
    if (!(std::fabs(x) <= double(kRotationFastBound))) return false;
    // x - k * kStep1 is exact: both are multiples of 2^-36 (or k is 0) and
    // the difference is below 1/16.
    double k = (x * kStepsPerRadian + kRoundingShift) - kRoundingShift;
    double r = ((x - k * kStep1) - k * kStep2) - k * kStep3;
    Pair reduced = sineCosineOfReduced(r);
    Pair step = pairAt(kSteps[size_t(int64_t(k) & 63)]);
    // sin(θ + r) = sin θ cos r + cos θ sin r, cos(θ + r) = cos θ cos r - sin θ sin r.
    Pair plusMinusSine = mul(sineInBoth(reduced), pairOf(1.0, -1.0));
    Pair result = add(mul(step, cosineInBoth(reduced)), mul(swapped(step), plusMinusSine));
    Pair slack = add(mul(abs(result), splat(kRelativeSlack)), splat(std::fabs(k) * kStepSlack));
    // Rounding is monotonic: when both ends round alike, so does every double
    // between them, the library's among them.
    if (!sameFloats(sub(result, slack), add(result, slack))) return false;
    *rotation = rotationOf(result);
    return true;
}

#if defined(RIGID2D_AVX2_ROTATION)

namespace {

#define RIGID2D_AVX2 __attribute__((target("avx2")))

RIGID2D_AVX2 __m256d splat4(double x) { return _mm256_set1_pd(x); }
RIGID2D_AVX2 __m256d abs4(__m256d a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }

// The lanes of v (a mask of four bits) whose every double within slack
// rounds to the same float.
RIGID2D_AVX2 int roundsAlike4(__m256d v, __m256d slack) {
    __m128 low = _mm256_cvtpd_ps(_mm256_sub_pd(v, slack));
    __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(v, slack));
    return _mm_movemask_ps(_mm_cmpeq_ps(low, high));
}

// rotationFromAngleFast on four angles, one per lane, with the same
// operations: the sines and the cosines each in a register. Returns the
// lanes (a mask of four bits) it stored rotations for.
RIGID2D_AVX2 int rotationsFromAnglesFast4(const float* angles, Vec2* rotations) {
    __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(angles));
    int inRange = _mm256_movemask_pd(_mm256_cmp_pd(abs4(x), splat4(double(kRotationFastBound)), _CMP_LE_OQ));
    __m256d k = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(x, splat4(kStepsPerRadian)), splat4(kRoundingShift)),
                              splat4(kRoundingShift));
    __m256d r = _mm256_sub_pd(_mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(k, splat4(kStep1))),
                                            _mm256_mul_pd(k, splat4(kStep2))),
                              _mm256_mul_pd(k, splat4(kStep3)));
    __m256d z = _mm256_mul_pd(r, r);
    __m256d z2 = _mm256_mul_pd(z, z);
    __m256d sineSeries = _mm256_add_pd(
        _mm256_add_pd(splat4(1.0), _mm256_mul_pd(z, splat4(kSinOverR[0]))),
        _mm256_mul_pd(z2, _mm256_add_pd(splat4(kSinOverR[1]), _mm256_mul_pd(z, splat4(kSinOverR[2])))));
    __m256d cosR = _mm256_add_pd(_mm256_add_pd(splat4(1.0), _mm256_mul_pd(z, splat4(kCos[0]))),
                                 _mm256_mul_pd(z2, _mm256_add_pd(splat4(kCos[1]), _mm256_mul_pd(z, splat4(kCos[2])))));
    __m256d sinR = _mm256_mul_pd(r, sineSeries);
    // The table's entries: out-of-range lanes (not a number, huge) convert
    // to an index like any other and are dropped below.
    alignas(16) int32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_and_si128(_mm256_cvtpd_epi32(k), _mm_set1_epi32(63)));
    __m256d even = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&kSteps[size_t(index[0])].sine)),
                                        _mm_load_pd(&kSteps[size_t(index[2])].sine), 1);
    __m256d odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&kSteps[size_t(index[1])].sine)),
                                       _mm_load_pd(&kSteps[size_t(index[3])].sine), 1);
    __m256d stepSine = _mm256_unpacklo_pd(even, odd);
    __m256d stepCosine = _mm256_unpackhi_pd(even, odd);
    __m256d sine = _mm256_add_pd(_mm256_mul_pd(stepSine, cosR), _mm256_mul_pd(stepCosine, sinR));
    __m256d cosine = _mm256_sub_pd(_mm256_mul_pd(stepCosine, cosR), _mm256_mul_pd(stepSine, sinR));
    __m256d stepSlack = _mm256_mul_pd(abs4(k), splat4(kStepSlack));
    int answered = inRange;
    answered &= roundsAlike4(sine, _mm256_add_pd(_mm256_mul_pd(abs4(sine), splat4(kRelativeSlack)), stepSlack));
    answered &= roundsAlike4(cosine, _mm256_add_pd(_mm256_mul_pd(abs4(cosine), splat4(kRelativeSlack)), stepSlack));
    __m128 cosines = _mm256_cvtpd_ps(cosine);
    __m128 sines = _mm256_cvtpd_ps(sine);
    alignas(16) float interleaved[8];
    _mm_store_ps(interleaved, _mm_unpacklo_ps(cosines, sines));
    _mm_store_ps(interleaved + 4, _mm_unpackhi_ps(cosines, sines));
    for (int lane = 0; lane < 4; lane++) {
        if ((answered >> lane) & 1) rotations[lane] = {interleaved[2 * lane], interleaved[2 * lane + 1]};
    }
    return answered;
}

#undef RIGID2D_AVX2

}  // namespace

void rotationsFromAngles(const float* angles, Vec2* rotations, int count) {
    static const bool wide = __builtin_cpu_supports("avx2") != 0;
    int i = 0;
    if (wide) {
        for (; i + 4 <= count; i += 4) {
            int answered = rotationsFromAnglesFast4(angles + i, rotations + i);
            if (answered == 15) continue;
            for (int lane = 0; lane < 4; lane++) {
                if (((answered >> lane) & 1) == 0) rotations[i + lane] = rotationFromAngle(angles[i + lane]);
            }
        }
    }
    for (; i < count; i++) rotations[i] = rotationFromAngle(angles[i]);
}

#else

void rotationsFromAngles(const float* angles, Vec2* rotations, int count) {
    for (int i = 0; i < count; i++) rotations[i] = rotationFromAngle(angles[i]);
}

#endif

Vec2 rotationFromAngle(float angle) {
    Vec2 rotation;
    if (rotationFromAngleFast(angle, &rotation)) return rotation;
    return vecFromAngle(angle);
}

}  // namespace rigid2d
