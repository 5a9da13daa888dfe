// sizes.cpp - the sizes people type for `scale --size`: WxH, Wx, xH and P%,
// resolved against the picture's own size. The library scales a whole
// picture only to a size of exactly its aspect ratio, so a request that comes
// out fractional is refused here with the nearest sizes that would work.
#include <cstdio>
#include <numeric>

#include "cli.h"

namespace cli {
namespace {

std::string Size(long long w, long long h) { return std::to_string(w) + "x" + std::to_string(h); }

// A decimal such as "50" or "12.5" as numerator / denominator (a power of
// ten); false on anything else.
bool ParseDecimal(const std::string& text, long long& numerator, long long& denominator) {
    // Digits gather in the numerator and each one after the point multiplies the denominator by
    // ten: "12.5" becomes 125 / 10.
    numerator = 0, denominator = 1;
    bool digits = false, point = false;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        // Stops before another digit could make the numerator much over a billion or the
        // denominator more than a million, which bounds the products in ResolveSize.
        if (numerator > 100000000 || (point && denominator >= 1000000)) return false;
        numerator = numerator * 10 + (c - '0');
        if (point) denominator *= 10;
        digits = true;
    }
    // False for an empty text or a lone point, which have no digit.
    return digits;
}

// A fraction n/d (d > 0) as text with up to two decimals ("56.25", "33").
std::string Fraction(long long n, long long d) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", double(n) / double(d));
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    // The zeros are stripped only down to the point, so "100.00" becomes "100." and then "100",
    // keeping the zeros of the whole part.
    if (out.back() == '.') out.pop_back();
    return out;
}

}  // namespace

// Reads the text without knowing the picture. A side left at 0 means "not given", so "640x" sets
// only the width. The request is reset first, but may be partly filled when the result is false.
bool ParseSize(const std::string& text, SizeRequest& size) {
    size = SizeRequest();
    long long value;
    if (!text.empty() && text.back() == '%') {
        long long n, d;
        if (!ParseDecimal(text.substr(0, text.size() - 1), n, d) || n == 0) return false;
        size.percentNumerator = n;
        size.percentDenominator = d;
        return true;
    }
    const size_t x = text.find_first_of("xX");
    // Exactly one separator is allowed, in either case.
    if (x == std::string::npos || text.find_first_of("xX", x + 1) != std::string::npos) return false;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    if (w.empty() && h.empty()) return false;
    // Signs are refused here, so "+640x480" is not taken as a size.
    for (const std::string* side : {&w, &h})
        if (!side->empty() && ((*side)[0] == '+' || (*side)[0] == '-')) return false;
    if (!w.empty()) {
        if (!ParseInt(w, 1, INT32_MAX, value)) return false;
        size.width = value;
    }
    if (!h.empty()) {
        if (!ParseInt(h, 1, INT32_MAX, value)) return false;
        size.height = value;
    }
    return true;
}

// Reduces the ratio by its greatest common divisor and steps through whole multiples. For a 100x75
// picture and a wish of 50x40, the ratio is 4x3 and k is 12, giving 48x36 and 52x39. A wanted side
// of 0 is ignored.
std::string NearestSizes(unsigned long width, unsigned long height, long long wantWidth, long long wantHeight) {
    if (width == 0 || height == 0) return std::string();
    const long long g = std::gcd((long long)width, (long long)height);
    const long long a = width / g, b = height / g;  // every whole size of the ratio is k*a x k*b
    // The largest multiple inside the request, and the next one up.
    long long k = -1;
    if (wantWidth > 0) k = wantWidth / a;
    // The side that allows the smaller multiple decides, so the lower size fits inside the request
    // both ways.
    if (wantHeight > 0 && (k < 0 || wantHeight / b < k)) k = wantHeight / b;
    std::string text;
    if (k >= 1) text = Size(k * a, k * b);
    if ((k + 1) * a <= INT32_MAX && (k + 1) * b <= INT32_MAX)
        text += (text.empty() ? "" : " and ") + Size((k + 1) * a, (k + 1) * b);
    std::string advice = "; the nearest sizes that keep it are " + text;
    // With k at 0 no multiple fits inside the request, and the text holds only the ratio's own
    // smallest size.
    if (k < 1) advice = "; the smallest size that keeps it is " + text;
    if (wantWidth > 0 && wantWidth == wantHeight) advice += ", or --square cuts the centred square";
    return advice;
}

