// gif_encode.cpp - the GIF encoder: animations (CxImageGIF::Encode) and
// single pictures (CxImage::Encode with the GIF type). The frames are
// prepared (gif_prepare.cpp), their tables and what of each is written
// planned (gif_plan.h), each frame's code chosen (gif_frame_code.cpp, frames
// on worker threads) and the frames written in order.
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "codecs.h"
#include "gif_encode.h"
#include "gif_prepare.h"
#include "palette_build.h"
#include "parallel.h"
#include "ximagif.h"

namespace ximage {

namespace {

constexpr size_t kFlushBytes = size_t(1) << 20;  // written out in chunks of about this size

void Put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutTable(std::vector<uint8_t>& out, const RGBQUAD* palette, int bits) {
    for (unsigned i = 0; i < (1u << bits); ++i) {
        out.push_back(palette[i].rgbRed);
        out.push_back(palette[i].rgbGreen);
        out.push_back(palette[i].rgbBlue);
    }
}

bool SameColours(const RGBQUAD* a, const RGBQUAD* b, unsigned entries) {
    for (unsigned i = 0; i < entries; ++i)
        if (a[i].rgbRed != b[i].rgbRed || a[i].rgbGreen != b[i].rgbGreen || a[i].rgbBlue != b[i].rgbBlue) return false;
    return true;
}

// The colour tables: the global table starts as the first frame's palette;
// a frame whose colours agree with it over the entries both hold shares it,
// and lends it the entries past those (a palette kept from frame to frame
// gains colours at its end). The other frames (every one, with localTables)
// get a table of their own.
struct TablePlan {
    bool any = false;  // whether there is a frame, and so a global table
    RGBQUAD colours[256] = {};
    int globalBits = 0;
    std::vector<bool> shares;  // per frame

