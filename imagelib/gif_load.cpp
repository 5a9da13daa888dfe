// gif_load.cpp - decoding GIF files into composited frames: the animation
// loader and the single-frame decoder behind CxImage::Decode; and the survey
// of a GIF, which tells what its composites would without making them.
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "codecs.h"
#include "gif_composite.h"
#include "gif_decode.h"
#include "parallel.h"
#include "ximagif.h"

namespace ximage {

namespace {

// Takes rows and drops them, for frames that are decoded only to learn
// whether they hold any pixels.
class DiscardRows : public GifRowSink {
public:
    void Row(unsigned, const uint8_t*, size_t) override {}
};

// Disposes of the previous frame, decodes frame i onto the canvas, and tells
// whether its data gave any pixel (also when none of them is on screen).
bool DrawFrame(const uint8_t* data, size_t size, const GifStream& gif, size_t i, GifCompositor& canvas) {
    const GifFrameInfo& frame = gif.frames[i];
    const unsigned rows = canvas.Begin(frame);
    if (rows > 0) return DecodeGifFrame(data, size, frame, rows, canvas) > 0;
    DiscardRows discard;
    return DecodeGifFrame(data, size, frame, 1, discard) > 0;
}

// Keeps the rows of one frame as the decoder gives them, so that frames can
// be decoded on worker threads and laid on the canvas afterwards, in order.
// A frame decoded at once is decoded into the store's buffer; one decoded a
// row at a time (a very large one) is copied into it.
class RowStore : public GifRowSink {
public:
    // Room for `rows` rows of `width` indices, as many as the frame can give.
    void Reserve(unsigned rows, unsigned width) {
        m_rows.reserve(rows);
        m_wanted = size_t(rows) * width;
    }
    std::vector<uint8_t>* Buffer() override {
        m_given = true;
        return &m_indices;
    }
    void Row(unsigned y, const uint8_t* indices, size_t count) override {
        if (m_given) {
            m_rows.push_back({y, size_t(indices - m_indices.data()), count});
            return;
        }
        if (m_indices.empty()) m_indices.reserve(m_wanted);
        m_rows.push_back({y, m_indices.size(), count});
        m_indices.insert(m_indices.end(), indices, indices + count);
    }
    // Draws the kept rows on the canvas, as they came, on the threads that
    // `work` gets.
    void Replay(GifCompositor& canvas, size_t work) const {
        std::vector<GifRowRef> rows;
        rows.reserve(m_rows.size());
        for (const Kept& r : m_rows) rows.push_back({r.y, m_indices.data() + r.at, r.count});
        canvas.Rows(rows, work);
    }
    // Empties the store for another frame, keeping its memory.
    void Clear() {
        m_rows.clear();
        m_indices.clear();
        m_given = false;
        m_wanted = 0;
        decoded = 0;
    }
    size_t decoded = 0;  // pixels the frame's data gave

private:
    struct Kept {
        unsigned y;
        size_t at, count;
    };
    std::vector<Kept> m_rows;
    std::vector<uint8_t> m_indices;
    bool m_given = false;  // the decoder decoded into m_indices
    size_t m_wanted = 0;
};

// Rows of the frame that fall on the screen, as the compositor clips them.
unsigned VisibleRows(const GifStream& gif, const GifFrameInfo& frame) {
    const unsigned x0 = std::min(frame.left, gif.width), x1 = std::min(frame.left + frame.width, gif.width);
    const unsigned y0 = std::min(frame.top, gif.height), y1 = std::min(frame.top + frame.height, gif.height);
    return x0 < x1 && y0 < y1 ? y1 - y0 : 0;
}

// Decodes frame i's data into `store`: its rows on screen, or, when none is,
// just whether it gives any pixel.
void DecodeFrame(const uint8_t* data, size_t size, const GifStream& gif, size_t i, RowStore& store) {
    const GifFrameInfo& frame = gif.frames[i];
    const unsigned rows = VisibleRows(gif, frame);
    if (rows > 0) {
        store.Reserve(rows, frame.width);
        store.decoded = DecodeGifFrame(data, size, frame, rows, store);
    } else {
        DiscardRows discard;
        store.decoded = DecodeGifFrame(data, size, frame, 1, discard);
    }
}

// The frames of a GIF decoded ahead of their compositing: the pool's
// workers decode the LZW data of the frames after the one being composited
// (each frame's data stands alone), each into a store of its own, while the
// compositor lays the frames on the canvas in order. At most `window`
// frames are decoded and not yet composited, which bounds the memory the
// stores hold. The compositor decodes itself a frame that no worker has
// begun, so it never waits on one that nobody decodes, and with no workers
// it decodes every frame in turn.
class DecodeAhead {
public:
    // On up to `workers` of the pool's workers (0: the compositor decodes
    // all). With `frames` (null: none), a worker that decodes a frame after
    // the first also gives its composite the memory of an indexed screen,
    // which the composite of a frame drawn like the one before is copied
    // into: the pages of a large frame, taken one by one as it is first
    // written, are then taken off the compositor's thread.
    DecodeAhead(const uint8_t* data, size_t size, const GifStream& gif, size_t window, size_t workers,
                WorkerPool& pool, CxImage* frames)
        : m_data(data), m_size(size), m_gif(gif), m_window(std::max<size_t>(window, 1)), m_frames(frames),
          m_decoded(gif.frames.size(), 0), m_stores(m_window), m_job([this](size_t i) { Decode(i, true); }),
          m_feed(pool, gif.frames.size(), workers, m_job) {
        m_feed.Let(m_window);
    }

