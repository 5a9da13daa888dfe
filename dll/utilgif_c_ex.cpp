// utilgif_c_ex.cpp - the C interface's operations with options and
// utilgif_info: each C record becomes the Options of gif/options.h and goes
// to the same entries the command-line tool calls, so the two cannot drift.
//
// Sources and destinations are paths or memory. When every end is a path,
// the path entries run as the plain functions do (host files, the commit of
// a complete result). Otherwise the operation runs on memory streams: a path
// source is read whole through the host library first, and a path
// destination is written only once the whole result is made, through the
// host's commit, so it keeps what it held on any failure.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "c_last_reason.h"
#include "options.h"
#include "scale.h"
#include "utf8.h"
#include "utilgif.h"
#include "utilgif_c.h"
#include "xfile.h"
#include "xfsfile.h"
#include "ximagif.h"

namespace {

namespace G = Util::GIF;
using G::reason::Failure;
using G::reason::Reason;

static_assert(int(G::Gravity::kSouthWest) == UTILGIF_GRAVITY_SOUTHWEST && int(G::Gravity::kEast) == UTILGIF_GRAVITY_EAST,
              "gravities are numbered alike");
static_assert(int(G::Filter::kLanczos3) == UTILGIF_FILTER_LANCZOS3, "filters are numbered alike");
static_assert(int(G::Dither::kNone) == UTILGIF_DITHER_NONE, "dithers are numbered alike");
static_assert(int(G::SizeFit::kStretch) == UTILGIF_FIT_STRETCH && int(G::SizeFit::kFit) == UTILGIF_FIT_INSIDE,
              "fits are numbered alike");

constexpr uint32_t kKnownFlags = UTILGIF_NO_FRAME_CAP | UTILGIF_KEEP_TRANSPARENCY | UTILGIF_ANY_SIZES | UTILGIF_AT |
                                 UTILGIF_DROP_FRAMES | UTILGIF_SQUARE | UTILGIF_INPUT_TABLE;
// A percentage is carried as a fraction with this denominator.
constexpr int64_t kPercentDenominator = 10000;
constexpr double kMostPercent = 100000;
constexpr double kFastestSpeed = 1000;
// A GIF's delay field holds 16 bits.
constexpr int32_t kLongestDelay = 65535;
// The most bytes a record may say it holds. Later versions add a few fields
// each; a size past this is no record's, and reading that far would read
// whatever lies beyond the caller's.
constexpr uint32_t kMostRecordBytes = 4096;

// Copies the caller's versioned record (its size first) into one of this
// header's size: a smaller one, from an older header, takes zeros for what
// it lacks; a larger one is taken only when the fields this library does
// not know are zero. False for a size that cannot be a record (below two
// fields, not a whole number of them, or past kMostRecordBytes).
bool CopyRecord(const void* record, void* into, size_t ours) {
    std::memset(into, 0, ours);
    if (record == nullptr) {
        const uint32_t size = uint32_t(ours);
        std::memcpy(into, &size, sizeof size);
        return true;
    }
    uint32_t given;
    std::memcpy(&given, record, sizeof given);
    if (given < 2 * sizeof(uint32_t) || given % sizeof(uint32_t) != 0 || given > kMostRecordBytes) return false;
    std::memcpy(into, record, given < ours ? given : ours);
    const unsigned char* bytes = static_cast<const unsigned char*>(record);
    for (size_t i = ours; i < given; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

bool InRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// The Options (and, for scaling, the size) that a C record asks for; false
// for a value out of its range or a flag this library does not know.
bool ToOptions(const utilgif_options& c, G::Options& o, G::SizeRequest* size) {
    if ((c.flags & ~kKnownFlags) != 0) return false;
    if (!InRange(c.filter, 0, UTILGIF_FILTER_LANCZOS3) || !InRange(c.delay, 0, kLongestDelay) || !InRange(c.loop, 0, UTILGIF_LOOP_COUNT) ||
        !InRange(c.loop_count, 0, 65535) || !InRange(c.gravity, 0, UTILGIF_GRAVITY_SOUTHWEST) ||
        !(c.colours == 0 || InRange(c.colours, G::Encoding::kFewestColours, G::Encoding::kMostColours)) ||
        !InRange(c.dither, 0, UTILGIF_DITHER_NONE) || !InRange(c.lossy, 0, G::Encoding::kMostLossy) ||
        c.threads < 0 || !InRange(c.fit, 0, UTILGIF_FIT_STRETCH))
        return false;
    if (!std::isfinite(c.speed) || c.speed < 0 || c.speed > kFastestSpeed) return false;
    if (!std::isfinite(c.percent) || c.percent < 0 || c.percent > kMostPercent) return false;

    o.maxFrames = (c.flags & UTILGIF_NO_FRAME_CAP) ? G::kNoFrameCap : G::kGifScaleMaxFrames;
    o.probeShape = true;
    o.filter = G::Filter(c.filter);
    o.delay = c.delay ? long(c.delay) : G::Options::kDelayFromInput;
    o.speed = c.speed;
    switch (c.loop) {
        case UTILGIF_LOOP_KEEP: o.loop.kind = G::LoopSetting::Kind::kKeep; break;
        case UTILGIF_LOOP_ONCE: o.loop.kind = G::LoopSetting::Kind::kNone; break;
        case UTILGIF_LOOP_COUNT: o.loop.kind = G::LoopSetting::Kind::kCount; break;
        default: o.loop.kind = G::LoopSetting::Kind::kAsExport; break;
    }
    o.loop.count = uint16_t(c.loop_count);
    o.keepTransparency = (c.flags & UTILGIF_KEEP_TRANSPARENCY) != 0;
    o.ontoInputTable = (c.flags & UTILGIF_INPUT_TABLE) != 0;
    o.anySizes = (c.flags & UTILGIF_ANY_SIZES) != 0;
    o.placement.gravity = G::Gravity(c.gravity);
    o.placement.at = (c.flags & UTILGIF_AT) != 0;
    o.placement.x = c.at_x;
    o.placement.y = c.at_y;
    o.encoding.colours = c.colours;
    o.encoding.dither = G::Dither(c.dither);
    o.encoding.lossy = c.lossy;
    o.encoding.maxBytes = c.max_bytes;
    o.encoding.dropFrames = (c.flags & UTILGIF_DROP_FRAMES) != 0;
    o.threads = unsigned(c.threads);
    if (size) {
        if (c.width < 0 || c.height < 0) return false;
        if (c.percent > 0 && (c.width || c.height)) return false;
        size->width = c.width;
        size->height = c.height;
        size->percentNumerator = c.percent > 0 ? int64_t(std::llround(c.percent * double(kPercentDenominator))) : 0;
        size->percentDenominator = kPercentDenominator;
        if (c.percent > 0 && size->percentNumerator == 0) return false;
        size->square = (c.flags & UTILGIF_SQUARE) != 0;
        size->fit = G::SizeFit(c.fit);
    }
    return true;
}

bool ReadOptions(const utilgif_options* record, G::Options& options, G::SizeRequest* size) {
    utilgif_options c;
    return CopyRecord(record, &c, sizeof c) && ToOptions(c, options, size);
}

// A path given in UTF-8 or UTF-16 as a wide string; false for bytes that
// are no text in that form.
bool WidePath(const char* utf8, const utilgif_char16* utf16, std::wstring& out) {
    return utf8 ? qzhost::Utf8ToWide(utf8, &out) : qzhost::Utf16ToWide(utf16, &out);
}

// One end of an operation: a path, or bytes in memory. Exactly one of the
// three forms names it.
struct End {
    bool valid = false;
    bool isPath = false;
    std::wstring path;
};

End EndOf(const char* path, const utilgif_char16* path16, bool hasData) {
    End end;
    const int forms = (path != nullptr) + (path16 != nullptr) + (hasData ? 1 : 0);
    if (forms != 1) return end;
    end.isPath = !hasData;
    end.valid = hasData || WidePath(path, path16, end.path);
    return end;
}

End SourceEnd(const utilgif_source* source) {
    if (source == nullptr || (source->data == nullptr && source->length != 0)) return End();
    return EndOf(source->path, source->path16, source->data != nullptr);
}

End DestinationEnd(const utilgif_destination* destination) {
    if (destination == nullptr) return End();
    End end = EndOf(destination->path, destination->path16, destination->path == nullptr &&
                                                            destination->path16 == nullptr);
    return end;
}

// A source as a stream over memory: its own bytes, or a path's read whole
// through the host library (the same open and limits as the path entries).
class MemorySource {
public:
    bool Open(const utilgif_source& source, const End& end, int index, Failure* why) {
        if (!end.isPath) {
            m_stream = std::make_unique<CxMemFile>(source.data, source.length);
            return true;
        }
        CxFSFile file(end.path.c_str(), G::kOpenRead);
        Failure read;
        if (!file.IsOpen() || !ximage::ReadAll(&file, m_bytes, &read)) {
            Failure failure = file.Failure() ? file.Failure() : read ? read : G::reason::Make(Reason::kCannotRead);
            failure.file = index;
            G::reason::Note(why, failure);
            return false;
        }
        m_stream = std::make_unique<CxMemFile>(m_bytes.data(), m_bytes.size());
        return true;
    }
    CxFile* Stream() const { return m_stream.get(); }

private:
    std::vector<uint8_t> m_bytes;
    std::unique_ptr<CxMemFile> m_stream;
};

// Hands a result made in memory to its destination: a buffer of the
// library's for the caller, or a host file put in place only when whole.
bool Deliver(CxMemFile& made, utilgif_destination& destination, const End& end, Failure* why) {
    std::vector<uint8_t> bytes = made.Release();
    if (!end.isPath) {
        void* data = std::malloc(bytes.empty() ? 1 : bytes.size());
        if (data == nullptr) return G::reason::Note(why, G::reason::Make(Reason::kOutOfMemory)), false;
        if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
        destination.data = data;
        destination.length = bytes.size();
        return true;
    }
    CxFSFile file(end.path.c_str(), G::kOpenWriteCompleted);
    if (!file.IsOpen()) {
        Failure failure = file.Failure() ? file.Failure() : G::reason::Make(Reason::kCannotOpen);
        failure.file = G::reason::kDestination;
        return G::reason::Note(why, failure), false;
    }
    DestinationCommit commit(&file);
    const bool written = bytes.empty() || file.Write(bytes.data(), 1, bytes.size()) == bytes.size();
    if (!written) G::reason::Note(why, G::reason::Make(Reason::kCannotWrite, G::reason::kDestination));
    return commit.Finish(written, why);
}

int32_t Refused(int32_t result, Reason why) {
    CSetLastReason(why);
    return result;
}

constexpr int32_t kScaleRefused = 1;
constexpr int32_t kFail = static_cast<int32_t>(G::kResultFail);

// Runs an operation on its sources and destination: the path entry when
// every end is a path, else the stream entry on memory. `onPaths` and
// `onStreams` make the call; `succeeded` tells their result apart.
template <class OnPaths, class OnStreams>
int32_t Run(const std::vector<const utilgif_source*>& sources, utilgif_destination* destination, int32_t failure,
            long ok, OnPaths onPaths, OnStreams onStreams) {
    std::vector<End> ends;
    bool allPaths = true;
    for (const utilgif_source* source : sources) {
        ends.push_back(SourceEnd(source));
        if (!ends.back().valid) return Refused(failure, Reason::kInvalidArgument);
        allPaths = allPaths && ends.back().isPath;
    }
    const End out = DestinationEnd(destination);
    if (!out.valid) return Refused(failure, Reason::kInvalidArgument);
    destination->data = nullptr;
    destination->length = 0;
    Failure why;
    if (allPaths && out.isPath) {
        std::vector<const wchar_t*> paths;
        for (const End& end : ends) paths.push_back(end.path.c_str());
        const long result = onPaths(paths, out.path.c_str(), &why);
        return CDone(result, result != ok, why);
    }
    std::vector<MemorySource> memory(sources.size());
    std::vector<CxFile*> streams;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!memory[i].Open(*sources[i], ends[i], int(i), &why)) return CDone(failure, true, why);
        streams.push_back(memory[i].Stream());
    }
    CxMemFile made;
    long result = onStreams(streams, &made, &why);
    if (result == ok && !Deliver(made, *destination, out, &why)) result = failure;
    return CDone(result, result != ok, why);
}

int32_t TypeOf(unsigned long format) {
    switch (format) {
        case CXIMAGE_FORMAT_GIF: return UTILGIF_TYPE_GIF;
        case CXIMAGE_FORMAT_BMP: return UTILGIF_TYPE_BMP;
        case CXIMAGE_FORMAT_JPG: return UTILGIF_TYPE_JPEG;
        case CXIMAGE_FORMAT_PNG: return UTILGIF_TYPE_PNG;
        default: return UTILGIF_TYPE_UNKNOWN;
    }
}

// Describes bytes: a GIF from its survey (no frame made), a still as the
// image library decodes it.
bool Describe(const uint8_t* data, size_t length, utilgif_picture_info& info, Failure* why) {
    const unsigned long format = ximage::DetectFormat(data, length);
    info.type = TypeOf(format);
    if (format == CXIMAGE_FORMAT_GIF) {
        GifSurvey gif;
        if (!CxImageHelper::SurveyGif(data, length, gif, why)) return false;
        info.width = int32_t(gif.width);
        info.height = int32_t(gif.height);
        info.frames = int32_t(gif.Frames());
        uint64_t total = 0;
        for (unsigned long delay : gif.delays) total += delay;
        info.duration = total;
        info.loops = gif.loops;
        info.truncated = gif.cut != GifSurvey::Cut::kNone;
        info.transparent = gif.seeThrough;
        return true;
    }
    CxMemFile file(data, length);
    CxImage picture;
    if (!picture.Decode(&file, CXIMAGE_FORMAT_UNKNOWN, why)) return false;
    info.type = TypeOf(picture.GetType());
    info.width = int32_t(picture.GetWidth());
    info.height = int32_t(picture.GetHeight());
    info.frames = 1;
    info.loops = -1;
    info.transparent = picture.HasTransparency();
    return true;
}

int32_t Info(const utilgif_source* source, utilgif_picture_info* out) {
    utilgif_picture_info info;
    if (out == nullptr || !CopyRecord(out, &info, sizeof info)) return Refused(kScaleRefused, Reason::kInvalidArgument);
    const uint32_t callerSize = info.size;
    const End end = SourceEnd(source);
    if (!end.valid) return Refused(kScaleRefused, Reason::kInvalidArgument);
    Failure why;
    MemorySource memory;
    if (!memory.Open(*source, end, 0, &why)) return CDone(kScaleRefused, true, why);
    CxMemFile* stream = static_cast<CxMemFile*>(memory.Stream());
    const bool described = Describe(stream->Data(), stream->Length(), info, &why);
    // Only as much as the caller's record holds is written back.
    info.size = callerSize;
    std::memcpy(out, &info, callerSize < sizeof info ? callerSize : sizeof info);
    return CDone(described ? 0 : kScaleRefused, !described, why);
}

}  // namespace

