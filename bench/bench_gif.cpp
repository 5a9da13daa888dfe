// bench_gif.cpp - the GIF codec on a 40-frame 480x270 animation that the
// benchmark makes itself (the natural scene, each frame reduced to its own
// 256 colours): LoadGif, Encode, both in a row, Encode of colour frames
// (quantized by the encoder), and for comparison giflib
// slurping and spewing the same bytes in memory (when the benchmark is built
// with it) and gifsicle reading and writing the file (gifsicle -U in.gif -o
// out.gif).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "natural_frame.h"
#include "xfile.h"
#include "ximage.h"
#include "ximagif.h"

#ifdef UTILGIF_BENCH_GIFLIB
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#endif

namespace {

constexpr int kFrames = 40;
constexpr unsigned long kWidth = 480, kHeight = 270;

// The animation's bytes, made by our encoder from quantized natural frames.
std::vector<uint8_t> MakeAnimation() {
    std::vector<std::unique_ptr<CxImage>> frames;
    std::vector<CxImage*> pointers;
    for (int t = 0; t < kFrames; ++t) {
        frames.emplace_back(new CxImage(CXIMAGE_FORMAT_GIF));
        bench::FillNaturalFrame(*frames.back(), kWidth, kHeight, t);
        frames.back()->DecreaseBpp(8, true, nullptr, 0);
        frames.back()->SetFrameDelay(4);
        pointers.push_back(frames.back().get());
    }
    CxMemFile file;
    CxImageGIF gif;
    gif.Encode(&file, pointers.data(), kFrames);
    return file.Release();
}

const std::vector<uint8_t>& Animation() {
    static const std::vector<uint8_t> bytes = MakeAnimation();
    return bytes;
}

void BM_LoadGif(benchmark::State& state) {
    const auto& bytes = Animation();
    for (auto _ : state) {
        CxMemFile file(bytes.data(), bytes.size());
        int count = 0;
        std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&file, count));
        if (count != kFrames) state.SkipWithError("the animation did not load");
        benchmark::DoNotOptimize(frames.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_LoadGif)->Unit(benchmark::kMillisecond);

void BM_EncodeGif(benchmark::State& state) {
    const auto& bytes = Animation();
    CxMemFile in(bytes.data(), bytes.size());
    int count = 0;
    std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&in, count));
    std::vector<CxImage*> pointers;
    for (int i = 0; i < count; ++i) pointers.push_back(&frames[size_t(i)]);
    size_t written = 0;
    for (auto _ : state) {
        CxMemFile out;
        CxImageGIF gif;
        if (!gif.Encode(&out, pointers.data(), count)) state.SkipWithError("encoding failed");
        written = out.Length();
    }
    state.counters["output_bytes"] = double(written);
    state.counters["input_bytes"] = double(bytes.size());
}
BENCHMARK(BM_EncodeGif)->Unit(benchmark::kMillisecond);

// Decode and encode in a row, in memory: what gifsicle -U does with files.
void BM_LoadAndEncodeGif(benchmark::State& state) {
    const auto& bytes = Animation();
    for (auto _ : state) {
        CxMemFile in(bytes.data(), bytes.size());
        int count = 0;
        std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&in, count));
        std::vector<CxImage*> pointers;
        for (int i = 0; i < count; ++i) pointers.push_back(&frames[size_t(i)]);
        CxMemFile out;
        CxImageGIF gif;
        gif.Encode(&out, pointers.data(), count);
        benchmark::DoNotOptimize(out.Length());
    }
}
BENCHMARK(BM_LoadAndEncodeGif)->Unit(benchmark::kMillisecond);

// The encoder's own quantization of colour frames: 40 colour frames, either
// the natural scene (every pixel moves or has fresh noise) or its first frame
// held still under a moving ball. Counters give the output size and the PSNR
// of the decoded frames against the colour frames.
std::vector<std::unique_ptr<CxImage>> ColourFrames(bool still) {
    std::vector<std::unique_ptr<CxImage>> frames;
    for (int t = 0; t < kFrames; ++t) {
        frames.emplace_back(new CxImage(CXIMAGE_FORMAT_GIF));
        CxImage& f = *frames.back();
        bench::FillNaturalFrame(f, kWidth, kHeight, still ? 0 : t);
        f.SetFrameDelay(4);
        if (!still) continue;
        const long cx = 40 + 10 * t, cy = 200 - 3 * t;
        for (long y = cy - 15; y <= cy + 15; ++y)
            for (long x = cx - 15; x <= cx + 15; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 225)
                    f.SetPixelColor(x, y, RGBQUAD{uint8_t(40 + 2 * (x - cx)), 30, uint8_t(200 + 3 * (y - cy)), 0});
    }
    return frames;
}

double Psnr(const std::vector<std::unique_ptr<CxImage>>& want, const CxImage* got, int count) {
    double sum = 0;
    size_t n = 0;
    for (int i = 0; i < count && i < int(want.size()); ++i) {
        const CxImage& a = *want[size_t(i)];
        for (unsigned long y = 0; y < a.GetHeight(); ++y)
            for (unsigned long x = 0; x < a.GetWidth(); ++x) {
                const RGBQUAD p = a.GetPixelColor(long(x), long(y)), q = got[i].GetPixelColor(long(x), long(y));
                const double db = p.rgbBlue - q.rgbBlue, dg = p.rgbGreen - q.rgbGreen, dr = p.rgbRed - q.rgbRed;
                sum += db * db + dg * dg + dr * dr;
                n += 3;
            }
    }
    return n && sum > 0 ? 10 * std::log10(255.0 * 255.0 * double(n) / sum) : 99;
}