    // Frame i's rows (i the first frame not yet composited), decoded by a
    // worker or here; null when its decoding failed (Rethrow tells why).
    const RowStore* Take(size_t i) {
        if (m_feed.Claim(i)) Decode(i, false);
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [&] { return m_error || m_decoded[i]; });
        return m_error ? nullptr : &m_stores[i % m_window];
    }
    // Frame i's rows are on the canvas: its store is emptied (its memory
    // kept) for the frame `window` later, which may now be decoded.
    void Done(size_t i) {
        m_stores[i % m_window].Clear();
        m_feed.Let(i + 1 + m_window);
    }
    // Throws what stopped a decoding, if anything did.
    void Rethrow() const {
        if (m_error) std::rethrow_exception(m_error);
    }

private:
    void Decode(size_t i, bool worker) {
        std::exception_ptr error;
        try {
            DecodeFrame(m_data, m_size, m_gif, i, m_stores[i % m_window]);
            if (worker && m_frames && i > 0) m_frames[i].Create(m_gif.width, m_gif.height, 8, CXIMAGE_FORMAT_GIF);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (error && !m_error) m_error = error;
            m_decoded[i] = 1;
        }
        m_changed.notify_all();
    }

    const uint8_t* const m_data;
    const size_t m_size;
    const GifStream& m_gif;
    const size_t m_window;
    CxImage* const m_frames;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<uint8_t> m_decoded;   // per frame: its store holds its rows
    std::vector<RowStore> m_stores;    // frame i's in m_stores[i % m_window]
    std::exception_ptr m_error;        // the first decoding's failure
    const std::function<void(size_t)> m_job;
    WorkFeed m_feed;  // last: gone first, once no worker decodes
};

bool AnyDisposeToPrevious(const GifStream& gif) {
    for (const GifFrameInfo& f : gif.frames)
        if (RestoresPrevious(f.disposal)) return true;
    return false;
}

// Working memory of the compositor: the canvas and, when a frame asks to be
// disposed to the previous state, its saved copy.
uint64_t CanvasBudget(const GifStream& gif) {
    const uint64_t pixels = uint64_t(gif.width) * gif.height;
    return pixels * sizeof(uint32_t) * (AnyDisposeToPrevious(gif) ? 2 : 1);
}

// True when no frame has a pixel at all (every one 0 wide or 0 high): the
// file shows its screen blank, as browsers do, instead of being refused.
bool NoFrameHasPixels(const GifStream& gif) {
    for (const GifFrameInfo& f : gif.frames)
        if (f.width > 0 && f.height > 0) return false;
    return true;
}

// Notes that n frames of the screen's size pass the decoded-frames budget.
void NoteBudget(reason::Failure* why, size_t n, const GifStream& gif) {
    reason::Note(why, reason::Make(reason::Reason::kPastAnimationLimit, reason::kNoFile, int64_t(n), gif.width,
                                   gif.height, int64_t(kMaxAnimationBytes)));
}

// Why a file gave no frames when the parse noted nothing more telling.
reason::Failure NoFrames(const uint8_t* data, size_t size) {
    using reason::Reason;
    const unsigned long type = DetectFormat(data, size);
    if (type != CXIMAGE_FORMAT_GIF) return reason::Make(Reason::kNotAGif, reason::kNoFile, int64_t(type));
    return reason::Make(Reason::kDamaged, reason::kNoFile, int64_t(type));
}

// Which screen pixels something has drawn, as the compositor's canvas holds
// them but without their colours: a composite shows a transparent pixel
// exactly where nothing is drawn (the frame's own transparent index draws
// nothing, disposal 2 clears, 3 and 4 put back what was there before).
class Coverage : public GifRowSink {
public:
    Coverage(unsigned width, unsigned height)
        : m_width(width), m_height(height), m_drawn(size_t(width) * height, 0), m_undrawn(m_drawn.size()) {}

