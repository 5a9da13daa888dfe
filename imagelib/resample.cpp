// resample.cpp - scaling: a separable quality filter and nearest neighbour.
//
// The quality filter works per axis: shrinking averages the source pixels
// that each output pixel covers, weighted by how much of each it covers
// (a box over the output pixel's footprint: no aliasing, no ringing);
// enlarging uses Catmull-Rom, the sharpest common cubic that still passes
// through the source samples. Weights are computed once per call for each
// axis. Colours are premultiplied by alpha before filtering, so a
// transparent pixel contributes nothing but its transparency and its colour
// never bleeds into opaque neighbours.
//
// The other filters go through the same passes with weights of their own:
// nearest takes one source pixel at weight 1 (so its colours come out
// exactly), Catmull-Rom and Lanczos-3 take their kernel around each output
// pixel's centre, stretched by the factor when shrinking so that it still
// averages over the footprint (as ImageMagick's -filter does).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "lanes.h"
#include "parallel.h"
#include "ximage.h"

namespace {

// Filter weights of one axis: output pixel i takes count[i] consecutive
// source pixels from start[i], with weights weights[offset[i] ...].
struct AxisWeights {
    std::vector<int> start, count, offset;
    std::vector<float> weights;
    // Whether the taps' first and last source pixels only grow from output
    // pixel to output pixel, as they mostly do.
    bool growing = true;
};

double CatmullRom(double x) {
    x = std::fabs(x);
    if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

// Lanczos with three lobes: sinc(x) sinc(x / 3) inside |x| < 3.
double Lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-9) return 1.0;
    if (x >= 3.0) return 0.0;
    const double pi = 3.14159265358979323846;
    return 3.0 * std::sin(pi * x) * std::sin(pi * x / 3.0) / (pi * pi * x * x);
}

// Source column index of each output column for nearest neighbour: the
// source pixel under the output pixel's centre.
unsigned long NearestSource(unsigned long n, unsigned long m, unsigned long i) {
    return static_cast<unsigned long>(std::min<uint64_t>(n - 1, (uint64_t(2) * i + 1) * n / (uint64_t(2) * m)));
}

// The taps of output pixel i of a kernel filter (mode 3 or 4) into w, from
// source pixel `first` on; taps past the edge take the edge pixel.
int KernelTaps(int n, double scale, int i, int mode, std::vector<double>& w) {
    const double radius = mode == ximage::kResampleLanczos3 ? 3.0 : 2.0;
    const double stretch = std::max(1.0, scale);
    const double support = radius * stretch;
    const double centre = (i + 0.5) * scale - 0.5;
    const int lo = int(std::floor(centre - support)) + 1, hi = int(std::floor(centre + support));
    const int first = std::max(0, std::min(n - 1, lo));
    const int last = std::max(first, std::min(n - 1, hi));
    w.assign(size_t(last - first + 1), 0.0);
    for (int k = lo; k <= hi; ++k) {
        const int at = std::min(last, std::max(first, k));
        const double x = (k - centre) / stretch;
        w[size_t(at - first)] += mode == ximage::kResampleLanczos3 ? Lanczos3(x) : CatmullRom(x);
    }
    return first;
}

