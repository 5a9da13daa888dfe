// scale.cpp - GIFScale: an animated GIF (every frame) or a BMP/JPEG still
// brought to a requested size, whole or as the largest centred square.
//
// Both overloads run the same steps (Scale below); they differ only in where
// the source and the destination come from, which the two "ends" classes
// supply. The path overload reads through host files, and the frames of a GIF
// through stdio; the stream overload reads the caller's source into memory
// once, first, so that the probe and the second read see the same bytes
// whatever the stream does after CxFile::Close.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "frames.h"
#include "load_gif_path.h"
#include "scale.h"
#include "utilgif.h"
#include "xfsfile.h"

namespace Util {
namespace GIF {

namespace {

constexpr long kAccepted = 0;
constexpr long kRefused = 1;
constexpr unsigned long kSourceMode = 0;
constexpr unsigned long kDestinationMode = 0x9001;

// Path overload: host-file streams in the call's own storage. Members are
// destroyed in reverse order: destination, still source, probe source.
class PathEnds {
public:
    PathEnds(const wchar_t* source, const wchar_t* destination) : m_sourcePath(source), m_destinationPath(destination) {}

    CxFile* ProbeSource() { return &m_probe.emplace(m_sourcePath, kSourceMode); }
    void CloseSource() { m_probe->Close(); }
    void LoadFrames(LoadedFrames& frames, int /*probedCount*/) {
        int count = 0;
        CxImage* loaded = LoadGifFromPath(m_sourcePath, count);
        frames.Adopt(loaded, count);
    }
    CxFile* StillSource() { return &m_still.emplace(m_sourcePath, kSourceMode); }
    // Opened only once everything to encode is ready.
    CxFile* Destination() { return &m_destination.emplace(m_destinationPath, kDestinationMode); }
    void SetCompleted(bool completed) { m_destination->SetCompleted(completed); }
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
};

// Stream overload: the caller's streams; every read of the source is a view
// of the bytes read once from it.
class StreamEnds {
public:
    StreamEnds(CxFile* source, CxFile* destination) : m_source(source), m_destination(destination) {}