    // Disposes of the frame begun before (if any) and takes `frame`'s
    // place on the screen; its rows then arrive through Row.
    void Begin(const GifFrameInfo& frame) {
        if (m_frame) Dispose();
        m_frame = &frame;
        m_x0 = std::min(frame.left, m_width), m_x1 = std::min(frame.left + frame.width, m_width);
        m_y0 = std::min(frame.top, m_height), m_y1 = std::min(frame.top + frame.height, m_height);
        if (!RestoresPrevious(frame.disposal)) return;
        m_saved.clear();
        for (unsigned y = m_y0; y < m_y1; ++y)
            m_saved.insert(m_saved.end(), Line(y) + m_x0, Line(y) + m_x1);
    }
    // Rows of the current frame on the screen.
    unsigned VisibleRows() const { return m_x0 < m_x1 && m_y0 < m_y1 ? m_y1 - m_y0 : 0; }

    void Row(unsigned y, const uint8_t* indices, size_t count) override {
        const unsigned sy = m_frame->top + y;
        if (sy >= m_y1 || m_x0 >= m_x1) return;
        const size_t n = std::min<size_t>(count, m_x1 - m_x0);
        const unsigned skip = m_frame->transparent < 0 ? 256u : unsigned(m_frame->transparent);
        uint8_t* line = Line(sy) + m_x0;
        for (size_t i = 0; i < n; ++i) {
            if (indices[i] == skip) continue;
            if (m_counting) ++m_uses[indices[i]];
            m_undrawn -= line[i] ^ 1;
            line[i] = 1;
        }
    }

    size_t Undrawn() const { return m_undrawn; }
    // Whether the indices that draw from now on are counted.
    void CountIndices(bool counting) { m_counting = counting; }
    // The first index that no pixel drawn while counting has, or -1.
    long FirstUnused() const {
        for (long i = 0; i < 256; ++i)
            if (m_uses[i] == 0) return i;
        return -1;
    }

private:
    uint8_t* Line(unsigned y) { return m_drawn.data() + size_t(y) * m_width; }

    void Dispose() {
        const bool clears = m_frame->disposal == 2, restores = RestoresPrevious(m_frame->disposal);
        if (!clears && !restores) return;
        const unsigned w = m_x1 - m_x0;
        for (unsigned y = m_y0; y < m_y1; ++y) {
            uint8_t* line = Line(y) + m_x0;
            const uint8_t* saved = restores ? m_saved.data() + size_t(y - m_y0) * w : nullptr;
            for (unsigned x = 0; x < w; ++x) {
                const uint8_t now = restores ? saved[x] : 0;
                m_undrawn += size_t(line[x]) - now;
                line[x] = now;
            }
        }
    }

