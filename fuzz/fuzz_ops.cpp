// fuzz_ops - the operations (Overlap, Merge, GIFScale, CreateCompatibleImage,
// GetPaletteIndex) on inputs the fuzzer makes, through the stream overloads
// over memory files.
//
// Layout of an input: BODY then a 12-byte SETTINGS block (an input shorter
// than 12 bytes is all settings, padded with zeros).
//   settings[0]      operation: value mod 4 (0 Overlap, 1 Merge, 2 GIFScale,
//                    3 the two single-image helpers)
//   settings[1..2]   length of the first GIF (little-endian, clamped to BODY)
//   settings[3..4]   length of the second GIF (clamped to what is left)
//                    the third GIF is the rest of BODY
//   settings[5]      flags: bit 0 GIFScale's whole-picture flag; bit 1 Merge
//                    takes three inputs; bit 2 GIFScale's size keeps the
//                    source's aspect ratio (found by decoding it first)
//   settings[6], [7] requested width and height (see RequestedSize)
//   settings[8..10]  Merge's start frames, signed; -128 and 127 stand for
//                    INT_MIN and INT_MAX
//   settings[11]     delay, and for the helpers the colour looked up
// When settings[0] has bit 2 set (and the operation is not the helpers),
// the 4 bytes before the settings block are OPTIONS, and the operation goes
// through its internal entry with options (ScaleWith, OverlapWith,
// MergeWith) in place of the export:
//   options[0]  bits 0-1 filter, 2-3 loop kind (as export, keep, none,
//               count), 4 holes kept transparent (scale: frames scaled
//               whole back on the input's table), 5 overlap's inputs of any
//               sizes, 6-7 the size fit (exact, round, fit, stretch)
//   options[1]  bits 0-3 gravity (mod 9), 4 placed --at (x, y from the
//               start bytes), 5-6 dither (mod 3), 7 scale by a percentage
//               (width byte) in place of a size
//   options[2]  colours (0: all; else 2 + value % 255); for a loop count,
//               the count
//   options[3]  bits 0-4 lossy level (value * 7), 5-6 a byte budget (none,
//               small, medium, tiny), 7 frames may be dropped to meet it
// Every result is checked against what the operation promises: the result
// values it may give, which inputs it may accept, and for a written GIF the
// frame count and the size its frames must have when decoded again. Inputs
// that decode to more than kWorkPixels are passed over (see there).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lzw.h"
#include "options.h"
#include "scale.h"
#include "utilgif.h"
#include "xfile.h"

