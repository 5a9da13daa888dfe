// test_hostile.cpp - every file of tests/data/hostile/ through the decoders
// and the operations, against the outcome its MANIFEST.tsv line gives.
//
// A file either fails (Decode false with no pixels left, LoadGif null with
// count 0) or decodes to a defined picture: a frame count, a size and a few
// pixels. The operations then give what their failure rules say for such an
// input: a failing input makes Overlap and Merge return E_FAIL and GIFScale
// refuse with 1, with nothing written; a picture goes through them with the
// frame count and size that follow from it.
//
// Where the outcome was a choice between sensible readings, the manifest's
// sentence says which one was taken and why (browsers' behaviour decides);
// such lines carry a tag in capitals, e.g. BROWSER-GROWS-SCREEN: a first
// frame larger than the logical screen grows the picture, as Firefox and
// wuffs show it, rather than being clipped to the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gif_builder.h"
#include "utilgif.h"
#include "ximage.h"
#include "ximagif.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kDir = std::string(UTILGIF_TEST_DATA) + "/hostile/";

struct PixelCheck {
    int frame = 0;
    long x = 0, y = 0;
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct Case {
    std::string file;
    unsigned long type = 0;
    bool fails = true;
    int frames = 0;
    unsigned long width = 0, height = 0;
    std::vector<PixelCheck> pixels;
    std::string what;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

// "f:x,y=RRGGBBAA" checks separated by spaces, or "-".
std::vector<PixelCheck> ParsePixels(const std::string& text) {
    std::vector<PixelCheck> checks;
    if (text == "-") return checks;
    std::stringstream in(text);
    std::string item;
    while (in >> item) {
        PixelCheck c;
        unsigned rgba = 0;
        if (std::sscanf(item.c_str(), "%d:%ld,%ld=%8x", &c.frame, &c.x, &c.y, &rgba) != 4) {
            ADD_FAILURE() << "bad pixel check " << item;
            continue;
        }
        c.r = uint8_t(rgba >> 24), c.g = uint8_t(rgba >> 16), c.b = uint8_t(rgba >> 8), c.a = uint8_t(rgba);
        checks.push_back(c);
    }
    return checks;
}

std::vector<Case> LoadManifest() {
    std::vector<Case> cases;
    std::ifstream in(kDir + "MANIFEST.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = SplitTabs(line);
        if (f.size() != 5) {
            ADD_FAILURE() << "bad manifest line: " << line;
            continue;
        }
        Case c;
        c.file = f[0];
        c.type = std::stoul(f[1]);
        c.fails = f[2] == "fail";
        if (!c.fails && std::sscanf(f[2].c_str(), "frames=%d size=%lux%lu", &c.frames, &c.width, &c.height) != 3)
            ADD_FAILURE() << "bad outcome " << f[2];
        c.pixels = ParsePixels(f[3]);
        c.what = f[4];
        cases.push_back(c);
    }
    return cases;
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Name(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.file;
    std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
}

::testing::AssertionResult PixelMatches(const CxImage& image, const PixelCheck& want) {
    const RGBQUAD got = image.GetPixelColor(want.x, want.y, true);
    const bool same = want.a == 0 ? got.rgbReserved == 0
                                  : got.rgbRed == want.r && got.rgbGreen == want.g && got.rgbBlue == want.b &&
                                        got.rgbReserved == want.a;
    if (same) return ::testing::AssertionSuccess();
    char text[160];
    std::snprintf(text, sizeof text, "frame %d pixel (%ld, %ld): want %02x%02x%02x%02x, got %02x%02x%02x%02x", want.frame,
                  want.x, want.y, want.r, want.g, want.b, want.a, got.rgbRed, got.rgbGreen, got.rgbBlue,
                  got.rgbReserved);
    return ::testing::AssertionFailure() << text;
}

// A plain good GIF of one frame, of one colour, made by the test builder.
Bytes Partner(int width, int height) {
    gifb::Gif gif;
    gif.width = width;
    gif.height = height;
    gif.globalPalette = {{10, 200, 30}, {0, 0, 0}};
    gif.frames.push_back(gifb::Solid(0, 0, width, height, 0));
    return gifb::Build(gif);
}

struct Loaded {
    int count = -1;
    unsigned long width = 0, height = 0;
};

// Frame count and size of a GIF as LoadGif gives it (count 0 when null).
Loaded LoadInfo(const Bytes& bytes) {
    CxMemFile in(bytes.data(), bytes.size());
    Loaded info;
    CxImage* frames = CxImageHelper::LoadGif(&in, info.count);
    if (!frames) return Loaded{0, 0, 0};
    info.width = frames[0].GetWidth();
    info.height = frames[0].GetHeight();
    delete[] frames;
    return info;
}

class Hostile : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        bytes_ = ReadBytes(kDir + GetParam().file);
        if (GetParam().file != "empty.gif") {
            ASSERT_FALSE(bytes_.empty()) << "missing " << GetParam().file;
        }
    }
    // The size of the decoded picture, or 1x1 for a file that fails, so
    // that partners always fit the operations' size rules.
    long Width() const { return GetParam().fails ? 1 : long(GetParam().width); }
    long Height() const { return GetParam().fails ? 1 : long(GetParam().height); }
    bool IsGifPicture() const { return !GetParam().fails && GetParam().type == CXIMAGE_FORMAT_GIF; }

    Bytes bytes_;
};

TEST_P(Hostile, DecodeGivesTheExpectedPicture) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.what);
    for (const unsigned long type : {(unsigned long)CXIMAGE_FORMAT_UNKNOWN, c.type}) {
        SCOPED_TRACE("type " + std::to_string(type));
        CxMemFile in(bytes_.data(), bytes_.size());
        CxImage image(CXIMAGE_FORMAT_UNKNOWN);
        const bool ok = image.Decode(&in, type);
        if (c.fails) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(image.GetDIB(), nullptr);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(image.GetType(), c.type);
        EXPECT_EQ(image.GetWidth(), c.width);
        EXPECT_EQ(image.GetHeight(), c.height);
        if (c.type == CXIMAGE_FORMAT_GIF) {
            EXPECT_EQ(image.GetNumFrames(), c.frames);
        }
        for (const PixelCheck& p : c.pixels) {
            if (p.frame == 0) {
                EXPECT_TRUE(PixelMatches(image, p));
            }
        }
    }
}