// Weights that take n source pixels to m output pixels (n, m > 0) with the
// filter of `mode` (0, 2, 3 or 4).
AxisWeights MakeWeights(int n, int m, int mode = ximage::kResampleQuality) {
    AxisWeights a;
    a.start.resize(size_t(m));
    a.count.resize(size_t(m));
    a.offset.resize(size_t(m));
    const double scale = double(n) / double(m);
    // An area footprint spans at most this many source pixels.
    if (mode != ximage::kResampleCatrom && mode != ximage::kResampleLanczos3 && m <= n)
        a.weights.reserve(size_t(m) * (size_t(scale) + 2));
    std::vector<double> w;
    for (int i = 0; i < m; ++i) {
        w.clear();
        int first;
        if (mode == ximage::kResampleNearestColour) {
            first = int(NearestSource(unsigned(n), unsigned(m), unsigned(i)));
            w.push_back(1.0);
        } else if (mode == ximage::kResampleCatrom || mode == ximage::kResampleLanczos3) {
            first = KernelTaps(n, scale, i, mode, w);
        } else if (m <= n) {
            // Area: the footprint [lo, hi) of output pixel i in source pixels.
            // Both ends are at least 0: truncation is the floor, and one
            // more where that falls short of hi the ceiling.
            const double lo = i * scale, hi = (i + 1) * scale;
            first = std::min(n - 1, int(lo));
            const int below = int(hi), ceiling = below + (double(below) < hi ? 1 : 0);
            const int last = std::min(n - 1, std::max(first, ceiling - 1));
            for (int k = first; k <= last; ++k) w.push_back(std::min(hi, k + 1.0) - std::max(lo, double(k)));
        } else {
            // Catmull-Rom around the output pixel's centre; taps past the edge
            // take the edge pixel (their weight folds onto it).
            const double centre = (i + 0.5) * scale - 0.5;
            const int base = int(std::floor(centre));
            first = std::max(0, base - 1);
            const int last = std::min(n - 1, base + 2);
            w.assign(size_t(last - first + 1), 0.0);
            for (int k = base - 1; k <= base + 2; ++k) {
                const int at = std::min(last, std::max(first, k));
                w[size_t(at - first)] += CatmullRom(k - centre);
            }
        }
        // Trim taps of no weight at both ends, then normalise to a sum of 1 so
        // that a flat area keeps its colour exactly.
        size_t b = 0, e = w.size();
        while (e - b > 1 && std::fabs(w[b]) < 1e-9) ++b;
        while (e - b > 1 && std::fabs(w[e - 1]) < 1e-9) --e;
        double sum = 0;
        for (size_t k = b; k < e; ++k) sum += w[k];
        if (std::fabs(sum) < 1e-12) sum = 1;
        a.start[size_t(i)] = first + int(b);
        a.count[size_t(i)] = int(e - b);
        a.offset[size_t(i)] = int(a.weights.size());
        for (size_t k = b; k < e; ++k) a.weights.push_back(float(w[k] / sum));
    }
    for (size_t i = 1; i < size_t(m) && a.growing; ++i)
        a.growing = a.start[i] >= a.start[i - 1] && a.start[i] + a.count[i] >= a.start[i - 1] + a.count[i - 1];
    return a;
}

std::vector<unsigned long> NearestMap(unsigned long n, unsigned long m) {
    std::vector<unsigned long> map(m);
    for (unsigned long i = 0; i < m; ++i) map[i] = NearestSource(n, m, i);
    return map;
}

// A pixel's four floats (premultiplied blue, green, red, alpha) as lanes:
// sums and products lane by lane.
using Lanes = ximage::lanes::F32x4;

// One output pixel's sum of n taps in order, with w4 each weight four times
// and read(k) the k-th source pixel's four values.
template <int N, class Read>
inline Lanes SumTaps(const float* w4, Read read) {
    Lanes acc = Lanes::Zero();
    for (int k = 0; k < N; ++k) acc = acc + Lanes::Load(w4 + 4 * k) * read(k);
    return acc;
}
template <class Read>
inline Lanes SumTaps(int n, const float* w4, Read read) {
    // Tap counts of common scales as constants, so that their loops unroll.
    switch (n) {
        case 2: return SumTaps<2>(w4, read);
        case 3: return SumTaps<3>(w4, read);
        case 4: return SumTaps<4>(w4, read);
        case 5: return SumTaps<5>(w4, read);
        default: break;
    }
    Lanes acc = Lanes::Zero();
    for (int k = 0; k < n; ++k) acc = acc + Lanes::Load(w4 + 4 * k) * read(k);
    return acc;
}