namespace {

constexpr size_t kSettings = 12, kOptionBytes = 4;

struct Input {
    const uint8_t* part[3];
    size_t size[3];
    uint8_t op, flags, width, height, delay;
    int8_t start[3];
    bool withOptions;
    uint8_t option[kOptionBytes];
};

Input Split(const uint8_t* data, size_t size) {
    uint8_t s[kSettings] = {};
    size_t body = size > kSettings ? size - kSettings : 0;
    for (size_t i = 0; i < kSettings && i < size; ++i) s[i] = data[body + i];
    Input in;
    in.withOptions = (s[0] & 4) && s[0] % 4 != 3;
    for (size_t i = 0; i < kOptionBytes; ++i) in.option[i] = 0;
    if (in.withOptions) {
        const size_t n = body < kOptionBytes ? body : kOptionBytes;
        for (size_t i = 0; i < n; ++i) in.option[i] = data[body - n + i];
        body -= n;
    }
    size_t a = size_t(s[1] | s[2] << 8), b = size_t(s[3] | s[4] << 8);
    if (a > body) a = body;
    if (b > body - a) b = body - a;
    in.part[0] = data;
    in.size[0] = a;
    in.part[1] = data + a;
    in.size[1] = b;
    in.part[2] = data + a + b;
    in.size[2] = body - a - b;
    in.op = s[0] % 4;
    in.flags = s[5];
    in.width = s[6];
    in.height = s[7];
    for (int j = 0; j < 3; ++j) in.start[j] = int8_t(s[8 + j]);
    in.delay = s[11];
    return in;
}

int StartFrame(int8_t v) { return v == -128 ? INT_MIN : v == 127 ? INT_MAX : v; }

// Small sizes mostly, and now and then one that the operations must refuse
// or the image library must decline: 0, negative, past the dimension limit.
int RequestedSize(uint8_t v) {
    switch (v) {
        case 255: return 0;
        case 254: return -1;
        case 253: return INT_MAX;
        case 252: return int(ximage::kMaxDimension) + 1;
        default: return 1 + v % 160;
    }
}

uint64_t Gcd(uint64_t a, uint64_t b) {
    while (b) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Decodes a written GIF again: every frame must be there, of one size.
void CheckWrittenGif(const CxMemFile& out, long frames, unsigned long width, unsigned long height) {
    CxMemFile back(out.Data(), out.Length());
    int count = 0;
    CxImage* decoded = CxImageHelper::LoadGif(&back, count);
    if (!decoded || (frames >= 0 && count != frames)) std::abort();
    for (int i = 0; i < count; ++i)
        if (decoded[i].GetWidth() != width || decoded[i].GetHeight() != height) std::abort();
    delete[] decoded;
}

// What LoadGif makes of one input, as the operations see it: the frame
// count, the first frame's size and the pixels of all frames.
struct Shape {
    int frames = 0;
    unsigned long width = 0, height = 0;
    uint64_t pixels = 0;
};

Shape Measure(const uint8_t* data, size_t size) {
    CxMemFile in(data, size);
    int count = 0;
    CxImage* frames = CxImageHelper::LoadGif(&in, count);
    Shape shape;
    if (!frames) return shape;
    shape.frames = count;
    shape.width = frames[0].GetWidth();
    shape.height = frames[0].GetHeight();
    for (int i = 0; i < count; ++i) shape.pixels += uint64_t(frames[i].GetWidth()) * frames[i].GetHeight();
    delete[] frames;
    return shape;
}

// The most pixels one run lets an operation read and build. Inputs within
// the decoder's limits can ask for a gigabyte of output (two 300-byte GIFs
// overlaid took 40 s optimised, 400 s here); the decoders meet such sizes in
// fuzz_decode and fuzz_loadgif, so here they would only slow the search.
constexpr uint64_t kWorkPixels = uint64_t(1) << 22;

uint64_t Lcm(uint64_t a, uint64_t b) { return a / Gcd(a, b) * b; }

void RunOverlap(const Input& in) {
    const Shape s1 = Measure(in.part[0], in.size[0]), s2 = Measure(in.part[1], in.size[1]);
    const uint64_t total = s1.frames && s2.frames ? Lcm(unsigned(s1.frames), unsigned(s2.frames)) : 0;
    if (s1.pixels + s2.pixels > kWorkPixels || total > kWorkPixels || total * s2.width * s2.height > kWorkPixels)
        return;
    CxMemFile first(in.part[0], in.size[0]), second(in.part[1], in.size[1]), out;
    const long result = Util::GIF::Overlap(&first, &second, &out, in.delay);
    if (result == Util::GIF::kResultFail) {
        if (out.Length() != 0 && !(s1.frames && s2.frames)) std::abort();  // nothing loaded, nothing written
        return;
    }
    if (result != Util::GIF::kResultOk || !s1.frames || !s2.frames) std::abort();
    if (s2.width > s1.width || s2.height > s1.height) std::abort();  // the second must fit in the first
    CheckWrittenGif(out, long(total), s2.width, s2.height);
}

void RunScale(const Input& in) {
    const int whole = in.flags & 1;
    int width = RequestedSize(in.width), height = RequestedSize(in.height);
    {
        CxMemFile probe(in.part[0], in.size[0]);
        CxImage image;
        if (image.Decode(&probe, CXIMAGE_FORMAT_UNKNOWN)) {
            const uint64_t frames = image.GetNumFrames() > 1 ? uint64_t(image.GetNumFrames()) : 1;
            if (frames * image.GetWidth() * image.GetHeight() > kWorkPixels) return;
            if (in.flags & 4) {
                // A size of the source's own shape, so that whole-picture
                // requests get past the aspect check; kept small.
                const unsigned long g = Gcd(image.GetWidth(), image.GetHeight());
                const unsigned long w = image.GetWidth() / g, h = image.GetHeight() / g;
                const unsigned long most = w > h ? w : h;
                if (most <= 160) {
                    const unsigned long m = 1 + in.width % (160 / most);
                    width = int(w * m);
                    height = whole ? int(h * m) : width;
                }
            }
        }
    }
    CxMemFile source(in.part[0], in.size[0]), out;
    const long result = Util::GIF::GIFScale(&source, &out, width, height, whole);
    if (result != 0 && result != 1) std::abort();
    if (result == 1) {
        if (out.Length() != 0) std::abort();  // a refusal writes nothing
        return;
    }
    // A GIF written again holds the requested size in every frame.
    if (out.Length() >= 6 && out.Data()[0] == 'G' && width > 0 && height > 0 &&
        ximage::SizeAllowed(unsigned(width), unsigned(height)))
        CheckWrittenGif(out, -1, unsigned(width), unsigned(height));
}

void RunHelpers(const Input& in) {
    // Every frame of a GIF, or a still picture of any type.
    std::vector<CxImage> images;
    {
        CxMemFile file(in.part[0], in.size[0]);
        int count = 0;
        CxImage* frames = CxImageHelper::LoadGif(&file, count);
        for (int i = 0; frames && i < count && i < 4; ++i)
            if (uint64_t(frames[i].GetWidth()) * frames[i].GetHeight() <= kWorkPixels) images.push_back(frames[i]);
        delete[] frames;
        CxMemFile still(in.part[1], in.size[1]);
        CxImage image;
        if (image.Decode(&still, CXIMAGE_FORMAT_UNKNOWN) &&
            uint64_t(image.GetWidth()) * image.GetHeight() <= kWorkPixels)
            images.push_back(image);
    }
    const int width = RequestedSize(in.width), height = RequestedSize(in.height);
    for (CxImage& image : images) {
        CxImage made;
        const long result =
            Util::GIF::CreateCompatibleImage(image, static_cast<unsigned long>(width), static_cast<unsigned long>(height), &made);
        if (result != 0 && result != 1) std::abort();
        if (result == 0 && ximage::SizeAllowed(unsigned(width), unsigned(height)) &&
            (made.GetWidth() != unsigned(width) || made.GetHeight() != unsigned(height)))
            std::abort();
        unsigned char index = 0xAA;
        const uint8_t c = in.delay;
        const int exact = Util::GIF::GetPaletteIndex(image, c, uint8_t(c * 7), uint8_t(c * 13), index);
        if (exact != 0 && exact != 1) std::abort();
        if (!image.IsIndexed() && (index != 0 || exact != 0)) std::abort();
    }
}

// The options that in.option asks for (see the layout above).
Util::GIF::Options OptionsOf(const Input& in) {
    using namespace Util::GIF;
    const uint8_t* o = in.option;
    Options options;
    options.maxFrames = kNoFrameCap;
    options.filter = Filter(o[0] & 3);
    options.loop.kind = LoopSetting::Kind((o[0] >> 2) & 3);
    options.loop.count = o[2];
    options.keepTransparency = (o[0] & 16) != 0;
    options.ontoInputTable = (o[0] & 16) != 0;
    options.anySizes = (o[0] & 32) != 0;
    options.placement.gravity = Gravity((o[1] & 15) % 9);
    options.placement.at = (o[1] & 16) != 0;
    options.placement.x = StartFrame(in.start[0]);
    options.placement.y = StartFrame(in.start[1]);
    options.encoding.dither = Dither(((o[1] >> 5) & 3) % 3);
    options.encoding.colours = o[2] ? 2 + o[2] % 255 : 0;
    options.encoding.lossy = (o[3] & 31) * 6;
    static constexpr uint64_t kBudgets[4] = {0, 2048, 16384, 64};
    options.encoding.maxBytes = kBudgets[(o[3] >> 5) & 3];
    options.encoding.dropFrames = (o[3] & 128) != 0;
    if (in.delay) options.delay = in.delay;
    return options;
}

// A budget makes the encoder try a ladder of settings: less work per try.
uint64_t WorkPixels(const Util::GIF::Options& options) {
    return options.encoding.maxBytes ? kWorkPixels / 16 : kWorkPixels;
}

// A written GIF holds what the options promise: its loop setting, and
// within a budget, no more bytes than it.
void CheckOptionsKept(const CxMemFile& out, const Util::GIF::Options& options, int inputLoops) {
    using Kind = Util::GIF::LoopSetting::Kind;
    if (options.encoding.maxBytes && out.Length() > options.encoding.maxBytes) std::abort();
    CxMemFile back(out.Data(), out.Length());
    int count = 0;
    CxImage* decoded = CxImageHelper::LoadGif(&back, count);
    if (!decoded) std::abort();
    const int loops = decoded[0].GetLoops();
    delete[] decoded;
    const Kind kind = options.loop.kind;
    if ((kind == Kind::kNone && loops != -1) || (kind == Kind::kCount && loops != options.loop.count) ||
        (kind == Kind::kKeep && loops != inputLoops))
        std::abort();
}

int LoopsOf(const uint8_t* data, size_t size) {
    CxMemFile in(data, size);
    int count = 0;
    CxImage* frames = CxImageHelper::LoadGif(&in, count);
    const int loops = frames ? frames[0].GetLoops() : -1;
    delete[] frames;
    return loops;
}

bool Failed(long result) {
    return result == Util::GIF::kResultFail || result == Util::GIF::kResultInvalidArg;
}

void RunOverlapWith(const Input& in) {
    const Util::GIF::Options options = OptionsOf(in);
    const Shape s1 = Measure(in.part[0], in.size[0]), s2 = Measure(in.part[1], in.size[1]);
    const uint64_t total = s1.frames && s2.frames ? Lcm(unsigned(s1.frames), unsigned(s2.frames)) : 0;
    const uint64_t work = WorkPixels(options);
    if (s1.pixels + s2.pixels > work || total > work || total * s2.width * s2.height > work) return;
    CxMemFile first(in.part[0], in.size[0]), second(in.part[1], in.size[1]), out;
    const long result = Util::GIF::OverlapWith(&first, &second, &out, options, nullptr);
    if (Failed(result)) {
        if (out.Length() != 0) std::abort();  // a failure writes nothing
        return;
    }
    if (result != Util::GIF::kResultOk || !s1.frames || !s2.frames) std::abort();
    if (!options.anySizes && (s2.width > s1.width || s2.height > s1.height)) std::abort();
    CheckWrittenGif(out, options.encoding.dropFrames ? -1 : long(total), s2.width, s2.height);
    CheckOptionsKept(out, options, LoopsOf(in.part[0], in.size[0]));
}

// Merge, or MergeWith when the input asks for options.
void RunMerge(const Input& in) {
    const Util::GIF::Options options = in.withOptions ? OptionsOf(in) : Util::GIF::Options();
    const size_t n = (in.flags & 2) ? 3 : 2;
    Shape shapes[3];
    uint64_t pixels = 0, width = 0;
    int most = 0;
    for (size_t j = 0; j < n; ++j) {
        shapes[j] = Measure(in.part[j], in.size[j]);
        pixels += shapes[j].pixels;
        width += shapes[j].width;
        if (shapes[j].frames > most) most = shapes[j].frames;
    }
    if (pixels + uint64_t(most) * width * shapes[0].height > WorkPixels(options)) return;
    CxMemFile a(in.part[0], in.size[0]), b(in.part[1], in.size[1]), c(in.part[2], in.size[2]), out;
    std::vector<CxFile*> inputs{&a, &b, &c};
    inputs.resize(n);
    std::vector<int> starts;
    for (size_t j = 0; j < n; ++j) starts.push_back(StartFrame(in.start[j]));
    const long result = in.withOptions ? Util::GIF::MergeWith(inputs, starts, &out, options, nullptr)
                                       : Util::GIF::Merge(inputs, starts, &out, in.delay);
    if (Failed(result)) {
        if (in.withOptions && out.Length() != 0) std::abort();  // a failure writes nothing
        return;
    }
    if (result != Util::GIF::kResultOk) std::abort();
    for (size_t j = 0; j < n; ++j) {
        // Every input loaded, all of one height, every count dividing the largest.
        if (shapes[j].frames <= 0 || shapes[j].height != shapes[0].height || most % shapes[j].frames != 0)
            std::abort();
    }
    CheckWrittenGif(out, options.encoding.dropFrames ? -1 : most, static_cast<unsigned long>(width),
                    shapes[0].height);
    if (in.withOptions) CheckOptionsKept(out, options, LoopsOf(in.part[0], in.size[0]));
}

// A lossy coding's frames show every pixel within its distance of what the
// exact coding of the same frames shows, and transparent where it is.
void CheckLossyBound(const CxMemFile& lossy, const CxMemFile& exact, int level) {
    CxMemFile a(lossy.Data(), lossy.Length()), b(exact.Data(), exact.Length());
    int na = 0, nb = 0;
    CxImage* fa = CxImageHelper::LoadGif(&a, na);
    CxImage* fb = CxImageHelper::LoadGif(&b, nb);
    if (!fa || !fb || na != nb) std::abort();
    const int most = ximage::LossySquaredDistance(level);
    for (int i = 0; i < na; ++i) {
        if (fa[i].GetWidth() != fb[i].GetWidth() || fa[i].GetHeight() != fb[i].GetHeight()) std::abort();
        for (long y = 0; y < long(fa[i].GetHeight()); ++y)
            for (long x = 0; x < long(fa[i].GetWidth()); ++x) {
                const RGBQUAD p = fa[i].GetPixelColor(x, y, true), q = fb[i].GetPixelColor(x, y, true);
                if ((p.rgbReserved == 0) != (q.rgbReserved == 0)) std::abort();
                if (p.rgbReserved == 0) continue;
                const int dr = p.rgbRed - q.rgbRed, dg = p.rgbGreen - q.rgbGreen, db = p.rgbBlue - q.rgbBlue;
                if (dr * dr + dg * dg + db * db > most) std::abort();
            }
    }
    delete[] fa;
    delete[] fb;
}

void RunScaleWith(const Input& in) {
    using namespace Util::GIF;
    const Options options = OptionsOf(in);
    SizeRequest size;
    size.square = !(in.flags & 1);
    size.fit = SizeFit(in.option[0] >> 6);
    if (in.option[1] & 128) {
        size.percentNumerator = 1 + in.width % 250;
    } else {
        size.width = in.width == 0 ? 0 : RequestedSize(in.width);
        size.height = in.height == 0 ? 0 : RequestedSize(in.height);
    }
    int width = 0, height = 0;
    bool sized = false;
    {
        CxMemFile probe(in.part[0], in.size[0]);
        CxImage image;
        if (image.Decode(&probe, CXIMAGE_FORMAT_UNKNOWN)) {
            const uint64_t frames = image.GetNumFrames() > 1 ? uint64_t(image.GetNumFrames()) : 1;
            const uint64_t work = WorkPixels(options);
            if (frames * image.GetWidth() * image.GetHeight() > work) return;
            sized = ResolveSize(size, image.GetWidth(), image.GetHeight(), width, height, nullptr);
            if (sized && frames * uint64_t(width) * uint64_t(height) > work) return;
        }
    }
    CxMemFile source(in.part[0], in.size[0]), out;
    const long result = ScaleWith(&source, &out, size, options, nullptr);
    if (result != 0 && result != 1) std::abort();
    if (result == 1) {
        if (out.Length() != 0) std::abort();
        return;
    }
    if (!sized) std::abort();  // a size that does not resolve is refused
    if (out.Length() >= 6 && out.Data()[0] == 'G') {
        CheckWrittenGif(out, -1, unsigned(width), unsigned(height));
        CheckOptionsKept(out, options, LoopsOf(in.part[0], in.size[0]));
        if (options.encoding.lossy > 0 && !options.encoding.maxBytes) {
            Options exact = options;
            exact.encoding.lossy = 0;
            CxMemFile again(in.part[0], in.size[0]), plain;
            if (ScaleWith(&again, &plain, size, exact, nullptr) != 0) std::abort();
            CheckLossyBound(out, plain, options.encoding.lossy);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Input in = Split(data, size);
    if (in.withOptions) {
        switch (in.op) {
            case 0: RunOverlapWith(in); break;
            case 1: RunMerge(in); break;
            default: RunScaleWith(in); break;
        }
        return 0;
    }
    switch (in.op) {
        case 0: RunOverlap(in); break;
        case 1: RunMerge(in); break;
        case 2: RunScale(in); break;
        default: RunHelpers(in); break;
    }
    return 0;
}
