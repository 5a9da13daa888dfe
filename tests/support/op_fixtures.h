// op_fixtures.h - small generated animations, decoded views of outputs, a
// stream with observable closes, temporary folders and a second decoder
// (Pillow, from gif_builder.h), for the tests of the operations.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ximage.h"
#include "ximagif.h"

namespace opfix {

struct Rgb {
    uint8_t r, g, b;
};

// Colours far apart from one another, so that each survives an 8-bit
// reduction recognisably: Distinct(k) tells frame k of a fixture.
Rgb Distinct(int k);

// An 8-bit indexed frame: pixel (x, y) holds palette index at(x, y).
std::unique_ptr<CxImage> IndexedFrame(unsigned long width, unsigned long height, const std::vector<Rgb>& palette,
                                      const std::function<uint8_t(long, long)>& at, long transIndex = -1);
// A frame of one colour.
std::unique_ptr<CxImage> SolidFrame(unsigned long width, unsigned long height, Rgb colour);

// Writes 8-bit indexed frames as one GIF with the test builder (gif_builder.h),
// not the image library's encoder: each frame with its own palette and
// transparent index, and `delay` (or its own delay when `delay` is 0).
std::vector<uint8_t> BuildGif(const std::vector<CxImage*>& frames, unsigned long delay = 7);
// A GIF of width x height whose frame k is Distinct(first + k) all over;
// every frame has the same palette, of all the Distinct() colours.
std::vector<uint8_t> SolidGif(unsigned long width, unsigned long height, int frames, int first = 0);

// Every frame of a GIF as CxImageHelper::LoadGif composites it (empty when
// it does not load).
std::vector<CxImage> DecodeGif(const std::vector<uint8_t>& bytes);

// Checks an opaque pixel against a colour, with a tolerance per channel for
// the 8-bit reduction.
::testing::AssertionResult PixelIs(const CxImage& image, long x, long y, Rgb want, int tolerance = 24);
// The same check on an RGBA pixel of another decoder.
::testing::AssertionResult RgbaIs(const uint8_t* rgba, Rgb want, int tolerance = 24);
// The Distinct() colour nearest to the pixel, or -1 when none is within tolerance.
int DistinctIndexAt(const CxImage& image, long x, long y, int count = 12, int tolerance = 24);

// A stream over bytes that records what is done to it: Close calls, its
// destruction (through a flag the test keeps), and writes that may fail.
class FakeFile : public CxFile {
public:
    explicit FakeFile(std::vector<uint8_t> content = {}, bool* destroyed = nullptr);
    ~FakeFile() override;

    bool Close() override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void* buffer, size_t size, size_t count) override;
    bool Seek(long offset, int origin) override;
    long Tell() override;
    long Size() override;
    bool Flush() override;
    bool Eof() override;
    long Error() override;
    long GetC() override;

    // After this, every Write takes nothing.
    void FailWrites() { m_failWrites = true; }
    // After Close, reads give nothing (as a closed host file does).
    void EmptyAfterClose() { m_emptyAfterClose = true; }
    int closes() const { return m_closes; }
    size_t reads() const { return m_reads; }
    const std::vector<uint8_t>& written() const { return m_written; }

private:
    std::vector<uint8_t> m_content;
    std::vector<uint8_t> m_written;
    size_t m_position = 0;
    size_t m_reads = 0;
    int m_closes = 0;
    bool m_failWrites = false;
    bool m_emptyAfterClose = false;
    bool* m_destroyed;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    std::wstring Wide(const std::string& name) const;

private:
    std::string m_path;
};

std::wstring Widen(const std::string& text);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);
// The file's bytes as text (empty when it cannot be read).
std::string ReadText(const std::string& path);
bool Exists(const std::string& path);

}  // namespace opfix
