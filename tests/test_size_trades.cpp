// Trading fidelity for size: the lossy LZW coder's per-pixel bound, the
// ordered and nearest mappings, the encoder's colour cap, and the byte
// budget (fits, or fails cleanly naming the smallest it reached).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "encoding.h"
#include "gif_builder.h"
#include "lzw.h"
#include "op_fixtures.h"
#include "xfile.h"
#include "ximage.h"
#include "ximagif.h"

namespace {

namespace GIF = Util::GIF;
namespace reason = Util::GIF::reason;

int Distance(const RGBQUAD& a, const RGBQUAD& b) {
    const int db = int(a.rgbBlue) - b.rgbBlue, dg = int(a.rgbGreen) - b.rgbGreen, dr = int(a.rgbRed) - b.rgbRed;
    return db * db + dg * dg + dr * dr;
}

// A ramp of 64 colours in small steps (the kind of palette a gradient
// gets), entry 63 far from all of them.
std::vector<RGBQUAD> Ramp() {
    std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
    for (int i = 0; i < 63; ++i) pal[size_t(i)] = RGBQUAD{uint8_t(40 + i), uint8_t(2 * i), uint8_t(3 * i), 0};
    pal[63] = RGBQUAD{255, 255, 0, 0};
    return pal;
}

// A noisy gradient over the ramp with specks of entry 63 and of `trans`.
std::vector<uint8_t> NoisyRamp(size_t count, long trans, uint32_t seed) {
    std::vector<uint8_t> out(count);
    uint32_t h = seed * 2654435761u + 7;
    for (size_t i = 0; i < count; ++i) {
        h ^= h << 13, h ^= h >> 17, h ^= h << 5;
        const int base = int((i / 7) % 50) + int(h % 9);
        out[i] = uint8_t(h % 97 == 0 ? 63 : trans >= 0 && h % 89 == 0 ? trans : std::min(base, 62));
    }
    return out;
}

// Every pixel decodes within the level's distance of its index, whatever was
// coded before it; the transparent index stands only for itself; the stream
// is ordinary GIF (our decoder reads back what the coder says it wrote) and
// the same every time; and stronger levels code smaller.
TEST(LossyLzw, EachPixelWithinTheLevelsDistance) {
    const std::vector<RGBQUAD> pal = Ramp();
    struct Case {
        const char* what;
        size_t count;
        long trans;
        unsigned maxCodes;
    };
    const Case cases[] = {
        {"noisy ramp", 60000, -1, 4096},
        {"with a transparent index", 60000, 20, 4096},
        {"small table (clears often)", 30000, 5, 1024},
        {"one pixel", 1, -1, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> indices = NoisyRamp(c.count, c.trans, 3);
        std::vector<uint8_t> exact;
        ximage::LzwEncode(indices.data(), indices.size(), 8, exact, c.maxCodes);
        size_t last = exact.size() + 1;
        for (int level : {1, 30, 80, 200}) {
            SCOPED_TRACE(level);
            const int tolerance = ximage::LossySquaredDistance(level);
            std::vector<uint8_t> code, again, decoded(indices.size());
            ximage::LzwEncodeLossy(indices.data(), indices.size(), 8, pal.data(), c.trans, tolerance, code,
                                   c.maxCodes, decoded.data());
            ximage::LzwEncodeLossy(indices.data(), indices.size(), 8, pal.data(), c.trans, tolerance, again,
                                   c.maxCodes);
            EXPECT_EQ(code, again);
            // The sub-blocks' payloads joined, as the decoder takes them.
            std::vector<uint8_t> data;
            for (size_t at = 0; at < code.size() && code[at] != 0; at += size_t(code[at]) + 1)
                data.insert(data.end(), code.begin() + long(at) + 1, code.begin() + long(at) + 1 + code[at]);
            std::vector<uint8_t> read(indices.size() + 1);
            bool damaged = false;
            ASSERT_EQ(ximage::LzwDecodeAll(data.data(), data.size(), 8, read.data(), read.size(), damaged),
                      indices.size());
            EXPECT_FALSE(damaged);
            read.pop_back();
            ASSERT_EQ(read, decoded);
            size_t off = 0;
            for (size_t i = 0; i < indices.size(); ++i) {
                if ((long(indices[i]) == c.trans) != (long(decoded[i]) == c.trans)) ++off;
                else if (Distance(pal[indices[i]], pal[decoded[i]]) > tolerance) ++off;
            }
            EXPECT_EQ(off, 0u);
            if (c.count > 1) {
                EXPECT_LE(code.size(), last);
                last = code.size();
            }
        }
        if (c.count > 1) {
            EXPECT_LT(last * 10, exact.size() * 9);  // the strongest level saves at least a tenth
        }
    }
}

// A colour picture: a diagonal gradient with a disc, alpha clear in one corner.
std::unique_ptr<CxImage> Colours(unsigned long w, unsigned long h, int shift, bool clearCorner) {
    std::unique_ptr<CxImage> f(new CxImage(CXIMAGE_FORMAT_UNKNOWN));
    f->Create(w, h, 24, CXIMAGE_FORMAT_UNKNOWN);
    if (clearCorner) f->AlphaCreate();
    for (unsigned long y = 0; y < h; ++y)
        for (unsigned long x = 0; x < w; ++x) {
            uint8_t* p = f->GetBits(y) + 3 * x;
            const long dx = long(x) - long(w) / 2 - shift, dy = long(y) - long(h) / 2;
            const bool disc = dx * dx + dy * dy < 100;
            p[0] = uint8_t(disc ? 30 : (x * 255) / w);
            p[1] = uint8_t(disc ? 200 : (y * 255) / h);
            p[2] = uint8_t(disc ? 240 : ((x + y) * 127) / (w + h));
            if (clearCorner && x < 8 && y < 8) f->AlphaGetPointer()[y * w + x] = 0;
        }
    f->SetFrameDelay(5);
    return f;
}

// The entries of every colour table of a GIF: the global one, then each
// local one, by their size fields.
std::vector<unsigned> TableSizes(const std::vector<uint8_t>& d) {
    std::vector<unsigned> out;
    size_t i = 13;
    const auto table = [&](uint8_t flags) {
        if (!(flags & 0x80)) return;
        out.push_back(2u << (flags & 7));
        i += 3 * (size_t(2) << (flags & 7));
    };
    table(d[10]);
    const auto blocks = [&] {
        while (i < d.size() && d[i] != 0) i += size_t(d[i]) + 1;
        ++i;
    };
    while (i < d.size() && d[i] != 0x3B) {
        if (d[i] == 0x21) {
            i += 2;
            blocks();
        } else if (d[i] == 0x2C) {
            const uint8_t flags = d[i + 9];
            i += 10;
            table(flags);
            ++i;  // minimum code size
            blocks();
        } else {
            break;
        }
    }
    return out;
}

std::vector<uint8_t> EncodeWith(const std::vector<CxImage*>& frames, const CxGifSettings& settings) {
    CxImageGIF gif;
    gif.SetEncodeSettings(settings);
    CxMemFile file;
    std::vector<CxImage*> array(frames);
    EXPECT_TRUE(gif.Encode(&file, array.data(), int(array.size()), false));
    return file.Release();
}

// Each written table holds at most the cap's entries (the transparent one
// among them), for colour frames and for indexed ones on larger tables,
// under every mapping; clear pixels stay clear.
TEST(EncodeSettings, ColourCapHoldsInEveryTable) {
    std::vector<std::unique_ptr<CxImage>> owned;
    for (int k = 0; k < 3; ++k) owned.push_back(Colours(48, 40, 4 * k, true));
    std::vector<RGBQUAD> ramp = Ramp();
    std::vector<opfix::Rgb> rampRgb;
    for (int i = 0; i < 64; ++i) rampRgb.push_back(opfix::Rgb{ramp[size_t(i)].rgbRed, ramp[size_t(i)].rgbGreen,
                                                              ramp[size_t(i)].rgbBlue});
    owned.push_back(opfix::IndexedFrame(48, 40, rampRgb, [](long x, long y) { return uint8_t((x + y) % 64); }));
    std::vector<CxImage*> frames;
    for (auto& f : owned) frames.push_back(f.get());
    for (unsigned cap : {2u, 5u, 16u, 64u}) {
        for (ximage::PixelMapping mapping :
             {ximage::PixelMapping::kDiffusion, ximage::PixelMapping::kOrdered, ximage::PixelMapping::kNearest}) {
            SCOPED_TRACE(std::to_string(cap) + " colours, mapping " + std::to_string(int(mapping)));
            CxGifSettings settings;
            settings.colours = cap;
            settings.mapping = mapping;
            const std::vector<uint8_t> bytes = EncodeWith(frames, settings);
            // Every table in the file, by its size field.
            const std::vector<unsigned> tables = TableSizes(bytes);
            ASSERT_FALSE(tables.empty());
            const unsigned most = *std::max_element(tables.begin(), tables.end());
            unsigned slots = 2;
            while (slots < cap) slots *= 2;
            EXPECT_LE(most, slots);
            const std::vector<CxImage> back = opfix::DecodeGif(bytes);
            ASSERT_EQ(back.size(), frames.size());
            for (size_t i = 0; i < back.size(); ++i) {
                std::set<uint32_t> seen;
                for (long y = 0; y < 40; ++y)
                    for (long x = 0; x < 48; ++x) {
                        const RGBQUAD c = back[i].GetPixelColor(x, y, true);
                        if (c.rgbReserved != 0) seen.insert(uint32_t(c.rgbRed) << 16 | c.rgbGreen << 8 | c.rgbBlue);
                    }
                EXPECT_LE(seen.size(), cap) << "frame " << i;
                if (i < 3) {
                    EXPECT_EQ(back[i].GetPixelColor(2, 2, true).rgbReserved, 0) << "frame " << i;
                }
            }
        }
    }
}

// A 24-bit picture of the colours, w x h, from bgr.
CxImage Picture(const std::vector<uint8_t>& bgr, unsigned long w, unsigned long h) {
    CxImage f(CXIMAGE_FORMAT_UNKNOWN);
    f.Create(w, h, 24, CXIMAGE_FORMAT_UNKNOWN);
    for (unsigned long y = 0; y < h; ++y) std::memcpy(f.GetBits(y), &bgr[3 * y * w], 3 * w);
    return f;
}

// The picture onto the palette's first 16 entries as `style` maps them.
std::vector<uint8_t> Mapped(const std::vector<uint8_t>& bgr, unsigned long w, unsigned long h, RGBQUAD* pal,
                            const ximage::ReduceStyle& style) {
    CxImage f = Picture(bgr, w, h);
    EXPECT_TRUE(f.DecreaseBpp(8, style, pal, 16, nullptr));
    std::vector<uint8_t> out;
    for (unsigned long y = 0; y < h; ++y) out.insert(out.end(), f.GetBits(y), f.GetBits(y) + w);
    return out;
}

// Nearest mapping puts every pixel on its nearest entry; ordered mapping
// breaks a flat colour between two entries into a mix of both, and a part
// mapped with its place on the picture meets the pattern the whole picture
// meets there (so frames reduced only where they change do not shimmer).
TEST(EncodeSettings, NearestAndOrderedMapping) {
    RGBQUAD pal[256] = {};
    for (int i = 0; i < 16; ++i) pal[i] = RGBQUAD{uint8_t(16 * i), uint8_t(255 - 16 * i), uint8_t(8 * i), 0};
    const unsigned long w = 40, h = 24;
    std::vector<uint8_t> bgr(3 * w * h);
    for (size_t p = 0; p < w * h; ++p) {
        bgr[3 * p] = uint8_t(p * 7);
        bgr[3 * p + 1] = uint8_t(255 - p % 200);
        bgr[3 * p + 2] = uint8_t((p / w) * 5);
    }
    ximage::ReduceStyle nearest, ordered;
    nearest.mapping = ximage::PixelMapping::kNearest;
    ordered.mapping = ximage::PixelMapping::kOrdered;
    const std::vector<uint8_t> out = Mapped(bgr, w, h, pal, nearest);
    for (size_t p = 0; p < w * h; ++p) {
        const RGBQUAD c{bgr[3 * p], bgr[3 * p + 1], bgr[3 * p + 2], 0};
        int best = 1 << 30;
        for (int i = 0; i < 16; ++i) best = std::min(best, Distance(c, pal[i]));
        ASSERT_EQ(Distance(c, pal[out[p]]), best) << p;
    }

    // A flat colour half way between entries 3 and 4.
    std::vector<uint8_t> flat(3 * w * h);
    for (size_t p = 0; p < w * h; ++p) {
        flat[3 * p] = uint8_t((pal[3].rgbBlue + pal[4].rgbBlue) / 2);
        flat[3 * p + 1] = uint8_t((pal[3].rgbGreen + pal[4].rgbGreen) / 2);
        flat[3 * p + 2] = uint8_t((pal[3].rgbRed + pal[4].rgbRed) / 2);
    }
    const std::vector<uint8_t> mix = Mapped(flat, w, h, pal, ordered);
    const size_t threes = size_t(std::count(mix.begin(), mix.end(), 3)), fours = size_t(std::count(mix.begin(), mix.end(), 4));
    EXPECT_EQ(threes + fours, w * h);
    EXPECT_GT(threes, w * h / 4);
    EXPECT_GT(fours, w * h / 4);

    // The whole gradient, then the part from (13, 5) of 17 x 9 mapped alone.
    const std::vector<uint8_t> whole = Mapped(bgr, w, h, pal, ordered);
    const unsigned long px = 13, py = 5, pw = 17, ph = 9;
    std::vector<uint8_t> part(3 * pw * ph);
    for (unsigned long y = 0; y < ph; ++y) std::memcpy(&part[3 * y * pw], &bgr[3 * ((py + y) * w + px)], 3 * pw);
    ximage::ReduceStyle there = ordered;
    there.originX = long(px), there.originY = long(py);
    const std::vector<uint8_t> mapped = Mapped(part, pw, ph, pal, there);
    for (unsigned long y = 0; y < ph; ++y)
        for (unsigned long x = 0; x < pw; ++x) ASSERT_EQ(mapped[y * pw + x], whole[(py + y) * w + px + x]) << x << "," << y;
}

// Lossy coding on a whole animation: Pillow decodes the output to the
// pixels our decoder gives, and every pixel stays within the level's
// distance of what the encoder was given.
TEST(EncodeSettings, LossyAnimationDecodesAlikeAndWithinItsBound) {
    const std::vector<RGBQUAD> ramp = Ramp();
    std::vector<opfix::Rgb> rampRgb;
    for (int i = 0; i < 64; ++i)
        rampRgb.push_back(opfix::Rgb{ramp[size_t(i)].rgbRed, ramp[size_t(i)].rgbGreen, ramp[size_t(i)].rgbBlue});
    std::vector<std::unique_ptr<CxImage>> owned;
    std::vector<CxImage*> frames;
    for (int k = 0; k < 4; ++k) {
        const std::vector<uint8_t> noise = NoisyRamp(64 * 48, 20, uint32_t(k < 2 ? 1 : k));
        owned.push_back(opfix::IndexedFrame(64, 48, rampRgb, [&noise](long x, long y) { return noise[size_t(y * 64 + x)]; }, 20));
        owned.back()->SetFrameDelay(4);
        frames.push_back(owned.back().get());
    }
    CxGifSettings settings;
    settings.lossy = 80;
    const std::vector<uint8_t> bytes = EncodeWith(frames, settings);
    const std::vector<CxImage> ours = opfix::DecodeGif(bytes);
    ASSERT_EQ(ours.size(), frames.size());
    // A clear pixel shows the frame before's (the frames stay shown).
    const int tolerance = ximage::LossySquaredDistance(80);
    std::vector<RGBQUAD> screen(64 * 48, RGBQUAD{0, 0, 0, 0});
    for (size_t i = 0; i < frames.size(); ++i)
        for (long y = 0; y < 48; ++y)
            for (long x = 0; x < 64; ++x) {
                RGBQUAD& want = screen[size_t(y * 64 + x)];
                if (frames[i]->GetBits(size_t(y))[x] != 20) want = frames[i]->GetPixelColor(x, y, true);
                const RGBQUAD got = ours[i].GetPixelColor(x, y, true);
                ASSERT_EQ(got.rgbReserved == 0, want.rgbReserved == 0) << i << ": " << x << "," << y;
                if (want.rgbReserved != 0) {
                    ASSERT_LE(Distance(want, got), tolerance) << i << ": " << x << "," << y;
                }
            }
    if (!gifb::PillowAvailable()) GTEST_SKIP() << "Pillow (/usr/bin/python3 -c 'import PIL') is not available";
    const auto theirs = gifb::PillowDecode(bytes);
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        for (long y = 0; y < 48; ++y)
            for (long x = 0; x < 64; ++x) {
                const RGBQUAD c = ours[i].GetPixelColor(x, y, true);
                const uint8_t* p = &theirs[i].rgba[size_t(y * 64 + x) * 4];
                if (c.rgbReserved == 0) {
                    ASSERT_EQ(p[3], 0) << i << ": " << x << "," << y;
                    continue;
                }
                ASSERT_EQ(p[0], c.rgbRed) << i << ": " << x << "," << y;
                ASSERT_EQ(p[1], c.rgbGreen);
                ASSERT_EQ(p[2], c.rgbBlue);
            }
}

// A draft prepared once writes, for every lossy level, the bytes that an
// encoding with that level writes (the budget's tries rely on it).
TEST(EncodeSettings, DraftWritesWhatEncodeWrites) {
    std::vector<std::unique_ptr<CxImage>> owned;
    std::vector<CxImage*> frames;
    for (int k = 0; k < 4; ++k) {
        owned.push_back(Colours(64, 48, 3 * k, k == 2));
        frames.push_back(owned.back().get());
    }
    CxImageGIF encoder;
    encoder.SetLoops(3);
    encoder.SetDisposalMethod(2);
    CxGifSettings settings;
    settings.colours = 32;
    settings.mapping = ximage::PixelMapping::kOrdered;
    encoder.SetEncodeSettings(settings);
    CxGifDraft draft;
    ASSERT_TRUE(draft.Prepare(encoder, frames.data(), int(frames.size()), nullptr));
    for (int level : {0, 40, 200}) {
        settings.lossy = level;
        CxMemFile drafted, encoded;
        ASSERT_TRUE(draft.Write(&drafted, level, nullptr));
        encoder.SetEncodeSettings(settings);
        ASSERT_TRUE(encoder.Encode(&encoded, frames.data(), int(frames.size()), false));
        EXPECT_EQ(drafted.Release(), encoded.Release()) << level;
    }
}

// The budget: the chosen output fits and is the least lossy step that
// does; a budget below the smallest step fails, naming the smallest size
// and its settings, and writes nothing; with frames allowed to go, pairs
// merge and their delays add up.
TEST(EncodeSettings, ByteBudget) {
    std::vector<std::unique_ptr<CxImage>> owned;
    std::vector<CxImage*> frames;
    for (int k = 0; k < 6; ++k) {
        owned.push_back(Colours(96, 64, 5 * k, false));
        frames.push_back(owned.back().get());
    }
    const auto encode = [&](const GIF::Encoding& e, std::vector<uint8_t>& out, reason::Failure& why) {
        CxImageGIF gif;
        CxMemFile file;
        const bool ok = GIF::EncodeWithin(gif, &file, frames.data(), int(frames.size()), e, &why);
        out = file.Release();
        return ok;
    };
    GIF::Encoding plain;
    std::vector<uint8_t> full;
    reason::Failure why;
    ASSERT_TRUE(encode(plain, full, why));

    GIF::Encoding budget;
    budget.maxBytes = full.size() * 3 / 4;
    std::vector<uint8_t> fitted;
    ASSERT_TRUE(encode(budget, fitted, why));
    EXPECT_LE(fitted.size(), budget.maxBytes);
    EXPECT_EQ(opfix::DecodeGif(fitted).size(), frames.size());
    budget.maxBytes = full.size();  // the plain output fits: it is what comes out
    ASSERT_TRUE(encode(budget, fitted, why));
    EXPECT_EQ(fitted, full);

    budget.maxBytes = 300;
    std::vector<uint8_t> none;
    why = reason::Failure();
    EXPECT_FALSE(encode(budget, none, why));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(why.reason, reason::Reason::kOverBudget);
    EXPECT_GT(why.detail[0], 300);
    EXPECT_EQ(why.detail[3], 300);
    const std::string text = reason::Describe(why);
    EXPECT_NE(text.find("the smallest is "), std::string::npos) << text;
    EXPECT_NE(text.find("colours, lossy 200"), std::string::npos) << text;

    // Frames merged in pairs: the smallest with every frame is over, one
    // frame fits.
    budget.maxBytes = size_t(why.detail[0]) - 1;
    budget.dropFrames = true;
    std::vector<uint8_t> dropped;
    ASSERT_TRUE(encode(budget, dropped, why));
    EXPECT_LE(dropped.size(), budget.maxBytes);
    const std::vector<CxImage> back = opfix::DecodeGif(dropped);
    ASSERT_LT(back.size(), frames.size());
    unsigned long total = 0;
    for (const CxImage& f : back) total += f.GetFrameDelay();
    EXPECT_EQ(total, 5u * frames.size());
}

}  // namespace