// Sets the output sides only on success and the error only on failure.
bool ResolveSize(const SizeRequest& size, unsigned long width, unsigned long height, bool square, int& outWidth,
                 int& outHeight, std::string& error) {
    const long long w = (long long)width, h = (long long)height;
    // Square cut: one side, from whichever the request gives.
    if (square) {
        long long side = size.width ? size.width : size.height;
        if (size.percentNumerator) {
            // A percentage applies to the shorter side, which is the side of the largest square:
            // 120x80 at 50% gives 80 * 50 / 100 = 40.
            const long long shorter = w < h ? w : h;
            const long long n = shorter * size.percentNumerator, d = 100 * size.percentDenominator;
            if (n % d != 0) {
                error = Fraction(size.percentNumerator, size.percentDenominator) + "% of the square side " +
                        std::to_string(shorter) + " is " + Fraction(n, d) + " pixels, not a whole size; " +
                        Size(n / d, n / d) + " or " + Size(n / d + 1, n / d + 1) + " would do";
                // Below one pixel the advice would begin with 0x0, so the part after the semicolon
                // is replaced.
                if (n / d == 0) error = error.substr(0, error.rfind(';')) + "; 1x1 would do";
                return false;
            }
            side = n / d;
        }
        if (size.width && size.height && size.width != size.height) {
            error = "a square cut needs a square size, not " + Size(size.width, size.height);
            return false;
        }
        if (side <= 0 || side > INT32_MAX) {
            error = "the size comes out at " + Size(side, side);
            return false;
        }
        outWidth = outHeight = int(side);
        return true;
    }
    if (w <= 0 || h <= 0) {
        error = "has no size to scale from";
        return false;
    }
    long long rw = size.width, rh = size.height;
    std::string asked;
    if (size.percentNumerator) {
        const long long d = 100 * size.percentDenominator;
        const long long nw = w * size.percentNumerator, nh = h * size.percentNumerator;
        // Both sides must come out whole; the remainder test on integers avoids any rounding.
        if (nw % d != 0 || nh % d != 0) {
            error = Fraction(size.percentNumerator, size.percentDenominator) + "% of " + Size(w, h) + " is " +
                    Fraction(nw, d) + "x" + Fraction(nh, d) + ", not a whole size" +
                    NearestSizes(width, height, nw / d, nh / d);
            return false;
        }
        rw = nw / d, rh = nh / d;
    } else if (!rh) {
        // The height is rw * h / w and must be whole: at 320x240 a width of 100 gives 75, while 50
        // would give 37.5 and is refused.
        if ((rw * h) % w != 0) {
            error = "a width of " + std::to_string(rw) + " gives a height of " + Fraction(rw * h, w) + " at " +
                    Size(w, h) + NearestSizes(width, height, rw, 0);
            return false;
        }
        rh = rw * h / w;
    } else if (!rw) {
        if ((rh * w) % h != 0) {
            error = "a height of " + std::to_string(rh) + " gives a width of " + Fraction(rh * w, h) + " at " +
                    Size(w, h) + NearestSizes(width, height, 0, rh);
            return false;
        }
        rw = rh * w / h;
    } else if (rw * h != rh * w) {
        // The ratios were compared by cross-multiplying, which is exact: 640x480 to 320x240 has
        // 153600 on both sides.
        error = "aspect ratio differs (" + Size(w, h) + " to " + Size(rw, rh) + ")" + NearestSizes(width, height, rw, rh);
        return false;
    }
    // An exact result can still be too large for int, as 1000x1000 at 1000000000% is, so the range
    // is checked before the casts.
    if (rw <= 0 || rh <= 0 || rw > INT32_MAX || rh > INT32_MAX) {
        error = "the size comes out at " + Size(rw, rh);
        return false;
    }
    outWidth = int(rw), outHeight = int(rh);
    return true;
}

}  // namespace cli
