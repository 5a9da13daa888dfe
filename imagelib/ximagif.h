// ximagif.h - the GIF codec class and the animation loader.
#pragma once

#include <vector>

#include <memory>

#include "ximage.h"

// How the GIF encoder trades fidelity for size. The default settings ask for
// no trade: the encoder is as faithful as it can be.
struct CxGifSettings {
    unsigned colours = 0;  // at most this many entries in every colour table, 2..256 (0: 256)
    ximage::PixelMapping mapping = ximage::PixelMapping::kDiffusion;  // how colour frames go onto their tables
    // 0: exact. 1..kMaxLossy: a code may stand for pixels whose colour is
    // within LossyDistance(lossy) of what it decodes to, so codes grow
    // longer and fewer; each pixel's error stays within that distance,
    // whatever was coded before it.
    int lossy = 0;
    static constexpr int kMaxLossy = 200;

    bool Default() const { return (colours == 0 || colours >= 256) && mapping == ximage::PixelMapping::kDiffusion && lossy == 0; }
};

// The GIF encoder (and a GIF image). Encoder settings start at zero: no loop
// count given (the animation loops forever) and no disposal method given
// (frames are written "do not dispose").
class XIMAGE_API CxImageGIF : public CxImage {
public:
    CxImageGIF() : CxImage(CXIMAGE_FORMAT_GIF) {}
    ~CxImageGIF() override {}

    using CxImage::Encode;
    // Writes one GIF89a holding all count frames, in order. The logical screen
    // is the largest frame; each frame keeps its delay and transparent index;
    // frames that are not 8-bit indexed are quantized first (error diffusion;
    // on the palette of the colour frame before while a palette of their own
    // would do hardly better, so still areas keep their colours). The first frame's
    // palette becomes the global colour table, and a frame whose palette
    // differs (every frame, with localColorMap) gets a local table. After the
    // first frame only what a decoder needs is written (the rectangle that
    // changes, unchanged pixels as the transparent index where that codes
    // smaller): the decoded pictures are those of the frames written whole.
    // count 0 writes a valid GIF without images. False when a write fails.
    bool Encode(CxFile* file, CxImage** frames, int count, bool localColorMap = false);
    // The same, noting in *why (may be null) that memory ran out, the one
    // failure not seen by the stream.
    bool Encode(CxFile* file, CxImage** frames, int count, bool localColorMap, Util::GIF::reason::Failure* why);

    // A positive count plays the animation that many times; 0 or less loops forever.
    void SetLoops(int loops) {
        m_encLoops = loops;
        m_encPlayOnce = false;
    }
    int GetEncodeLoops() const { return m_encLoops; }
    // No loop extension at all: the animation plays once (SetLoops puts one back).
    void SetPlayOnce() { m_encPlayOnce = true; }
    bool GetEncodePlaysOnce() const { return m_encPlayOnce; }
    // How frames show: 0 or 1 (also when unset), each over what the frames
    // before it left; 2, each alone, nothing of an earlier frame showing
    // through it; 3, each on an empty screen. The encoder picks each
    // frame's written disposal, rectangle and transparent pixels to show
    // exactly that.
    void SetDisposalMethod(int method) { m_encDisposal = method; m_encDisposalSet = true; }
    int GetEncodeDisposal() const { return m_encDisposal; }
    // The disposal the encoder works to: the one set, else 1.
    int GetEncodeDisposalUsed() const { return m_encDisposalSet ? m_encDisposal : 1; }
    // The worker threads an Encode call may use (the same bytes on any
    // number); 0, the default: UTILGIF_THREADS or the CPUs, read when the
    // call begins.
    void SetThreads(unsigned threads) { m_encThreads = threads; }
    unsigned GetEncodeThreads() const { return m_encThreads; }
    // A call's threads: as many as its budget, on its pool (where it has one)
    // so that the encoding starts none the call has already.
    void SetThreads(const ximage::ThreadBudget& budget);
    ximage::WorkerPool* GetEncodeWorkers() const { return m_encWorkers; }

    // The trade of fidelity for size of later encodings (default: none).
    void SetEncodeSettings(const CxGifSettings& settings) { m_encSettings = settings; }
    const CxGifSettings& GetEncodeSettings() const { return m_encSettings; }

private:
    CxGifSettings m_encSettings;
    int m_encLoops = 0;
    bool m_encPlayOnce = false;
    int m_encDisposal = 0;
    bool m_encDisposalSet = false;
    unsigned m_encThreads = 0;
    ximage::WorkerPool* m_encWorkers = nullptr;
};

namespace ximage {
struct GifDraft;
}

