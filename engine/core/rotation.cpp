#include "engine/core/rotation.h"

#include <cmath>

namespace rigid2d {

namespace {

constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// π/2 in three parts. The first two have 33 significant bits, so a quarter
// turn count k below 2^20 times either is exact; the third is the rest
// rounded to double (π/2 − the sum is below 2^-122).
constexpr double kHalfPi1 = 0x1.921fb544p+0;
constexpr double kHalfPi2 = 0x1.0b4611a6p-34;
constexpr double kHalfPi3 = 0x1.3198a2e037073p-69;
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 to an integer.
constexpr double kRoundingShift = 0x1.8p52;

// Taylor coefficients of sin r (r^3 .. r^13) and cos r (r^2 .. r^14).
constexpr double kSin3 = -0x1.5555555555555p-3;
constexpr double kSin5 = 0x1.1111111111111p-7;
constexpr double kSin7 = -0x1.a01a01a01a01ap-13;
constexpr double kSin9 = 0x1.71de3a556c734p-19;
constexpr double kSin11 = -0x1.ae64567f544e4p-26;
constexpr double kSin13 = 0x1.6124613a86d09p-33;
constexpr double kCos2 = -0x1.0000000000000p-1;
constexpr double kCos4 = 0x1.5555555555555p-5;
constexpr double kCos6 = -0x1.6c16c16c16c17p-10;
constexpr double kCos8 = 0x1.a01a01a01a01ap-16;
constexpr double kCos10 = -0x1.27e4fb7789f5cp-22;
constexpr double kCos12 = 0x1.1eed8eff8d898p-29;
constexpr double kCos14 = -0x1.93974a8c07c9dp-37;

// The error bound, doubled so that it also covers the rounding of the test's
// own sums. On |r| <= 0.7854 the series alternate with falling terms, so the
// first term left out bounds the truncation: r^15/15! is below 2^-44.97 of
// sin r and r^16/16! below 2^-49.3 of cos r. The reduction's last two
// roundings, Horner's in double and the library's own error add less than
// 2^-48 of the result; hence 2^-44 of |result|. The reduction adds at most
// |k| * 2^-120 absolutely (π/2's third part rounded and times k rounded),
// taken as |k| * 2^-116.
constexpr double kRelativeSlack = 0x1p-43;
constexpr double kQuarterTurnSlack = 0x1p-115;

double sinOfReduced(double r) {
    double z = r * r;
    // r times (1 + ...) rather than r plus r^3 (...), so that sin(-0) is -0.
    return r * (1.0 + z * (kSin3 + z * (kSin5 + z * (kSin7 + z * (kSin9 + z * (kSin11 + z * kSin13))))));
}

double cosOfReduced(double r) {
    double z = r * r;
    return 1.0 + z * (kCos2 + z * (kCos4 + z * (kCos6 + z * (kCos8 + z * (kCos10 + z * (kCos12 + z * kCos14))))));
}

// Whether every double within slack of v rounds to the float v rounds to
// (rounding is monotonic, so the two ends decide).
bool roundsAlike(double v, double slack) { return float(v - slack) == float(v + slack); }

}  // namespace

bool rotationFromAngleFast(float angle, Vec2* rotation) {
    double x = double(angle);
    if (!(std::fabs(x) <= double(kRotationFastBound))) return false;
    // x = k π/2 + r with |r| <= π/4. x - k * kHalfPi1 is exact: both are
    // multiples of 2^-32 (or k is 0) and the difference is below 1.
    double k = (x * kTwoOverPi + kRoundingShift) - kRoundingShift;
    double r = ((x - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3;
    double s = sinOfReduced(r);
    double c = cosOfReduced(r);
    int quadrant = int(k) & 3;
    double sine = (quadrant & 1) != 0 ? c : s;
    double cosine = (quadrant & 1) != 0 ? s : c;
    if (quadrant == 1 || quadrant == 2) cosine = -cosine;
    if (quadrant >= 2) sine = -sine;
    double reductionSlack = std::fabs(k) * kQuarterTurnSlack;
    if (!(roundsAlike(cosine, std::fabs(cosine) * kRelativeSlack + reductionSlack) &&
          roundsAlike(sine, std::fabs(sine) * kRelativeSlack + reductionSlack))) {
        return false;
    }
    *rotation = {float(cosine), float(sine)};
    return true;
}

Vec2 rotationFromAngle(float angle) {
    Vec2 rotation;
    if (rotationFromAngleFast(angle, &rotation)) return rotation;
    return vecFromAngle(angle);
}

}  // namespace rigid2d
