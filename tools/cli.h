// cli.h - the pieces of the utilgif command-line tool: argument parsing,
// file transfer, the commands and the demo. This folder is the only part of
// the project that talks to a person; the library below it never prints.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encoding.h"
#include "failure_reasons.h"
#include "options.h"

namespace cli {

namespace reason = ::Util::GIF::reason;

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the operation failed or was refused
constexpr int kExitUsage = 2;   // the command line is wrong

// The path that stands for standard input or standard output.
inline bool IsStdio(const std::string& path) { return path == "-"; }

// How a command ended: an exit status and, unless it is 0, the one line that
// says why (without the "utilgif: " prefix).
struct Outcome {
    int status = kExitOk;
    std::string message;

    static Outcome Ok() { return Outcome{}; }
    static Outcome Failed(std::string text) { return Outcome{kExitFailed, std::move(text)}; }
    static Outcome Usage(std::string text) { return Outcome{kExitUsage, std::move(text)}; }
};

// Options every command takes.
struct CommonOptions {
    bool quiet = false;    // --quiet: no progress line, no announcements
    bool verbose = false;  // --verbose: failures also give the library's result code
};

// --- progress (progress.cpp) ---------------------------------------------------------

bool IsTerminal(FILE* stream);

// A line on standard error telling how far work has come ("scaling frame 12
// of 60 (3 s)"), drawn only when enabled (standard error a terminal, no
// --quiet) and only once the work has taken a second, redrawn ten times a
// second by a thread of its own; cleared at the end. Any thread may call it.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // "what done of total".
    void Step(const std::string& what, long long done, long long total);
    // What the line shows from now on.
    void Status(const std::string& text);
    // Takes the line away, so that other text starts on a clean line.
    void Clear();
    // Prints "utilgif: line" on standard error above the progress line.
    void Say(const std::string& line);

private:
    void Tick();
    void ClearLocked();

    bool m_enabled;
    bool m_shown = false;
    bool m_stop = false;
    std::string m_status;
    std::chrono::steady_clock::time_point m_start;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_ticker;
};

// What an operation's frame counts (done, total) show on the line: "what
// done of total" per frame, then "encoding total frames" for the encoder's
// turn. Empty when line is null.
std::function<void(int, int)> FrameSteps(ProgressLine* line, const std::string& what);

// --- text and paths (text.cpp) -------------------------------------------------

// Decodes UTF-8 into a wide string; false for bytes that are not UTF-8.
bool Utf8ToWide(const std::string& text, std::wstring& out);
// Encodes a wide string (UTF-16 where wchar_t has 16 bits) as UTF-8; false
// for half a surrogate pair or a value that is no character.
bool WideToUtf8(const std::wstring& text, std::string& out);
// The path made absolute against the working directory (not normalised, so
// ".." keeps the meaning it has for the file system). Empty on failure.
std::string AbsolutePath(const std::string& path);
// The absolute path as the library takes it; false when the path is not
// UTF-8 or the working directory is unknown.
bool LibraryPath(const std::string& path, std::wstring& out);
// How a path is named in messages.
std::string DisplayName(const std::string& path, bool output = false);
// A result code as messages show it: HRESULT failures in hex, small values in decimal.
std::string ResultText(long result);
// Parses a decimal int (optional sign); false on anything else or overflow.
bool ParseInt(const std::string& text, long long low, long long high, long long& value);
// Escapes text for HTML.
std::string HtmlEscape(const std::string& text);

// --- sizes (sizes.cpp) -------------------------------------------------------------

// Parses WxH, Wx, xH or P% (P a positive decimal) into size's sides; false on
// anything else. The cut and the fit are left as they are.
bool ParseSize(const std::string& text, Util::GIF::SizeRequest& size);
// What a refused size says after the reason: for a WxH off the ratio of
// width x height, the sizes that keep it nearest to the request (from its
// width and from its height, as Wx and xH give them) and the options that
// take WxH as it is; for a square cut of a WxH that is not square, the
// option that takes the square inside; empty for other reasons.
std::string SizeAdvice(const reason::Failure& why, const Util::GIF::SizeRequest& size);
// "WxH".
std::string SizeText(long long width, long long height);

// --- files (files.cpp): every call of the tool on the file system ------------------

// Reads a whole file ("-": standard input) into memory, up to the image
// library's input limit, through the host library (a regular file only) and
// the image library's stream reader. On failure returns false with the
// reason in *why ("cannot open (...)", "not a regular file", ...).
bool ReadInput(const std::string& path, std::vector<uint8_t>& bytes, reason::Failure* why);
// The same with the reason as a sentence.
bool ReadInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
// Writes data to path ("-": standard output) through the host library's
// atomic replacement: the file takes the destination's place (through a
// symbolic link, as the library writes) only when complete and durable, and
// a failure or a killed process leaves the old file and no temporary one.
bool WriteOutput(const std::string& path, const std::vector<uint8_t>& data, reason::Failure* why);
bool WriteOutput(const std::string& path, const std::vector<uint8_t>& data, std::string& error);
// The exit status once standard output is flushed: output that could not be
// written (a full disk, a closed pipe, /dev/full) fails the command, with a
// line on standard error.
int ExitWithOutputFlushed(int status);
// The bytes in a file (links followed), or 0 when they cannot be told.
unsigned long long FileBytes(const std::string& path);
// The names in a directory, in no order (empty when it cannot be read).
std::vector<std::string> DirectoryNames(const std::string& path);
// Removes a file; false with the reason in error.
bool RemoveFile(const std::string& path, std::string& error);
// Makes a directory and its parents; false with the reason in error.
bool MakeDirectories(const std::string& path, std::string& error);
// Whether path names an existing directory (links followed; "-" does not).
bool IsDirectory(const std::string& path);
// Whether two paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);

