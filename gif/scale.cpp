// scale.cpp - GIFScale: an animated GIF (every frame) or a BMP/JPEG still
// brought to a requested size, whole or as the largest centred square.
//
// Both overloads run the same steps (Scale below); they differ only in where
// the source and the destination come from, which the two "ends" classes
// supply. The path overload reads through host files, and the frames of a GIF
// through stdio from the file the host opened; it commits the destination
// only when the whole picture was written. The stream overload reads the caller's source into memory
// once, first, so that the probe and the second read see the same bytes
// whatever the stream does after CxFile::Close.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "frames.h"
#include "options.h"
#include "load_gif_path.h"
#include "palette_match.h"
#include "parallel.h"
#include "scale.h"
#include "utilgif.h"
#include "utilgif_reasons.h"
#include "xfsfile.h"

namespace Util {
namespace GIF {

namespace {

using reason::Reason;

constexpr long kAccepted = 0;
constexpr long kRefused = 1;
constexpr unsigned long kSourceMode = kOpenRead;
constexpr unsigned long kDestinationMode = kOpenWriteCompleted;

// A size the image library can make: within its side and pixel limits.
bool RequestedSizeAllowed(int width, int height, reason::Failure* why) {
    if (width <= 0 || height <= 0) return reason::Note(why, reason::Make(Reason::kInvalidArgument)), false;
    if (!ximage::SizeAllowed(uint64_t(width), uint64_t(height), why)) {
        if (why) why->file = reason::kDestination;
        return false;
    }
    return true;
}

// The output animation can be built, and decodes again, within the image
// library's limits. Frames on the first frame's palette are built and decode
// at a byte a pixel; frames that keep colours of their own (all of them
// scaled whole, and square cuts of frames on other tables) are built in
// colour and may decode to colour.
bool ScaledGifWithinLimits(int64_t frames, int width, int height, bool ownColours, reason::Failure* why) {
    if (OutputWithinLimits(frames, uint64_t(width), uint64_t(height),
                           ownColours ? kColourFrameBytesPerPixel : kPaletteFrameBytesPerPixel,
                           ownColours ? kScaledColourCost : kScaledPaletteCost))
        return true;
    reason::Note(why, reason::Make(Reason::kResultPastLimit, reason::kDestination, frames, width, height));
    return false;
}

// A source read once, whole, into memory: every read of it after that is a
// view of those bytes from the first one.
class HeldSource {
public:
    CxFile* Read(CxFile* source) {
        m_complete = ximage::ReadAll(source, m_data, &m_failure);
        return View();
    }
    // A fresh view from the first byte; an oversized source reads as empty,
    // as it does to the decoder read as a stream.
    CxFile* View() {
        if (m_complete) return &m_view.emplace(m_data.data(), m_data.size());
        return &m_view.emplace(nullptr, 0);
    }
    const reason::Failure& Failure() const { return m_failure; }

private:
    std::vector<uint8_t> m_data;
    bool m_complete = false;
    reason::Failure m_failure;
    std::optional<CxMemFile> m_view;
};

// Path overload: host-file streams in the call's own storage. Members are
// destroyed in reverse order: destination, still source, probe source.
// With readOnce (a probe of the shape), the source is read once through
// the probe's host file, and the frames or the still come from those bytes.
class PathEnds {
public:
    PathEnds(const wchar_t* source, const wchar_t* destination, bool readOnce)
        : m_sourcePath(source), m_destinationPath(destination), m_readOnce(readOnce) {}

    CxFile* ProbeSource() {
        CxFSFile& file = m_probe.emplace(m_sourcePath, kSourceMode);
        return m_readOnce ? m_held.Read(&file) : &file;
    }
    // Why the source gave nothing to decode, as far as its stream knows.
    reason::Failure SourceFailure() const {
        const reason::Failure opened = m_probe->Failure();
        return opened ? opened : m_held.Failure();
    }
    // The probe's host file stays open until the frames are loaded: they are
    // read through stdio from the very file the host resolved and probed
    // (its path while it is open), not from whatever the name leads to by
    // then (another folder, another file, a FIFO).
    void CloseSource() {}
    void LoadFrames(LoadedFrames& frames, int probedCount, reason::Failure* why,
                    const ximage::ThreadBudget& budget, ximage::GifLoadListener* listener) {
        if (m_readOnce) {
            frames.Load(m_held.View(), probedCount, why, budget, listener);
        } else {
            const wchar_t* opened = m_probe->OpenedPath();
            int count = 0;
            CxImage* loaded = opened ? LoadGifFromPath(opened, count, why, budget, listener) : nullptr;
            frames.Adopt(loaded, count);
        }
        m_probe->Close();
    }
    CxFile* StillSource() {
        m_probe->Close();
        return m_readOnce ? m_held.View() : &m_still.emplace(m_sourcePath, kSourceMode);
    }
    // Opened only once everything to encode is ready; null when it cannot be.
    CxFile* Destination() {
        CxFSFile* file = &m_destination.emplace(m_destinationPath, kDestinationMode);
        return file->IsOpen() ? file : nullptr;
    }
    // Around the encoding: marks the destination incomplete, then commits it
    // when the encoder succeeded; true when the whole file is in place.
    void BeginWrite() { m_commit.emplace(&*m_destination); }
    bool EndWrite(bool encoded, bool /*gif*/, reason::Failure* why) { return m_commit->Finish(encoded, why); }
    reason::Failure DestinationFailure() const { return m_destination ? m_destination->Failure() : reason::Failure(); }
    void ReleaseStreams() {
        m_destination.reset();
        m_still.reset();
    }

private:
    const wchar_t* m_sourcePath;
    const wchar_t* m_destinationPath;
    const bool m_readOnce;
    HeldSource m_held;
    std::optional<CxFSFile> m_probe;
    std::optional<CxFSFile> m_still;
    std::optional<CxFSFile> m_destination;
    std::optional<DestinationCommit> m_commit;
};

// Stream overload: the caller's streams; every read of the source is a view
// of the bytes read once from it.
class StreamEnds {
public:
    StreamEnds(CxFile* source, CxFile* destination) : m_source(source), m_destination(destination) {}