    CxFile* ProbeSource() {
        m_complete = ReadSource();
        return View();
    }
    void CloseSource() { m_source->Close(); }
    void LoadFrames(LoadedFrames& frames, int probedCount) { frames.Load(View(), probedCount); }
    CxFile* StillSource() { return View(); }
    CxFile* Destination() { return m_destination; }
    void SetCompleted(bool) {}
    void ReleaseStreams() {}

private:
    // Reads the whole source; false when it holds more than a decoder takes.
    bool ReadSource() {
        uint8_t chunk[65536];
        for (;;) {
            const size_t n = m_source->Read(chunk, 1, sizeof chunk);
            if (n == 0 || n > sizeof chunk) return true;
            if (m_data.size() + n > ximage::kMaxInputBytes) {
                std::vector<uint8_t>().swap(m_data);
                return false;
            }
            m_data.insert(m_data.end(), chunk, chunk + n);
        }
    }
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
    std::optional<CxMemFile> m_view;
};

// Flag zero: the largest centred square of the probed w x h is cut out of
// every frame (the probe's size serves all frames), scaled, and brought onto
// the first frame's palette and transparency. Flag non-zero: every frame is
// scaled whole.
template <class Ends>
void ScaleGif(Ends& ends, const CxImage& probe, int width, int height, int whole, const ScaleProgress& progress) {
    const int32_t w = int32_t(probe.GetWidth()), h = int32_t(probe.GetHeight());
    const int32_t s = w < h ? w : h;

    LoadedFrames loaded;
    ends.LoadFrames(loaded, int(probe.GetNumFrames()));
    const int count = loaded.Count();  // a null array counts as no frames

    size_t withPixels = 0;
    for (int i = 0; i < count; ++i)
        if (loaded[i].GetDIB()) ++withPixels;

    OutputFrames output(withPixels);
    size_t next = 0;
    for (int i = 0; i < count; ++i) {
        const CxImage& frame = loaded[i];
        if (!frame.GetDIB()) continue;
        CxImage* image = new CxImage(CXIMAGE_FORMAT_UNKNOWN);
        output[next++] = image;
        image->Copy(frame, true, true, true);
        if (whole) {
            image->Resample(width, height, 0, nullptr);
            if (progress) progress(int(next), int(withPixels));
            continue;
        }
        const long left = (w - s) / 2, top = (h - s) / 2;
        image->Crop(left, top, left + s, top + s, nullptr);
        image->Resample(width, height, 0, nullptr);
        const CxImage& head = loaded[0];
        image->SetTransIndex(head.GetTransIndex());
        image->SetTransColor(head.GetTransColor());
        image->DecreaseBpp(8, false, head.GetPalette(), 0);
        if (progress) progress(int(next), int(withPixels));
    }

    CxFile* destination = ends.Destination();
    std::unique_ptr<CxImageGIF> encoder(new CxImageGIF);
    encoder->SetLoops(-1);
    encoder->SetDisposalMethod(2);
    encoder->SetTransIndex(-1);
    ends.SetCompleted(false);
    encoder->Encode(destination, output.Data(), int(withPixels), false);
    ends.SetCompleted(true);
    destination->Close();

    encoder.reset();
    output.Release(true);
    loaded.Release();
    ends.ReleaseStreams();
}

// A BMP or JPEG still: decoded again in its own type, its transparent entry
// (if any) made white, cut, scaled and encoded in that type.
template <class Ends>
void ScaleStill(Ends& ends, unsigned long type, int width, int height, int whole) {
    std::unique_ptr<CxImage> picture(new CxImage(CXIMAGE_FORMAT_UNKNOWN));
    std::unique_ptr<CxImage> cutout(new CxImage(CXIMAGE_FORMAT_UNKNOWN));
    picture->SetFrame(0);
    picture->Decode(ends.StillSource(), type);

    const long transparent = picture->GetTransIndex();
    if (transparent >= 0) {
        picture->SetPaletteColor(static_cast<unsigned char>(transparent), 0xFFFFFFul);
        picture->SetTransIndex(-1);
    }

    const int32_t w = int32_t(picture->GetWidth()), h = int32_t(picture->GetHeight());
    if (whole) {
        picture->Crop(0, 0, w, h, cutout.get());
    } else {
        const int32_t s = w < h ? w : h;
        const long left = (w - s) / 2, top = (h - s) / 2;
        picture->Crop(left, top, left + s, top + s, cutout.get());
    }
    cutout->Resample(width, height, 0, nullptr);

    CxFile* destination = ends.Destination();
    ends.SetCompleted(false);
    cutout->Encode(destination, type);
    ends.SetCompleted(true);

    picture.reset();
    cutout.reset();
    ends.ReleaseStreams();
}

// Probe, checks, then one branch. 0 accepted, 1 refused (destination untouched).
template <class Ends>
long Scale(Ends& ends, int width, int height, int whole, long maxFrames, const ScaleProgress& progress) {
    CxImage probe(CXIMAGE_FORMAT_UNKNOWN);
    probe.Decode(ends.ProbeSource(), CXIMAGE_FORMAT_UNKNOWN);
    ends.CloseSource();

    const int32_t w = int32_t(probe.GetWidth()), h = int32_t(probe.GetHeight());
    const bool sizeAgrees = whole ? uint32_t(h) * uint32_t(width) == uint32_t(w) * uint32_t(height) : width == height;
    if (!sizeAgrees) return kRefused;

    const unsigned long type = probe.GetType();
    if (type == CXIMAGE_FORMAT_GIF) {
        if (maxFrames != kNoFrameCap && probe.GetNumFrames() > maxFrames) return kRefused;
        ScaleGif(ends, probe, width, height, whole, progress);
        return kAccepted;
    }
    if (type == CXIMAGE_FORMAT_BMP || type == CXIMAGE_FORMAT_JPG) {
        ScaleStill(ends, type, width, height, whole);
        return kAccepted;
    }
    return kRefused;
}

}  // namespace

long ScaleWithFrameCap(wchar_t const* source, wchar_t const* destination, int width, int height, int wholePicture,
                       long maxFrames, const ScaleProgress& progress) {
    if (!source || !destination || width <= 0 || height <= 0) return kRefused;
    PathEnds ends(source, destination);
    return Scale(ends, width, height, wholePicture, maxFrames, progress);
}

long ScaleWithFrameCap(CxFile* source, CxFile* destination, int width, int height, int wholePicture, long maxFrames,
                       const ScaleProgress& progress) {
    if (!source || !destination || width <= 0 || height <= 0) {
        // Every refusal leaves the source closed.
        if (source) source->Close();
        return kRefused;
    }
    StreamEnds ends(source, destination);
    return Scale(ends, width, height, wholePicture, maxFrames, progress);
}

long GIFScale(wchar_t const* source, wchar_t const* destination, int width, int height, int wholePicture) {
    return ScaleWithFrameCap(source, destination, width, height, wholePicture, kGifScaleMaxFrames);
}

long GIFScale(CxFile* source, CxFile* destination, int width, int height, int wholePicture) {
    return ScaleWithFrameCap(source, destination, width, height, wholePicture, kGifScaleMaxFrames);
}

}  // namespace GIF
}  // namespace Util