// --- what a file holds (probe.cpp) -------------------------------------------------

// The first picture of a file, as far as the image library tells it (the
// demo's captions and layout): a GIF from its survey, a still decoded.
struct Probe {
    bool decoded = false;       // the image library decoded a picture
    unsigned long type = 0;     // CXIMAGE_FORMAT_*
    unsigned long width = 0;
    unsigned long height = 0;
    long frames = 0;            // GIF frame count (1 for a still)
    reason::Failure failure;    // why nothing was read or decoded (the file: 0)
};
Probe ProbeFile(const std::string& path);
// "GIF", "BMP", "JPEG", "PNG" or "unknown".
const char* TypeName(unsigned long type);

// --- commands (commands.cpp, info.cpp) -----------------------------------------------

// What the tool asks of overlap, merge and scale beyond their exports: the
// (first) input's loop setting kept (--loop sets another), holes that no
// layer fills kept transparent, overlap's FIRST of any size, centred on
// SECOND unless --at or --gravity places it, and frames scaled whole put
// back on the input's one colour table where it serves them.
inline Util::GIF::Options ToolOptions() {
    Util::GIF::Options options;
    options.loop.kind = Util::GIF::LoopSetting::Kind::kKeep;
    options.keepTransparency = true;
    options.anySizes = true;
    options.ontoInputTable = true;
    return options;
}

struct OverlapArgs {
    std::string first, second, output;
    Util::GIF::Options options = ToolOptions();  // with timing, loop and placement as asked
    CommonOptions common;
    ProgressLine* progress = nullptr;  // frames made, when given
};
struct MergeArgs {
    std::vector<std::string> inputs;
    std::vector<int> starts;  // one per input
    std::string output;
    Util::GIF::Options options = ToolOptions();  // with timing and loop as asked
    CommonOptions common;
    ProgressLine* progress = nullptr;  // frames made, when given
};
struct ScaleArgs {
    // The tool's sizes round unless --fit or --stretch says otherwise.
    static Util::GIF::SizeRequest Rounded() {
        Util::GIF::SizeRequest size;
        size.fit = Util::GIF::SizeFit::kRound;
        return size;
    }
    std::string input, output;
    Util::GIF::SizeRequest size = Rounded();  // with its cut (--square) and fit (--fit, --stretch)
    Util::GIF::Options options = ToolOptions();  // with timing, loop and filter as asked
    CommonOptions common;
    ProgressLine* progress = nullptr;  // frames scaled, when given
    ProgressLine* notes = nullptr;     // in a batch: the line that a note goes above
    bool nameGivesType = true;         // the output's name must fit the type written (a batch's take their inputs')
};
struct FramesArgs {
    std::string input, directory;
    bool overwrite = false;  // frames of an earlier run are replaced, and the ones past the new last removed
    CommonOptions common;
    ProgressLine* progress = nullptr;  // frames written, when given
};

Outcome RunOverlap(const OverlapArgs& args);
Outcome RunMerge(const MergeArgs& args);
Outcome RunScale(const ScaleArgs& args);
// Why scale must not write to output before anything is read: its extension
// names a type scale never writes (PNG, WebP, MP4, ...). Empty when it may
// fit, for "-" and for a name without a known extension.
std::string OutputTypeProblem(const std::string& output);
// The type a GIF, JPEG or BMP name of output asks for (CXIMAGE_FORMAT_*),
// which the library holds the source to; unknown for "-" and other names.
unsigned long NamedType(const std::string& output);
// Why scale did not write output, from the library's kOtherTypeNamed: its
// name asks for another type than the source is written in; with the
// extension that fits.
std::string OtherTypeNamed(const std::string& output, const reason::Failure& why);
// Why `command` (overlap, merge), which writes a GIF, must not write to
// output: its extension names another image or video type. Empty when it
// fits, for "-" and for a name without a known extension.
std::string GifOutputProblem(const std::string& command, const std::string& output);
// scale IN... -o DIR/: each input to DIR/NAME, with `jobs` scales at a time;
// one line on standard error per failed input, status 1 when any failed.
Outcome RunScaleBatch(const ScaleArgs& common, const std::vector<std::string>& inputs, const std::string& directory,
                      unsigned jobs);
// Before long work: a note on standard error when a result will have more
// than ten times the frames of the largest input, or more than 100 MB of
// decoded frames. Empty when neither.
std::string LargeResultNote(long long frames, long long largestInput, unsigned long width, unsigned long height);
// The note for what an operation will make, as the library planned it.
std::string PlanNote(const Util::GIF::Plan& plan);
// Writes every composited frame; *written (when given) gets the PNG names.
Outcome RunFrames(const FramesArgs& args, std::vector<std::string>* written = nullptr);
// Describes each input on out. A file that cannot be described gets its own
// line on err and makes the status 1 (with no message left to print); the
// remaining inputs are still described.
Outcome RunInfo(const std::vector<std::string>& inputs, FILE* out, FILE* err);
// Describes one file into text; false with the reason in error.
bool DescribeFile(const std::string& path, std::string& text, std::string& error);

// Makes the sample animations, runs every operation on them and writes
// directory/index.html.
Outcome RunDemo(const std::string& directory, FILE* out);

}  // namespace cli