    const unsigned m_width, m_height;
    std::vector<uint8_t> m_drawn;  // 1 where something is drawn
    std::vector<uint8_t> m_saved;  // the current frame's part before it, for disposal 3 and 4
    size_t m_undrawn;
    const GifFrameInfo* m_frame = nullptr;
    unsigned m_x0 = 0, m_x1 = 0, m_y0 = 0, m_y1 = 0;
    bool m_counting = false;
    size_t m_uses[256] = {};
};

uint64_t ImageBytes(const CxImage& image) {
    const uint64_t pixels = uint64_t(image.GetWidth()) * image.GetHeight();
    return sizeof(CxImage) + pixels * (image.GetBpp() == 24 ? 3 : 1) + (image.AlphaIsValid() ? pixels : 0);
}

}  // namespace

namespace {

// Parses a GIF for the decode of frame `frame`: false, noted in *why, where
// the file or that frame cannot be decoded within the budget.
bool ParseForFrame(const uint8_t* data, size_t size, long frame, GifStream& gif, reason::Failure* why) {
    reason::Failure parsed;
    if (!ParseGif(data, size, gif, &parsed)) return reason::Note(why, parsed), false;
    const size_t n = gif.frames.size();
    if (frame < 0 || size_t(frame) >= n) return reason::Note(why, parsed), false;
    const uint64_t pixels = uint64_t(gif.width) * gif.height;
    if (CanvasBudget(gif) + pixels * 4 > kMaxAnimationBytes) return NoteBudget(why, n, gif), false;
    return true;
}

}  // namespace

bool ProbeGif(const uint8_t* data, size_t size, GifShape& out, reason::Failure* why) {
    GifStream gif;
    if (!ParseForFrame(data, size, 0, gif, why)) return false;
    // A frame's data gives pixels exactly when its first row gives one.
    DiscardRows discard;
    bool decoded = false;
    for (size_t i = 0; i < gif.frames.size() && !decoded; ++i)
        decoded = DecodeGifFrame(data, size, gif.frames[i], 1, discard) > 0;
    if (!decoded && !NoFrameHasPixels(gif)) return false;
    out.width = gif.width;
    out.height = gif.height;
    out.frames = long(gif.frames.size());
    out.loops = gif.loops;
    out.delay = gif.frames[0].delay;
    return true;
}

bool DecodeGif(const uint8_t* data, size_t size, long frame, CxImage& out, reason::Failure* why) {
    GifStream gif;
    if (!ParseForFrame(data, size, frame, gif, why)) return false;
    const size_t n = gif.frames.size();

    GifCompositor canvas(gif, ThreadBudget::FromEnvironment());
    bool decoded = false;
    for (size_t i = 0; i <= size_t(frame); ++i) decoded = DrawFrame(data, size, gif, i, canvas) || decoded;
    // A file gives a picture when any of its frames decodes; look further
    // only while nothing has.
    DiscardRows discard;
    for (size_t i = size_t(frame) + 1; i < n && !decoded; ++i)
        decoded = DecodeGifFrame(data, size, gif.frames[i], 1, discard) > 0;
    if ((!decoded && !NoFrameHasPixels(gif)) || !canvas.Render(out)) return false;
    out.SetNumFrames(long(n));
    out.SetLoopCount(gif.loops);
    out.SetFrame(frame);
    return true;
}

}  // namespace ximage

CxImage* CxImageHelper::LoadGif(CxFile* file, int& count) { return LoadGif(file, count, nullptr); }

CxImage* CxImageHelper::LoadGif(CxFile* file, int& count, Util::GIF::reason::Failure* why) {
    return LoadGif(file, count, why, ximage::ThreadBudget::FromEnvironment());
}

CxImage* CxImageHelper::LoadGif(CxFile* file, int& count, Util::GIF::reason::Failure* why,
                                const ximage::ThreadBudget& budget) {
    return LoadGif(file, count, why, budget, nullptr);
}