// One row of the horizontal pass over a source row of `Stride` values a
// pixel: output pixels x0..x1-1 sum their taps in order, read(p) giving the
// four values of the source pixel at p, with w4 the weights of hx four
// times each. Sources differ only in how a pixel is read.
template <int Stride, class T, class Read>
inline void HorizontalPass(const AxisWeights& hx, const float* w4, unsigned long x0, unsigned long x1, const T* row,
                           float* dst, Read read) {
    for (unsigned long x = x0; x < x1; ++x) {
        const T* s = row + Stride * size_t(hx.start[x]);
        SumTaps(hx.count[x], w4 + 4 * size_t(hx.offset[x]), [s, &read](int k) { return read(s + Stride * k); })
            .Store(dst + 4 * x);
    }
}

inline uint8_t ToByte(float v) {
    return uint8_t(v <= 0.f ? 0 : v >= 255.f ? 255 : int(v + 0.5f));
}

// The first of [0, m) for which `past` holds, or m; past holds from some
// point on.
template <class Past>
long FirstPast(long m, Past past) {
    long first = 0;
    for (long count = m; count > 0;) {
        const long half = count / 2;
        if (past(first + half)) {
            count = half;
        } else {
            first += half + 1;
            count -= half + 1;
        }
    }
    return first;
}

// The output pixels [first, last) of one axis that hold every one whose
// taps reach source pixels [lo, hi) (first == last: none).
void Reaching(const AxisWeights& a, long lo, long hi, long& first, long& last) {
    first = last = 0;
    const long m = long(a.start.size());
    const auto start = [&](long i) { return long(a.start[size_t(i)]); };
    const auto end = [&](long i) { return long(a.start[size_t(i)] + a.count[size_t(i)]); };
    if (a.growing) {
        // Those whose taps end past lo, less those that start at hi or later.
        const long f = FirstPast(m, [&](long i) { return end(i) > lo; });
        const long l = FirstPast(m, [&](long i) { return start(i) >= hi; });
        if (f < l) {
            first = f;
            last = l;
        }
        return;
    }
    for (long i = 0; i < m; ++i) {
        if (start(i) >= hi || end(i) <= lo) continue;
        if (first == last) first = i;
        last = i + 1;
    }
}

// The output pixels whose taps reach source pixels c.
PixelRect Reached(const AxisWeights& hx, const AxisWeights& vy, const PixelRect& c) {
    PixelRect out;
    Reaching(hx, c.left, c.right, out.left, out.right);
    Reaching(vy, c.top, c.bottom, out.top, out.bottom);
    return out;
}

// The output pixels that nearest neighbour takes from source pixels c, by
// the (non-decreasing) source column and row of each output one.
PixelRect NearestFrom(const std::vector<unsigned long>& cols, const std::vector<unsigned long>& rows,
                      const PixelRect& c) {
    const auto under = [](const std::vector<unsigned long>& map, long lo, long hi, long& first, long& last) {
        first = long(std::lower_bound(map.begin(), map.end(), static_cast<unsigned long>(lo)) - map.begin());
        last = long(std::lower_bound(map.begin(), map.end(), static_cast<unsigned long>(hi)) - map.begin());
    };
    PixelRect out;
    under(cols, c.left, c.right, out.left, out.right);
    under(rows, c.top, c.bottom, out.top, out.bottom);
    return out;
}