extern "C" {

int32_t UTILGIF_C_CALL utilgif_scale_ex(const utilgif_source* source, utilgif_destination* destination,
                                        const utilgif_options* options) {
    return CGuarded(kScaleRefused, [&] {
        G::Options o;
        G::SizeRequest size;
        if (!ReadOptions(options, o, &size)) return Refused(kScaleRefused, Reason::kInvalidArgument);
        return Run({source}, destination, kScaleRefused, 0,
                   [&](const std::vector<const wchar_t*>& in, const wchar_t* to, Failure* why) {
                       return G::ScaleWith(in[0], to, size, o, why);
                   },
                   [&](const std::vector<CxFile*>& in, CxFile* to, Failure* why) {
                       return G::ScaleWith(in[0], to, size, o, why);
                   });
    });
}

int32_t UTILGIF_C_CALL utilgif_overlap_ex(const utilgif_source* first, const utilgif_source* second,
                                          utilgif_destination* destination, const utilgif_options* options) {
    return CGuarded(kFail, [&] {
        G::Options o;
        if (!ReadOptions(options, o, nullptr)) return Refused(kFail, Reason::kInvalidArgument);
        return Run({first, second}, destination, kFail, G::kResultOk,
                   [&](const std::vector<const wchar_t*>& in, const wchar_t* to, Failure* why) {
                       return G::OverlapWith(in[0], in[1], to, o, why);
                   },
                   [&](const std::vector<CxFile*>& in, CxFile* to, Failure* why) {
                       return G::OverlapWith(in[0], in[1], to, o, why);
                   });
    });
}

int32_t UTILGIF_C_CALL utilgif_merge_ex(const utilgif_source* inputs, const int32_t* starts, int32_t count,
                                        utilgif_destination* destination, const utilgif_options* options) {
    return CGuarded(kFail, [&] {
        G::Options o;
        if (!ReadOptions(options, o, nullptr)) return Refused(kFail, Reason::kInvalidArgument);
        if (count < 0 || (count > 0 && inputs == nullptr)) return Refused(kFail, Reason::kInvalidArgument);
        std::vector<const utilgif_source*> sources;
        std::vector<int> startFrames;
        for (int32_t i = 0; i < count; ++i) {
            sources.push_back(&inputs[i]);
            startFrames.push_back(starts ? starts[i] : 0);
        }
        return Run(sources, destination, kFail, G::kResultOk,
                   [&](const std::vector<const wchar_t*>& in, const wchar_t* to, Failure* why) {
                       return G::MergeWith(in, startFrames, to, o, why);
                   },
                   [&](const std::vector<CxFile*>& in, CxFile* to, Failure* why) {
                       return G::MergeWith(in, startFrames, to, o, why);
                   });
    });
}

void UTILGIF_C_CALL utilgif_free(void* data) { std::free(data); }

int32_t UTILGIF_C_CALL utilgif_info(const utilgif_source* source, utilgif_picture_info* info) {
    return CGuarded(kScaleRefused, [&] { return Info(source, info); });
}

}  // extern "C"
