// diffusion.cpp - every pixel of a picture onto a palette: the nearest
// entry, or Floyd-Steinberg error diffusion.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lanes.h"
#include "quantize.h"

namespace ximage {

namespace {

// What every row of one diffusion shares: the palette as blue, green, red,
// 0 in 16 bits each, and as blue | green << 8 | red << 16.
struct DiffusionRun {
    const int16_t (*lanes)[4];
    const uint32_t* keys;
    PaletteMatcher& matcher;
    int strength, deadZone, keepRun;
    uint8_t transByte;
};

// One row: its colours, clear flags (null: none is clear), indices, and the
// errors coming into it (cur) and going to the next (nxt), four a pixel
// (blue, green, red, and one that stays 0) with one pixel of margin at both
// ends.
struct DiffusionRow {
    const uint8_t* bgr;
    const uint8_t* clear;
    uint8_t* out;
    int* cur;
    int* nxt;
    long w;
};

// One row on the lanes of a colour's three channels (and a fourth that
// stays 0). The error a pixel passes ahead and what the row below gathers
// from the pixels around each of its own stay in registers: a pixel's slot
// below is written once, when the three pixels above it are done (so nxt
// need not be cleared), and cur is only read.
template <int kDir, bool kClear, bool kRuns>
void DiffuseRow(const DiffusionRun& run, const DiffusionRow& row) {
    using lanes::I16x4;
    using lanes::I32x4;
    const I32x4 zero = I32x4::Zero(), half = I32x4::Splat(128);
    const I16x4 dz = I16x4::Splat(int16_t(run.deadZone)), minusDz = I16x4::Splat(int16_t(-run.deadZone));
    const I16x4 strength = I16x4::Splat(int16_t(run.strength));
    const int keepRun = run.keepRun;
    auto entry = [&run](uint8_t i) { return I16x4::Load(run.lanes[i]); };
    // ahead: 7/16 of the error of the pixel before, for this one; behind and
    // here: what the slots below the pixel before and below this one have
    // gathered so far.
    I32x4 ahead = zero, behind = zero, here = zero;
    const long w = row.w;
    long x = kDir > 0 ? 0 : w - 1;
    for (long s = 0; s < w; ++s, x += kDir) {
        I32x4 err = zero;  // a clear pixel takes and passes on none
        if (kClear && row.clear[x]) {
            row.out[x] = run.transByte;
        } else {
            const uint8_t* px = row.bgr + 3 * x;
            const uint32_t own = uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16;
            // The colour with its error, each channel clamped to 0..255.
            const I32x4 come = I32x4::Load(row.cur + 4 * (x + 1)) + ahead;
            uint32_t key;
            const I16x4 v = (I32x4::FromBytes(own) + (come + half).ShiftRight<8>()).ClampToBytes(&key);
            const uint8_t nearest = run.matcher.NearestOf(key);
            uint8_t idx = nearest;
            if (kRuns && s > 0) {
                // Worked out in full, without branches: which way it goes
                // is hard to foresee.
                const uint8_t before = row.out[x - kDir];
                const bool exact = run.keys[nearest] == own;
                int toBefore, toNearest;
                SquaredDistances(v, entry(before), entry(nearest), toBefore, toNearest);
                const bool take = (!kClear || before != run.transByte) & !exact & (toBefore <= toNearest + keepRun);
                idx = take ? before : nearest;
            }
            row.out[x] = idx;
            const I16x4 d = v - entry(idx);
            err = (strength * (d - Max(minusDz, Min(dz, d)))).Widen();
        }
        // 7/16 ahead, 3/16 below behind (whose slot is then complete), 5/16
        // below, 1/16 below ahead.
        ahead = err.ShiftLeft<3>() - err;
        behind = behind + (err + err + err);
        behind.Store(row.nxt + 4 * (x + 1 - kDir));
        behind = here + (err.ShiftLeft<2>() + err);
        here = err;
    }
    // The last pixel's slot below, and the margin past it.
    behind.Store(row.nxt + 4 * (x + 1 - kDir));
    here.Store(row.nxt + 4 * (x + 1));
}

}  // namespace

namespace {

// The 8x8 Bayer matrix: thresholds 0..63, each step of the pattern as far
// from the one before as it can be, so that any level shows as an even grain.
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

// The reach of the ordered pattern on a palette: the mean distance from an
// entry to the nearest other one (a grid of step q gives q), so that a colour
// between two neighbouring entries is split between them in proportion.
// Taken from the palette alone, so every frame on one palette meets the same
// pattern. At most kMostReach levels, so that a coarse palette does not turn
// every area into noise.
constexpr int kMostReach = 48;

int OrderedReach(const RGBQUAD* pal, int searched, long trans) {
    double sum = 0;
    int counted = 0;
    for (int i = 0; i < searched; ++i) {
        if (long(i) == trans) continue;
        int nearest = -1;
        for (int j = 0; j < searched; ++j) {
            if (j == i || long(j) == trans) continue;
            const int d = SquaredDistance(pal[i], pal[j]);
            if (d > 0 && (nearest < 0 || d < nearest)) nearest = d;
        }
        if (nearest < 0) continue;
        sum += std::sqrt(double(nearest));
        ++counted;
    }
    if (counted == 0) return 0;
    return std::min(kMostReach, int(sum / counted + 0.5));
}

// Ordered mapping: each pixel's colour moved along the grey axis by the
// pattern's threshold at its place on the grid, then to the nearest entry.
// A pixel whose own colour is an entry keeps that entry, so flat areas of a
// palette colour stay flat.
void MapOrdered(const ColourPixels& pixels, const TargetPalette& palette, PaletteMatcher& matcher, uint8_t* out,
                long originX, long originY) {
    const uint8_t* bgr = pixels.bgr;
    const long trans = palette.trans;
    const uint8_t transByte = uint8_t(trans < 0 ? 0 : trans);
    const int reach = OrderedReach(palette.colours, palette.searched, trans);
    // The offset of each threshold in 64ths of the reach, centred on 0.
    int offset[8][8];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) offset[y][x] = ((2 * kBayer[y][x] + 1 - 64) * reach) / 128;
    const auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    const long w = long(pixels.width), h = long(pixels.height);
    for (long y = 0; y < h; ++y) {
        const int* row = offset[size_t(y + originY) & 7];
        for (long x = 0; x < w; ++x) {
            const size_t p = size_t(y) * size_t(w) + size_t(x);
            if (trans >= 0 && pixels.clear[p]) {
                out[p] = transByte;
                continue;
            }
            const int b = bgr[3 * p], g = bgr[3 * p + 1], r = bgr[3 * p + 2];
            const uint8_t own = matcher.Nearest(r, g, b);
            const RGBQUAD& c = palette.colours[own];
            if (c.rgbRed == r && c.rgbGreen == g && c.rgbBlue == b) {
                out[p] = own;
                continue;
            }
            const int o = row[size_t(x + originX) & 7];
            out[p] = matcher.Nearest(clamp(r + o), clamp(g + o), clamp(b + o));
        }
    }
}

}  // namespace