CxImage* CxImageHelper::LoadGif(CxFile* file, int& count, Util::GIF::reason::Failure* why,
                                const ximage::ThreadBudget& budget, ximage::GifLoadListener* listener) {
    using namespace ximage;
    count = 0;
    // Memory the process cannot give fails the load as a damaged file does
    // (the frames made so far are released on the way out).
    try {
        std::vector<uint8_t> held;
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        if (!file) return reason::Note(why, reason::Make(reason::Reason::kInvalidArgument)), nullptr;
        if (!StreamBytes(file, held, &bytes, &length, why)) return nullptr;
        GifStream gif;
        reason::Failure parsed;
        if (!ParseGif(bytes, length, gif, &parsed) || gif.frames.empty()) {
            reason::Note(why, parsed);
            reason::Note(why, NoFrames(bytes, length));
            return nullptr;
        }
        const size_t n = gif.frames.size();
        const uint64_t pixels = uint64_t(gif.width) * gif.height;
        // Every frame takes at least an image object and a byte per pixel; refuse
        // before allocating anything when that alone passes the limit.
        uint64_t total = CanvasBudget(gif) + uint64_t(n) * sizeof(CxImage);
        if (total + uint64_t(n) * pixels > kMaxAnimationBytes) return NoteBudget(why, n, gif), nullptr;

        std::unique_ptr<CxImage[]> frames(new CxImage[n]);
        // A listener told of frames hears of a failure before they go.
        struct Ending {
            GifLoadListener* listener;
            bool loaded = false;
            ~Ending() {
                if (listener && !loaded) listener->Failed();
            }
        } ending{listener};
        // The loads of an operation run on its workers; a load on its own has workers of its own.
        std::optional<WorkerPool> own;
        if (!budget.pool) own.emplace();
        WorkerPool& pool = budget.pool ? *budget.pool : *own;
        bool decoded = false;
        // The LZW data of the frames (independent of each other) is decoded
        // ahead on worker threads while the frames are composited in order.
        // A frame in flight holds its data and its rows: up to about 2 bytes
        // a screen pixel. Drawing and converting run on the threads the
        // whole animation's decoding gets (its own work alone would mostly
        // get none).
        const size_t frameBytes = 2 * size_t(pixels);
        size_t allWork = 0;
        for (const GifFrameInfo& f : gif.frames) allWork += size_t(f.width) * VisibleRows(gif, f);
        if (listener) listener->Drawn(allWork);
        const size_t window = ThreadsFor(budget, n, allWork, frameBytes);
        std::optional<DecodeAhead> ahead;
        // Only a large screen's memory is worth making ready ahead.
        const bool premade = pixels >= 4 * GifCompositor::kMinBandPixels;
        // A decoding too small to pay for a thread of its own (most small
        // GIFs) is done by the compositor as it goes: no thread is started.
        const bool decodeAhead = budget.threads > 1 && allWork >= kPixelsPerThread;
        ahead.emplace(bytes, length, gif, window, decodeAhead ? window : 0, pool, premade ? frames.get() : nullptr);
        // Made while the first frames decode: a large canvas takes a while.
        GifCompositor canvas(gif, budget.With(&pool));
        // Lays the frames on the canvas in order; false when a composite
        // cannot be made or the frames pass the budget (noted in *why).
        const auto composite = [&] {
            for (size_t i = 0; i < n; ++i) {
                const RowStore* store = ahead->Take(i);
                if (!store) return false;
                if (canvas.Begin(gif.frames[i]) > 0) store->Replay(canvas, allWork);
                decoded = store->decoded > 0 || decoded;
                ahead->Done(i);
                CxImage& out = frames[i];
                // Each composite is made from the one before where only part changed.
                if (!canvas.Render(out, i > 0 ? &frames[i - 1] : nullptr, allWork))
                    return reason::Note(why, NoFrames(bytes, length)), false;
                total += ImageBytes(out) - sizeof(CxImage);
                if (total > kMaxAnimationBytes) return NoteBudget(why, n, gif), false;
                out.SetNumFrames(long(n));
                out.SetLoopCount(gif.loops);
                out.SetFrame(long(i));
                if (listener) listener->Made(frames.get(), i, n);
            }
            return true;
        };
        const bool composited = composite();
        ahead->Rethrow();
        ahead.reset();
        if (!composited) return nullptr;
        if (!decoded && !NoFrameHasPixels(gif)) return reason::Note(why, reason::Make(reason::Reason::kNoFrames)), nullptr;
        count = int(n);
        ending.loaded = true;
        return frames.release();
    } catch (const std::bad_alloc&) {
        reason::Note(why, reason::Make(reason::Reason::kOutOfMemory));
        count = 0;
        return nullptr;
    }
}