// Fills `win` (output pixels) of the dw x dh output (24-bit bits, and alpha when
// withAlpha) with the quality filter of src, by weights hx and vy; each
// output pixel's value depends on its taps alone, whatever the window.
void FilterWindow(const CxImage& src, const AxisWeights& hx, const AxisWeights& vy, bool withAlpha,
                  const PixelRect& win, unsigned long dw, uint8_t* bits, uint8_t* alpha) {
    if (win.Empty()) return;
    const unsigned long x0 = static_cast<unsigned long>(win.left), x1 = static_cast<unsigned long>(win.right);
    const unsigned long y0 = static_cast<unsigned long>(win.top), y1 = static_cast<unsigned long>(win.bottom);
    // The palette as premultiplied colours, the transparent index at 0.
    float pal[256][4];
    if (src.IsIndexed()) {
        const RGBQUAD* colours = src.GetPalette();
        for (int i = 0; i < 256; ++i) {
            const float a = long(i) == src.GetTransIndex() ? 0.f : 1.f;
            pal[i][0] = colours[i].rgbBlue * a;
            pal[i][1] = colours[i].rgbGreen * a;
            pal[i][2] = colours[i].rgbRed * a;
            pal[i][3] = a;
        }
    }

    float byteToFloat[256];
    for (int i = 0; i < 256; ++i) byteToFloat[i] = float(i);
    // The horizontal weights four times each, as the taps' vectors take them.
    const std::unique_ptr<float[]> w4(new float[hx.weights.size() * 4]);
    for (size_t i = 0; i < hx.weights.size(); ++i) std::fill(w4.get() + 4 * i, w4.get() + 4 * i + 4, hx.weights[i]);

    // Source columns the window's taps read.
    const unsigned long c0 = static_cast<unsigned long>(hx.start[x0]);
    const unsigned long c1 = static_cast<unsigned long>(hx.start[x1 - 1] + hx.count[x1 - 1]);
    const bool colour = src.GetBpp() == 24;

    // Horizontally filtered source rows; a small ring keyed by row keeps
    // each one computed once, as consecutive output rows share source rows.
    // It holds every row one output row reads (wide kernels shrinking read many).
    int ringSize = 6;
    for (unsigned long y = y0; y < y1; ++y) ringSize = std::max(ringSize, vy.count[y]);
    // The buffers are not cleared: each float is written before it is read
    // (a ring row and the accumulator over the window's columns, a colour
    // row over the columns its taps read).
    const std::unique_ptr<float[]> ring(new float[size_t(ringSize) * dw * 4]);
    std::vector<int> ringRow(size_t(ringSize), -1);
    const std::unique_ptr<float[]> line(new float[size_t(src.GetWidth()) * 4]);
    auto filteredRow = [&](int r) -> const float* {
        float* dst = &ring[size_t(r % ringSize) * dw * 4];
        if (ringRow[size_t(r % ringSize)] == r) return dst;
        ringRow[size_t(r % ringSize)] = r;
        const uint8_t* in = src.GetBits(unsigned(r));
        const uint8_t* inA = src.AlphaGetPointer(unsigned(r));
        float* l = line.get();
        if (colour && !inA) {
            // Opaque colours straight from the bytes.
            HorizontalPass<3>(hx, w4.get(), x0, x1, in, dst, [&](const uint8_t* p) {
                return Lanes::Of(byteToFloat[p[0]], byteToFloat[p[1]], byteToFloat[p[2]], 1.f);
            });
            return dst;
        }
        if (!inA) {
            // Indices straight through the palette, without a row of
            // colours in between.
            HorizontalPass<1>(hx, w4.get(), x0, x1, in, dst,
                              [&](const uint8_t* p) { return Lanes::Load(pal[*p]); });
            return dst;
        }
        // With an alpha plane, the row as premultiplied colours first.
        if (colour) {
            for (unsigned long x = c0; x < c1; ++x) {
                const float a = inA[x] * (1.f / 255.f);
                l[4 * x + 0] = in[3 * x + 0] * a;
                l[4 * x + 1] = in[3 * x + 1] * a;
                l[4 * x + 2] = in[3 * x + 2] * a;
                l[4 * x + 3] = a;
            }
        } else {
            for (unsigned long x = c0; x < c1; ++x) {
                const float* p = pal[in[x]];
                const float a = inA[x] * (1.f / 255.f);
                for (int c = 0; c < 4; ++c) l[4 * x + c] = p[c] * a;
            }
        }
        HorizontalPass<4>(hx, w4.get(), x0, x1, static_cast<const float*>(l), dst,
                          [](const float* p) { return Lanes::Load(p); });
        return dst;
    };

    const std::unique_ptr<float[]> acc(new float[size_t(dw) * 4]);
    const size_t j0 = 4 * size_t(x0), j1 = 4 * size_t(x1);
    for (unsigned long y = y0; y < y1; ++y) {
        std::fill(acc.get() + j0, acc.get() + j1, 0.f);
        const float* w = &vy.weights[size_t(vy.offset[y])];
        for (int k = 0; k < vy.count[y]; ++k) {
            const float* h = filteredRow(vy.start[y] + k);
            const Lanes wk = Lanes::Splat(w[k]);
            float* a = acc.get();
            for (size_t j = j0; j < j1; j += 4) (Lanes::Load(a + j) + wk * Lanes::Load(h + j)).Store(a + j);
        }
        uint8_t* out = bits + size_t(y) * dw * 3;
        if (withAlpha) {
            uint8_t* outA = alpha + size_t(y) * dw;
            for (unsigned long x = x0; x < x1; ++x) {
                const float* p = &acc[4 * size_t(x)];
                const float a = std::min(1.f, std::max(0.f, p[3]));
                const float inv = a > 1e-6f ? 1.f / a : 0.f;
                // A pixel whose alpha rounds to 0 is transparent black.
                const uint8_t ab = ToByte(a * 255.f);
                for (int c = 0; c < 3; ++c) out[3 * x + c] = ab ? ToByte(p[c] * inv) : 0;
                outA[x] = ab;
            }
        } else {
            for (unsigned long x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c) out[3 * x + c] = ToByte(acc[4 * size_t(x) + c]);
        }
    }
}