void BM_EncodeColourFrames(benchmark::State& state) {
    const auto frames = ColourFrames(state.range(0) != 0);
    std::vector<CxImage*> pointers;
    for (auto& f : frames) pointers.push_back(f.get());
    std::vector<uint8_t> written;
    for (auto _ : state) {
        CxMemFile out;
        CxImageGIF gif;
        if (!gif.Encode(&out, pointers.data(), kFrames)) state.SkipWithError("encoding failed");
        written = out.Release();
    }
    CxMemFile in(written.data(), written.size());
    int count = 0;
    std::unique_ptr<CxImage[]> back(CxImageHelper::LoadGif(&in, count));
    state.counters["output_bytes"] = double(written.size());
    state.counters["psnr_db"] = count == kFrames ? Psnr(frames, back.get(), count) : 0;
}
BENCHMARK(BM_EncodeColourFrames)->Arg(0)->Arg(1)->ArgName("still")->Unit(benchmark::kMillisecond);

#ifdef UTILGIF_BENCH_GIFLIB
// giflib over bytes in memory, through its read and write callbacks.
struct GifReader {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};

int ReadBytes(GifFileType* gif, GifByteType* to, int n) {
    GifReader& r = *static_cast<GifReader*>(gif->UserData);
    const size_t k = std::min(size_t(n), r.bytes->size() - r.at);
    std::memcpy(to, r.bytes->data() + r.at, k);
    r.at += k;
    return int(k);
}

int WriteBytes(GifFileType* gif, const GifByteType* from, int n) {
    std::vector<uint8_t>& out = *static_cast<std::vector<uint8_t>*>(gif->UserData);
    out.insert(out.end(), from, from + n);
    return n;
}

// DGifSlurp: every frame's raw indices and tables, no compositing.
GifFileType* Slurp(const std::vector<uint8_t>& bytes, GifReader& reader) {
    reader.bytes = &bytes;
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadBytes, &error);
    if (gif && DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return nullptr;
    }
    return gif;
}

// Writes a slurped file into memory with giflib's encoder, frame by frame
// as EGifSpew does (screen, extensions, descriptor, all the indices in one
// EGifPutLine), so that giflib keeps no pointer into the input.
size_t Spew(GifFileType* in) {
    std::vector<uint8_t> out;
    out.reserve(4u << 20);
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteBytes, &error);
    if (!gif) return 0;
    bool ok = EGifPutScreenDesc(gif, in->SWidth, in->SHeight, in->SColorResolution, in->SBackGroundColor,
                                in->SColorMap) == GIF_OK;
    for (int i = 0; ok && i < in->ImageCount; ++i) {
        SavedImage& frame = in->SavedImages[i];
        for (int e = 0; ok && e < frame.ExtensionBlockCount; ++e) {
            const ExtensionBlock& block = frame.ExtensionBlocks[e];
            ok = EGifPutExtension(gif, block.Function, block.ByteCount, block.Bytes) == GIF_OK;
        }
        const GifImageDesc& d = frame.ImageDesc;
        ok = ok && EGifPutImageDesc(gif, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.ColorMap) == GIF_OK &&
             EGifPutLine(gif, frame.RasterBits, d.Width * d.Height) == GIF_OK;
    }
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    return ok ? out.size() : 0;
}

void BM_GiflibSlurp(benchmark::State& state) {
    const auto& bytes = Animation();
    for (auto _ : state) {
        GifReader reader;
        GifFileType* gif = Slurp(bytes, reader);
        if (!gif || gif->ImageCount != kFrames) state.SkipWithError("giflib did not read the animation");
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
}
BENCHMARK(BM_GiflibSlurp)->Unit(benchmark::kMillisecond);

void BM_GiflibSpew(benchmark::State& state) {
    const auto& bytes = Animation();
    GifReader reader;
    GifFileType* gif = Slurp(bytes, reader);
    if (!gif) {
        state.SkipWithError("giflib did not read the animation");
        return;
    }
    size_t written = 0;
    for (auto _ : state) written = Spew(gif);
    if (written == 0) state.SkipWithError("giflib did not write the animation");
    state.counters["output_bytes"] = double(written);
    int error = 0;
    DGifCloseFile(gif, &error);
}
BENCHMARK(BM_GiflibSpew)->Unit(benchmark::kMillisecond);

// Slurp and spew in a row: giflib's share of what gifsicle -U does.
void BM_GiflibSlurpAndSpew(benchmark::State& state) {
    const auto& bytes = Animation();
    for (auto _ : state) {
        GifReader reader;
        GifFileType* gif = Slurp(bytes, reader);
        if (!gif || Spew(gif) == 0) state.SkipWithError("giflib failed");
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
}
BENCHMARK(BM_GiflibSlurpAndSpew)->Unit(benchmark::kMillisecond);
#endif

// gifsicle reading, unoptimizing and writing the same animation, as a
// process (its start-up is part of the figure).
void BM_GifsicleUnoptimize(benchmark::State& state) {
    if (std::system("gifsicle --version >/dev/null 2>&1") != 0) {
        state.SkipWithError("gifsicle is not installed");
        return;
    }
    const auto& bytes = Animation();
    char dir[] = "/tmp/bench-gif-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string in = std::string(dir) + "/in.gif", out = std::string(dir) + "/out.gif";
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    const std::string command = "gifsicle -U " + in + " -o " + out;
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("gifsicle failed");
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
}
BENCHMARK(BM_GifsicleUnoptimize)->Unit(benchmark::kMillisecond);

}  // namespace
