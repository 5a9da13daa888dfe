// encode_within.cpp - the encoder's trade of size for quality as asked: its
// settings, or the least lossy of a ladder of them that fits a byte budget.
#include <algorithm>
#include <new>
#include <vector>

#include "encoding.h"
#include "xfile.h"

namespace Util {
namespace GIF {

namespace {

using reason::Reason;

// One step of the budget's ladder.
struct Step {
    unsigned colours;  // 0: 256
    int lossy;
};

// The ladder, from the least loss up: lossy coding first (at low levels it
// takes hardly more than the dithering's own noise off, and codes much
// smaller), then fewer colours at the strongest level
// (bench/README-compare.md has the trade of each). The asked settings are
// its floor: no step takes more colours or less lossy coding than asked.
constexpr Step kLadder[] = {
    {0, 0},     {0, 20},    {0, 40},    {0, 60},    {0, 80},   {0, 110},  {0, 140},  {0, 170},
    {0, 200},   {128, 200}, {96, 200},  {64, 200},  {48, 200}, {32, 200}, {24, 200}, {16, 200},
};

unsigned Colours(unsigned c) { return c == 0 || c > 256 ? 256 : c; }

// The steps for `asked`: each ladder step raised to the asked floor, the
// same ones once.
std::vector<CxGifSettings> Steps(const CxGifSettings& asked) {
    std::vector<CxGifSettings> steps;
    for (const Step& s : kLadder) {
        CxGifSettings t = asked;
        t.colours = std::min(Colours(s.colours), Colours(asked.colours));
        t.lossy = std::max(s.lossy, asked.lossy);
        if (!steps.empty() && steps.back().colours == t.colours && steps.back().lossy == t.lossy) continue;
        steps.push_back(t);
    }
    return steps;
}

// The tries in memory. Steps of one colour count and mapping differ only in
// their lossy level: they share one draft (the frames reduced once), so a
// try of another level only codes the frames again.
class Tries {
public:
    Tries(CxImageGIF& encoder, CxImage** frames, int count) : m_encoder(encoder), m_frames(frames), m_count(count) {}

    // The bytes of one try, or false when the encoder fails.
    bool Try(const CxGifSettings& settings, std::vector<uint8_t>& out, reason::Failure* why) {
        if (!m_prepared || settings.colours != m_for.colours || settings.mapping != m_for.mapping) {
            m_prepared = false;
            CxGifSettings prepared = settings;
            prepared.lossy = 0;
            m_encoder.SetEncodeSettings(prepared);
            if (!m_draft.Prepare(m_encoder, m_frames, m_count, why)) return false;
            m_prepared = true;
            m_for = settings;
        }
        CxMemFile memory;
        if (!m_draft.Write(&memory, settings.lossy, why)) return false;
        out = memory.Release();
        return true;
    }

private:
    CxImageGIF& m_encoder;
    CxImage** m_frames;
    int m_count;
    CxGifDraft m_draft;
    bool m_prepared = false;
    CxGifSettings m_for;
};

// The frames with every second one merged into the one before it: the
// first of a pair stays, showing for both delays.
std::vector<CxImage*> Halved(const std::vector<CxImage*>& frames) {
    std::vector<CxImage*> kept;
    for (size_t i = 0; i < frames.size(); i += 2) {
        if (i + 1 < frames.size()) frames[i]->SetFrameDelay(frames[i]->GetFrameDelay() + frames[i + 1]->GetFrameDelay());
        kept.push_back(frames[i]);
    }
    return kept;
}

}  // namespace

CxGifSettings SettingsOf(const Encoding& encoding) {
    CxGifSettings s;
    s.colours = encoding.colours >= Encoding::kFewestColours && encoding.colours < Encoding::kMostColours
                    ? unsigned(encoding.colours)
                    : 0;
    s.mapping = encoding.dither == Dither::kOrdered ? ximage::PixelMapping::kOrdered
                : encoding.dither == Dither::kNone  ? ximage::PixelMapping::kNearest
                                                    : ximage::PixelMapping::kDiffusion;
    s.lossy = std::min(std::max(encoding.lossy, 0), Encoding::kMostLossy);
    return s;
}

ximage::ReduceStyle ReduceStyleOf(const Encoding& encoding) {
    const CxGifSettings s = SettingsOf(encoding);
    ximage::ReduceStyle style;
    style.mapping = s.mapping;
    style.colours = s.colours;
    return style;
}

bool EncodeWithin(CxImageGIF& encoder, CxFile* destination, CxImage** frames, int count, const Encoding& encoding,
                  reason::Failure* why) {
    const CxGifSettings asked = SettingsOf(encoding);
    if (encoding.maxBytes == 0) {
        encoder.SetEncodeSettings(asked);
        return encoder.Encode(destination, frames, count, false, why);
    }
    if (!destination) return reason::Note(why, reason::Make(Reason::kInvalidArgument)), false;
    const std::vector<CxGifSettings> steps = Steps(asked);
    std::vector<CxImage*> shown(frames, frames + std::max(count, 0));
    std::vector<uint8_t> chosen, tried;
    // The smallest output reached, for the message when nothing fits.
    size_t smallest = SIZE_MAX;
    CxGifSettings smallestAt = steps.back();
    for (;;) {
        Tries tries(encoder, shown.data(), int(shown.size()));
        // The least lossy step that fits: the first step, then halving the
        // steps between the last that was too large and the first that fits
        // (sizes fall from step to step, so this finds it in a few tries).
        size_t tooLarge = 0, fits = steps.size();  // steps[fits] fits; steps[tooLarge] does not
        bool first = true;
        while (first || fits - tooLarge > 1) {
            const size_t at = first ? 0 : (tooLarge + fits) / 2;
            if (!tries.Try(steps[at], tried, why)) return false;
            if (tried.size() < smallest) {
                smallest = tried.size();
                smallestAt = steps[at];
            }
            if (tried.size() <= encoding.maxBytes) {
                fits = at;
                chosen.swap(tried);
                if (first) break;
            } else {
                tooLarge = at;
            }
            first = false;
        }
        if (fits < steps.size()) break;
        // Nothing fits: where allowed, half the frames, else the failure.
        if (!encoding.dropFrames || shown.size() < 2) {
            reason::Note(why, reason::Make(Reason::kOverBudget, reason::kDestination, int64_t(smallest),
                                           int64_t(Colours(smallestAt.colours)), smallestAt.lossy,
                                           int64_t(encoding.maxBytes)));
            return false;
        }
        shown = Halved(shown);
    }
    for (size_t at = 0; at < chosen.size();) {
        const size_t n = std::min<size_t>(chosen.size() - at, size_t(1) << 20);
        if (destination->Write(chosen.data() + at, 1, n) != n) return false;
        at += n;
    }
    return true;
}

}  // namespace GIF
}  // namespace Util