    CxFile* ProbeSource() { return m_held.Read(m_source); }
    reason::Failure SourceFailure() const { return m_held.Failure(); }
    void CloseSource() { m_source->Close(); }
    void LoadFrames(LoadedFrames& frames, int probedCount, reason::Failure* why,
                    const ximage::ThreadBudget& budget, ximage::GifLoadListener* listener) {
        frames.Load(m_held.View(), probedCount, why, budget, listener);
    }
    CxFile* StillSource() { return m_held.View(); }
    CxFile* Destination() { return m_destination; }
    void BeginWrite() {}
    // After a GIF the caller's destination is closed, whatever the answer.
    bool EndWrite(bool encoded, bool gif, reason::Failure* /*why*/) {
        if (gif) m_destination->Close();
        return encoded;
    }
    reason::Failure DestinationFailure() const { return reason::Failure(); }
    void ReleaseStreams() {}

private:
    CxFile* m_source;
    CxFile* m_destination;
    HeldSource m_held;
};

// The transparency a square cut on the first frame's table is reduced with,
// read from the cut before it is scaled: the first frame's transparent
// index where that leaves the frame its own picture (its transparent pixels
// transparent, and no colour of it taken away: the cut draws no pixel in
// that index); otherwise the frame's own, which its composite keeps free of
// drawn pixels (-1 when it shows no transparency).
std::pair<long, RGBQUAD> CutTransparency(const CxImage& cut, long headIndex, RGBQUAD headColour) {
    const long own = cut.GetTransIndex();
    if (headIndex < 0 || headIndex == own) return headIndex < 0 ? std::make_pair(own, cut.GetTransColor())
                                                                 : std::make_pair(headIndex, headColour);
    const uint8_t* bits = cut.GetBits();
    const size_t n = size_t(cut.GetWidth()) * cut.GetHeight();
    const bool drawn = cut.GetBpp() == 8 && bits && std::memchr(bits, int(headIndex), n) != nullptr;
    return drawn ? std::make_pair(own, cut.GetTransColor()) : std::make_pair(headIndex, headColour);
}

// Why a step that makes the picture failed: the image library refuses only
// what it cannot hold.
void NoteStepFailure(reason::Failure* why) {
    reason::Note(why, reason::Make(Reason::kOutOfMemory));
}

// Why the encoder could not write: the destination's own reason (the
// system's error) when it has one.
template <class Ends>
void NoteWriteFailure(const Ends& ends, reason::Failure* why) {
    reason::Note(why, ends.DestinationFailure(), reason::kDestination);
    reason::Note(why, reason::Make(Reason::kCannotWrite, reason::kDestination));
}

// What the probe told of a GIF, kept once its picture is released.
struct Probed {
    int32_t width, height;
    long frames;
};

// The first loaded frame's palette and transparency, which square cuts on
// its table take over; kept apart so that its pixels can go early.
struct HeadColours {
    RGBQUAD palette[256] = {};
    bool indexed = false;
    unsigned long size = 0;  // the entries it holds
    long transIndex = -1;
    RGBQUAD transColor = {};

    explicit HeadColours(const CxImage& first)
        : indexed(first.GetPalette() != nullptr),
          size(first.GetPaletteSize()),
          transIndex(first.GetTransIndex()),
          transColor(first.GetTransColor()) {
        if (indexed) std::memcpy(palette, first.GetPalette(), sizeof palette);
    }
    // True when the frame's composite is indexed on the first frame's table
    // (one global table: the common case).
    bool Shares(const CxImage& frame) const {
        const RGBQUAD* mine = frame.GetPalette();
        return mine && indexed && std::memcmp(mine, palette, sizeof palette) == 0;
    }
};

// How far a frame scaled whole may be from its colours on the first
// frame's table (mean squared error per channel over its opaque pixels) and
// go onto that table: the encoder's own palette errs by no less than 0, so
// the table then costs at most this much more. 4 is the largest of 0.25,
// 0.5, 1, 2, 4 and 8 that leaves every output of bench/compare's jobs as it
// was but the real GIFs' (bench/README-compare.md).
constexpr double kServedError = 4.0;

// A frame scaled whole put onto the first frame's table in place, each pixel
// on its nearest entry (ordered, where asked) and with `transparency` (what
// a square cut on the table would take: CutTransparency of its source), when
// the table serves it within kServedError. False, the frame left in colour
// as it was, when it does not, or when the frame shows transparency that
// the table has no entry for.
bool OntoHeadTable(CxImage& scaled, const std::pair<long, RGBQUAD>& transparency, const HeadColours& head,
                   const ximage::ReduceStyle& style, ximage::MatcherCache& matchers) {
    if (transparency.first < 0 && scaled.HasTransparency()) return false;
    RGBQUAD table[256];
    std::memcpy(table, head.palette, sizeof table);
    const long wasIndex = scaled.GetTransIndex();
    const RGBQUAD wasColour = scaled.GetTransColor();
    scaled.SetTransIndex(transparency.first);
    scaled.SetTransColor(transparency.second);
    if (scaled.DecreaseBppWithin(8, style, table, head.size, &matchers, kServedError)) return true;
    scaled.SetTransIndex(wasIndex);
    scaled.SetTransColor(wasColour);
    return false;
}

// Each of the first transparency.size() frames that the first frame's table
// serves put onto it (OntoHeadTable, frame k with transparency[k]), on the
// threads of `budget`; each frame's outcome depends on it alone.
void OntoHeadTableWhereServed(OutputFrames& frames, const std::vector<std::pair<long, RGBQUAD>>& transparency,
                              const HeadColours& head, const ximage::ReduceStyle& style,
                              const ximage::ThreadBudget& budget) {
    const size_t n = transparency.size();  // the frames with pixels, first in `frames`
    const size_t pixels = n ? n * size_t(frames[0]->GetWidth()) * frames[0]->GetHeight() : 0;
    const size_t runs = ximage::ThreadsFor(budget, n, pixels);
    const size_t perRun = (n + runs - 1) / runs;
    ximage::ParallelFor(budget, runs, pixels, [&](size_t r) {
        ximage::MatcherCache matchers;  // the table, searched by every frame of the run
        for (size_t k = r * perRun; k < n && k < (r + 1) * perRun; ++k)
            OntoHeadTable(*frames[k], transparency[k], head, style, matchers);
    });
}

// What a load holds beside its frames while it goes on, a screen pixel:
// the canvas it composites on (4) and the rows of the frames in flight (2),
// with room.
constexpr size_t kLoaderBytesPerPixel = 8;

// What every output frame of one request is made with.
struct FrameRecipe {
    int width, height, mode;
    bool whole;
    long left, top;
    int32_t side;
    bool ontoHead;  // square cuts on the first frame's table go back onto it
    ximage::ReduceStyle headStyle;
    // Frames scaled whole may go onto the first frame's table once every
    // frame is known to be on it (OntoHeadTable); the transparency each
    // would take there, by its index among the frames with pixels, is noted
    // in headTransparency while its source is at hand.
    bool mayGoOntoHead;
    std::pair<long, RGBQUAD>* headTransparency;
    const Options* options;
    bool retimed;
    size_t bandWork;  // the work a frame resampled in bands pays threads for
    ximage::ThreadBudget budget;
};

// When a run releases the pixels of the loaded frames it has made frames of.
enum class SourceRelease : uint8_t {
    kAtOnce,  // as soon as nothing of the run reads them any more
    kAtNext,  // a frame that a square is cut from, when the run takes the next frame (the loader may read it until then)
};

// Makes output frames one after another from loaded frames in order; each
// is resampled from the one before where only part of it changed. A loaded
// frame's pixels are released as `release` says: at once, after its cut or
// once the next frame is made from it.
class FrameRun {
public:
    FrameRun(const FrameRecipe& recipe, const HeadColours& head, SourceRelease release)
        : m_recipe(recipe), m_head(head), m_release(release) {}
    FrameRun(const FrameRun&) = delete;
    FrameRun& operator=(const FrameRun&) = delete;

