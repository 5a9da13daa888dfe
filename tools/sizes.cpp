// sizes.cpp - the sizes people type for `scale --size`: WxH, Wx, xH and P%.
// The library resolves them against the picture (rounding a side that comes
// from the ratio); what is left here is the typing and, when a WxH is off the
// ratio, the sizes to offer instead.
#include <algorithm>
#include <utility>

#include "cli.h"

namespace cli {
namespace {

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

}  // namespace

std::string SizeText(long long width, long long height) { return std::to_string(width) + "x" + std::to_string(height); }

bool ParseSize(const std::string& text, Util::GIF::SizeRequest& size) {
    size.width = size.height = size.percentNumerator = 0;
    size.percentDenominator = 1;
    long long value;
    if (!text.empty() && text.back() == '%') {
        long long n, d;
        if (!ParseDecimal(text.substr(0, text.size() - 1), n, d) || n == 0) return false;
        size.percentNumerator = n;
        size.percentDenominator = d;
        return true;
    }
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos || text.find_first_of("xX", x + 1) != std::string::npos) return false;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    if (w.empty() && h.empty()) return false;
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

std::string SizeAdvice(const reason::Failure& why, const Util::GIF::SizeRequest& size) {
    if (why.reason == reason::Reason::kNotSquare) {
        const int64_t side = std::min(why.detail[0], why.detail[1]);
        return " (--fit takes the " + SizeText(side, side) + " square inside it; without --square the whole "
               "picture is scaled)";
    }
    if (why.reason != reason::Reason::kAspectDiffers) return std::string();
    const int64_t width = why.detail[0], height = why.detail[1], wantWidth = why.detail[2], wantHeight = why.detail[3];
    // What the request's width and its height each give, rounded.
    std::vector<std::pair<int, int>> found;
    for (const bool byWidth : {true, false}) {
        Util::GIF::SizeRequest side;
        side.fit = Util::GIF::SizeFit::kRound;
        (byWidth ? side.width : side.height) = byWidth ? wantWidth : wantHeight;
        int w, h;
        if (Util::GIF::ResolveSize(side, width, height, w, h, nullptr)) found.emplace_back(w, h);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<std::string> sizes;
    for (const auto& f : found) sizes.push_back(SizeText(f.first, f.second));
    std::string advice;
    if (sizes.size() == 2) advice = "; the nearest sizes that keep it are " + sizes[0] + " and " + sizes[1];
    else if (sizes.size() == 1) advice = "; the nearest size that keeps it is " + sizes[0];
    const std::string asked = SizeText(wantWidth, wantHeight);
    advice += " (--fit gives the one inside " + asked + ", --stretch takes " + asked + " as it is)";
    if (wantWidth == wantHeight && !size.square) advice += ", or --square cuts the centred square";
    return advice;
}

}  // namespace cli