namespace {

// Maps each pixel to its nearest entry while that entry is the pixel's own
// colour; true when every opaque pixel's colour is an entry searched. Then
// every mapping gives the same: diffusion has no error to pass on, and a
// pattern moves no colour that is an entry.
bool MapToEntries(const ColourPixels& pixels, const TargetPalette& palette, PaletteMatcher& matcher, uint8_t* out) {
    const uint8_t* bgr = pixels.bgr;
    const long trans = palette.trans;
    const uint8_t transByte = uint8_t(trans < 0 ? 0 : trans);
    const size_t n = pixels.Count();
    for (size_t p = 0; p < n; ++p, bgr += 3) {
        if (trans >= 0 && pixels.clear[p]) {
            out[p] = transByte;
            continue;
        }
        const uint8_t e = matcher.Nearest(bgr[2], bgr[1], bgr[0]);
        const RGBQUAD& c = palette.colours[e];
        if (c.rgbBlue != bgr[0] || c.rgbGreen != bgr[1] || c.rgbRed != bgr[2]) return false;
        out[p] = e;
    }
    return true;
}

}  // namespace

void MapPixels(const ColourPixels& pixels, const TargetPalette& palette, PaletteMatcher& matcher,
               PixelMapping mapping, uint8_t* out, long originX, long originY) {
    if (mapping != PixelMapping::kNearest && MapToEntries(pixels, palette, matcher, out)) return;
    if (mapping == PixelMapping::kOrdered) return MapOrdered(pixels, palette, matcher, out, originX, originY);
    const bool diffuse = mapping == PixelMapping::kDiffusion;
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
            sum += SquaredDistance(bgr[3 * p], bgr[3 * p + 1], bgr[3 * p + 2], c.rgbBlue, c.rgbGreen, c.rgbRed);
            ++count;
        }
        if (count > 0) keepRun = int(std::min<int64_t>(6 * sum / count, kMostKept));
    }
    // Transparent pixels take and pass on no error.
    std::vector<int> cur(size_t(w + 2) * 4, 0), nxt(size_t(w + 2) * 4, 0);
    alignas(16) int16_t lanes[256][4];
    uint32_t keys[256];
    for (int i = 0; i < 256; ++i) {
        lanes[i][0] = pal[i].rgbBlue;
        lanes[i][1] = pal[i].rgbGreen;
        lanes[i][2] = pal[i].rgbRed;
        lanes[i][3] = 0;
        keys[i] = uint32_t(pal[i].rgbBlue) | uint32_t(pal[i].rgbGreen) << 8 | uint32_t(pal[i].rgbRed) << 16;
    }
    const DiffusionRun run{lanes, keys, matcher, strength, deadZone, keepRun, transByte};
    // Each row walks one way; the kind of row (direction, whether pixels may
    // be clear, whether runs are kept) is fixed for the whole row, so that
    // its loop carries no tests of it.
    using RowKind = void (*)(const DiffusionRun&, const DiffusionRow&);
    const bool withClear = trans >= 0, runs = keepRun > 0;
    const RowKind forward = withClear ? (runs ? DiffuseRow<1, true, true> : DiffuseRow<1, true, false>)
                                      : (runs ? DiffuseRow<1, false, true> : DiffuseRow<1, false, false>);
    const RowKind backward = withClear ? (runs ? DiffuseRow<-1, true, true> : DiffuseRow<-1, true, false>)
                                       : (runs ? DiffuseRow<-1, false, true> : DiffuseRow<-1, false, false>);
    for (long y = 0; y < h; ++y) {
        const size_t row = size_t(y) * size_t(w);
        const DiffusionRow r{bgr + 3 * row, withClear ? clear + row : nullptr, out + row, cur.data(), nxt.data(), w};
        ((y & 1) == 0 ? forward : backward)(run, r);
        cur.swap(nxt);
    }
}

}  // namespace ximage
