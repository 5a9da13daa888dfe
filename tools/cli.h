// cli.h - the pieces of the utilgif command-line tool: argument parsing,
// file transfer, the commands and the demo. This folder is the only part of
// the project that talks to a person; the library below it never prints.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {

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

// --- text and paths (text.cpp) -------------------------------------------------

// Decodes UTF-8 into a wide string; false for bytes that are not UTF-8.
bool Utf8ToWide(const std::string& text, std::wstring& out);
// Encodes a wide string (UTF-16 where wchar_t has 16 bits) as UTF-8; half a
// surrogate pair becomes U+FFFD.
std::string WideToUtf8(const std::wstring& text);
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

// --- files (files.cpp) -----------------------------------------------------------

// Reads a whole file ("-": standard input) into memory, up to the image
// library's input limit. On failure returns false with the reason in error
// ("cannot open (...)", "cannot read (...)", "is larger than ...").
bool ReadInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
// Writes data to path ("-": standard output). A named file is written beside
// its destination and renamed over it only when complete, so a failure never
// leaves a truncated file in place of a good one.
bool WriteOutput(const std::string& path, const std::vector<uint8_t>& data, std::string& error);
// Why a destination could not be written, as far as the file system tells
// ("cannot write (...)"), or empty when it looks writable.
std::string DestinationProblem(const std::string& path);
// Makes a directory and its parents; false with the reason in error.
bool MakeDirectories(const std::string& path, std::string& error);
// Writes an RGBA PNG of width x height from rows of 4 bytes per pixel.
bool WritePngRgba(const std::string& path, unsigned width, unsigned height, const std::vector<uint8_t>& rgba,
                  std::string& error);

// --- what a file holds (probe.cpp) -------------------------------------------------

// The first picture of a file, as far as the image library decodes it.
struct Probe {
    bool read = false;          // the bytes could be read
    std::string readError;      // why not
    bool gifSignature = false;  // the bytes begin like a GIF
    bool decoded = false;       // the image library decoded a picture
    unsigned long type = 0;     // CXIMAGE_FORMAT_*
    unsigned long width = 0;
    unsigned long height = 0;
    long frames = 0;            // GIF frame count (1 for a still)
};
Probe ProbeBytes(const std::vector<uint8_t>& bytes);
Probe ProbeFile(const std::string& path);
// "GIF", "BMP", "JPEG", "PNG" or "unknown".
const char* TypeName(unsigned long type);

// --- commands (commands.cpp, info.cpp) -----------------------------------------------

struct OverlapArgs {
    std::string first, second, output;
    unsigned long delay = 10;
};
struct MergeArgs {
    std::vector<std::string> inputs;
    std::vector<int> starts;  // one per input
    std::string output;
    unsigned long delay = 10;
};
struct ScaleArgs {
    std::string input, output;
    int width = 0, height = 0;
    bool square = false;
};
struct FramesArgs {
    std::string input, directory;
};

Outcome RunOverlap(const OverlapArgs& args);
Outcome RunMerge(const MergeArgs& args);
Outcome RunScale(const ScaleArgs& args);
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
