// op_fixtures.cpp - fixtures of the operation tests.
#include "op_fixtures.h"

#include "gif_builder.h"

#include <stdlib.h>

#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "posix_compat.h"

namespace opfix {

// Makes small GIF animations whose frames can be told apart by colour, and gives tests the means
// to check results. IndexedFrame fills an image, BuildGif turns a list of such images into a file
// through gifb::Build, and SolidGif joins the two with the Distinct colours. DecodeGif reads a
// file back, after which PixelIs and DistinctIndexAt identify what a pixel shows. FakeFile is an
// in-memory stream that counts calls, and TempDir with the file helpers covers tests that need
// real paths.
constexpr int kDistinctCount = 12;

Rgb Distinct(int k) {
    static const Rgb kColours[] = {
        {230, 30, 30},  {30, 200, 30},   {30, 30, 230},   {240, 230, 30}, {220, 30, 220},  {30, 220, 220},
        {250, 250, 250}, {10, 10, 10},   {250, 140, 10},  {120, 60, 170}, {130, 130, 130}, {110, 70, 20},
    };
    static_assert(sizeof kColours / sizeof kColours[0] == kDistinctCount, "one colour per index");
    // The second addition and modulo bring negative numbers into range: 13 gives 1, and -1 gives
    // -1 + 12 = 11.
    return kColours[((k % kDistinctCount) + kDistinctCount) % kDistinctCount];
}

// The y passed to `at` is the row number given to GetBits. BuildGif reads rows by the same number,
// so row 0 here is the first row in the file.
std::unique_ptr<CxImage> IndexedFrame(unsigned long width, unsigned long height, const std::vector<Rgb>& palette,
                                      const std::function<uint8_t(long, long)>& at, long transIndex) {
    std::unique_ptr<CxImage> frame(new CxImage(CXIMAGE_FORMAT_GIF));
    frame->Create(width, height, 8, CXIMAGE_FORMAT_GIF);
    // RGBQUAD stores blue first, hence the swapped order. The index is cast to a byte, so a
    // palette may have at most 256 entries.
    for (size_t i = 0; i < palette.size(); ++i)
        frame->SetPaletteColor(uint8_t(i), RGBQUAD{palette[i].b, palette[i].g, palette[i].r, 0});
    for (unsigned long y = 0; y < height; ++y) {
        uint8_t* row = frame->GetBits(y);
        for (unsigned long x = 0; x < width; ++x) row[x] = at(long(x), long(y));
    }
    frame->SetTransIndex(transIndex);
    return frame;
}

std::unique_ptr<CxImage> SolidFrame(unsigned long width, unsigned long height, Rgb colour) {
    return IndexedFrame(width, height, {colour}, [](long, long) { return uint8_t(0); });
}

// The images are only read and stay the caller's. All frames sit at the top left corner, and the
// screen grows to the largest width and the largest height among them.
std::vector<uint8_t> BuildGif(const std::vector<CxImage*>& frames, unsigned long delay) {
    gifb::Gif gif;
    for (const CxImage* image : frames) {
        gifb::Frame frame;
        frame.width = int(image->GetWidth());
        frame.height = int(image->GetHeight());
        gif.width = std::max(gif.width, frame.width);
        gif.height = std::max(gif.height, frame.height);
        const RGBQUAD* palette = image->GetPalette();
        // Copies 256 entries whatever the image uses, so each image needs a full 8-bit palette.
        // The local table then always has 8 bits, and every index a row can hold is valid.
        for (int i = 0; i < 256; ++i)
            frame.localPalette.push_back(gifb::Colour{palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue});
        frame.gce = true;
        // The control extension is always written, since it carries both the delay and the
        // transparent index.
        frame.delay = int(delay ? delay : image->GetFrameDelay());
        frame.transparent = int(image->GetTransIndex());
        for (unsigned long y = 0; y < image->GetHeight(); ++y)
            frame.indices.insert(frame.indices.end(), image->GetBits(y), image->GetBits(y) + image->GetWidth());
        gif.frames.push_back(std::move(frame));
    }
    return gifb::Build(gif);
}

std::vector<uint8_t> SolidGif(unsigned long width, unsigned long height, int frames, int first) {
    std::vector<Rgb> palette;
    for (int k = 0; k < kDistinctCount; ++k) palette.push_back(Distinct(k));
    // `owned` keeps the images alive while `list` holds plain pointers to them. Growing the vector
    // moves only the smart pointers, so those addresses stay valid.
    std::vector<std::unique_ptr<CxImage>> owned;
    std::vector<CxImage*> list;
    for (int k = 0; k < frames; ++k) {
        // The index wraps as in Distinct: first 10 with 4 frames uses 10, 11, 0 and 1.
        const uint8_t index = uint8_t(((first + k) % kDistinctCount + kDistinctCount) % kDistinctCount);
        owned.push_back(IndexedFrame(width, height, palette, [index](long, long) { return index; }));
        list.push_back(owned.back().get());
    }
    return BuildGif(list);
}

std::vector<CxImage> DecodeGif(const std::vector<uint8_t>& bytes) {
    CxMemFile in(bytes.data(), bytes.size());
    int count = 0;
    CxImage* frames = CxImageHelper::LoadGif(&in, count);
    std::vector<CxImage> out;
    // No array means that the bytes did not load, and the result is empty.
    if (!frames) return out;
    for (int i = 0; i < count; ++i) out.push_back(frames[i]);
    // The array belongs to the caller of LoadGif; the frames were copied out above.
    delete[] frames;
    return out;
}

::testing::AssertionResult PixelIs(const CxImage& image, long x, long y, Rgb want, int tolerance) {
    const RGBQUAD got = image.GetPixelColor(x, y, true);
    // The tolerance is inclusive and applies to each channel alone: at 24, a difference of 24
    // passes and 25 fails. Alpha must be exactly 255, whatever the tolerance.
    const bool near = std::abs(int(got.rgbRed) - want.r) <= tolerance &&
                      std::abs(int(got.rgbGreen) - want.g) <= tolerance &&
                      std::abs(int(got.rgbBlue) - want.b) <= tolerance && got.rgbReserved == 255;
    if (near) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is rgba(" << int(got.rgbRed) << ", "
                                         << int(got.rgbGreen) << ", " << int(got.rgbBlue) << ", "
                                         << int(got.rgbReserved) << "), expected rgb(" << int(want.r) << ", "
                                         << int(want.g) << ", " << int(want.b) << ")";
}

::testing::AssertionResult RgbaIs(const uint8_t* rgba, Rgb want, int tolerance) {
    // The bytes are in the order red, green, blue, alpha, as in RgbaFrame.
    const bool near = std::abs(int(rgba[0]) - want.r) <= tolerance && std::abs(int(rgba[1]) - want.g) <= tolerance &&
                      std::abs(int(rgba[2]) - want.b) <= tolerance && rgba[3] == 255;
    if (near) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "rgba(" << int(rgba[0]) << ", " << int(rgba[1]) << ", " << int(rgba[2])
                                         << ", " << int(rgba[3]) << "), expected rgb(" << int(want.r) << ", "
                                         << int(want.g) << ", " << int(want.b) << ")";
}

// Returns the first index within tolerance. At 24 at most one can match, because any two Distinct
// colours are at least 70 apart on some channel. A count above 12 only repeats the same colours.
int DistinctIndexAt(const CxImage& image, long x, long y, int count, int tolerance) {
    for (int k = 0; k < count; ++k)
        if (PixelIs(image, x, y, Distinct(k), tolerance)) return k;
    return -1;
}

// --- FakeFile ---------------------------------------------------------------------

FakeFile::FakeFile(std::vector<uint8_t> content, bool* destroyed) : m_content(std::move(content)), m_destroyed(destroyed) {
    // The flag is cleared here and set by the destructor, so it must outlive the stream.
    if (m_destroyed) *m_destroyed = false;
}

FakeFile::~FakeFile() {
    if (m_destroyed) *m_destroyed = true;
}

// Only counts the call; the content stays readable unless EmptyAfterClose was requested.
bool FakeFile::Close() {
    ++m_closes;
    return true;
}

size_t FakeFile::Read(void* buffer, size_t size, size_t count) {
    ++m_reads;
    // The size test also protects the division below. The call has been counted by then, even if
    // it returns nothing.
    if (size == 0 || (m_emptyAfterClose && m_closes > 0)) return 0;
    // Only whole items are delivered: with 10 bytes left and size 4, two items are read and the
    // last 2 bytes remain.
    const size_t items = std::min(count, (m_content.size() - m_position) / size);
    std::copy_n(m_content.begin() + long(m_position), items * size, static_cast<uint8_t*>(buffer));
    m_position += items * size;
    return items;
}

// Output is collected apart from the content, so writing changes neither the read position nor
// what Read and Size report.
size_t FakeFile::Write(const void* buffer, size_t size, size_t count) {
    if (m_failWrites) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    m_written.insert(m_written.end(), bytes, bytes + size * count);
    return count;
}

bool FakeFile::Seek(long offset, int origin) {
    // Origin 0 is the start, 1 the current position and any other value the end: with 10 bytes,
    // offset -4 from the end gives 6.
    const long base = origin == 0 ? 0 : origin == 1 ? long(m_position) : long(m_content.size());
    // The position may equal the size but not pass it, which keeps the subtraction in Read from
    // wrapping. A refused seek leaves the position as it was.
    if (base + offset < 0 || base + offset > long(m_content.size())) return false;
    m_position = size_t(base + offset);
    return true;
}

long FakeFile::Tell() { return long(m_position); }
long FakeFile::Size() { return long(m_content.size()); }
bool FakeFile::Flush() { return true; }
// True as soon as the position reaches the end, without a failed read first; empty content is at
// its end from the start.
bool FakeFile::Eof() { return m_position >= m_content.size(); }
long FakeFile::Error() { return 0; }

long FakeFile::GetC() {
    uint8_t c;
    // Goes through Read, so it is counted there and obeys EmptyAfterClose. The byte 255 is
    // returned as 255, distinct from -1 for the end.
    return Read(&c, 1, 1) == 1 ? long(c) : -1;
}

// --- files ------------------------------------------------------------------------

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "utilgif-ops-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string is kept only after it succeeds. An
    // empty path marks failure.
    if (mkdtemp(pattern.data())) m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The empty check keeps a failed constructor from removing anything, and the error code keeps
    // the destructor from throwing.
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

std::wstring TempDir::Wide(const std::string& name) const { return Widen(File(name)); }

// Each byte becomes one wide character without decoding UTF-8, so the text should be ASCII.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Paths are UTF-8; u8path keeps them so on Windows too, where a plain string
// would be read in the ANSI code page.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    // The stream buffer iterators copy every byte, white space included. A file that cannot be
    // opened gives an empty vector, the same as an empty file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// True for a folder as well as for a file.
bool Exists(const std::string& path) { return std::filesystem::exists(std::filesystem::u8path(path)); }

}  // namespace opfix