    FrameTable For(size_t i) const { return FrameTable{shares[i], globalBits}; }
};

TablePlan PlanTables(const PreparedFrames& prepared, bool localTables) {
    TablePlan plan;
    plan.shares.assign(prepared.size(), false);
    if (prepared.empty()) return plan;
    plan.any = true;
    unsigned held = 0;
    for (size_t i = 0; i < prepared.size(); ++i) {
        const PreparedFrame& p = *prepared[i];
        const RGBQUAD* palette = p.image->GetPalette();
        plan.shares[i] = !localTables && SameColours(palette, plan.colours, std::min(p.entries, held));
        if ((plan.shares[i] || i == 0) && p.entries > held) {
            std::copy(palette + held, palette + p.entries, plan.colours + held);
            held = p.entries;
        }
    }
    plan.globalBits = TableBits(held);
    return plan;
}

// The header: signature, logical screen, global table, and the loop count
// (loops < 0: none) when there are frames.
void PutHeader(std::vector<uint8_t>& out, unsigned width, unsigned height, const TablePlan& plan, int loops,
               bool anyFrame) {
    const char* magic = "GIF89a";
    out.insert(out.end(), magic, magic + 6);
    Put16(out, width);
    Put16(out, height);
    out.push_back(plan.any ? uint8_t(0xF0 | (plan.globalBits - 1)) : uint8_t(0x70));
    out.push_back(0);  // background index
    out.push_back(0);  // no aspect ratio
    if (plan.any) PutTable(out, plan.colours, plan.globalBits);
    if (loops >= 0 && anyFrame) {
        const uint8_t app[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01};
        out.insert(out.end(), app, app + sizeof app);
        Put16(out, unsigned(std::min(loops, 65535)));
        out.push_back(0);
    }
}

// One frame's records: graphic control (disposal, delay, transparency), the
// image descriptor with its local table if any, and the code.
void PutFrame(std::vector<uint8_t>& out, const FrameCode& code, const CxImage& img, int disposal,
              const FrameTable& table) {
    out.insert(out.end(), {0x21, 0xF9, 0x04, uint8_t(((disposal & 7) << 2) | (code.trans >= 0 ? 1 : 0))});
    Put16(out, unsigned(std::min<unsigned long>(img.GetFrameDelay(), 65535)));
    out.push_back(uint8_t(code.trans >= 0 ? code.trans : 0));
    out.push_back(0);
    out.push_back(0x2C);
    Put16(out, unsigned(code.rect.left));
    Put16(out, unsigned(code.rect.top));
    Put16(out, unsigned(code.rect.Width()));
    Put16(out, unsigned(code.rect.Height()));
    int bits = table.globalBits;
    if (table.shared) {
        out.push_back(0);
    } else {
        bits = TableBits(code.entries);
        out.push_back(uint8_t(0x80 | (bits - 1)));
        PutTable(out, img.GetPalette(), bits);
    }
    out.push_back(uint8_t(std::max(2, bits)));
    out.insert(out.end(), code.lzw.begin(), code.lzw.end());
}

// Whether an indexed frame uses an entry (its transparent one too) at
// `slots` or past it: its table would hold more than a cap of `slots`.
bool OverCap(const CxImage& frame, int slots) {
    if (slots >= 256) return false;
    const long trans = frame.GetTransIndex();
    if (trans >= slots && trans < 256) return true;
    const uint8_t* bits = frame.GetBits();
    const size_t n = size_t(frame.GetWidth()) * frame.GetHeight();
    for (size_t i = 0; i < n; ++i)
        if (bits[i] >= slots) return true;
    return false;
}

}  // namespace

// An encoding made up to its codes: the frames prepared, their tables and
// plans. Writing it with a lossy level codes and writes each frame.
struct GifDraft {
    std::vector<std::unique_ptr<CxImage>> reduced;  // indexed frames brought under the cap
    PreparedFrames prepared;
    TablePlan tables;
    std::vector<FramePlan> plans;
    unsigned width = 1, height = 1;  // the logical screen: the largest frame
    size_t pixels = 0, largest = 0;
    int loops = 0;
    ThreadBudget budget;
};

namespace {

// Prepares the frames (null or empty entries skipped) into `draft`. loops <
// 0 writes no loop extension; `disposal` says how the frames show
// (gif_plan.h). False when a frame cannot be made.
bool PrepareDraft(CxImage* const* frames, int count, bool localTables, int loops, int disposal,
                  const CxGifSettings& settings, MatcherCache& matchers, ThreadBudget budget, GifDraft& draft) {
    draft.loops = loops;
    draft.budget = budget;
    std::vector<const CxImage*> inputs;
    for (int i = 0; frames && i < count; ++i)
        if (frames[i] && frames[i]->IsValid()) inputs.push_back(frames[i]);
    ReduceStyle style;
    style.mapping = settings.mapping;
    style.colours = settings.colours;
    // Indexed frames of more colours than the cap are reduced on palettes
    // of their own, from their colours (clear pixels by alpha).
    std::vector<std::unique_ptr<CxImage>>& reduced = draft.reduced;
    for (const CxImage*& f : inputs) {
        if (!f->IsIndexed() || !OverCap(*f, Slots(style))) continue;
        reduced.push_back(std::make_unique<CxImage>(CXIMAGE_FORMAT_UNKNOWN));
        CxImage& r = *reduced.back();
        const unsigned w = unsigned(f->GetWidth()), h = unsigned(f->GetHeight());
        if (!r.Create(w, h, 24, 0) || !r.AlphaCreate()) return false;
        const RGBQUAD* pal = f->GetPalette();
        const long trans = f->GetTransIndex();
        for (unsigned y = 0; y < h; ++y) {
            const uint8_t* from = f->GetBits(y);
            uint8_t* to = r.GetBits(y);
            uint8_t* alpha = r.AlphaGetPointer() + size_t(y) * w;
            for (unsigned x = 0; x < w; ++x) {
                const RGBQUAD& c = pal[from[x]];
                to[3 * x] = c.rgbBlue;
                to[3 * x + 1] = c.rgbGreen;
                to[3 * x + 2] = c.rgbRed;
                if (long(from[x]) == trans) alpha[x] = 0;
            }
        }
        r.SetFrameDelay(f->GetFrameDelay());
        if (trans >= 0) r.SetTransIndex(0);
        if (!r.DecreaseBpp(8, style, nullptr, 0, &matchers)) return false;
        f = &r;
    }
    // Under a cap, one palette serves every colour frame: built for the
    // first and, with as much weight in all, the others; the frames then
    // share the global table, and a still background keeps its indices.
    RGBQUAD shared[256] = {};
    const CxImage* first = nullptr;
    std::vector<FramePart> others;
    bool clear = false;
    for (const CxImage* f : inputs) {
        if (f->IsIndexed()) continue;
        clear = clear || f->HasTransparency();
        if (!first) first = f;
        else others.push_back(FramePart{f, PixelRect::Of(f->GetWidth(), f->GetHeight())});
    }
    if (first && Slots(style) < 256) {
        const PaletteSample sample(*first, others);
        // Entry 0 stands for transparency when a frame has clear pixels, and
        // also when there are later frames: their unchanged pixels can then
        // be written as it, which codes far smaller than their colours.
        style.trans = clear || others.size() > 0 ? 0 : -1;
        style.entries = BuildPaletteAround(sample.Pixels(clear), Slots(style), style.trans, first->GetTransColor(),
                                           shared);
        style.palette = shared;
    }
    PreparedFrames& prepared = draft.prepared;
    if (!PrepareFrames(inputs, matchers, prepared, budget, style)) return false;
    // The logical screen: the largest frame.
    unsigned& width = draft.width;
    unsigned& height = draft.height;
    std::vector<PlanFrame> shown;
    size_t& pixels = draft.pixels;
    size_t& largest = draft.largest;
    for (const auto& p : prepared) {
        const unsigned w = unsigned(p->image->GetWidth()), h = unsigned(p->image->GetHeight());
        width = std::max(width, w);
        height = std::max(height, h);
        shown.push_back(PlanFrame{p->Pixels(), w, h, p->image->GetPalette(), p->trans, p->follows, p->changed});
        pixels += size_t(w) * h;
        largest = std::max(largest, size_t(w) * h);
    }
    if (width > 65535 || height > 65535) return false;
    draft.tables = PlanTables(prepared, localTables);
    draft.plans = PlanFrames(shown, width, height, disposal);
    return true;
}

// Codes each frame of the draft (on worker threads) with the lossy level,
// then writes all in order.
bool WriteDraft(CxFile* file, const GifDraft& draft, int lossy) {
    if (!file) return false;
    const PreparedFrames& prepared = draft.prepared;
    const TablePlan& plan = draft.tables;
    const std::vector<FramePlan>& plans = draft.plans;

    // Each frame is coded on its own (on worker threads), then all are
    // written in order.
    std::vector<FrameCode> codes(prepared.size());
    // A frame in flight holds its rectangle, a blanked copy and their codes,
    // and an encoder, kept for the next frame on the thread (its table is
    // cleared once, when made, not for every frame).
    std::mutex lock;
    std::vector<std::unique_ptr<LzwEncoder>> encoders;
    const size_t work = draft.largest * kCodedPixelWork >= kPixelsPerThread ? draft.pixels * kCodedPixelWork
                                                                             : draft.pixels;
    ParallelFor(draft.budget, prepared.size(), work, [&](size_t i) {
        std::unique_ptr<LzwEncoder> lzw;
        {
            const std::lock_guard<std::mutex> hold(lock);
            if (!encoders.empty()) {
                lzw = std::move(encoders.back());
                encoders.pop_back();
            }
        }
        if (!lzw) lzw.reset(new LzwEncoder(draft.largest));
        codes[i] = ChooseCode(*prepared[i], plans[i], plan.For(i), *lzw, lossy);
        const std::lock_guard<std::mutex> hold(lock);
        encoders.push_back(std::move(lzw));
    }, 4 * draft.largest);

    std::vector<uint8_t> out;
    out.reserve(kFlushBytes + 4096);
    PutHeader(out, draft.width, draft.height, plan, draft.loops, !prepared.empty());
    for (size_t i = 0; i < prepared.size(); ++i) {
        PutFrame(out, codes[i], *prepared[i]->image, plans[i].disposal, plan.For(i));
        std::vector<uint8_t>().swap(codes[i].lzw);
        if (out.size() >= kFlushBytes) {
            if (!WriteAll(file, out.data(), out.size())) return false;
            out.clear();
        }
    }
    out.push_back(0x3B);
    return WriteAll(file, out.data(), out.size());
}

// Memory that cannot be had fails the step (false, noted in *why) rather
// than reaching the caller.
template <class Step>
bool NoteMemory(reason::Failure* why, Step step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        reason::Note(why, reason::Make(reason::Reason::kOutOfMemory));
        return false;
    }
}

// The loop count an encoder writes (-1: no loop extension).
int LoopsWritten(const CxImageGIF& encoder) {
    return encoder.GetEncodePlaysOnce() ? -1 : std::max(encoder.GetEncodeLoops(), 0);
}

// The threads an encoder's call may use: those set, else the environment's.
ThreadBudget BudgetOf(const CxImageGIF& encoder) {
    return (encoder.GetEncodeThreads() > 0 ? ThreadBudget::Of(encoder.GetEncodeThreads())
                                           : ThreadBudget::FromEnvironment())
        .With(encoder.GetEncodeWorkers());
}

// One GIF89a of the frames, prepared and written at once.
bool WriteGif(CxFile* file, CxImage* const* frames, int count, bool localTables, int loops, int disposal,
              const CxGifSettings& settings, MatcherCache& matchers, ThreadBudget budget, reason::Failure* why = nullptr) {
    return NoteMemory(why, [&] {
        if (!file) return false;
        GifDraft draft;
        return PrepareDraft(frames, count, localTables, loops, disposal, settings, matchers, budget, draft) &&
               WriteDraft(file, draft, settings.lossy);
    });
}

}  // namespace

