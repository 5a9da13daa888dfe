// gcd.cpp - Euclid's algorithm for frame counts.
#include "gcd.h"

namespace Util {
namespace GIF {

int Gcd(int a, int b) {
    int divisor = a < b ? a : b;
    int dividend = a < b ? b : a;
    if (divisor == 0) return dividend;
    // x % -1 is 0 for every x; computing INT_MIN % -1 would trap.
    int remainder = divisor == -1 ? 0 : dividend % divisor;
    while (remainder != 0) {
        dividend = divisor;
        divisor = remainder;
        remainder = divisor == -1 ? 0 : dividend % divisor;
    }
    return divisor;
}

int64_t LeastCommonMultiple(int a, int b) {
    const int divisor = Gcd(a, b);
    if (divisor == 0) return 0;
    return int64_t(a) * int64_t(b) / divisor;
}

}  // namespace GIF
}  // namespace Util