    // Makes `image` (empty) from the loaded `frame`, the k-th frame with
    // pixels; `follows`: the loaded frame before it is the one this run took
    // last. False when a step fails.
    bool Make(size_t k, CxImage& frame, CxImage& image, bool follows, bool onHead) {
        const FrameRecipe& r = m_recipe;
        ReleaseCut();
        std::pair<long, RGBQUAD> transparency;  // a square cut's on the first frame's table
        // Scaled whole, the loaded frame is read where it is and the result
        // made in the output frame; a square is cut into the output frame,
        // then scaled in place. No copy of a whole frame is made for either.
        CxImage* from = &frame;
        CxImage* into = &image;
        if (!r.whole) {
            if (!frame.Crop(r.left, r.top, r.left + r.side, r.top + r.side, &image)) return false;
            m_cuts[k % 2] = image;
            // The cut stands in for the frame from here.
            m_cutFrom = &frame;
            if (m_release == SourceRelease::kAtOnce) ReleaseCut();
            if (onHead) transparency = CutTransparency(image, m_head.transIndex, m_head.transColor);
            from = &image;
            into = nullptr;
        }
        const bool followed = m_before && follows &&
                              from->ResampleFollowing(*m_before, *m_resultBefore, from->GetChangedParts(), r.width,
                                                      r.height, r.mode, into);
        ReleaseHeld();
        if (!followed && !from->Resample(r.width, r.height, r.mode, into, r.bandWork, r.budget)) return false;
        if (r.whole) {
            m_before = &frame;
            m_held = &frame;
            m_resultBefore = &image;
            if (onHead && r.headTransparency)
                r.headTransparency[k] = CutTransparency(frame, m_head.transIndex, m_head.transColor);
        } else {
            m_results[k % 2] = image;
            m_before = &m_cuts[k % 2];
            m_resultBefore = &m_results[k % 2];
            if (onHead && r.ontoHead) {
                image.SetTransIndex(transparency.first);
                image.SetTransColor(transparency.second);
                if (!image.DecreaseBpp(8, r.headStyle, const_cast<RGBQUAD*>(m_head.palette), 0, &m_headMatcher))
                    return false;
            }
        }
        if (r.retimed) image.SetFrameDelay(DelayWith(frame.GetFrameDelay(), *r.options));
        return true;
    }
    // Releases the loaded frames the run still holds.
    void Finish() {
        ReleaseCut();
        ReleaseHeld();
    }
    // Lets go of the loaded frames without touching them (they are gone).
    void Forget() {
        m_cutFrom = m_held = nullptr;
        m_before = nullptr;
    }

private:
    void ReleaseHeld() {
        if (m_held) m_held->Destroy();
        m_held = nullptr;
    }
    void ReleaseCut() {
        if (m_cutFrom) m_cutFrom->Destroy();
        m_cutFrom = nullptr;
    }