bool EncodeGif(const CxImage& image, CxFile* file) {
    CxImage* frames[1] = {const_cast<CxImage*>(&image)};
    MatcherCache matchers;
    return WriteGif(file, frames, 1, false, -1, 1, CxGifSettings(), matchers, ThreadBudget::FromEnvironment());
}

}  // namespace ximage

void CxImageGIF::SetThreads(const ximage::ThreadBudget& budget) {
    m_encThreads = budget.threads;
    m_encWorkers = budget.pool;
}

bool CxImageGIF::Encode(CxFile* file, CxImage** frames, int count, bool localColorMap) {
    return Encode(file, frames, count, localColorMap, nullptr);
}

bool CxImageGIF::Encode(CxFile* file, CxImage** frames, int count, bool localColorMap, Util::GIF::reason::Failure* why) {
    ximage::MatcherCache matchers;  // palettes met again frame to frame, for this call only
    return ximage::WriteGif(file, frames, count, localColorMap, ximage::LoopsWritten(*this), GetEncodeDisposalUsed(),
                            m_encSettings, matchers, ximage::BudgetOf(*this), why);
}

CxGifDraft::CxGifDraft() = default;
CxGifDraft::~CxGifDraft() = default;

bool CxGifDraft::Prepare(const CxImageGIF& encoder, CxImage** frames, int count, Util::GIF::reason::Failure* why) {
    m_draft.reset();
    return ximage::NoteMemory(why, [&] {
        auto draft = std::make_unique<ximage::GifDraft>();
        ximage::MatcherCache matchers;
        if (!ximage::PrepareDraft(frames, count, false, ximage::LoopsWritten(encoder), encoder.GetEncodeDisposalUsed(),
                                  encoder.GetEncodeSettings(), matchers, ximage::BudgetOf(encoder), *draft))
            return false;
        m_draft = std::move(draft);
        return true;
    });
}

bool CxGifDraft::Write(CxFile* file, int lossy, Util::GIF::reason::Failure* why) const {
    return m_draft && ximage::NoteMemory(why, [&] { return ximage::WriteDraft(file, *m_draft, lossy); });
}
