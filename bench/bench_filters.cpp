// Resampling and colour reduction on a 40-frame 480x270 animation of a
// generated landscape.
#include <benchmark/benchmark.h>

#include <vector>

#include "natural_frame.h"
#include "ximage.h"

namespace {

constexpr int kFrames = 40;

const std::vector<CxImage>& Animation() {
    static const std::vector<CxImage> frames = [] {
        std::vector<CxImage> v(kFrames);
        for (int t = 0; t < kFrames; ++t) bench::FillNaturalFrame(v[size_t(t)], 480, 270, t);
        return v;
    }();
    return frames;
}

// The animation reduced to one shared 256-colour palette (as decoded GIFs are).
const std::vector<CxImage>& IndexedAnimation() {
    static const std::vector<CxImage> frames = [] {
        std::vector<CxImage> v(Animation());
        v[0].DecreaseBpp(8, false, nullptr, 0);
        for (int t = 1; t < kFrames; ++t) v[size_t(t)].DecreaseBpp(8, false, v[0].GetPalette(), 0);
        return v;
    }();
    return frames;
}

// All 40 frames to 128x72 into a destination (the scaling operation's work).
void ResampleFrames(benchmark::State& state, const std::vector<CxImage>& frames, int mode) {
    CxImage out;
    for (auto _ : state) {
        for (const CxImage& f : frames) {
            CxImage& src = const_cast<CxImage&>(f);
            benchmark::DoNotOptimize(src.Resample(128, 72, mode, &out));
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_Resample40Frames24Bit(benchmark::State& state) { ResampleFrames(state, Animation(), 0); }
void BM_Resample40FramesIndexed(benchmark::State& state) { ResampleFrames(state, IndexedAnimation(), 0); }
void BM_ResampleNearest40FramesIndexed(benchmark::State& state) { ResampleFrames(state, IndexedAnimation(), 1); }
BENCHMARK(BM_Resample40Frames24Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample40FramesIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleNearest40FramesIndexed)->Unit(benchmark::kMillisecond);

// One 480x270 frame to a palette built for it; arg: error diffusion.
void BM_DecreaseBppBuilt(benchmark::State& state) {
    const CxImage& frame = Animation()[0];
    for (auto _ : state) {
        CxImage img(frame);
        benchmark::DoNotOptimize(img.DecreaseBpp(8, state.range(0) != 0, nullptr, 0));
    }
}
BENCHMARK(BM_DecreaseBppBuilt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One 480x270 frame onto a given 256-colour palette; arg: error diffusion.
void BM_DecreaseBppOnPalette(benchmark::State& state) {
    const CxImage& frame = Animation()[1];
    RGBQUAD* palette = IndexedAnimation()[0].GetPalette();
    for (auto _ : state) {
        CxImage img(frame);
        benchmark::DoNotOptimize(img.DecreaseBpp(8, state.range(0) != 0, palette, 0));
    }
}
BENCHMARK(BM_DecreaseBppOnPalette)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