    const FrameRecipe& m_recipe;
    const HeadColours& m_head;
    const SourceRelease m_release;
    CxImage m_cuts[2], m_results[2];    // square cuts: this frame and the one before, cut and scaled
    ximage::MatcherCache m_headMatcher;  // the first frame's palette, searched by every frame of the run
    const CxImage* m_before = nullptr;   // the source and result of the frame before in this run
    const CxImage* m_resultBefore = nullptr;
    CxImage* m_held = nullptr;     // a loaded frame that the next frame may still read
    CxImage* m_cutFrom = nullptr;  // a loaded frame already cut, not yet released
};

// The work of a request's frames, and what a frame in flight holds: the
// resampler's rows (a few of either width, in floats) and its result, which
// following the frame before starts as a copy of that one's: 8 bytes a
// scaled pixel. A square cut also holds its cut and the copy kept for the
// next frame to follow, with the frame before's (4 bytes a cut pixel each),
// and the results of both.
struct FrameWork {
    size_t frameBytes, pixels;
    FrameWork(size_t frames, const FrameRecipe& r, int32_t w, int32_t h) {
        const size_t source = size_t(uint32_t(w)) * uint32_t(h), scaled = size_t(r.width) * r.height;
        const size_t rows = 64 * (size_t(uint32_t(w)) + size_t(r.width));
        const size_t cut = size_t(r.side) * size_t(r.side);
        frameBytes = r.whole ? 8 * scaled + rows : 12 * cut + 12 * scaled + rows;
        pixels = frames * (source + scaled);
    }
    // The same once the frames are loaded: a frame that may be resampled
    // from the one before reads about its changed parts, another its whole
    // source; each writes its scaled pixels. (Counted as whole frames, a
    // small change of many frames got threads that each made little but the
    // whole first frame of their run.)
    FrameWork(const std::vector<CxImage*>& sources, const std::vector<bool>& followsBefore, const FrameRecipe& r,
              int32_t w, int32_t h)
        : FrameWork(sources.size(), r, w, h) {
        const size_t source = size_t(uint32_t(w)) * uint32_t(h), scaled = size_t(r.width) * r.height;
        pixels = 0;
        for (size_t k = 0; k < sources.size(); ++k) {
            size_t read = followsBefore[k] ? 0 : source;
            if (followsBefore[k])
                for (const PixelRect& part : sources[k]->GetChangedParts()) {
                    const PixelRect in = part.Within(PixelRect::Of(uint32_t(w), uint32_t(h)));
                    read += size_t(in.Width()) * size_t(in.Height());
                }
            pixels += std::min(read, source) + scaled;
        }
    }
    // The same before the frames are loaded, from the pixels their
    // rectangles draw in all (`drawn`): the first frame reads its whole
    // source, each later one about what it draws.
    FrameWork(size_t frames, size_t drawn, const FrameRecipe& r, int32_t w, int32_t h) : FrameWork(frames, r, w, h) {
        const size_t source = size_t(uint32_t(w)) * uint32_t(h), scaled = size_t(r.width) * r.height;
        if (frames > 0 && drawn < (frames - 1) * source) pixels = source + drawn + frames * scaled;
    }
};

// Output frames made while the frames load, in the runs they would be made
// in after it: frames too large to be made several at once in one run that
// takes each loaded frame as soon as its composite is made (each frame
// resampled in bands); others in runs handed to the call's workers, each
// as soon as its frames are made. Either way a loaded frame is released
// once its own output frame and the next one are made, as after the load,
// so that the decoded animation is not held whole. Taken when the checks made once all
// frames are loaded pass whatever the frames hold: the frame count within
// the cap and an output of colour frames within the limits. On one thread,
// and for jobs too small to pay for a thread beside the load, the frames are
// made in one run on the loader's thread as each is loaded (Inline), where
// that holds less than the load (InlinePays); otherwise after the load.
class ScaleAlongside : public ximage::GifLoadListener {
public:
    ScaleAlongside(const FrameRecipe& recipe, const Options& options, int32_t w, int32_t h)
        : m_recipe(recipe), m_options(options), m_w(w), m_h(h) {}

    void Drawn(size_t pixels) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_drawn = pixels;
    }
    void Made(CxImage* frames, size_t i, size_t count) override {
        if (m_inline) {
            if (i == 0) Start(frames, count);
            m_ready = i + 1;
            if (!m_on || m_stepFailed) return;
            if (i == 0) m_inlineRun.emplace(m_recipe, *m_head, SourceRelease::kAtNext);
            m_stepFailed = !MakeFrame(*m_inlineRun, i);
            return;
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (i == 0) Start(frames, count);
            m_ready = i + 1;
            if (m_feed) {
                m_hasPixels[i] = frames[i].GetDIB() != nullptr;
                m_irregular = m_irregular || !m_hasPixels[i];
                // A run goes once its frames and the one after its last are
                // made: the loader reads a frame until it has made the next.
                const size_t runs = m_ready == m_count ? m_runs : std::min(m_runs, (m_ready - 1) / m_perRun);
                m_feed->Let(runs);
            }
        }
        m_changed.notify_all();
    }
    void Failed() override {
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_failed = m_ended = true;
            if (m_inlineRun) m_inlineRun->Forget();
            m_changed.notify_all();
            m_changed.wait(hold, [&] { return !m_busy; });
        }
        m_feed.reset();  // once no run on a worker reads the frames
    }
    // The load has returned, whatever it gave.
    void Ended() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_ended = true;
        }
        m_changed.notify_all();
    }

    // Makes the output frames as their sources come, until the load ends.
    void Run() {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [&] { return m_ready > 0 || m_ended; });
        if (!m_on || m_failed || m_feed) return;
        FrameRun run(m_recipe, *m_head, SourceRelease::kAtNext);
        // Clears m_busy however a step ends; the loader waits on it to
        // release the frames.
        struct Busy {
            ScaleAlongside& self;
            std::unique_lock<std::mutex>& hold;
            Busy(ScaleAlongside& s, std::unique_lock<std::mutex>& h) : self(s), hold(h) {
                self.m_busy = true;
                hold.unlock();
            }
            ~Busy() {
                hold.lock();
                self.m_busy = false;
                self.m_changed.notify_all();
            }
        };
        for (size_t i = 0; i < m_count; ++i) {
            m_changed.wait(hold, [&] { return m_ready > i || m_ended; });
            if (m_failed) return run.Forget();
            if (m_ready <= i) break;
            Busy busy(*this, hold);
            if (!MakeFrame(run, i)) break;
        }
        if (m_failed) return run.Forget();
        Busy busy(*this, hold);
        run.Finish();
    }

    // Once the load and Run have returned: the runs no worker has begun are
    // made here, and those on workers waited for. Rethrows what a run threw.
    void Finish() {
        if (m_inlineRun && !m_failed) m_inlineRun->Finish();
        m_inlineRun.reset();
        if (!m_feed) return;
        for (size_t r = 0; r < m_runs && !m_failed; ++r)
            if (m_feed->Claim(r)) MakeRun(r);
        m_feed.reset();
        if (m_error) std::rethrow_exception(m_error);
        if (m_irregular) KeepFramesWithPixels();
        else m_withPixels = m_count;
    }

    // Whether the frames were made here, and how many loaded frames had pixels.
    bool On() const { return m_on; }
    size_t WithPixels() const { return m_withPixels; }
    // Taken by the caller once the frames are made.
    std::optional<OutputFrames>& Output() { return m_outputFrames; }
    const std::vector<char>& MadeFrames() const { return m_made; }
    const HeadColours* Head() const { return m_head ? &*m_head : nullptr; }
    // Whether a frame made here is not on the first frame's table; the
    // transparency each frame would take on it.
    bool OwnColours() const { return m_ownColours; }
    std::vector<std::pair<long, RGBQUAD>>& HeadTransparency() { return m_headTransparency; }

    // Whether the frames of an animation of `count` frames are made here:
    // on a pool, within the checks made after the load whatever the frames
    // hold, and where their work pays for a thread beside the load.
    bool Takes(size_t count) const {
        const FrameWork work(count, m_recipe, m_w, m_h);
        const ximage::ThreadBudget budget = m_recipe.budget;
        return budget.threads > 1 && budget.pool && work.pixels >= ximage::kPixelsPerThread && Fits(count);
    }
    // Whether the frames of an animation of `count` frames may be made
    // while it loads: within the checks made after the load whatever the
    // frames hold.
    bool Fits(size_t count) const {
        const long maxFrames = m_options.maxFrames;
        return (maxFrames == kNoFrameCap || count <= size_t(maxFrames)) &&
               OutputWithinLimits(int64_t(count), uint64_t(m_recipe.width), uint64_t(m_recipe.height),
                                  kColourFrameBytesPerPixel, kScaledColourCost);
    }
    // From now on each frame is made on the loader's thread as soon as it is
    // loaded, in one run (no thread is started): one thread, and jobs too
    // small to pay for a thread beside the load.
    void Inline() { m_inline = true; }

