// commands.cpp - overlap, merge, scale and frames: each hands its files to
// the library and, when the library says no, works out which file is to
// blame and why, as far as the tool can tell.
//
// Named files go to the path overloads as absolute paths. When any path is
// "-", every file goes through the stream overloads instead: inputs read into
// memory, the result collected in memory and written out only on success.
#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>

#include "cli.h"
#include "parallel.h"
#include "scale.h"
#include "utilgif/utilgif.h"
#include "ximapng.h"

namespace cli {
namespace {

// One input of an operation: the path as given and, once read, its bytes.
struct Input {
    std::string path;
    std::vector<uint8_t> bytes;
    bool loaded = false;
};

Probe ProbeInput(const Input& input) { return input.loaded ? ProbeBytes(input.bytes) : ProbeFile(input.path); }

std::string Name(const std::string& path) { return DisplayName(path); }
std::string OutName(const std::string& path) { return DisplayName(path, true); }
std::string Size(unsigned long w, unsigned long h) { return std::to_string(w) + "x" + std::to_string(h); }

// Why an input cannot serve as an animation, or empty when it can.
std::string GifProblem(const Probe& probe) {
    if (!probe.read) return probe.readError;
    if (!probe.decoded) return probe.gifSignature ? "not a readable GIF" : "not a GIF";
    if (probe.type != CXIMAGE_FORMAT_GIF) return std::string("not a GIF (a ") + TypeName(probe.type) + " picture)";
    if (probe.frames <= 0) return "holds no frames";
    return std::string();
}

// The file that a failure is put down to, and why.
struct Blame {
    std::string who, why;
};

Outcome Fail(const Blame& blame, long result) {
    return Outcome::Failed(blame.who + ": " + blame.why + " (" + ResultText(result) + ")");
}

bool AnyStdio(const std::vector<std::string>& paths) {
    for (const auto& p : paths)
        if (IsStdio(p)) return true;
    return false;
}

// Reads every input into memory (stream mode).
bool LoadAll(std::vector<Input>& inputs, Outcome& failure) {
    for (auto& input : inputs) {
        std::string error;
        if (!ReadInput(input.path, input.bytes, error)) {
            failure = Outcome::Failed(Name(input.path) + ": " + error);
            return false;
        }
        input.loaded = true;
    }
    return true;
}

bool WidePaths(const std::vector<std::string>& paths, std::vector<std::wstring>& wide, Outcome& failure) {
    wide.clear();
    for (const auto& p : paths) {
        std::wstring w;
        if (!LibraryPath(p, w)) {
            failure = Outcome::Usage(p + ": the path is not UTF-8, or the working directory is unknown");
            return false;
        }
        wide.push_back(std::move(w));
    }
    return true;
}

// Writes what an operation produced in memory to its destination.
Outcome Deliver(CxMemFile& produced, const std::string& output) {
    std::string error;
    if (!WriteOutput(output, produced.Release(), error)) return Outcome::Failed(OutName(output) + ": " + error);
    return Outcome::Ok();
}

std::vector<Input> Inputs(const std::vector<std::string>& paths) {
    std::vector<Input> inputs(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) inputs[i].path = paths[i];
    return inputs;
}

Blame OverlapReason(const std::vector<Input>& in, const std::string& output) {
    const Probe probes[2] = {ProbeInput(in[0]), ProbeInput(in[1])};
    for (int k = 0; k < 2; ++k)
        if (!probes[k].read) return {Name(in[k].path), probes[k].readError};
    const std::string dest = DestinationProblem(output);
    if (!dest.empty()) return {OutName(output), dest};
    for (int k = 0; k < 2; ++k) {
        const std::string why = GifProblem(probes[k]);
        if (!why.empty()) return {Name(in[k].path), why};
    }
    const Probe& first = probes[0];
    const Probe& second = probes[1];
    if (second.width > first.width || second.height > first.height)
        return {Name(in[1].path), "second input is larger than the first (" + Size(second.width, second.height) +
                                      " over " + Size(first.width, first.height) + ")"};
    const long long a = first.frames, b = second.frames;
    long long g = a, r = b;
    while (r) {
        const long long t = g % r;
        g = r, r = t;
    }
    if (a / g * b > INT_MAX)
        return {Name(in[1].path),
                "frame counts " + std::to_string(a) + " and " + std::to_string(b) + " give too many frames"};
    return {OutName(output), "the overlay could not be made or written"};
}

Blame MergeReason(const std::vector<Input>& in, const std::string& output) {
    std::vector<Probe> probes;
    for (const auto& input : in) {
        probes.push_back(ProbeInput(input));
        if (!probes.back().read) return {Name(input.path), probes.back().readError};
    }
    const std::string dest = DestinationProblem(output);
    if (!dest.empty()) return {OutName(output), dest};
    // The library accepts an input only when its frame count divides, or is
    // a multiple of, the largest count before it; then heights must agree.
    long long largest = 0;
    const unsigned long height = probes.empty() ? 0 : probes[0].height;
    for (size_t j = 0; j < in.size(); ++j) {
        const Probe& p = probes[j];
        const std::string who = Name(in[j].path);
        const std::string why = GifProblem(p);
        if (!why.empty()) return {who, why};
        const long long n = p.frames;
        if (largest != 0 && largest % n != 0 && n % largest != 0)
            return {who, "frame counts " + std::to_string(largest) + " and " + std::to_string(n) + " are incompatible"};
        if (n > largest) largest = n;
        if (p.height != height)
            return {who, "heights differ (" + std::to_string(p.height) + ", the first input is " +
                             std::to_string(height) + ")"};
    }
    return {OutName(output), "the merge could not be made or written"};
}

Blame ScaleReason(const Input& in, const ScaleArgs& args) {
    const Probe p = ProbeInput(in);
    const std::string who = Name(in.path);
    if (!p.read) return {who, p.readError};
    if (!p.decoded) return {who, p.gifSignature ? "not a readable GIF" : "not a GIF, BMP or JPEG picture"};
    const std::string request = Size(args.width, args.height);
    if (!args.square && uint64_t(p.height) * unsigned(args.width) != uint64_t(p.width) * unsigned(args.height))
        return {who, "aspect ratio differs (" + Size(p.width, p.height) + " to " + request + ")" +
                         NearestSizes(p.width, p.height, args.width, args.height)};
    if (args.square && args.width != args.height) return {who, "a square cut needs a square size, not " + request};
    if (p.type != CXIMAGE_FORMAT_GIF && p.type != CXIMAGE_FORMAT_BMP && p.type != CXIMAGE_FORMAT_JPG)
        return {who, std::string("a ") + TypeName(p.type) + " picture cannot be scaled (GIF, BMP and JPEG can)"};
    const std::string dest = DestinationProblem(args.output);
    if (!dest.empty()) return {OutName(args.output), dest};
    return {who, "the picture could not be scaled"};
}

}  // namespace

Outcome RunOverlap(const OverlapArgs& args) {
    std::vector<Input> in = Inputs({args.first, args.second});
    Outcome failure;
    long result;
    const bool inMemory = AnyStdio({args.first, args.second, args.output});
    if (inMemory && !LoadAll(in, failure)) return failure;
    unsigned long delay = args.delay;
    if (!args.delayGiven || !args.common.quiet) {
        const Probe first = ProbeInput(in[0]);
        if (!args.delayGiven) delay = OutputDelay(first);
        const std::string note = args.common.quiet ? std::string() : OverlapNote(first, ProbeInput(in[1]));
        if (!note.empty()) std::fprintf(stderr, "utilgif: overlap: %s\n", note.c_str());
    }
    if (inMemory) {
        CxMemFile first(in[0].bytes.data(), in[0].bytes.size());
        CxMemFile second(in[1].bytes.data(), in[1].bytes.size());
        CxMemFile out;
        result = Util::GIF::Overlap(&first, &second, &out, delay);
        if (result == Util::GIF::kResultOk) return Deliver(out, args.output);
    } else {
        std::vector<std::wstring> wide;
        if (!WidePaths({args.first, args.second, args.output}, wide, failure)) return failure;
        result = Util::GIF::Overlap(wide[0].c_str(), wide[1].c_str(), wide[2].c_str(), delay);
        if (result == Util::GIF::kResultOk) return Outcome::Ok();
    }
    return Fail(OverlapReason(in, args.output), result);
}

Outcome RunMerge(const MergeArgs& args) {
    std::vector<Input> in = Inputs(args.inputs);
    std::vector<int> starts = args.starts;
    if (starts.empty()) starts.assign(args.inputs.size(), 0);
    Outcome failure;
    long result;
    std::vector<std::string> all = args.inputs;
    all.push_back(args.output);
    const bool inMemory = AnyStdio(all);
    if (inMemory && !LoadAll(in, failure)) return failure;
    unsigned long delay = args.delay;
    if (!args.delayGiven || !args.common.quiet) {
        std::vector<Probe> probes;
        for (const auto& input : in) probes.push_back(ProbeInput(input));
        if (!args.delayGiven) delay = OutputDelay(probes[0]);
        const std::string note = args.common.quiet ? std::string() : MergeNote(probes);
        if (!note.empty()) std::fprintf(stderr, "utilgif: merge: %s\n", note.c_str());
    }
    if (inMemory) {
        std::vector<std::unique_ptr<CxMemFile>> files;
        std::vector<CxFile*> streams;
        for (const auto& input : in) {
            files.push_back(std::make_unique<CxMemFile>(input.bytes.data(), input.bytes.size()));
            streams.push_back(files.back().get());
        }
        CxMemFile out;
        result = Util::GIF::Merge(streams, starts, &out, delay);
        if (result == Util::GIF::kResultOk) return Deliver(out, args.output);
    } else {
        std::vector<std::wstring> wide;
        if (!WidePaths(all, wide, failure)) return failure;
        std::vector<wchar_t const*> paths;
        for (size_t i = 0; i < args.inputs.size(); ++i) paths.push_back(wide[i].c_str());
        result = Util::GIF::Merge(paths, starts, wide.back().c_str(), delay);
        if (result == Util::GIF::kResultOk) return Outcome::Ok();
    }
    return Fail(MergeReason(in, args.output), result);
}

// The tool scales GIFs of any length: the library's steps without the
// exported GIFScale's 40-frame cap.
Outcome RunScale(const ScaleArgs& request) {
    std::vector<Input> in = Inputs({request.input});
    Outcome failure;
    long result;
    const int whole = request.square ? 0 : 1;
    const bool inMemory = AnyStdio({request.input, request.output});
    if (inMemory && !LoadAll(in, failure)) return failure;
    if (in[0].loaded) {  // standard input: its type is known once read
        const std::string problem = OutputTypeProblem(request.input, request.output, &in[0].bytes);
        if (!problem.empty()) return Outcome::Usage("scale: " + problem);
    }
    ScaleArgs args = request;
    if (!args.size.Exact() || args.width <= 0) {
        const Probe p = ProbeInput(in[0]);
        std::string why = p.read ? std::string() : p.readError;
        if (why.empty() && !p.decoded) why = p.gifSignature ? "not a readable GIF" : "not a GIF, BMP or JPEG picture";
        if (why.empty()) ResolveSize(args.size, p.width, p.height, args.square, args.width, args.height, why);
        if (!why.empty()) return Outcome::Failed(Name(in[0].path) + ": " + why);
    }
    Util::GIF::ScaleProgress progress;
    if (args.progress)
        progress = [&args](int done, int total) {
            if (done < total)
                args.progress->Step("scaling frame", done, total);
            else
                args.progress->Status("encoding " + std::to_string(total) + " frames");
        };
    if (inMemory) {
        CxMemFile source(in[0].bytes.data(), in[0].bytes.size());
        CxMemFile out;
        result = Util::GIF::ScaleWithFrameCap(&source, &out, args.width, args.height, whole, Util::GIF::kNoFrameCap,
                                              progress);
        if (result == 0) return Deliver(out, args.output);
    } else {
        std::vector<std::wstring> wide;
        if (!WidePaths({args.input, args.output}, wide, failure)) return failure;
        result = Util::GIF::ScaleWithFrameCap(wide[0].c_str(), wide[1].c_str(), args.width, args.height, whole,
                                              Util::GIF::kNoFrameCap, progress);
        if (result == 0) return Outcome::Ok();
    }
    return Fail(ScaleReason(in[0], args), result);
}

namespace {

// The file name of frame i in the frames directory.
std::string FrameName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.png", i);
    return name;
}

}  // namespace

