// bench_ops.cpp - the operations end to end on animations in memory: Merge
// (per-pixel copy plus colour reduction), GIFScale (whole and square) and
// Overlap. Inputs are encoded once, outside the timed loop; each iteration
// decodes, builds and encodes as a host call would.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "utilgif.h"

namespace {

// Frame t of a moving scene: a diagonal gradient with a disc that travels
// across it and a little texture, so the quantizer has real work.
void FillScene(CxImage& image, unsigned long w, unsigned long h, int t) {
    image.Create(w, h, 24);
    const double cx = w * (0.2 + 0.6 * ((t % 20) / 19.0)), cy = h * 0.5, r = h * 0.25;
    for (unsigned long y = 0; y < h; ++y) {
        for (unsigned long x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            const uint8_t texture = uint8_t((x * 7 + y * 13 + unsigned(t) * 5) % 23);
            RGBQUAD c{uint8_t(255 * y / h), uint8_t(120 + texture), uint8_t(255 * x / w), 0};
            if (d < r) c = RGBQUAD{uint8_t(40 + texture), uint8_t(60 + 4 * t % 120), uint8_t(220 - texture), 0};
            image.SetPixelColor(long(x), long(y), c);
        }
    }
}

// Frame t of a ring: an opaque band of changing colour, everything else
// transparent (index 0).
void FillRing(CxImage& image, unsigned long size, int t) {
    image.Create(size, size, 8);
    image.SetPaletteColor(0, RGBQUAD{0, 0, 0, 0});
    for (int i = 1; i < 256; ++i) image.SetPaletteColor(uint8_t(i), RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0});
    image.SetTransIndex(0);
    const double c = (size - 1) / 2.0;
    for (unsigned long y = 0; y < size; ++y) {
        uint8_t* row = image.GetBits(y);
        for (unsigned long x = 0; x < size; ++x) {
            const double d = std::hypot(x - c, y - c);
            row[x] = d > size * 0.3 && d < size * 0.45 ? uint8_t(1 + (int(d) * 9 + t * 25) % 255) : 0;
        }
    }
}

template <class Fill>
std::vector<uint8_t> Animation(int frames, Fill fill) {
    std::vector<std::unique_ptr<CxImage>> owned;
    std::vector<CxImage*> list;
    for (int t = 0; t < frames; ++t) {
        owned.emplace_back(new CxImage(CXIMAGE_FORMAT_GIF));
        fill(*owned.back(), t);
        owned.back()->SetFrameDelay(5);
        list.push_back(owned.back().get());
    }
    CxMemFile out;
    CxImageGIF encoder;
    encoder.Encode(&out, list.data(), int(list.size()), false);
    return out.Release();
}

std::vector<uint8_t> Scenes(int frames, unsigned long w, unsigned long h) {
    return Animation(frames, [=](CxImage& image, int t) { FillScene(image, w, h, t); });
}

void BM_MergeThree40Frame160x120(benchmark::State& state) {
    const std::vector<uint8_t> inputs[3] = {Scenes(40, 160, 120), Scenes(40, 160, 120), Scenes(40, 160, 120)};
    std::vector<int> starts = {0, 13, 27};
    for (auto _ : state) {
        CxMemFile a(inputs[0].data(), inputs[0].size()), b(inputs[1].data(), inputs[1].size()),
            c(inputs[2].data(), inputs[2].size());
        std::vector<CxFile*> streams = {&a, &b, &c};
        CxMemFile out;
        benchmark::DoNotOptimize(Util::GIF::Merge(streams, starts, &out, 10));
        benchmark::DoNotOptimize(out.Length());
    }
}
BENCHMARK(BM_MergeThree40Frame160x120)->Unit(benchmark::kMillisecond);

void BM_Scale40Frame480x270(benchmark::State& state) {
    const std::vector<uint8_t> input = Scenes(40, 480, 270);
    const int size = int(state.range(0));
    const bool square = state.range(1) != 0;
    for (auto _ : state) {
        CxMemFile source(input.data(), input.size());
        CxMemFile out;
        benchmark::DoNotOptimize(
            Util::GIF::GIFScale(&source, &out, square ? size : 128, square ? size : 72, square ? 0 : 1));
        benchmark::DoNotOptimize(out.Length());
    }
}
BENCHMARK(BM_Scale40Frame480x270)->ArgNames({"size", "square"})->Args({128, 0})->Args({96, 1})
    ->Unit(benchmark::kMillisecond);

void BM_OverlapRing120x10Over90x70x7(benchmark::State& state) {
    const std::vector<uint8_t> ring = Animation(10, [](CxImage& image, int t) { FillRing(image, 120, t); });
    const std::vector<uint8_t> scene = Scenes(7, 90, 70);
    for (auto _ : state) {
        CxMemFile first(ring.data(), ring.size()), second(scene.data(), scene.size());
        CxMemFile out;
        benchmark::DoNotOptimize(Util::GIF::Overlap(&first, &second, &out, 10));
        benchmark::DoNotOptimize(out.Length());
    }
}
BENCHMARK(BM_OverlapRing120x10Over90x70x7)->Unit(benchmark::kMillisecond);

}  // namespace