private:
    // At the first frame, with the count known: whether to make the frames
    // here, and what that needs.
    void Start(CxImage* frames, size_t count) {
        m_frames = frames;
        m_count = count;
        // The runs as the frames' rectangles share the work: a small change
        // of many frames is made in few.
        const FrameWork work(count, m_drawn, m_recipe, m_w, m_h);
        const ximage::ThreadBudget budget = m_recipe.budget;
        const size_t runs = m_inline ? 1 : ximage::ThreadsFor(budget, count, work.pixels, work.frameBytes);
        m_on = m_inline ? Fits(count) && InlinePays(count, frames[0]) : Takes(count);
        if (!m_on) return;
        m_head.emplace(frames[0]);
        m_outputFrames.emplace(count);
        m_output = &*m_outputFrames;
        m_made.assign(count, 0);
        m_hasPixels.assign(count, 0);
        m_done.emplace(m_options.progress, int(count));
        if (m_recipe.mayGoOntoHead) {
            m_headTransparency.assign(count, std::make_pair(-1L, RGBQUAD{}));
            m_recipe.headTransparency = m_headTransparency.data();
        }
        if (runs == 1) {
            // One run resamples each frame in bands on the threads the whole job pays for.
            m_recipe.bandWork = work.pixels;
            return;
        }
        // Runs as after the load, each frame on its run's thread alone.
        m_recipe.bandWork = 0;
        m_recipe.budget = ximage::ThreadBudget::Of(1);
        m_runs = runs;
        m_perRun = (count + runs - 1) / runs;
        m_runJob = [this](size_t r) { MakeRun(r); };
        m_feed.emplace(*budget.pool, runs, runs, m_runJob);
    }

    // Whether making the frames on the loader's thread holds less at its peak
    // than making them after the load: the loaded frames it releases early
    // (all but about two, each as the first one holds) outweigh what the
    // load holds while it goes on (its canvas and the rows in flight), about
    // kLoaderBytesPerPixel a screen pixel. A few frames scaled far up peak
    // higher made beside the load.
    static bool InlinePays(size_t count, const CxImage& first) {
        const size_t bytesPerPixel = first.GetBpp() / 8 + (first.AlphaIsValid() ? 1 : 0);
        return count > 2 && (count - 2) * bytesPerPixel >= kLoaderBytesPerPixel;
    }

    // Makes the output frame of loaded frame i (made, and not yet read by
    // the run) in the one run there is; false when a step fails.
    bool MakeFrame(FrameRun& run, size_t i) {
        CxImage& frame = m_frames[i];
        if (!frame.GetDIB()) return true;
        const size_t k = m_withPixels;
        const bool follows = k > 0 && m_lastSource == i - 1;
        m_lastSource = i;
        ++m_withPixels;
        CxImage* image = (*m_output)[k] = new CxImage(CXIMAGE_FORMAT_UNKNOWN);
        const bool onHead = m_head->Shares(frame);
        if (!onHead) m_ownColours = true;
        if (!run.Make(k, frame, *image, follows, onHead)) return false;
        m_made[k] = 1;
        m_done->One();
        return true;
    }

    // Run r of several, on frames all made, which the loader reads no more
    // and no other run reads: each is released as soon as its own output
    // frame and the next one are made, as after the load. Frame k's output
    // goes to slot k (a frame without pixels leaves its slot empty). A step
    // that fails leaves the rest of the run unmade.
    void MakeRun(size_t r) {
        try {
            FrameRun run(m_recipe, *m_head, SourceRelease::kAtOnce);
            bool follows = false;
            for (size_t k = r * m_perRun; k < m_count && k < (r + 1) * m_perRun; ++k) {
                CxImage& frame = m_frames[k];
                if (!m_hasPixels[k]) {
                    follows = false;
                    continue;
                }
                CxImage* image = (*m_output)[k] = new CxImage(CXIMAGE_FORMAT_UNKNOWN);
                const bool onHead = m_head->Shares(frame);
                if (!onHead) m_ownColours = true;
                if (!run.Make(k, frame, *image, follows, onHead)) break;
                follows = true;
                m_made[k] = 1;
                m_done->One();
            }
            run.Finish();
        } catch (...) {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_error) m_error = std::current_exception();
        }
    }

    // Once the runs are done, with a loaded frame without pixels among them
    // (which the loader does not give): the output frames, whether each was
    // made and the transparency each would take on the first frame's table
    // closed up over the frames without pixels, as after the load.
    void KeepFramesWithPixels() {
        size_t k = 0;
        for (size_t i = 0; i < m_count; ++i) {
            if (!m_hasPixels[i]) continue;
            std::swap((*m_output)[k], (*m_output)[i]);
            m_made[k] = m_made[i];
            if (!m_headTransparency.empty()) m_headTransparency[k] = m_headTransparency[i];
            ++k;
        }
        m_made.resize(k);
        if (!m_headTransparency.empty()) m_headTransparency.resize(k);
        m_withPixels = k;  // the output's slots past k stay empty
    }

    FrameRecipe m_recipe;
    const Options& m_options;
    const int32_t m_w, m_h;
    size_t m_drawn = size_t(-1);  // what the frames draw, as the load tells it (unknown: all)
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Set by the loader (under m_lock).
    CxImage* m_frames = nullptr;
    size_t m_count = 0, m_ready = 0;
    bool m_on = false, m_ended = false, m_failed = false;
    bool m_busy = false;  // the run is reading loaded frames
    bool m_inline = false, m_stepFailed = false;
    std::optional<FrameRun> m_inlineRun;  // the frames made on the loader's thread
    // The run's (read by the caller once all is done).
    std::optional<HeadColours> m_head;
    std::optional<OutputFrames> m_outputFrames;
    OutputFrames* m_output = nullptr;
    std::vector<char> m_made;
    std::vector<char> m_hasPixels;  // by loaded frame, told as each is made (runs only)
    std::optional<FramesDone> m_done;
    size_t m_withPixels = 0, m_lastSource = 0;
    // Frames made several at once: their runs, handed to the call's workers.
    size_t m_runs = 0, m_perRun = 0;
    bool m_irregular = false;  // a loaded frame without pixels
    std::exception_ptr m_error;
    std::function<void(size_t)> m_runJob;
    std::optional<ximage::WorkFeed> m_feed;  // last: gone first
    std::atomic<bool> m_ownColours{false};  // set by the runs, read once they are done
    std::vector<std::pair<long, RGBQUAD>> m_headTransparency;
};