// Whether any pixel of [left, right) x [top, bottom) (within the image) is
// transparent: of alpha below 255, or at the transparent index.
bool TransparentWithin(const CxImage& image, long left, long top, long right, long bottom) {
    const long trans = image.IsIndexed() ? image.GetTransIndex() : -1;
    for (long y = top; y < bottom; ++y) {
        const uint8_t* alpha = image.AlphaGetPointer(unsigned(y));
        const uint8_t* bits = image.GetBits(unsigned(y));
        for (long x = left; x < right; ++x)
            if ((alpha && alpha[x] != 255) || (trans >= 0 && bits[x] == trans)) return true;
    }
    return false;
}

// A band of the quality filter holds at least this many source pixels: each
// band filters again the source rows its first output rows share with the
// band before.
constexpr size_t kMinBandPixels = size_t(1) << 16;

// FilterWindow over the whole dw x dh output, in bands of output rows on the
// threads that `work` pays for (at least the source's own pixels).
void FilterBands(const CxImage& src, const AxisWeights& hx, const AxisWeights& vy, bool withAlpha, unsigned long dw,
                 unsigned long dh, uint8_t* bits, uint8_t* alpha, size_t work, ximage::ThreadBudget budget) {
    const size_t pixels = size_t(src.GetWidth()) * src.GetHeight();
    const size_t bands = std::max<size_t>(
        1, std::min<size_t>({ximage::ThreadsFor(budget, dh, std::max(work, pixels)), pixels / kMinBandPixels, dh}));
    ximage::ParallelFor(budget, bands, bands * ximage::kPixelsPerThread, [&](size_t b) {
        const unsigned long y0 = (unsigned long)(dh * b / bands), y1 = (unsigned long)(dh * (b + 1) / bands);
        FilterWindow(src, hx, vy, withAlpha, PixelRect{0, long(y0), long(dw), long(y1)}, dw, bits, alpha);
    });
}

}  // namespace

bool CxImage::Resample(long width, long height, int mode, CxImage* dest) {
    return Resample(width, height, mode, dest, 0, ximage::ThreadBudget::FromEnvironment());
}