TEST_P(Hostile, LoadGifGivesTheExpectedFrames) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.what);
    CxMemFile in(bytes_.data(), bytes_.size());
    int count = -1;
    CxImage* frames = CxImageHelper::LoadGif(&in, count);
    if (!IsGifPicture()) {
        EXPECT_EQ(frames, nullptr);
        EXPECT_EQ(count, 0);
        delete[] frames;
        return;
    }
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(count, c.frames);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(frames[i].GetWidth(), c.width) << "frame " << i;
        ASSERT_EQ(frames[i].GetHeight(), c.height) << "frame " << i;
    }
    for (const PixelCheck& p : c.pixels) {
        if (p.frame >= count) {
            ADD_FAILURE() << "no frame " << p.frame;
            continue;
        }
        EXPECT_TRUE(PixelMatches(frames[p.frame], p));
    }
    delete[] frames;
}

// The hostile file as the first input (mixed in) over a 1x1 second input,
// and as the second input under a first input of its own size.
TEST_P(Hostile, OverlapFailsOrTakesTheFrames) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.what);
    const Bytes small = Partner(1, 1), same = Partner(int(Width()), int(Height()));
    struct Order {
        const Bytes* first;
        const Bytes* second;
        long width, height;
    };
    for (const Order& order : {Order{&bytes_, &small, 1, 1}, Order{&same, &bytes_, Width(), Height()}}) {
        SCOPED_TRACE(order.first == &bytes_ ? "hostile first" : "hostile second");
        CxMemFile first(order.first->data(), order.first->size());
        CxMemFile second(order.second->data(), order.second->size());
        CxMemFile out;
        const long result = Util::GIF::Overlap(&first, &second, &out, 4);
        // A GIF may be read wider or taller than anything the library makes.
        if (!IsGifPicture() || !ximage::SizeAllowed(uint64_t(order.width), uint64_t(order.height))) {
            EXPECT_EQ(result, Util::GIF::kResultFail);
            EXPECT_EQ(out.Length(), 0u);
            continue;
        }
        ASSERT_EQ(result, Util::GIF::kResultOk);
        const Loaded made = LoadInfo(out.Release());
        EXPECT_EQ(made.count, c.frames);
        EXPECT_EQ(made.width, (unsigned long)order.width);
        EXPECT_EQ(made.height, (unsigned long)order.height);
    }
}