Outcome RunFrames(const FramesArgs& args, std::vector<std::string>* written) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadInput(args.input, bytes, error)) return Outcome::Failed(Name(args.input) + ": " + error);
    CxMemFile file(bytes.data(), bytes.size());
    int count = 0;
    std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&file, count));
    if (!frames || count <= 0) {
        std::string why = GifProblem(ProbeBytes(bytes));
        if (why.empty()) why = "no frame could be decoded";
        return Outcome::Failed(Name(args.input) + ": " + why);
    }
    if (!MakeDirectories(args.directory, error)) return Outcome::Failed(args.directory + ": " + error);
    // Frames are independent: each is turned into a PNG and written on a
    // worker thread; the first frame that fails, in frame order, is reported.
    std::vector<std::string> failures(static_cast<size_t>(count));
    size_t pixels = 0;
    for (int i = 0; i < count; ++i) pixels += size_t(frames[i].GetWidth()) * frames[i].GetHeight();
    std::atomic<long long> done{0};
    ximage::ParallelFor(size_t(count), pixels, [&](size_t i) {
        const CxImage& frame = frames[i];
        const std::string path = args.directory + "/" + FrameName(int(i));
        if (!frame.IsValid()) {
            failures[i] = Name(args.input) + ": frame " + std::to_string(i) + " holds no pixels";
            return;
        }
        const unsigned long w = frame.GetWidth(), h = frame.GetHeight();
        std::vector<uint8_t> rgba(size_t(w) * h * 4), png;
        uint8_t* p = rgba.data();
        for (unsigned long y = 0; y < h; ++y) {
            for (unsigned long x = 0; x < w; ++x, p += 4) {
                const RGBQUAD c = frame.GetPixelColor(long(x), long(y), true);
                p[0] = c.rgbRed, p[1] = c.rgbGreen, p[2] = c.rgbBlue, p[3] = c.rgbReserved;
            }
        }
        std::string why;
        if (!ximage::EncodePngRgba(rgba.data(), w, h, png)) why = "cannot write (no pixels)";
        else if (!WriteOutput(path, png, why) && why.empty()) why = "cannot write";
        if (!why.empty()) failures[i] = path + ": " + why;
        if (args.progress) args.progress->Step("writing frame", (long long)++done, count);
    });
    for (int i = 0; i < count; ++i) {
        if (!failures[size_t(i)].empty()) return Outcome::Failed(failures[size_t(i)]);
        if (written) written->push_back(FrameName(i));
    }
    return Outcome::Ok();
}

}  // namespace cli