bool CxImage::Resample(long width, long height, int mode, CxImage* dest, size_t work,
                       const ximage::ThreadBudget& budget) {
    if (width <= 0 || height <= 0 || m_bits.empty() || !ximage::SizeAllowed(uint64_t(width), uint64_t(height)))
        return false;
    const unsigned long dw = static_cast<unsigned long>(width), dh = static_cast<unsigned long>(height);
    const unsigned long sw = m_width, sh = m_height;
    std::vector<uint8_t> bits, alpha;
    unsigned short bpp;
    std::vector<unsigned long> cols, rows;  // nearest neighbour's source column and row of each output one
    AxisWeights hx, vy;                     // the quality filter's weights

    if (mode == 1) {
        // Nearest neighbour: copies pixels (indices, colours, alpha) as they are.
        bpp = m_bpp;
        const size_t px = m_bpp == 24 ? 3 : 1;
        cols = NearestMap(sw, dw);
        rows = NearestMap(sh, dh);
        bits.resize(size_t(dw) * dh * px);
        if (!m_alpha.empty()) alpha.resize(size_t(dw) * dh);
        for (unsigned long y = 0; y < dh; ++y) {
            uint8_t* out = &bits[size_t(y) * dw * px];
            uint8_t* outA = alpha.empty() ? nullptr : &alpha[size_t(y) * dw];
            if (y > 0 && rows[y] == rows[y - 1]) {
                std::memcpy(out, out - size_t(dw) * px, size_t(dw) * px);
                if (outA) std::memcpy(outA, outA - dw, dw);
                continue;
            }
            const uint8_t* in = GetBits(rows[y]);
            if (px == 3) {
                for (unsigned long x = 0; x < dw; ++x) std::memcpy(out + 3 * size_t(x), in + 3 * size_t(cols[x]), 3);
            } else {
                for (unsigned long x = 0; x < dw; ++x) out[x] = in[cols[x]];
            }
            if (outA) {
                const uint8_t* inA = AlphaGetPointer(rows[y]);
                for (unsigned long x = 0; x < dw; ++x) outA[x] = inA[cols[x]];
            }
        }
    } else if (mode == ximage::kResampleQuality || mode == ximage::kResampleNearestColour ||
               mode == ximage::kResampleCatrom || mode == ximage::kResampleLanczos3) {
        // Quality filter on premultiplied RGBA floats (colour 0..255, alpha 0..1).
        bpp = 24;
        const bool withAlpha = HasTransparency();
        hx = MakeWeights(int(sw), int(dw), mode);
        vy = MakeWeights(int(sh), int(dh), mode);
        bits.resize(size_t(dw) * dh * 3);
        if (withAlpha) alpha.resize(size_t(dw) * dh);
        FilterBands(*this, hx, vy, withAlpha, dw, dh, bits.data(), alpha.data(), work, budget);
    } else {
        return false;
    }

    CxImage* out = dest ? dest : this;
    if (out != this) out->m_info = m_info;  // the destination takes this image's palette and frame data
    // The change goes to the output pixels made from it.
    if (mode == 1)
        MapChange([&](const PixelRect& c) { return NearestFrom(cols, rows, c); }, out->m_info);
    else
        MapChange([&](const PixelRect& c) { return Reached(hx, vy, c); }, out->m_info);
    out->m_width = dw;
    out->m_height = dh;
    out->m_bpp = bpp;
    if (bpp == 24) out->m_info.paletteSize = 0;
    out->m_bits.swap(bits);
    out->m_alpha.swap(alpha);
    return true;
}

bool CxImage::ResampleFollowing(const CxImage& before, const CxImage& scaledBefore, const PixelRect& changed,
                                long width, long height, int mode) {
    return ResampleFollowing(before, scaledBefore, std::vector<PixelRect>{changed}, width, height, mode);
}

