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
#include <cstdint>
#include <cstring>
#include <memory>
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

// Path overload: host-file streams in the call's own storage. Members are
// destroyed in reverse order: destination, still source, probe source.
class PathEnds {
public:
    PathEnds(const wchar_t* source, const wchar_t* destination) : m_sourcePath(source), m_destinationPath(destination) {}

    CxFile* ProbeSource() { return &m_probe.emplace(m_sourcePath, kSourceMode); }
    // Why the source gave nothing to decode, as far as its stream knows.
    reason::Failure SourceFailure() const { return m_probe->Failure(); }
    // The probe's host file stays open until the frames are loaded: they are
    // read through stdio from the very file the host resolved and probed
    // (its path while it is open), not from whatever the name leads to by
    // then (another folder, another file, a FIFO).
    void CloseSource() {}
    void LoadFrames(LoadedFrames& frames, int /*probedCount*/, reason::Failure* why,
                    const ximage::ThreadBudget& budget) {
        const wchar_t* opened = m_probe->OpenedPath();
        int count = 0;
        CxImage* loaded = opened ? LoadGifFromPath(opened, count, why, budget) : nullptr;
        frames.Adopt(loaded, count);
        m_probe->Close();
    }
    CxFile* StillSource() {
        m_probe->Close();
        return &m_still.emplace(m_sourcePath, kSourceMode);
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

    CxFile* ProbeSource() {
        m_complete = ximage::ReadAll(m_source, m_data, &m_readFailure);
        return View();
    }
    reason::Failure SourceFailure() const { return m_readFailure; }
    void CloseSource() { m_source->Close(); }
    void LoadFrames(LoadedFrames& frames, int probedCount, reason::Failure* why,
                    const ximage::ThreadBudget& budget) {
        frames.Load(View(), probedCount, why, budget);
    }
    CxFile* StillSource() { return View(); }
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
    // A fresh view from the first byte; an oversized source reads as empty,
    // as it does to the decoder on the path overload.
    CxFile* View() {
        if (m_complete) return &m_view.emplace(m_data.data(), m_data.size());
        return &m_view.emplace(nullptr, 0);
    }

    CxFile* m_source;
    CxFile* m_destination;
    std::vector<uint8_t> m_data;
    bool m_complete = false;
    reason::Failure m_readFailure;
    std::optional<CxMemFile> m_view;
};

// True when the frame's composite is indexed on the first frame's table
// (one global table: the common case).
bool OnHeadPalette(const CxImage& frame, const CxImage& head) {
    const RGBQUAD* mine = frame.GetPalette();
    const RGBQUAD* theirs = head.GetPalette();
    return mine && theirs && std::memcmp(mine, theirs, 256 * sizeof(RGBQUAD)) == 0;
}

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

// The transparency and palette of the first loaded frame, which square cuts
// on its table take over; kept apart so that its pixels can go early.
struct HeadColours {
    RGBQUAD palette[256];
    long transIndex;
    RGBQUAD transColor;
};

// Flag zero: the largest centred square of the probed w x h is cut out of
// every frame (the probe's size serves all frames) and scaled. A frame on the
// first frame's table is brought onto that palette, keeping its own
// transparent pixels and colours (CutTransparency); one whose
// colours come from another table (a local one, or a composite of several)
// stays in colour with its alpha, and the encoder gives it a palette of its
// own, as it does every frame scaled whole: the first frame's palette would
// draw it in colours it does not have. Flag non-zero: every frame is scaled
// whole. 0 when the destination holds the whole new animation.
//
// A loaded frame's pixels are released as soon as nothing reads them any
// more (its own output frame is made, and so is the next one, which may be
// resampled from it), so the decoded animation and the scaled one are not
// held whole side by side.
template <class Ends>
long ScaleGif(Ends& ends, const Probed& probe, int width, int height, int whole, const Options& options,
              reason::Failure* why) {
    const long maxFrames = options.maxFrames;
    const int mode = ResampleModeOf(options.filter);
    // Frames on the first frame's table go back onto it, each pixel to its
    // nearest entry (ordered, where asked); with fewer colours asked they
    // stay in colour too, and the encoder reduces them onto one table.
    const CxGifSettings asked = SettingsOf(options.encoding);
    const bool ontoHead = asked.colours == 0;
    ximage::ReduceStyle headStyle;
    headStyle.mapping = asked.mapping == ximage::PixelMapping::kOrdered ? ximage::PixelMapping::kOrdered
                                                                         : ximage::PixelMapping::kNearest;
    const int32_t w = probe.width, h = probe.height;
    const int32_t s = w < h ? w : h;

    ximage::WorkerPool workers;  // the call's threads, joined when it returns
    const ximage::ThreadBudget budget = BudgetOf(options).With(&workers);
    LoadedFrames loaded;
    reason::Failure loadedWhy;
    ends.LoadFrames(loaded, int(probe.frames), &loadedWhy, budget);
    const int count = loaded.Count();  // a null array counts as no frames

    size_t withPixels = 0;
    bool ownColours = false;  // a frame that keeps colours of its own
    for (int i = 0; i < count; ++i)
        if (loaded[i].GetDIB()) {
            ++withPixels;
            ownColours = ownColours || !OnHeadPalette(loaded[i], loaded[0]);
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

    OutputFrames output(withPixels);
    std::vector<CxImage*> sources;    // the loaded frames with pixels, in order
    std::vector<bool> followsBefore;  // the loaded frame before is sources[k - 1]
    std::vector<bool> onHead;         // indexed on the first loaded frame's table
    for (int i = 0; i < count; ++i)
        if (loaded[i].GetDIB()) {
            followsBefore.push_back(!sources.empty() && i > 0 && sources.back() == &loaded[i - 1]);
            onHead.push_back(OnHeadPalette(loaded[i], loaded[0]));
            sources.push_back(&loaded[i]);
        }
    HeadColours head{};
    if (const RGBQUAD* palette = loaded[0].GetPalette()) std::memcpy(head.palette, palette, sizeof head.palette);
    head.transIndex = loaded[0].GetTransIndex();
    head.transColor = loaded[0].GetTransColor();
    for (size_t k = 0; k < withPixels; ++k) output[k] = new CxImage(CXIMAGE_FORMAT_UNKNOWN);

    // Frames are made in runs, one run per worker thread; within a run each
    // frame is resampled from the one before where only part of it changed.
    // Every step's answer counts: a frame that could not be made fails the
    // request before the destination is opened.
    std::vector<char> made(withPixels, 0);
    FramesDone done(options.progress, int(withPixels));
    const bool retimed = options.delay != Options::kDelayFromInput || options.speed > 0;
    const size_t source = size_t(uint32_t(w)) * uint32_t(h), scaled = size_t(width) * height;
    // A frame in flight holds the resampler's rows (a few of either width,
    // in floats) and its result, which following the frame before starts as
    // a copy of that one's: 8 bytes a scaled pixel. A square cut also holds
    // its cut and the copy kept for the next frame to follow, with the frame
    // before's (4 bytes a cut pixel each), and the results of both.
    const size_t rows = 64 * (size_t(uint32_t(w)) + size_t(width));
    const size_t frameBytes = whole ? 8 * scaled + rows : 12 * size_t(s) * size_t(s) + 12 * scaled + rows;
    const size_t pixels = withPixels * (source + scaled);
    const size_t runs = ximage::ThreadsFor(budget, withPixels, pixels, frameBytes);
    const size_t perRun = (withPixels + runs - 1) / runs;
    const long left = (w - s) / 2, top = (h - s) / 2;
    // Frames too large to be made several at once are each resampled in
    // bands on the threads the whole job pays for.
    const size_t bandWork = runs == 1 ? pixels : 0;
    // Several runs at once already use the threads: their frames are each
    // resampled on the run's own.
    const ximage::ThreadBudget bandBudget = runs == 1 ? budget : ximage::ThreadBudget::Of(1);
    ximage::ParallelFor(budget, runs, pixels, [&](size_t run) {
        CxImage cuts[2], results[2];  // square cuts: this frame and the one before, cut and scaled
        ximage::MatcherCache headMatcher;  // the first frame's palette, searched by every frame of the run
        const CxImage* before = nullptr;  // the source and result of the frame before in this run
        const CxImage* resultBefore = nullptr;
        CxImage* heldSource = nullptr;  // a loaded frame that the next frame may still read
        const auto releaseHeld = [&] {
            if (heldSource) heldSource->Destroy();
            heldSource = nullptr;
        };
        for (size_t k = run * perRun; k < withPixels && k < (run + 1) * perRun; ++k) {
            CxImage& frame = *sources[k];
            CxImage* image = output[k];
            std::pair<long, RGBQUAD> transparency;  // a square cut's on the first frame's table
            // Scaled whole, the loaded frame is read where it is and the
            // result made in the output frame; a square is cut into the
            // output frame, then scaled in place. No copy of a whole frame
            // is made for either.
            CxImage* from = &frame;
            CxImage* into = image;
            if (!whole) {
                if (!frame.Crop(left, top, left + s, top + s, image)) return;
                cuts[k % 2] = *image;
                frame.Destroy();  // the cut stands in for it from here
                if (onHead[k]) transparency = CutTransparency(*image, head.transIndex, head.transColor);
                from = image;
                into = nullptr;
            }
            const bool follows = before && followsBefore[k] &&
                                 from->ResampleFollowing(*before, *resultBefore, from->GetChangedParts(), width,
                                                         height, mode, into);
            releaseHeld();
            if (!follows && !from->Resample(width, height, mode, into, bandWork, bandBudget)) return;
            if (whole) {
                before = &frame;
                heldSource = &frame;
                resultBefore = image;
            } else {
                results[k % 2] = *image;
                before = &cuts[k % 2];
                resultBefore = &results[k % 2];
                if (onHead[k] && ontoHead) {
                    image->SetTransIndex(transparency.first);
                    image->SetTransColor(transparency.second);
                    if (!image->DecreaseBpp(8, headStyle, head.palette, 0, &headMatcher)) return;
                }
            }
            if (retimed) image->SetFrameDelay(DelayWith(frame.GetFrameDelay(), options));
            made[k] = 1;
            done.One();
        }
        releaseHeld();
    }, frameBytes);
    for (char ok : made)
        if (!ok) return NoteStepFailure(why), kRefused;
    loaded.Release();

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
        EncodeWithin(*encoder, destination, output.Data(), int(withPixels), options.encoding, &encodedWhy);
    // What the encoder saw comes first (memory, a budget not met); any other
    // failure is the write's.
    reason::Note(why, encodedWhy);
    if (!encoded && encodedWhy.reason != Reason::kOverBudget) NoteWriteFailure(ends, why);
    const bool written = ends.EndWrite(encoded, true, why);

    encoder.reset();
    output.Release(true);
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
    probe.Decode(ends.ProbeSource(), CXIMAGE_FORMAT_UNKNOWN, &decoded);
    ends.CloseSource();
    // Nothing decoded: refused below whatever was asked (no type to scale).
    if (!probe.IsValid()) {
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
    PathEnds ends(source, destination);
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
