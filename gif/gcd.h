// gcd.h - greatest common divisor and least common multiple of frame counts.
#pragma once

#include <cstdint>

namespace Util {
namespace GIF {

// Greatest common divisor by Euclid's method. The smaller operand (signed; the
// second one when they are equal) is the first divisor, the larger the first
// dividend. A divisor of 0 gives the larger operand, so Gcd(0, n) is n and
// Gcd(0, 0) is 0. Defined for every pair of ints (INT_MIN and -1 included).
int Gcd(int a, int b);

// a * b / Gcd(a, b), with the product formed in 64 bits so that it cannot
// overflow. For frame counts of at least 1 the result is at least 1; the
// caller decides whether it fits the int range.
int64_t LeastCommonMultiple(int a, int b);

}  // namespace GIF
}  // namespace Util