bool CxImageHelper::SurveyGif(const uint8_t* data, size_t size, GifSurvey& out, reason::Failure* why) {
    using namespace ximage;
    using reason::Reason;
    out = GifSurvey();
    try {
        const unsigned long type = DetectFormat(data, size);
        if (type != CXIMAGE_FORMAT_GIF) return reason::Note(why, reason::Make(Reason::kNotAGif, reason::kNoFile, int64_t(type))), false;
        const reason::Failure damaged = reason::Make(Reason::kDamaged, reason::kNoFile, int64_t(type));
        GifStream gif;
        reason::Failure parsed;
        if (!ParseGif(data, size, gif, &parsed)) return reason::Note(why, parsed), reason::Note(why, damaged), false;
        out.width = gif.width;
        out.height = gif.height;
        out.loops = gif.loops;
        for (const GifFrameInfo& f : gif.frames) out.delays.push_back(f.delay);
        out.cut = gif.cut;
        out.images = gif.images;
        out.end = gif.end;
        out.trailing = gif.cut == GifCut::kNone ? size - gif.end : 0;
        // A GIF of no image at all is one of 0 frames; one whose first
        // image is damaged or cut short shows nothing, as for Decode.
        if (gif.frames.empty()) return gif.images == 0 || (reason::Note(why, parsed), reason::Note(why, damaged), false);

        // Past the budget of the first frame's composite, Decode refuses it.
        const uint64_t pixels = uint64_t(gif.width) * gif.height;
        if (CanvasBudget(gif) + pixels * 4 > kMaxAnimationBytes) return NoteBudget(why, gif.frames.size(), gif), false;

        // Frames are drawn in order while the answers are open: whether some
        // frame shows a transparent pixel, and whether any frame's data gives
        // a pixel at all (a GIF where none does, though some frame has an
        // area, decodes to nothing).
        Coverage screen(gif.width, gif.height);
        bool decoded = false;
        for (size_t i = 0; i < gif.frames.size() && !(decoded && out.seeThrough); ++i) {
            const GifFrameInfo& frame = gif.frames[i];
            screen.Begin(frame);
            // The first composite's transparent index: its own, else, where
            // something is left undrawn, the first index it does not draw.
            screen.CountIndices(i == 0 && frame.transparent < 0);
            const unsigned rows = screen.VisibleRows();
            // Over a screen all drawn, a frame draws nothing that counts:
            // only disposals make pixels undrawn again.
            if (rows > 0 && screen.Undrawn() > 0) {
                decoded = DecodeGifFrame(data, size, frame, rows, screen) > 0 || decoded;
            } else if (!decoded) {
                DiscardRows none;
                decoded = DecodeGifFrame(data, size, frame, 1, none) > 0;
            }
            if (i == 0)
                out.transIndex = frame.transparent >= 0 ? frame.transparent
                                 : screen.Undrawn() > 0 ? screen.FirstUnused()
                                                        : -1;
            out.seeThrough = out.seeThrough || screen.Undrawn() > 0;
        }
        if (!decoded && !NoFrameHasPixels(gif)) return reason::Note(why, damaged), false;
        return true;
    } catch (const std::bad_alloc&) {
        reason::Note(why, reason::Make(Reason::kOutOfMemory));
        out = GifSurvey();
        return false;
    }
}
