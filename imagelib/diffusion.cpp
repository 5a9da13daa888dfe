// diffusion.cpp - every pixel of a picture onto a palette: the nearest
// entry, or Floyd-Steinberg error diffusion.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quantize.h"

namespace ximage {

void MapPixels(const ColourPixels& pixels, const TargetPalette& palette, PaletteMatcher& matcher, bool diffuse,
               uint8_t* out) {
    const uint8_t* bgr = pixels.bgr;
    const uint8_t* clear = pixels.clear;
    // A copy of its own: no write to out can change it, so its entries stay
    // in registers across the loop.
    RGBQUAD pal[256];
    std::memcpy(pal, palette.colours, sizeof pal);
    const long trans = palette.trans;
    const size_t n = pixels.Count();
    const uint8_t transByte = uint8_t(trans < 0 ? 0 : trans);
    const long w = long(pixels.width), h = long(pixels.height);
    if (!diffuse) {
        for (size_t p = 0; p < n; ++p)
            out[p] = trans >= 0 && clear[p] ? transByte : matcher.Nearest(bgr[3 * p + 2], bgr[3 * p + 1], bgr[3 * p]);
        return;
    }
    // Serpentine (each row runs the other way, so the error does not drift in
    // one direction); errors are kept in 256ths. Fewer than 64 entries (steps
    // of many levels) pass on the whole error, so that any local average is
    // kept. With 64 entries or more, flat and smooth areas are kept in runs of
    // one index, which LZW packs far better than noise of single-level steps,
    // while bands in gradients still break up (bench/notes-colour.md):
    //   * three quarters of each error are passed on, and a level of error per
    //     channel (rounding) not at all;
    //   * a pixel takes the entry of the pixel before it in the row when that
    //     is farther than the nearest by at most keepRun, passing on the error
    //     of the entry it keeps; keepRun follows how well the palette fits
    //     (six times the mean squared distance of every 13th pixel to its
    //     nearest entry), at most 32 where the palette is coarse;
    //   * a pixel whose own colour is its nearest entry keeps that entry, so
    //     palette colours stay exact.
    const bool many = palette.searched >= 64;
    const int strength = many ? 12 : 16;  // sixteenths of the error passed on
    const int deadZone = many ? 1 : 0;    // levels of error per channel kept back
    int keepRun = 0;                      // extra squared distance a run may take
    constexpr int kMostKept = 32;         // some 3 levels in each channel
    if (many) {
        int64_t sum = 0, count = 0;
        for (size_t p = 0; p < n; p += 13) {
            if (trans >= 0 && clear[p]) continue;
            const RGBQUAD& c = pal[matcher.Nearest(bgr[3 * p + 2], bgr[3 * p + 1], bgr[3 * p])];
            const int dr = bgr[3 * p + 2] - c.rgbRed, dg = bgr[3 * p + 1] - c.rgbGreen, db = bgr[3 * p] - c.rgbBlue;
            sum += dr * dr + dg * dg + db * db;
            ++count;
        }
        if (count > 0) keepRun = int(std::min<int64_t>(6 * sum / count, kMostKept));
    }
    auto distance = [&](const int v[3], uint8_t i) {
        const int db = v[0] - pal[i].rgbBlue, dg = v[1] - pal[i].rgbGreen, dr = v[2] - pal[i].rgbRed;
        return dr * dr + dg * dg + db * db;
    };
    auto passed = [deadZone](int e) { return e - std::max(-deadZone, std::min(deadZone, e)); };
    // Transparent pixels take and pass on no error.
    std::vector<int> cur(size_t(w + 2) * 3, 0), nxt(size_t(w + 2) * 3, 0);
    for (long y = 0; y < h; ++y) {
        const bool forward = (y & 1) == 0;
        const long dir = forward ? 1 : -1;
        std::fill(nxt.begin(), nxt.end(), 0);
        for (long s = 0; s < w; ++s) {
            const long x = forward ? s : w - 1 - s;
            const size_t p = size_t(y) * size_t(w) + size_t(x);
            if (trans >= 0 && clear[p]) {
                out[p] = transByte;
                continue;
            }
            int* e = &cur[size_t(x + 1) * 3];
            int v[3];
            for (int c = 0; c < 3; ++c) v[c] = std::min(255, std::max(0, bgr[3 * p + size_t(c)] + ((e[c] + 128) >> 8)));
            const uint8_t nearest = matcher.Nearest(v[2], v[1], v[0]);
            uint8_t idx = nearest;
            if (keepRun > 0 && s > 0) {
                // Worked out in full, without branches: which way it goes
                // is hard to foresee.
                const uint8_t before = out[p - size_t(dir)];
                const RGBQUAD& c = pal[nearest];
                const bool exact = (c.rgbBlue == bgr[3 * p]) & (c.rgbGreen == bgr[3 * p + 1]) & (c.rgbRed == bgr[3 * p + 2]);
                const bool take = (trans < 0 || before != transByte) & !exact &
                                  (distance(v, before) <= distance(v, nearest) + keepRun);
                idx = take ? before : nearest;
            }
            out[p] = idx;
            const RGBQUAD& to = pal[idx];
            const int err[3] = {strength * passed(v[0] - to.rgbBlue), strength * passed(v[1] - to.rgbGreen),
                                strength * passed(v[2] - to.rgbRed)};
            int* ahead = &cur[size_t(x + 1 + dir) * 3];
            int* belowBehind = &nxt[size_t(x + 1 - dir) * 3];
            int* below = &nxt[size_t(x + 1) * 3];
            int* belowAhead = &nxt[size_t(x + 1 + dir) * 3];
            for (int c = 0; c < 3; ++c) {
                ahead[c] += err[c] * 7;
                belowBehind[c] += err[c] * 3;
                below[c] += err[c] * 5;
                belowAhead[c] += err[c];
            }
        }
        cur.swap(nxt);
    }
}

}  // namespace ximage