// Flag zero: the largest centred square of the probed w x h is cut out of
// every frame (the probe's size serves all frames) and scaled. A frame on the
// first frame's table is brought onto that palette, keeping its own
// transparent pixels and colours (CutTransparency); one whose
// colours come from another table (a local one, or a composite of several)
// stays in colour with its alpha, and the encoder gives it a palette of its
// own, as it does every frame scaled whole: the first frame's palette would
// draw it in colours it does not have. Flag non-zero: every frame is scaled
// whole; where options ask it, and every frame is on the first frame's
// table, each frame that table serves then goes onto it (OntoHeadTable) as
// a square cut does. 0 when the destination holds the whole new animation.
//
// A loaded frame's pixels are released as soon as nothing reads them any
// more (its own output frame is made, and so is the next one, which may be
// resampled from it), so the decoded animation and the scaled one are not
// held whole side by side.
template <class Ends>
long ScaleGif(Ends& ends, const Probed& probe, int width, int height, int whole, const Options& options,
              reason::Failure* why) {
    const long maxFrames = options.maxFrames;
    // Frames on the first frame's table go back onto it, each pixel to its
    // nearest entry (ordered, where asked); with fewer colours asked they
    // stay in colour too, and the encoder reduces them onto one table.
    const CxGifSettings asked = SettingsOf(options.encoding);
    FrameRecipe recipe{};
    recipe.width = width;
    recipe.height = height;
    recipe.mode = ResampleModeOf(options.filter);
    recipe.whole = whole != 0;
    recipe.ontoHead = asked.colours == 0;
    recipe.headStyle.mapping = asked.mapping == ximage::PixelMapping::kOrdered ? ximage::PixelMapping::kOrdered
                                                                                : ximage::PixelMapping::kNearest;
    // Frames scaled whole may go back onto the first frame's table, asked
    // for, with the encoder's colours left to it and no byte budget (whose
    // ladder takes fewer colours than a table holds).
    recipe.mayGoOntoHead = recipe.whole && options.ontoInputTable && recipe.ontoHead && options.encoding.maxBytes == 0;
    recipe.headTransparency = nullptr;  // where the frames are made
    const int32_t w = probe.width, h = probe.height;
    recipe.side = w < h ? w : h;
    recipe.left = (w - recipe.side) / 2;
    recipe.top = (h - recipe.side) / 2;
    recipe.options = &options;
    recipe.retimed = options.delay != Options::kDelayFromInput || options.speed > 0;
    ximage::WorkerPool workers;  // the call's threads, joined when it returns
    const ximage::ThreadBudget budget = BudgetOf(options).With(&workers);
    recipe.budget = budget;

    LoadedFrames loaded;
    reason::Failure loadedWhy;
    ScaleAlongside alongside(recipe, options, w, h);
    // The load on one thread, the frames made beside it on another, where
    // the frames the probe counted would be made so: any other request
    // (most small ones) starts no thread for it, and has its frames made on
    // the loader's thread as they load.
    if (budget.threads > 1 && alongside.Takes(size_t(probe.frames))) {
        ximage::ParallelFor(budget.AtMost(2), 2, 2 * ximage::kPixelsPerThread, [&](size_t job) {
            if (job == 1) return alongside.Run();
            struct Ending {
                ScaleAlongside& alongside;
                ~Ending() { alongside.Ended(); }
            } ending{alongside};
            ends.LoadFrames(loaded, int(probe.frames), &loadedWhy, budget, &alongside);
        });
        alongside.Finish();
    } else if (alongside.Fits(size_t(probe.frames))) {
        alongside.Inline();
        ends.LoadFrames(loaded, int(probe.frames), &loadedWhy, budget, &alongside);
        alongside.Finish();
    } else {
        ends.LoadFrames(loaded, int(probe.frames), &loadedWhy, budget, nullptr);
    }
    const int count = loaded.Count();  // a null array counts as no frames

    size_t withPixels = 0;
    bool ownColours = false;  // a frame that keeps colours of its own
    std::optional<HeadColours> head;
    if (alongside.On()) {
        withPixels = count > 0 ? alongside.WithPixels() : 0;
    } else if (count > 0) {
        head.emplace(loaded[0]);
        for (int i = 0; i < count; ++i)
            if (loaded[i].GetDIB()) {
                ++withPixels;
                ownColours = ownColours || !head->Shares(loaded[i]);
            }
    }
    // Nothing to show, or more than was probed (the file changed in place).
    if (withPixels == 0) {
        reason::Note(why, loadedWhy, 0);
        return reason::Note(why, reason::Make(Reason::kNoFrames, 0)), kRefused;
    }
    if (maxFrames != kNoFrameCap && count > maxFrames)
        return reason::Note(why, reason::Make(Reason::kTooManyFramesToScale, 0, count, maxFrames)), kRefused;
    if (!ScaledGifWithinLimits(int64_t(withPixels), width, height, whole || ownColours, why)) return kRefused;
    const int inputLoops = loaded[0].GetLoops();

    std::optional<OutputFrames>& output = alongside.Output();
    std::vector<std::pair<long, RGBQUAD>> headTransparency;  // made here: see FrameRecipe
    if (alongside.On()) {
        for (size_t k = 0; k < withPixels; ++k)
            if (!alongside.MadeFrames()[k]) return NoteStepFailure(why), kRefused;
    } else {
        output.emplace(withPixels);
        std::vector<CxImage*> sources;    // the loaded frames with pixels, in order
        std::vector<bool> followsBefore;  // the loaded frame before is sources[k - 1]
        std::vector<bool> onHead;         // indexed on the first loaded frame's table
        for (int i = 0; i < count; ++i)
            if (loaded[i].GetDIB()) {
                followsBefore.push_back(!sources.empty() && i > 0 && sources.back() == &loaded[i - 1]);
                onHead.push_back(head->Shares(loaded[i]));
                sources.push_back(&loaded[i]);
            }
        for (size_t k = 0; k < withPixels; ++k) (*output)[k] = new CxImage(CXIMAGE_FORMAT_UNKNOWN);
        if (recipe.mayGoOntoHead) {
            headTransparency.assign(withPixels, std::make_pair(-1L, RGBQUAD{}));
            recipe.headTransparency = headTransparency.data();
        }

        // Frames are made in runs, one run per worker thread. Every step's
        // answer counts: a frame that could not be made fails the request
        // before the destination is opened.
        std::vector<char> made(withPixels, 0);
        FramesDone done(options.progress, int(withPixels));
        const FrameWork work(sources, followsBefore, recipe, w, h);
        const size_t runs = ximage::ThreadsFor(budget, withPixels, work.pixels, work.frameBytes);
        const size_t perRun = (withPixels + runs - 1) / runs;
        // Frames too large to be made several at once are each resampled in
        // bands on the threads the whole job pays for; several runs at once
        // already use the threads, and resample their frames on their own.
        recipe.bandWork = runs == 1 ? work.pixels : 0;
        if (runs > 1) recipe.budget = ximage::ThreadBudget::Of(1);
        ximage::ParallelFor(budget, runs, work.pixels, [&](size_t r) {
            FrameRun run(recipe, *head, SourceRelease::kAtOnce);
            for (size_t k = r * perRun; k < withPixels && k < (r + 1) * perRun; ++k) {
                if (!run.Make(k, *sources[k], *(*output)[k], followsBefore[k], onHead[k])) break;
                made[k] = 1;
                done.One();
            }
            run.Finish();
        }, work.frameBytes);
        for (char ok : made)
            if (!ok) return NoteStepFailure(why), kRefused;
    }
    loaded.Release();
    // Every frame on the first frame's table: each that it serves goes onto it.
    if (recipe.mayGoOntoHead && !(alongside.On() ? alongside.OwnColours() : ownColours))
        OntoHeadTableWhereServed(*output, alongside.On() ? alongside.HeadTransparency() : headTransparency,
                                 alongside.On() ? *alongside.Head() : *head, recipe.headStyle, budget);

    CxFile* destination = ends.Destination();
    if (!destination) return NoteWriteFailure(ends, why), kRefused;
    std::unique_ptr<CxImageGIF> encoder(new CxImageGIF);
    encoder->SetLoops(-1);
    ApplyLoopSetting(*encoder, options.loop, inputLoops);
    encoder->SetDisposalMethod(2);
    encoder->SetTransIndex(-1);
    encoder->SetThreads(budget);
    ends.BeginWrite();
    reason::Failure encodedWhy;
    const bool encoded =
        EncodeWithin(*encoder, destination, output->Data(), int(withPixels), options.encoding, &encodedWhy);
    // What the encoder saw comes first (memory, a budget not met); any other
    // failure is the write's.
    reason::Note(why, encodedWhy);
    if (!encoded && encodedWhy.reason != Reason::kOverBudget) NoteWriteFailure(ends, why);
    const bool written = ends.EndWrite(encoded, true, why);

    encoder.reset();
    output->Release(true);
    ends.ReleaseStreams();
    return written ? kAccepted : kRefused;
}