bool CxImage::ResampleFollowing(const CxImage& before, const CxImage& scaledBefore,
                                const std::vector<PixelRect>& changed, long width, long height, int mode,
                                CxImage* dest) {
    if (width <= 0 || height <= 0 || m_bits.empty() || !ximage::SizeAllowed(uint64_t(width), uint64_t(height)))
        return false;
    if (mode != ximage::kResampleQuality && mode != ximage::kResampleNearestColour &&
        mode != ximage::kResampleCatrom && mode != ximage::kResampleLanczos3)
        return false;
    const unsigned long dw = static_cast<unsigned long>(width), dh = static_cast<unsigned long>(height);
    // The filter reads every pixel as its premultiplied colour, which depends
    // only on what the pixel shows (an index through its palette, colour
    // bytes, alpha 0 or 255 alike), so the frames may be stored differently
    // (depth, palette, transparent index). Only the result's form must
    // agree: scaledBefore is a quality-filter result of this size, with an
    // alpha plane exactly when this frame has transparency.
    const bool sameScreen = before.m_width == m_width && before.m_height == m_height && !before.m_bits.empty();
    const bool resultAlike = scaledBefore.m_width == dw && scaledBefore.m_height == dh && scaledBefore.m_bpp == 24 &&
                             scaledBefore.m_bits.size() == size_t(dw) * dh * 3;
    if (!sameScreen || !resultAlike) return false;

    // The parts within the image, and the output windows whose taps reach
    // them; when these come to the whole output, resampling whole is as quick.
    const AxisWeights hx = MakeWeights(int(m_width), int(dw), mode), vy = MakeWeights(int(m_height), int(dh), mode);
    // Windows of neighbouring parts mostly overlap (a tap reaches past its
    // output pixel), and each window has a cost of its own (about that of
    // two output rows): one that holds both is taken where it is no larger
    // than the two and that cost.
    auto area = [](const PixelRect& w) { return uint64_t(w.Width()) * uint64_t(w.Height()); };
    const uint64_t perWindow = 2 * uint64_t(dw) + 256;
    std::vector<PixelRect> parts, reached, windows;  // each part, the output pixels it reaches, their windows
    for (const PixelRect& r : changed) {
        const PixelRect part = r.Within(PixelRect::Of(m_width, m_height));
        if (part.Empty()) continue;
        const PixelRect win = Reached(hx, vy, part);
        parts.push_back(part);
        reached.push_back(win);
        if (!windows.empty()) {
            const PixelRect& last = windows.back();
            const PixelRect both{std::min(last.left, win.left), std::min(last.top, win.top),
                                 std::max(last.right, win.right), std::max(last.bottom, win.bottom)};
            if (area(both) <= area(last) + area(win) + perWindow) {
                windows.back() = both;
                continue;
            }
        }
        windows.push_back(win);
    }
    uint64_t recomputed = 0;
    for (const PixelRect& w : windows) recomputed += area(w);
    if (recomputed >= uint64_t(dw) * dh) return false;

    // Outside the change this frame shows what the frame before shows: when
    // that has no transparency (its result no alpha), only the change can
    // bring some.
    bool withAlpha = !scaledBefore.m_alpha.empty() && HasTransparency();
    for (size_t k = 0; k < parts.size() && scaledBefore.m_alpha.empty() && !withAlpha; ++k)
        withAlpha = TransparentWithin(*this, parts[k].left, parts[k].top, parts[k].right, parts[k].bottom);
    if (scaledBefore.m_alpha.size() != (withAlpha ? size_t(dw) * dh : 0)) return false;

    std::vector<uint8_t> bits(scaledBefore.m_bits), alpha(scaledBefore.m_alpha);
    for (const PixelRect& win : windows) FilterWindow(*this, hx, vy, withAlpha, win, dw, bits.data(), alpha.data());

    // The change taken along as Resample takes it; where it is the one
    // given (as it mostly is), part by part as reached above.
    CxImage* out = dest ? dest : this;
    if (out != this) out->m_info = m_info;
    size_t next = 0;
    MapChange(
        [&](const PixelRect& c) {
            if (next < parts.size() && parts[next] == c) return reached[next++];
            return Reached(hx, vy, c);
        },
        out->m_info);
    out->m_width = dw;
    out->m_height = dh;
    out->m_bpp = 24;
    out->m_info.paletteSize = 0;
    out->m_bits.swap(bits);
    out->m_alpha.swap(alpha);
    return true;
}