TEST_P(Hostile, MergeFailsOrTakesTheFrames) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.what);
    const Bytes partner = Partner(1, int(Height()));
    CxMemFile hostile(bytes_.data(), bytes_.size()), good(partner.data(), partner.size());
    CxMemFile out;
    std::vector<CxFile*> inputs = {&hostile, &good};
    std::vector<int> starts = {0, 0};
    const long result = Util::GIF::Merge(inputs, starts, &out, 4);
    if (!IsGifPicture() || !ximage::SizeAllowed(c.width + 1, c.height)) {
        EXPECT_EQ(result, Util::GIF::kResultFail);
        EXPECT_EQ(out.Length(), 0u);
        return;
    }
    ASSERT_EQ(result, Util::GIF::kResultOk);
    const Loaded made = LoadInfo(out.Release());
    EXPECT_EQ(made.count, c.frames);
    EXPECT_EQ(made.width, c.width + 1);
    EXPECT_EQ(made.height, c.height);
}

// A centred square of 8x8: always a valid request, so only the input decides.
TEST_P(Hostile, ScaleRefusesOrScalesEveryFrame) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.what);
    CxMemFile source(bytes_.data(), bytes_.size());
    CxMemFile out;
    const long result = Util::GIF::GIFScale(&source, &out, 8, 8, 0);
    // A failed probe leaves no type, which is refused; so are GIFs of more
    // than 40 frames and PNG stills.
    const bool accepted = !c.fails && (c.type == CXIMAGE_FORMAT_BMP || c.type == CXIMAGE_FORMAT_JPG ||
                                       (c.type == CXIMAGE_FORMAT_GIF && c.frames <= 40));
    if (!accepted) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out.Length(), 0u);
        return;
    }
    ASSERT_EQ(result, 0);
    const Loaded made = LoadInfo(out.Release());
    EXPECT_EQ(made.count, c.frames);
    EXPECT_EQ(made.width, 8u);
    EXPECT_EQ(made.height, 8u);
}

INSTANTIATE_TEST_SUITE_P(Files, Hostile, ::testing::ValuesIn(LoadManifest()), Name);

// Every file in the folder has a manifest line, and every line a file.
TEST(HostileManifest, ListsEveryFile) {
    const std::vector<Case> cases = LoadManifest();
    ASSERT_GE(cases.size(), 30u);
    std::set<std::string> listed;
    for (const Case& c : cases) {
        listed.insert(c.file);
        EXPECT_TRUE(std::filesystem::is_regular_file(kDir + c.file)) << c.file;
        EXPECT_FALSE(c.what.empty()) << c.file;
        EXPECT_TRUE(c.fails || !c.pixels.empty()) << c.file << ": a picture needs pixel checks";
    }
    for (const auto& entry : std::filesystem::directory_iterator(kDir)) {
        const std::string name = entry.path().filename().string();
        if (name != "MANIFEST.tsv") {
            EXPECT_EQ(listed.count(name), 1u) << name << " has no manifest line";
        }
    }
}

}  // namespace
