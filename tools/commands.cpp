// commands.cpp - overlap, merge, scale and frames: each hands its files to
// the library and, when the library says no, tells the person the reason the
// library gives (the rule, the limit, the system's error) and the file it is
// about; the tool keeps none of the library's rules of its own.
//
// Named files go to the path overloads as absolute paths. When any path is
// "-", every file goes through the stream overloads instead: inputs read into
// memory, the result collected in memory and written out only on success.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "cli.h"
#include "parallel.h"
#include "options.h"
#include "scale.h"
#include "utilgif/utilgif.h"
#include "utilgif/utilgif_reasons.h"
#include "ximapng.h"

namespace cli {
namespace {

// One input of an operation: the path as given and, once read, its bytes.
struct Input {
    std::string path;
    std::vector<uint8_t> bytes;
    bool loaded = false;
};

std::string Name(const std::string& path) { return DisplayName(path); }
std::string OutName(const std::string& path) { return DisplayName(path, true); }

// The files of one command, to name the one that a failure is about.
struct Files {
    const char* command;
    std::vector<std::string> inputs;
    std::string output;
};

// How a failure reads: "a.gif: frame counts 4 and 3 are incompatible", the
// file first and the library's reason after it; memory that ran out names
// the command and the file. With --verbose the library's result code follows,
// as the 32-bit value it is. `more` is said after the reason.
Outcome Failed(const Files& files, const reason::Failure& why, long result, bool verbose,
               const std::string& more = std::string()) {
    const int at = why.file;
    std::string who = files.command;
    if (at >= 0 && size_t(at) < files.inputs.size()) who = Name(files.inputs[size_t(at)]);
    else if (at == reason::kDestination) who = OutName(files.output);
    std::string text;
    if (why.reason == reason::Reason::kOutOfMemory) {
        const std::string file = at == reason::kNoFile && !files.inputs.empty() ? Name(files.inputs[0]) : who;
        text = std::string(files.command) + " " + file + ": out of memory";
    } else {
        text = who + ": " + (why ? reason::Describe(why) : std::string("failed")) + more;
    }
    if (verbose) text += " (" + ResultText(result) + ")";
    return Outcome::Failed(text);
}

// Runs one command; memory that runs out on the way (in the library, which
// lets std::bad_alloc reach its caller, or here) ends it with a message and
// exit status 1 instead of an abort.
template <class Run>
Outcome OutOfMemoryGuard(const char* command, const std::string& file, Run run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        return Outcome::Failed(std::string(command) + " " + Name(file) + ": out of memory");
    }
}

// The progress of an operation, which first says *note (a result that may
// take a while; empty: nothing) when the first output frame is made: only a
// request that the library has taken is announced, never one it then
// refuses. The note may be filled in until then (from what the library read).
Util::GIF::FrameProgress AnnouncedFirst(const char* command, const std::string* note, ProgressLine* line,
                                        Util::GIF::FrameProgress steps) {
    auto said = std::make_shared<bool>(false);
    return [=](int done, int total) {
        if (!*said && !note->empty()) {
            const std::string text = std::string(command) + ": " + *note;
            if (line) line->Say(text);
            else std::fprintf(stderr, "utilgif: %s\n", text.c_str());
        }
        *said = true;
        if (steps) steps(done, total);
    };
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

// What a failure to fit the byte budget adds: what else would do. Overlap
// and merge take no size: there it is their inputs that can be smaller.
std::string BudgetHint(const reason::Failure& why, const Util::GIF::Encoding& encoding, bool takesSize) {
    if (why.reason != reason::Reason::kOverBudget) return std::string();
    const std::string smaller = takesSize ? "; try a smaller size" : "; try smaller inputs (utilgif scale)";
    return encoding.dropFrames ? smaller : smaller + " or --drop-frames";
}

std::vector<Input> Inputs(const std::vector<std::string>& paths) {
    std::vector<Input> inputs(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) inputs[i].path = paths[i];
    return inputs;
}

Outcome Overlap(const OverlapArgs& args) {
    std::vector<Input> in = Inputs({args.first, args.second});
    const Files files{"overlap", {args.first, args.second}, args.output};
    Outcome failure;
    reason::Failure why;
    long result;
    const bool inMemory = AnyStdio({args.first, args.second, args.output});
    if (inMemory && !LoadAll(in, failure)) return failure;
    // The note of a large result from what the library will make.
    std::string note;
    Util::GIF::Options options = args.options;
    if (!args.common.quiet) options.read = [&](const Util::GIF::Plan& plan) { note = PlanNote(plan); };
    options.progress =
        AnnouncedFirst("overlap", &note, args.progress, FrameSteps(args.progress, "overlapping frame"));
    if (inMemory) {
        CxMemFile first(in[0].bytes.data(), in[0].bytes.size());
        CxMemFile second(in[1].bytes.data(), in[1].bytes.size());
        CxMemFile out;
        result = Util::GIF::OverlapWith(&first, &second, &out, options, &why);
        if (result == Util::GIF::kResultOk) return Deliver(out, args.output);
    } else {
        std::vector<std::wstring> wide;
        if (!WidePaths({args.first, args.second, args.output}, wide, failure)) return failure;
        result = Util::GIF::OverlapWith(wide[0].c_str(), wide[1].c_str(), wide[2].c_str(), options, &why);
        if (result == Util::GIF::kResultOk) return Outcome::Ok();
    }
    return Failed(files, why, result, args.common.verbose, BudgetHint(why, args.options.encoding, false));
}

// A word as a shell takes it: quoted when it holds more than letters,
// digits and . _ / - + , : = (in double quotes for cmd.exe, which takes no
// single ones; a file name holds no double quote there).
std::string ShellWord(const std::string& word) {
    bool plain = !word.empty();
    for (const unsigned char c : word) plain = plain && (std::isalnum(c) || std::strchr("._/-+,:=", c));
    if (plain) return word;
#if defined(_WIN32)
    return "\"" + word + "\"";
#else
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

// The numbers that divide n (> 0), as text: all of them when they are few,
// else the first and last few.
std::string Divisors(int64_t n) {
    std::vector<int64_t> low, high;
    for (int64_t k = 1; k * k <= n; ++k)
        if (n % k == 0) {
            low.push_back(k);
            if (k != n / k) high.push_back(n / k);
        }
    low.insert(low.end(), high.rbegin(), high.rend());
    constexpr size_t kShown = 8;
    std::string text;
    for (size_t i = 0; i < low.size(); ++i) {
        if (low.size() > kShown && i == kShown - 2) {
            text += ", ...";
            i = low.size() - 2;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(low[i]);
    }
    return text;
}

// What would work in place of a merge refused for its inputs' frame counts
// or heights: the rule and the counts that pass, or the scale that makes
// the input as high as the first. Empty for other reasons.
std::string MergeAdvice(const reason::Failure& why, const std::vector<std::string>& inputs) {
    if (why.reason == reason::Reason::kFrameCountsDiffer && why.detail[0] > 0) {
        const int64_t largest = why.detail[0];
        return ": each frame count must divide, or be a multiple of, the largest count before it; after " +
               std::to_string(largest) + " frames, " + Divisors(largest) + ", " + std::to_string(2 * largest) + ", " +
               std::to_string(3 * largest) + ", ... would pass";
    }
    if (why.reason == reason::Reason::kHeightsDiffer && why.file >= 0 && size_t(why.file) < inputs.size()) {
        const std::string& path = inputs[size_t(why.file)];
        const std::string side = "x" + std::to_string(why.detail[1]);
        std::string scaled = "scaled-" + side + ".gif";
        if (!IsStdio(path)) {
            const size_t slash = path.find_last_of("/\\"), dot = path.rfind('.');
            const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
            scaled = extension ? path.substr(0, dot) + "-" + side + path.substr(dot) : path + "-" + side + ".gif";
        }
        return "; to make it as high: utilgif scale " + ShellWord(path) + " -o " + ShellWord(scaled) + " --size " +
               side;
    }
    return std::string();
}

Outcome Merge(const MergeArgs& args) {
    std::vector<Input> in = Inputs(args.inputs);
    const Files files{"merge", args.inputs, args.output};
    std::vector<int> starts = args.starts;
    if (starts.empty()) starts.assign(args.inputs.size(), 0);
    Outcome failure;
    reason::Failure why;
    long result;
    std::vector<std::string> all = args.inputs;
    all.push_back(args.output);
    const bool inMemory = AnyStdio(all);
    if (inMemory && !LoadAll(in, failure)) return failure;
    // As in overlap: the note from what the library will make.
    std::string note;
    Util::GIF::Options options = args.options;
    if (!args.common.quiet) options.read = [&](const Util::GIF::Plan& plan) { note = PlanNote(plan); };
    options.progress = AnnouncedFirst("merge", &note, args.progress, FrameSteps(args.progress, "joining frame"));
    if (inMemory) {
        std::vector<std::unique_ptr<CxMemFile>> memory;
        std::vector<CxFile*> streams;
        for (const auto& input : in) {
            memory.push_back(std::make_unique<CxMemFile>(input.bytes.data(), input.bytes.size()));
            streams.push_back(memory.back().get());
        }
        CxMemFile out;
        result = Util::GIF::MergeWith(streams, starts, &out, options, &why);
        if (result == Util::GIF::kResultOk) return Deliver(out, args.output);
    } else {
        std::vector<std::wstring> wide;
        if (!WidePaths(all, wide, failure)) return failure;
        std::vector<wchar_t const*> paths;
        for (size_t i = 0; i < args.inputs.size(); ++i) paths.push_back(wide[i].c_str());
        result = Util::GIF::MergeWith(paths, starts, wide.back().c_str(), options, &why);
        if (result == Util::GIF::kResultOk) return Outcome::Ok();
    }
    return Failed(files, why, result, args.common.verbose,
                  MergeAdvice(why, args.inputs) + BudgetHint(why, args.options.encoding, false));
}

// The tool scales GIFs of any length: the library's steps without the
// exported GIFScale's 40-frame cap.
Outcome Scale(const ScaleArgs& request) {
    std::vector<Input> in = Inputs({request.input});
    const Files files{"scale", {request.input}, request.output};
    Outcome failure;
    reason::Failure why;
    long result;
    const bool inMemory = AnyStdio({request.input, request.output});
    if (inMemory && !LoadAll(in, failure)) return failure;
    const ScaleArgs& args = request;
    std::string note;  // a large result, announced when its work begins
    Util::GIF::Options options = args.options;
    options.maxFrames = Util::GIF::kNoFrameCap;
    options.probeShape = true;
    if (args.nameGivesType) options.namedType = NamedType(args.output);
    // The library resolves the size once it has read the input, and tells
    // what it will make.
    if (!args.common.quiet)
        options.read = [&](const Util::GIF::Plan& plan) {
            note = PlanNote(plan);
            // In a batch the note names its file and goes above the batch's line.
            if (!note.empty() && args.notes) note = Name(in[0].path) + ": " + note;
        };
    options.progress = AnnouncedFirst("scale", &note, args.notes ? args.notes : args.progress,
                                      FrameSteps(args.progress, "scaling frame"));
    const Util::GIF::SizeRequest& size = args.size;
    if (inMemory) {
        CxMemFile source(in[0].bytes.data(), in[0].bytes.size());
        CxMemFile out;
        result = Util::GIF::ScaleWith(&source, &out, size, options, &why);
        if (result == 0) return Deliver(out, args.output);
    } else {
        std::vector<std::wstring> wide;
        if (!WidePaths({args.input, args.output}, wide, failure)) return failure;
        result = Util::GIF::ScaleWith(wide[0].c_str(), wide[1].c_str(), size, options, &why);
        if (result == 0) return Outcome::Ok();
    }
    if (why.reason == reason::Reason::kOtherTypeNamed) return Outcome::Usage("scale: " + OtherTypeNamed(args.output, why));
    // The refusal of a size that does not keep the ratio names the sizes that do.
    return Failed(files, why, result, args.common.verbose,
                  SizeAdvice(why, args.size) + BudgetHint(why, args.options.encoding, true));
}

// The file name of frame i in the frames directory.
std::string FrameName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.png", i);
    return name;
}

// The frame numbers of the frame-NNNN.png files in a directory, in order.
std::vector<long> FramesIn(const std::string& directory) {
    std::vector<long> numbers;
    for (const std::string& name : DirectoryNames(directory)) {
        const size_t digits = name.size() - std::strlen("frame-.png");
        if (name.size() < std::strlen("frame-0000.png") || name.compare(0, 6, "frame-") != 0 ||
            name.compare(name.size() - 4, 4, ".png") != 0 || digits > 9)
            continue;
        long long number;
        const std::string text = name.substr(6, digits);
        if (text.find_first_not_of("0123456789") == std::string::npos && ParseInt(text, 0, INT32_MAX, number) &&
            FrameName(int(number)) == name)
            numbers.push_back(long(number));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

Outcome Frames(const FramesArgs& args, std::vector<std::string>* written) {
    const Files files{"frames", {args.input}, args.directory};
    std::vector<uint8_t> bytes;
    std::string error;
    reason::Failure why;
    // Frames of an earlier run would be mixed with these, or left past their end.
    const std::vector<long> earlier = FramesIn(args.directory);
    if (!earlier.empty() && !args.overwrite)
        return Outcome::Failed(args.directory + ": holds " + std::to_string(earlier.size()) +
                               (earlier.size() == 1 ? " frame" : " frames") + " of an earlier run (" +
                               FrameName(int(earlier[0])) + (earlier.size() > 1 ? " ..." : "") +
                               "); --overwrite replaces them");
    if (!ReadInput(args.input, bytes, &why)) return why.file = 0, Failed(files, why, 1, false);
    CxMemFile file(bytes.data(), bytes.size());
    int count = 0;
    const ximage::ThreadBudget budget = ximage::ThreadBudget::FromEnvironment();
    std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&file, count, &why, budget));
    if (!frames || count <= 0) {
        if (!why) why = reason::Make(reason::Reason::kNoFrames);
        why.file = 0;
        return Failed(files, why, 1, false);
    }
    if (!MakeDirectories(args.directory, error)) return Outcome::Failed(args.directory + ": " + error);
    // Frames are independent: each is turned into a PNG and written on a
    // worker thread; the first frame that fails, in frame order, is reported.
    std::vector<std::string> failures(static_cast<size_t>(count));
    size_t pixels = 0, largest = 0;
    for (int i = 0; i < count; ++i) {
        pixels += size_t(frames[i].GetWidth()) * frames[i].GetHeight();
        largest = std::max(largest, size_t(frames[i].GetWidth()) * size_t(frames[i].GetHeight()));
    }
    std::atomic<long long> done{0};
    ximage::ParallelFor(budget, size_t(count), pixels, [&](size_t i) {
        const CxImage& frame = frames[i];
        const std::string path = args.directory + "/" + FrameName(int(i));
        if (!frame.IsValid()) {
            failures[i] = Name(args.input) + ": frame " + std::to_string(i) + " holds no pixels";
            return;
        }
        const unsigned long w = frame.GetWidth(), h = frame.GetHeight();
        reason::Failure problem;
        // A GIF may be wider or taller (to 65535) than a PNG the library writes.
        if (!ximage::SizeAllowed(w, h, &problem)) {
            failures[i] = path + ": " + reason::Describe(problem);
            return;
        }
        std::vector<uint8_t> rgba(size_t(w) * h * 4), png;
        uint8_t* p = rgba.data();
        for (unsigned long y = 0; y < h; ++y) {
            for (unsigned long x = 0; x < w; ++x, p += 4) {
                const RGBQUAD c = frame.GetPixelColor(long(x), long(y), true);
                p[0] = c.rgbRed, p[1] = c.rgbGreen, p[2] = c.rgbBlue, p[3] = c.rgbReserved;
            }
        }
        if (!ximage::EncodePngRgba(rgba.data(), w, h, png))
            failures[i] = path + ": cannot write (no pixels)";
        else if (!WriteOutput(path, png, &problem))
            failures[i] = path + ": " + reason::Describe(problem);
        if (args.progress) args.progress->Step("writing frame", (long long)++done, count);
    }, 6 * largest);  // the RGBA rows and the PNG
    for (int i = 0; i < count; ++i) {
        if (!failures[size_t(i)].empty()) return Outcome::Failed(failures[size_t(i)]);
        if (written) written->push_back(FrameName(i));
    }
    // What an earlier, longer run left past the new last frame.
    for (const long number : earlier) {
        if (number < count) continue;
        const std::string path = args.directory + "/" + FrameName(int(number));
        if (!RemoveFile(path, error)) return Outcome::Failed(path + ": " + error);
    }
    return Outcome::Ok();
}

}  // namespace

Outcome RunOverlap(const OverlapArgs& args) {
    return OutOfMemoryGuard("overlap", args.second, [&] { return Overlap(args); });
}
Outcome RunMerge(const MergeArgs& args) {
    return OutOfMemoryGuard("merge", args.inputs.empty() ? std::string() : args.inputs[0], [&] { return Merge(args); });
}
Outcome RunScale(const ScaleArgs& args) {
    return OutOfMemoryGuard("scale", args.input, [&] { return Scale(args); });
}
Outcome RunFrames(const FramesArgs& args, std::vector<std::string>* written) {
    return OutOfMemoryGuard("frames", args.input, [&] { return Frames(args, written); });
}

}  // namespace cli
