// sizes.cpp - a size as asked (WxH, Wx, xH, P%, a square's side) resolved
// against the picture's own size, under the rule of its SizeFit.
//
// Rounding is to the nearest whole pixel, halves up, and never below 1, as
// gifsicle and ImageMagick round. A side not given comes from the ratio and
// the side that is given, so its error is at most half a pixel; P% rounds the
// longer side and takes the shorter one from it the same way (rounding both
// on their own could put the shorter side a whole pixel off the ratio).
#include <algorithm>

#include "options.h"
#include "utilgif_reasons.h"

namespace Util {
namespace GIF {

namespace {

using reason::Reason;

// Sides past this are refused before any product is formed, so every
// product below stays within 63 bits.
constexpr int64_t kLargestSide = INT32_MAX;

// n / d rounded to the nearest whole number, halves up, at least 1 (n >= 0, d > 0).
int64_t RoundedSide(int64_t n, int64_t d) {
    const int64_t q = n / d + ((n % d) * 2 >= d ? 1 : 0);
    return std::max<int64_t>(q, 1);
}

// The other side of a picture of width x height whose side `given` is that of
// `along` (its width when along == width).
int64_t OtherSide(int64_t given, int64_t along, int64_t across) { return RoundedSide(given * across, along); }

bool Refuse(reason::Failure* why, const reason::Failure& f) { return reason::Note(why, f), false; }

// The reason a result of w x h is past the image library's limits; false.
bool PastLimits(reason::Failure* why, int64_t w, int64_t h) {
    reason::Failure limit;
    ximage::SizeAllowed(uint64_t(w), uint64_t(h), &limit);
    return reason::Note(why, limit, reason::kDestination), false;
}

}  // namespace

bool ResolveSize(const SizeRequest& size, int64_t width, int64_t height, int& outWidth, int& outHeight,
                 reason::Failure* why) {
    const int64_t rw = size.width, rh = size.height;
    const bool percent = size.Percent();
    if (rw < 0 || rh < 0 || rw > kLargestSide || rh > kLargestSide || (!percent && rw == 0 && rh == 0) ||
        (percent && (size.percentDenominator <= 0 || size.percentNumerator > kLargestSide ||
                     size.percentDenominator > kLargestSide)))
        return Refuse(why, reason::Make(Reason::kInvalidArgument));
    int64_t w = 0, h = 0;
    if (size.square) {
        if (percent) {
            if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide)
                return Refuse(why, reason::Make(Reason::kInvalidArgument));
            w = h = RoundedSide(std::min(width, height) * size.percentNumerator, 100 * size.percentDenominator);
        } else if (rw && rh && rw != rh) {
            if (size.fit != SizeFit::kFit) return Refuse(why, reason::Make(Reason::kNotSquare, 0, rw, rh));
            w = h = std::min(rw, rh);  // the largest square inside WxH
        } else {
            w = h = rw ? rw : rh;
        }
    } else if (size.Exact() && size.fit == SizeFit::kStretch) {
        w = rw, h = rh;
    } else {
        // Every rule below needs the picture's ratio.
        if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) {
            if (size.Exact() && size.fit == SizeFit::kExact && width >= 0 && height >= 0 &&
                height * rw == width * rh) {
                w = rw, h = rh;  // the export's check, which an empty picture passes
            } else {
                return Refuse(why, reason::Make(Reason::kInvalidArgument));
            }
        } else if (percent) {
            const int64_t d = 100 * size.percentDenominator;
            const int64_t longer = RoundedSide(std::max(width, height) * size.percentNumerator, d);
            // Past this no product below could be formed, nor the result made.
            if (longer > kLargestSide) return PastLimits(why, longer, longer);
            if (width >= height) w = longer, h = OtherSide(w, width, height);
            else h = longer, w = OtherSide(h, height, width);
        } else if (!rh) {
            w = rw, h = OtherSide(rw, width, height);
        } else if (!rw) {
            h = rh, w = OtherSide(rh, height, width);
        } else if (size.fit == SizeFit::kFit) {
            // Width-bound when WxH is relatively taller than the picture.
            if (rw * height <= rh * width) w = rw, h = OtherSide(rw, width, height);
            else h = rh, w = OtherSide(rh, height, width);
        } else {
            const bool exact = height * rw == width * rh;
            const bool rounded = rh == OtherSide(rw, width, height) || rw == OtherSide(rh, height, width);
            if (!exact && !(size.fit == SizeFit::kRound && rounded))
                return Refuse(why, reason::Make(Reason::kAspectDiffers, 0, width, height, rw, rh));
            w = rw, h = rh;
        }
        if (size.fit == SizeFit::kExact && height * w != width * h)
            return Refuse(why, reason::Make(Reason::kAspectDiffers, 0, width, height, w, h));
    }
    if (!ximage::SizeAllowed(uint64_t(w), uint64_t(h))) return PastLimits(why, w, h);
    outWidth = int(w), outHeight = int(h);
    return true;
}

}  // namespace GIF
}  // namespace Util