// A BMP or JPEG still: decoded again in its own type, its transparent entry
// (if any) made white, cut, scaled and encoded in that type.
template <class Ends>
long ScaleStill(Ends& ends, unsigned long type, int width, int height, int whole, int mode, reason::Failure* why) {
    std::unique_ptr<CxImage> picture(new CxImage(CXIMAGE_FORMAT_UNKNOWN));
    std::unique_ptr<CxImage> cutout(new CxImage(CXIMAGE_FORMAT_UNKNOWN));
    picture->SetFrame(0);
    reason::Failure decoded;
    if (!picture->Decode(ends.StillSource(), type, &decoded)) return reason::Note(why, decoded, 0), kRefused;

    const long transparent = picture->GetTransIndex();
    if (transparent >= 0) {
        picture->SetPaletteColor(static_cast<unsigned char>(transparent), 0xFFFFFFul);
        picture->SetTransIndex(-1);
    }

    const int32_t w = int32_t(picture->GetWidth()), h = int32_t(picture->GetHeight());
    const int32_t s = whole ? 0 : (w < h ? w : h);
    const long left = whole ? 0 : (w - s) / 2, top = whole ? 0 : (h - s) / 2;
    const bool cut = whole ? picture->Crop(0, 0, w, h, cutout.get())
                           : picture->Crop(left, top, left + s, top + s, cutout.get());
    if (!cut || !cutout->Resample(width, height, mode, nullptr)) return NoteStepFailure(why), kRefused;

    CxFile* destination = ends.Destination();
    if (!destination) return NoteWriteFailure(ends, why), kRefused;
    ends.BeginWrite();
    const bool encoded = cutout->Encode(destination, type);
    if (!encoded) NoteWriteFailure(ends, why);
    const bool written = ends.EndWrite(encoded, false, why);

    picture.reset();
    cutout.reset();
    ends.ReleaseStreams();
    return written ? kAccepted : kRefused;
}

