// frames.h - owners of the frame arrays that an operation holds during one
// call, and the bound on what an operation may build.
//
// The operations release what they hold in a fixed order on their ordinary
// paths; these owners only make sure that nothing leaks when an allocation
// of the operation's own throws on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "failure_reasons.h"
#include "parallel.h"
#include "ximage.h"
#include "ximagif.h"

namespace Util {
namespace GIF {

// The frames of one GIF as CxImageHelper::LoadGif returns them: an array made
// with new[] and its length. Released with delete[].
class LoadedFrames {
public:
    LoadedFrames() = default;
    LoadedFrames(const LoadedFrames&) = delete;
    LoadedFrames& operator=(const LoadedFrames&) = delete;
    ~LoadedFrames() { Release(); }

    // Loads every frame of the stream on the threads of `budget`; `count` is
    // what the loader's count holds when it is called. Why nothing loaded
    // goes to *why (may be null); `listener` (may be null) hears of each
    // frame as it is made.
    void Load(CxFile* file, int count, reason::Failure* why, const ximage::ThreadBudget& budget,
              ximage::GifLoadListener* listener = nullptr) {
        Release();
        m_count = count;
        m_frames = CxImageHelper::LoadGif(file, m_count, why, budget, listener);
    }
    // Takes over an array made with new[] of `count` frames (or null).
    void Adopt(CxImage* frames, int count) {
        Release();
        m_frames = frames;
        m_count = count;
    }
    void Release() {
        delete[] m_frames;
        m_frames = nullptr;
    }
    // Hands the array over to the caller, who releases it with delete[].
    CxImage* Take() {
        CxImage* frames = m_frames;
        m_frames = nullptr;
        return frames;
    }

    bool Loaded() const { return m_frames != nullptr; }
    // Null, or an array without frames: nothing of it may be read.
    bool Empty() const { return m_frames == nullptr || m_count <= 0; }
    int Count() const { return m_frames ? m_count : 0; }
    CxImage& operator[](int i) const { return m_frames[i]; }

private:
    CxImage* m_frames = nullptr;
    int m_count = 0;
};

// Objects made with new that an operation holds in a list for one call (the
// inputs it loaded, the streams it opened), destroyed from the last to the
// first (each entry set to null once its object is gone), and the list's
// storage then freed.
template <class T>
class OwnedList {
public:
    OwnedList() = default;
    OwnedList(const OwnedList&) = delete;
    OwnedList& operator=(const OwnedList&) = delete;
    ~OwnedList() { Release(); }

    // Takes over `object` (destroyed when the list cannot grow).
    T& Append(std::unique_ptr<T> object) {
        m_items.push_back(object.get());
        return *object.release();
    }
    std::vector<T*>& Items() { return m_items; }
    const std::vector<T*>& Items() const { return m_items; }

    void Release() {
        for (size_t k = m_items.size(); k-- > 0;) {
            delete m_items[k];
            m_items[k] = nullptr;
        }
        std::vector<T*>().swap(m_items);
    }

private:
    std::vector<T*> m_items;
};

// An output frame array: pointers to frames made with new, each destroyed
// through its virtual destructor. The elements start null.
class OutputFrames {
public:
    explicit OutputFrames(size_t count) : m_frames(new CxImage*[count]()), m_count(count) {}
    OutputFrames(const OutputFrames&) = delete;
    OutputFrames& operator=(const OutputFrames&) = delete;
    ~OutputFrames() { Release(true); }

    CxImage** Data() const { return m_frames; }
    size_t Count() const { return m_count; }
    CxImage*& operator[](size_t i) { return m_frames[i]; }

    // Destroys the frames (first to last, or last to first; null elements
    // skipped, each set to null), then releases the array.
    void Release(bool firstToLast) {
        if (!m_frames) return;
        for (size_t k = 0; k < m_count; ++k) {
            CxImage*& frame = m_frames[firstToLast ? k : m_count - 1 - k];
            delete frame;
            frame = nullptr;
        }
        delete[] m_frames;
        m_frames = nullptr;
    }

private:
    CxImage** m_frames;
    size_t m_count;
};

// What a decoder keeps for each pixel of a frame it decodes: a byte on one
// palette, four where frames bring palettes of their own (their rectangles
// composite into 24-bit frames with an alpha plane).
constexpr unsigned kPaletteFrameBytesPerPixel = 1;
constexpr unsigned kColourFrameBytesPerPixel = 4;

// What building an output costs, measured (counted allocations, one thread)
// on frames of noise, the content that codes largest. The encoder holds
// about kOutputWriteBytes whatever it writes (its write buffer, its coding
// and palette tables). Every output frame holds its image record, the
// encoder's record of it and its plan, about kOutputFrameBytes whatever its
// size; beside that each frame holds `held`
// bytes a pixel until it is written (its pixels, the encoder's mask and
// codes of it), and the frame in the making `work` bytes a pixel (the
// colour copy it is made in, the resampler's rows, the encoder's screens).
constexpr uint64_t kOutputWriteBytes = uint64_t(1) << 20;
constexpr uint64_t kOutputFrameBytes = 5200;
struct OutputCost {
    unsigned held;
    unsigned work;
};
// Overlap and Merge: colour frames each reduced on a palette of its own.
constexpr OutputCost kReducedFramesCost{2, 2};
// Scaled frames that stay in colour (scaled whole, or square cuts of frames
// on other tables), which the encoder quantizes.
constexpr OutputCost kScaledColourCost{6, 44};
// Square cuts brought onto the first frame's palette.
constexpr OutputCost kScaledPaletteCost{2, 6};

// The bytes that building `frames` frames of width x height holds at its peak.
uint64_t OutputBytes(uint64_t frames, uint64_t width, uint64_t height, OutputCost cost);

// True when an output of `frames` frames of width x height can be built
// within the budget of one decoded animation (ximage::kMaxAnimationBytes)
// and is one that the image library would decode again as one GIF: each
// side and the area within its limits, and the canvas plus every frame (its
// image record, palette and pixels at decodedBytesPerPixel) within that
// budget. Frame counts multiply in Overlap and widths add up in Merge, so
// small hostile inputs could otherwise ask for terabytes, or for a file
// nothing reads back.
bool OutputWithinLimits(int64_t frames, uint64_t width, uint64_t height, unsigned decodedBytesPerPixel,
                        OutputCost cost);

// Reduces a composed output frame of Overlap or Merge to 8 bits on a palette
// of its own, with error diffusion: opaque, as the exports make every frame,
// or with keepTransparency, the pixels that show nothing kept transparent on
// an entry of their own. True when the frame came out with a transparent
// index.
bool ReduceOutputFrame(CxImage& frame, bool keepTransparency,
                       const ximage::ReduceStyle& style = ximage::ReduceStyle());

}  // namespace GIF
}  // namespace Util