// An encoding of CxImageGIF::Encode made once up to its codes (the frames
// brought to their tables, what of each is written) and then written with
// any lossy level: tries of a search for a size share the colour work. The
// frames must outlive it.
class XIMAGE_API CxGifDraft {
public:
    CxGifDraft();
    ~CxGifDraft();
    CxGifDraft(const CxGifDraft&) = delete;
    CxGifDraft& operator=(const CxGifDraft&) = delete;

    // Prepares the frames as `encoder` would encode them (its settings but
    // the lossy level). False, noted in *why (may be null), when memory ran out.
    bool Prepare(const CxImageGIF& encoder, CxImage** frames, int count, Util::GIF::reason::Failure* why);
    // Writes the prepared frames with the lossy level (0 to 200); as
    // CxImageGIF::Encode with that level would. False when a write fails
    // or nothing is prepared.
    bool Write(CxFile* file, int lossy, Util::GIF::reason::Failure* why) const;

private:
    std::unique_ptr<ximage::GifDraft> m_draft;
};

// What a GIF's blocks tell, read without making any frame: what describes
// an animation, and what is checked of it before an operation.
struct GifSurvey {
    unsigned long width = 0, height = 0;  // the screen, as the loaded frames have it
    std::vector<unsigned long> delays;    // each frame's delay, hundredths of a second
    int loops = -1;                       // NETSCAPE count: 0 forever, -1 none
    // Whether any frame, as a browser shows it, has a pixel that nothing
    // covers (a loaded frame's HasTransparency), and the transparent index
    // of the first frame as CxImage::Decode gives it (-1: none).
    bool seeThrough = false;
    long transIndex = -1;
    // Where the data is cut short before the trailer (kNone: it is not),
    // with the image descriptors met by then (also a damaged frame's and
    // those after it), and the bytes after the GIF's end.
    enum class Cut : uint8_t { kNone, kAtBlock, kInExtension, kInDescriptor, kInImageData };
    Cut cut = Cut::kNone;
    unsigned images = 0;
    size_t end = 0;       // where the GIF ends: past its trailer, or where a byte begins no block
    size_t trailing = 0;  // bytes from there to the end of the data

    size_t Frames() const { return delays.size(); }
};

namespace ximage {

// Hears of the frames of a load as they are made (LoadGif), on one of the
// load's threads, one call at a time.
class GifLoadListener {
public:
    virtual ~GifLoadListener() {}
    // Before the first frame: the pixels the frames' rectangles draw in all
    // (within the screen), well below the frames' count times the screen's
    // where they draw over parts of it.
    virtual void Drawn(size_t /*pixels*/) {}
    // Frame i of the `count` in the array `frames` (the one the load
    // returns) is made: from now on it stays as it is, and frames before it
    // are read by the load no more (the listener may release their pixels).
    virtual void Made(CxImage* frames, size_t i, size_t count) = 0;
    // The load fails: called before the frames are released, and returns
    // once the listener reads them no more.
    virtual void Failed() = 0;
};

}  // namespace ximage

namespace CxImageHelper {

// Surveys a GIF held in memory: its blocks are parsed and, only as far as
// it takes to tell transparency, its frames' LZW data decoded (no frame is
// composited or converted). False, with the reason in *why (may be null),
// exactly where CxImage::Decode of the first frame fails, but for a GIF
// without any image, which is surveyed as one of 0 frames.
XIMAGE_API bool SurveyGif(const uint8_t* data, size_t size, GifSurvey& out, reason::Failure* why = nullptr);

// Decodes every frame of a GIF, each composited onto the logical screen as a
// browser shows the animation at that frame. Returns an array made with
// new[] (release with delete[]) and its length in count, or null (count 0)
// when the stream holds no decodable GIF frame. Never an empty array.
XIMAGE_API CxImage* LoadGif(CxFile* file, int& count);
// The same, noting in *why (may be null) why no frames came out; the frames
// are decoded on the threads of UTILGIF_THREADS or the CPUs, read once.
XIMAGE_API CxImage* LoadGif(CxFile* file, int& count, Util::GIF::reason::Failure* why);
// The same on the threads of `budget`.
XIMAGE_API CxImage* LoadGif(CxFile* file, int& count, Util::GIF::reason::Failure* why,
                            const ximage::ThreadBudget& budget);
// The same, telling `listener` (may be null) of each frame as soon as its
// composite is made, so that work on it can begin while later frames load.
XIMAGE_API CxImage* LoadGif(CxFile* file, int& count, Util::GIF::reason::Failure* why,
                            const ximage::ThreadBudget& budget, ximage::GifLoadListener* listener);

}  // namespace CxImageHelper