// Probe, checks, then one branch. 0 when the destination holds the whole new
// picture; 1 refused or failed (the destination keeps what it held).
template <class Ends>
long Scale(Ends& ends, const SizeRequest& size, const Options& options, reason::Failure* why) {
    const long maxFrames = options.maxFrames;
    CxImage probe(CXIMAGE_FORMAT_UNKNOWN);
    reason::Failure decoded;
    const bool probeDecoded = options.probeShape
                                  ? probe.DecodeShape(ends.ProbeSource(), CXIMAGE_FORMAT_UNKNOWN, &decoded)
                                  : probe.Decode(ends.ProbeSource(), CXIMAGE_FORMAT_UNKNOWN, &decoded);
    ends.CloseSource();
    // Nothing decoded: refused below whatever was asked (no type to scale).
    if (!probeDecoded) {
        reason::Note(why, ends.SourceFailure(), 0);
        reason::Note(why, decoded, 0);
    }

    // The type this probe found is the type written (the still branch
    // decodes again in it, the frames of a GIF load as a GIF), so a name
    // that asks for another is refused here, on the bytes decoded.
    const unsigned long type = probe.GetType();
    const bool scalable = ScalesType(type);
    const unsigned long named = options.namedType;
    if (named != CXIMAGE_FORMAT_UNKNOWN && scalable && type != named)
        return reason::Note(why, reason::Make(Reason::kOtherTypeNamed, reason::kDestination, int64_t(type),
                                              int64_t(named))),
               kRefused;

    // In 64 bits: in 32, a product could wrap round to agree.
    const int64_t w = int64_t(uint32_t(probe.GetWidth())), h = int64_t(uint32_t(probe.GetHeight()));
    int width = 0, height = 0;
    if (!ResolveSize(size, w, h, width, height, why)) return kRefused;
    const int whole = size.square ? 0 : 1;

    if (type == CXIMAGE_FORMAT_GIF) {
        const long frames = probe.GetNumFrames();
        if (maxFrames != kNoFrameCap && frames > maxFrames)
            return reason::Note(why, reason::Make(Reason::kTooManyFramesToScale, 0, frames, maxFrames)), kRefused;
        if (!ScaledGifWithinLimits(frames, width, height, whole != 0, why)) return kRefused;
        const Probed probed{int32_t(probe.GetWidth()), int32_t(probe.GetHeight()), frames};
        if (options.read)
            options.read(Plan{{{frames, probe.GetWidth(), probe.GetHeight(), probe.GetFrameDelay()}}, frames,
                              (unsigned long)width, (unsigned long)height});
        probe.Destroy();  // its first frame is loaded again with the others
        return ScaleGif(ends, probed, width, height, whole, options, why);
    }
    if (scalable) {
        if (options.read)
            options.read(Plan{{{1, probe.GetWidth(), probe.GetHeight(), 0}}, 1, (unsigned long)width, (unsigned long)height});
        return ScaleStill(ends, type, width, height, whole, ResampleModeOf(options.filter), why);
    }
    reason::Note(why, reason::Make(Reason::kCannotScaleType, 0, int64_t(type)));
    return kRefused;
}

}  // namespace

namespace {

// A size in pixels (WxH) is checked against the limits before anything is
// read; any other size once the picture's own is known.
bool SizeAllowedAtOnce(const SizeRequest& size, reason::Failure* why) {
    return !size.Exact() || RequestedSizeAllowed(int(std::min<int64_t>(size.width, INT32_MAX)),
                                                 int(std::min<int64_t>(size.height, INT32_MAX)), why);
}

}  // namespace

long ScaleWith(wchar_t const* source, wchar_t const* destination, const SizeRequest& size, const Options& options,
               reason::Failure* why) {
    if (!source || !destination) return reason::Note(why, reason::Make(Reason::kInvalidArgument)), kRefused;
    if (!SizeAllowedAtOnce(size, why)) return kRefused;
    PathEnds ends(source, destination, options.probeShape);
    return Scale(ends, size, options, why);
}

long ScaleWith(CxFile* source, CxFile* destination, const SizeRequest& size, const Options& options,
               reason::Failure* why) {
    const bool sized = source && destination && SizeAllowedAtOnce(size, why);
    if (!sized) {
        reason::Note(why, reason::Make(Reason::kInvalidArgument));
        // Every refusal leaves the source closed.
        if (source) source->Close();
        return kRefused;
    }
    StreamEnds ends(source, destination);
    return Scale(ends, size, options, why);
}

namespace {

// The export's request: WxH of the exact ratio, or a square cut of a square size.
SizeRequest ExactSize(int width, int height, int wholePicture) {
    SizeRequest size;
    size.width = width, size.height = height, size.square = wholePicture == 0;
    return size;
}

Options WithFrameCap(long maxFrames, const ScaleProgress& progress, const InputsRead& read) {
    Options options = Telling(progress, read);
    options.maxFrames = maxFrames;
    return options;
}

}  // namespace

// A size of 0 or less is refused here: the exact rule would take 0x0 of an empty picture.
long ScaleWithFrameCap(wchar_t const* source, wchar_t const* destination, int width, int height, int wholePicture,
                       long maxFrames, const ScaleProgress& progress, reason::Failure* why, const InputsRead& read) {
    if (!source || !destination) return reason::Note(why, reason::Make(Reason::kInvalidArgument)), kRefused;
    if (!RequestedSizeAllowed(width, height, why)) return kRefused;
    return ScaleWith(source, destination, ExactSize(width, height, wholePicture), WithFrameCap(maxFrames, progress, read),
                     why);
}

long ScaleWithFrameCap(CxFile* source, CxFile* destination, int width, int height, int wholePicture, long maxFrames,
                       const ScaleProgress& progress, reason::Failure* why, const InputsRead& read) {
    const bool sized = source && destination && RequestedSizeAllowed(width, height, why);
    if (!sized) {
        reason::Note(why, reason::Make(Reason::kInvalidArgument));
        // Every refusal leaves the source closed.
        if (source) source->Close();
        return kRefused;
    }
    return ScaleWith(source, destination, ExactSize(width, height, wholePicture), WithFrameCap(maxFrames, progress, read),
                     why);
}

long GIFScale(wchar_t const* source, wchar_t const* destination, int width, int height, int wholePicture) {
    return ScaleWithFrameCap(source, destination, width, height, wholePicture, kGifScaleMaxFrames);
}

long GIFScale(CxFile* source, CxFile* destination, int width, int height, int wholePicture) {
    return ScaleWithFrameCap(source, destination, width, height, wholePicture, kGifScaleMaxFrames);
}

long GIFScale(wchar_t const* source, wchar_t const* destination, int width, int height, int wholePicture,
              reason::Failure* why) {
    return ScaleWithFrameCap(source, destination, width, height, wholePicture, kGifScaleMaxFrames, nullptr, why);
}

long GIFScale(CxFile* source, CxFile* destination, int width, int height, int wholePicture, reason::Failure* why) {
    return ScaleWithFrameCap(source, destination, width, height, wholePicture, kGifScaleMaxFrames, nullptr, why);
}

}  // namespace GIF
}  // namespace Util
