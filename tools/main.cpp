// main.cpp - utilgif, the command-line tool: reads the command line, runs
// one command and turns its outcome into an exit status and a message.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli.h"
#include "parallel.h"

#ifndef UTILGIF_VERSION
// A build that defines the version must define it as a string, because --version prints it through
// %s.
#define UTILGIF_VERSION "unknown"
#endif

namespace cli {
namespace {

// The commands, option names and exit codes here are written by hand and checked against nothing:
// a command or option added to kCommands shows up in this text only when it is added here too.
const char kToolHelp[] =
    "Usage: utilgif COMMAND [ARGS...]\n"
    "\n"
    "Operations on animated GIFs.\n"
    "\n"
    "Commands:\n"
    "  overlap FIRST SECOND -o OUT [--at X,Y|--gravity G] [--delay CS] [--speed F]\n"
    "        [--loop N]                            lay FIRST over SECOND, frame by frame\n"
    "  merge IN... -o OUT [--start N,...] [--delay CS] [--speed F] [--loop N]\n"
    "                                              join animations side by side\n"
    "  scale IN -o OUT --size SIZE [--square] [--fit|--stretch] [--filter F]\n"
    "        [--delay CS] [--speed F] [--loop N]   scale an animation or a still\n"
    "  scale IN... -o DIR/ --size SIZE [-j N]      scale each input to DIR/NAME\n"
    "  frames IN -o DIR [--overwrite]              write every frame as DIR/frame-NNNN.png\n"
    "  info IN...                                  describe pictures\n"
    "  demo [-o DIR]                               make sample animations and show every operation\n"
    "\n"
    "overlap, merge and scale also make smaller files on request: --colors N,\n"
    "--dither diffusion|ordered|none, --lossy[=L], --max-bytes SIZE [--drop-frames].\n"
    "\n"
    "A path \"-\" reads standard input or writes standard output; \"--\" ends the\n"
    "options, so that a later word starting with \"-\" is a file name.\n"
    "Run 'utilgif COMMAND --help' for the details of a command.\n"
    "\n"
    "Options:\n"
    "  -h, --help      show this help\n"
    "      --version   show the version\n"
    "  -q, --quiet     (any command) no progress line and no note before long work\n"
    "  -v, --verbose   (any command) failures also give the library's result code\n"
    "\n"
    "Exit status: 0 done, 1 the operation failed or was refused, 2 usage error.\n";

// The loop option as every animation command takes it.
#define LOOP_HELP                                                                    \
    "  --loop N      the loop count written: N (0 to 65535; 0 forever; browsers\n"   \
    "                show the animation N + 1 times), forever, or once (no loop\n"   \
    "                count); default: the input's own, none staying none\n"          \
    "                (gifsicle --loopcount=N, ImageMagick -loop N)\n"

// One row of kCommands. The two lists decide only what Parse lets through; what an option does
// lies in the command's own function, so a new option needs both an entry here and code that reads
// it from Parsed.
struct Command {
    const char* name;
    // PrintHelp prints this and then, for a command that takes --colors, kSmallerHelp. The shared
    // options therefore do not belong in this text.
    const char* help;
    // Spelled as typed, dashes included, since Contains compares whole words. --lossy belongs here
    // although its value may be left out; Parse treats that case apart.
    std::vector<std::string> valued;  // options that take a value
    // --quiet, --verbose and --help are not listed in any row: Parse accepts them for every
    // command.
    std::vector<std::string> flags;   // options without one
};

// Parse, OptionHint, CommandNames and the help all work from this table, but Dispatch compares
// names by itself and sends whatever it does not know to Demo. A new row needs a branch there as
// well, or the new command would run the demo.
const Command kCommands[] = {
    {"overlap",
     "Usage: utilgif overlap FIRST SECOND -o OUT [--at X,Y | --gravity G] [--delay CS]\n"
     "                       [--speed F] [--loop N|forever|once]\n"
     "\n"
     "Makes an animation of SECOND's size: each frame is a frame of SECOND with\n"
     "the matching frame of FIRST laid on top, so FIRST covers SECOND except\n"
     "where FIRST is transparent. FIRST may be larger or smaller than SECOND: it\n"
     "is centred (halves rounded towards SECOND's top-left corner) unless --at\n"
     "or --gravity places it, and what falls outside SECOND is dropped. Where\n"
     "neither shows anything the result stays transparent. The result has the\n"
     "least common multiple of the two frame counts as its number of frames,\n"
     "and FIRST's loop count.\n"
     "\n"
     "  -o OUT        the result (\"-\": standard output)\n"
     "  --at X,Y      FIRST's top-left corner at X,Y of SECOND; either may be\n"
     "                negative (ImageMagick -geometry +X+Y -composite)\n"
     "  --gravity G   FIRST against an edge or corner of SECOND: center, north,\n"
     "                south, east, west, northeast, northwest, southeast or\n"
     "                southwest (ImageMagick -gravity)\n"
     "  --delay CS    delay of every frame, in hundredths of a second (default:\n"
     "                FIRST's first-frame delay, 10 when it has none)\n"
     "  --speed F     the delay divided by F, rounded, at least 2 hundredths\n"
     LOOP_HELP,
     {"-o", "--delay", "--speed", "--loop", "--at", "--gravity", "--colors", "--dither", "--lossy", "--max-bytes"},
     {"--drop-frames"}},
    {"merge",
     "Usage: utilgif merge IN... -o OUT [--start N,N,...] [--delay CS] [--speed F]\n"
     "                     [--loop N|forever|once]\n"
     "\n"
     "Joins animations of equal height side by side, left to right. Each frame\n"
     "count must divide, or be a multiple of, the largest count before it. A\n"
     "transparent pixel stays transparent; the result has the first input's\n"
     "loop count.\n"
     "\n"
     "  -o OUT           the result (\"-\": standard output)\n"
     "  --start N,N,...  the frame each input starts from, one per input (default 0;\n"
     "                   taken modulo the input's frame count, so -1 is the last)\n"
     "  --delay CS       delay of every frame, in hundredths of a second (default:\n"
     "                   the first input's first-frame delay, 10 when it has none)\n"
     "  --speed F        the delay divided by F, rounded, at least 2 hundredths\n"
     LOOP_HELP,
     {"-o", "--start", "--delay", "--speed", "--loop", "--colors", "--dither", "--lossy", "--max-bytes"},
     {"--drop-frames"}},
    {"scale",
     "Usage: utilgif scale IN -o OUT --size SIZE [--square] [--fit|--stretch]\n"
     "                     [--filter F] [--delay CS] [--speed F] [--loop N]\n"
     "       utilgif scale IN... -o DIR/ --size SIZE [--square] [-j N] [...]\n"
     "\n"
     "Scales a GIF of any number of frames, or a BMP or JPEG still. By default\n"
     "the whole picture is scaled, keeping its aspect ratio: a side that comes\n"
     "from the ratio is rounded to the nearest pixel (halves up, at least 1), as\n"
     "gifsicle and ImageMagick round it. A WxH off the ratio is\n"
     "refused, naming the nearest sizes that keep it, unless --fit or --stretch\n"
     "is given. With --square the largest centred square is cut out first.\n"
     "A GIF keeps its loop count. Frames scaled whole go back onto the GIF's one\n"
     "colour table where it holds their colours within a mean squared error of 4\n"
     "a channel (about 42 dB), as gifsicle keeps it; --own-palettes gives each\n"
     "a palette of its own. (The library's exported GIFScale takes GIFs of\n"
     "up to 40 frames and sizes of the exact ratio; the tool has no such limits.)\n"
     "\n"
     "  -o OUT        the result (\"-\": standard output); with -o DIR/ (or an\n"
     "                existing directory) each input goes to DIR/NAME. A GIF is\n"
     "                written as a GIF, a still in its own type: a name whose\n"
     "                extension says another type (.gif for a JPEG) is refused\n"
     "  --size SIZE   WxH in pixels; Wx or xH, the other side from the aspect\n"
     "                ratio (gifsicle --resize-width, --resize-height); P%, the\n"
     "                longer side times P/100 and the other from it (-resize P%)\n"
     "  --fit         WxH is a box: the largest size inside it that keeps the\n"
     "                ratio (gifsicle --resize-fit, ImageMagick -resize WxH)\n"
     "  --stretch     exactly WxH, whatever the ratio (gifsicle --resize WxH,\n"
     "                ImageMagick -resize WxH!)\n"
     "  --square      cut the centred square first: Wx, xH or WxW give its side,\n"
     "                P% a share of the picture's shorter side; with --fit, WxH\n"
     "                gives the square inside it (ImageMagick -gravity center\n"
     "                -crop, then -resize)\n"
     "  --filter F    how pixels are resampled: area (the default: each output\n"
     "                pixel the average of what it covers; Catmull-Rom when\n"
     "                enlarging), nearest (each output pixel one input pixel, for\n"
     "                pixel art: gifsicle --resize-method sample, ImageMagick\n"
     "                -sample, or -scale at whole factors), catrom or lanczos3\n"
     "                (sharper, for photographs: ImageMagick -filter Catrom,\n"
     "                -filter Lanczos)\n"
     "  --delay CS    every frame's delay, in hundredths of a second (default:\n"
     "                each frame keeps its own; gifsicle -d, ImageMagick -delay)\n"
     "  --speed F     each delay divided by F, rounded, at least 2 hundredths\n"
     "                (a delay under 2 counts as the 10 browsers show)\n"
     LOOP_HELP
     "  --own-palettes  every frame scaled whole reduced onto a palette made for\n"
     "                it, never the GIF's own table (as the exported GIFScale\n"
     "                does: the most faithful colours, larger files)\n"
     "  -j N          scale N inputs at a time (default: the number of processors);\n"
     "                a failing input does not stop the others\n",
     {"-o", "--size", "-j", "--delay", "--speed", "--loop", "--filter", "--colors", "--dither", "--lossy", "--max-bytes"},
     {"--square", "--fit", "--stretch", "--own-palettes", "--drop-frames"}},
    {"frames",
     "Usage: utilgif frames IN -o DIR [--overwrite]\n"
     "\n"
     "Writes every frame of a GIF as it is shown (composited onto the full\n"
     "picture) to DIR/frame-0000.png, DIR/frame-0001.png, ... as RGBA PNGs\n"
     "(gifsicle --explode, ImageMagick -coalesce +adjoin). DIR is made when it\n"
     "does not exist; a DIR that holds frames of an earlier run is refused.\n"
     "\n"
     "  -o DIR        where the frames go\n"
     "  --overwrite   replace the frames of an earlier run, and remove those\n"
     "                past the new last frame\n",
     {"-o"},
     {"--overwrite"}},
    {"info",
     "Usage: utilgif info IN...\n"
     "\n"
     "Describes each picture: type, size, frame count, delays and total\n"
     "duration, loop count and transparency, with a warning when the data is\n"
     "cut short or other bytes follow the GIF's end. A GIF is read from its\n"
     "blocks without making its frames; one without any image has 0 frames.\n",
     {},
     {}},
    {"demo",
     "Usage: utilgif demo [-o DIR]\n"
     "\n"
     "Makes sample animations, runs every operation on them and writes\n"
     "DIR/index.html showing inputs and outputs side by side\n"
     "(default DIR: utilgif-demo).\n",
     {"-o"},
     {}},
};

// The options of every command that writes a GIF, after its own help.
const char kSmallerHelp[] =
    "\n"
    "Smaller files (all off by default: the most faithful result; for scale, a\n"
    "GIF; a plain re-encode is a scale to the input's own size, --size 100%):\n"
    "  --colors N    at most N colours (2 to 256) in every colour table\n"
    "  --dither M    how colours go onto a table: diffusion (default, error\n"
    "                diffusion), ordered (a fixed pattern that does not shimmer\n"
    "                from frame to frame) or none (each pixel its nearest colour)\n"
    "  --lossy[=L]   lossy LZW coding, L from 0 (exact) to 200 (80 without a\n"
    "                value): each pixel may be off by a colour distance set by L\n"
    "  --max-bytes SIZE  the best-looking result no larger than SIZE (bytes, or\n"
    "                with K or M: 256K, 8M); fails when even the smallest is larger\n"
    "  --drop-frames with --max-bytes: frames may be merged in pairs, their\n"
    "                delays summed, when nothing else fits\n";

// A command's help, with the options of a command that writes a GIF.
void PrintHelp(const Command& command) {
    // fputs rather than printf, because the text is not a format: a percent sign in it, as in
    // "--size 100%", must come out as it stands.
    std::fputs(command.help, stdout);
    // Taking --colors is what marks a command as one that writes a GIF. The option stands once in
    // a row's list, so the extra text is printed once.
    for (const std::string& option : command.valued)
        if (option == "--colors") std::fputs(kSmallerHelp, stdout);
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    for (const auto& entry : list)
        if (entry == item) return true;
    return false;
}

// The edit distance of a and b, a swap of two neighbours counting as one
// edit (optimal string alignment).
size_t Edits(const std::string& a, const std::string& b) {
    // d[i][j] is the number of edits that turn the first i characters of a into the first j of b.
    // The extra row and column stand for the empty prefix, so the answer ends up in the last cell,
    // and two empty strings give 0.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Against an empty prefix the only way is to delete or insert every character, so the borders
    // simply count up. The loops below read them as their starting values.
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            // The three candidates are dropping a character of a, inserting one of b, and
            // replacing one by the other; the comparison adds 0 when the characters agree and 1
            // when they differ.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // Two neighbours swapped: for "sclae" against "scale", at i = j = 4 the "la" and "al"
            // cross over, so the cell becomes d[2][2] + 1 = 1, where two replacements would have
            // cost 2. The tests on i and j keep the indices i - 2 and j - 2 from going below zero.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The word of `known` that `typed` is a typo of, or empty: the nearest, at
// most one edit away for a word of three or four letters and two for a
// longer one (dashes not counted), so that a word of its own is not taken
// for one.
std::string TypoOf(const std::string& typed, const std::vector<std::string>& known) {
    // The dashes are removed from a copy that serves only to count letters. The comparison further
    // down uses `typed` whole, so a missing dash still costs an edit: "-delay" is one edit from
    // "--delay".
    std::string letters = typed;
    // A word made only of dashes has no first other character; find_first_not_of then gives npos,
    // and the whole length is erased instead, leaving no letters and so no suggestion.
    letters.erase(0, letters.find_first_not_of('-') == std::string::npos ? letters.size()
                                                                         : letters.find_first_not_of('-'));
    // Two letters or fewer allow no edit, since nearly any short word would be close to another.
    // "--colour" has six letters and may be two edits away, which is just enough to reach
    // "--colors": drop the u, add an s.
    const size_t allowed = letters.size() <= 2 ? 0 : letters.size() <= 4 ? 1 : 2;
    if (allowed == 0) return std::string();
    std::string best;
    // Starting one above the allowance lets the single test in the loop do two jobs: a word is
    // taken only when it is within the allowance and nearer than the best so far. On a tie the
    // earlier word of `known` stays.
    size_t fewest = allowed + 1;
    for (const std::string& word : known) {
        const size_t edits = Edits(typed, word);
        if (edits < fewest) fewest = edits, best = word;
    }
    return best;
}

// " (did you mean WORD?)" when `typed` is a typo of a known word, else "".
std::string DidYouMean(const std::string& typed, const std::vector<std::string>& known) {
    const std::string word = TypoOf(typed, known);
    // The leading space is part of the result, so callers append it straight to a message without
    // asking whether there is a suggestion.
    return word.empty() ? std::string() : " (did you mean " + word + "?)";
}

std::vector<std::string> CommandNames() {
    // "help" is a word that Main handles itself and that has no row in kCommands, so it is added
    // by hand to be offered for a typo such as "hlep".
    std::vector<std::string> names = {"help"};
    for (const auto& command : kCommands) names.push_back(command.name);
    return names;
}

// The parsed arguments of one command.
struct Parsed {
    // In the order typed, which the commands rely on: for overlap the first is laid over the
    // second, and merge matches its --start numbers to inputs by position. "-" and every word
    // after "--" land here too.
    std::vector<std::string> positional;
    // Keyed by the option as listed in the command's row. A key with an empty string means the
    // option was given without a value or with an empty one, which differs from a missing key. A
    // repeated option keeps its last value, except -o, which Parse refuses to take twice.
    std::map<std::string, std::string> values;
    // Presence is what counts: Parse stores only true, and Flag asks whether the key exists, not
    // what it holds.
    std::map<std::string, bool> flags;
    // Kept apart from the flags because Main looks at it before it looks at the outcome of Parse.
    bool help = false;

    // Callers ask this before values.at(), which throws std::out_of_range for an option that was
    // not given. It is true for an empty value as well, so a command that cannot use one has to
    // test for that itself.
    bool Has(const std::string& option) const { return values.count(option) != 0; }
    bool Flag(const std::string& flag) const { return flags.count(flag) != 0; }
    // The two flags are passed by position, so they must stay in the order CommonOptions takes
    // them.
    CommonOptions Common() const { return CommonOptions{Flag("--quiet"), Flag("--verbose")}; }
};

// Options every command takes, with their short forms.
const std::vector<std::string> kCommonFlags = {"--quiet", "--verbose"};
// Parse and the search for leading options in Main both go through here, so that either spelling
// ends up under one key. Only the exact short words are translated: "-qv" comes back unchanged and
// matches nothing.
std::string LongForm(const std::string& arg) {
    if (arg == "-q") return "--quiet";
    if (arg == "-v") return "--verbose";
    return arg;
}

// After "unknown option ARG": the option meant, or the commands that take it.
std::string OptionHint(const Command& command, const std::string& arg) {
    // Parse accepts these three without finding them in the command's row, so they have to be
    // added here for their typos to be recognised.
    std::vector<std::string> known = {"--help", "--quiet", "--verbose"};
    known.insert(known.end(), command.valued.begin(), command.valued.end());
    known.insert(known.end(), command.flags.begin(), command.flags.end());
    // A near miss within this command goes first; only when there is none are the other commands
    // searched for the exact word. "merge --gravity north" has no near option in merge, so the
    // hint becomes " (overlap takes it)".
    const std::string hint = DidYouMean(arg, known);
    if (!hint.empty()) return hint;
    std::string others;
    for (const auto& other : kCommands)
        if (Contains(other.valued, arg) || Contains(other.flags, arg))
            others += std::string(others.empty() ? "" : " and ") + other.name;
    return others.empty() ? std::string() : " (" + others + " takes it)";
}

// Takes the words after the command's name and stops at the first one it cannot accept, leaving in
// `parsed` what came before. It checks only that options exist and have values; ranges, required
// options and the number of inputs are left to the command's function.
Outcome Parse(const Command& command, int argc, char** argv, Parsed& parsed) {
    const std::string name = command.name;
    bool optionsEnd = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is a name for standard input or output, not an option. An empty word is kept
        // as a positional too, so that OneStdin can refuse it with a message of its own.
        if (optionsEnd || arg == "-" || arg.empty() || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        // Only the first "--" is swallowed: once optionsEnd is set the test above catches
        // everything, so a second "--" is taken as a file name.
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            // Parsing goes on after this. An error in a later word still ends it, but Main sees
            // the help flag first and prints the help; an error in an earlier word returns before
            // this line is reached.
            parsed.help = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        const size_t equals = arg.find('=');
        // Only long options carry a value after "=", so "-o=x" stays whole and is reported as
        // unknown. The split is at the first "=", which leaves any further ones in the value: "-o"
        // apart, a value may itself contain the sign.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            inlineValue = true;
        }
        // This has to come after the split and before the lookups, since the lists hold only the
        // long names of -q and -v.
        arg = LongForm(arg);
        // --lossy takes its value only as --lossy=L.
        if (arg == "--lossy" && !inlineValue && Contains(command.valued, arg)) {
            // The empty value is what ParseEncoding reads as "no level given". The next word is
            // left alone, so in "scale --lossy in.gif" the file stays an input instead of being
            // taken for a level.
            parsed.values[arg] = std::string();
            continue;
        }
        if ((Contains(command.flags, arg) || Contains(kCommonFlags, arg)) && !inlineValue) {
            parsed.flags[arg] = true;
        } else if (Contains(command.valued, arg)) {
            if (!inlineValue) {
                // The next word is taken whatever it looks like, a leading dash included. That is
                // what makes "--at -10,20", "--start -1" and "-o -" work; in return, an option
                // whose value was forgotten takes the following option as its value.
                if (i + 1 >= argc) return Outcome::Usage(name + ": " + arg + " needs a value");
                value = argv[++i];
            }
            // A second -o would leave one of the two unwritten.
            if (arg == "-o" && parsed.Has(arg)) return Outcome::Usage(name + ": -o is given twice");
            // An empty value is stored like any other, so "--size=" counts as given and is left
            // for the command to judge.
            parsed.values[arg] = value;
        } else {
            // The message names the option without its "=value" part, since arg was cut at the
            // sign above.
            return Outcome::Usage(name + ": unknown option " + arg + OptionHint(command, arg));
        }
    }
    return Outcome::Ok();
}

// The range of --speed: a hundredth to a thousand times as fast.
constexpr double kSlowestSpeed = 0.01, kFastestSpeed = 1000;

// --delay CS and --speed F into the options' timing.
Outcome ParseTiming(const std::string& command, const Parsed& parsed, Util::GIF::Options& options) {
    if (parsed.Has("--delay")) {
        long long value;
        // The upper end is what the 16-bit delay field of a GIF frame can hold.
        if (!ParseInt(parsed.values.at("--delay"), 0, 65535, value))
            return Outcome::Usage(command + ": --delay takes hundredths of a second, 0 to 65535");
        // Without --delay the field keeps what the options were created with, so the default is
        // not decided in this function.
        options.delay = long(value);
    }
    if (parsed.Has("--speed")) {
        const std::string& text = parsed.values.at("--speed");
        char* end = nullptr;
        // strtod by itself would also take leading blanks, a sign, "inf" and "nan". Asking for a
        // digit or a point first keeps those out; `end` then stays null, which the next test
        // counts as a failure.
        const double value = text.empty() || !(std::isdigit((unsigned char)text[0]) || text[0] == '.')
                                 ? 0
                                 : std::strtod(text.c_str(), &end);
        // Three ways to fail: strtod was not called, it stopped early ("2x" leaves `end` at the x,
        // "." leaves it at the start), or the factor is out of range. The range is tested as a
        // negated "within", so a value that compares false with everything would be refused too.
        if (!end || *end || !(value >= kSlowestSpeed && value <= kFastestSpeed))
            return Outcome::Usage(command + ": --speed takes a factor from 0.01 to 1000 (2: twice as fast), not \"" +
                                  text + "\"");
        options.speed = value;
    }
    return Outcome::Ok();
}

// --loop N|forever|once into the options' loop setting (without it the
// options keep theirs: the input's own).
Outcome ParseLoop(const std::string& command, const Parsed& parsed, Util::GIF::Options& options) {
    using Kind = Util::GIF::LoopSetting::Kind;
    if (!parsed.Has("--loop")) return Outcome::Ok();
    const std::string& text = parsed.values.at("--loop");
    // "forever" and 0 give the same setting, a written count of 0, while "once" is a different
    // kind that stands for no count at all. The range given to ParseInt makes the cast to uint16_t
    // lossless.
    long long count;
    if (text == "forever")
        options.loop = {Kind::kCount, 0};
    else if (text == "once")
        options.loop = {Kind::kNone, 0};
    else if (ParseInt(text, 0, 65535, count))
        options.loop = {Kind::kCount, uint16_t(count)};
    else
        return Outcome::Usage(command + ": --loop takes a count from 0 to 65535 (0: forever), forever or once, not \"" +
                              text + "\"");
    return Outcome::Ok();
}

// Words in place of numbers, as an option takes them.
template <class T>
struct Named {
    // Must be in lower case: Lookup lowers only what the user typed, so an entry with a capital
    // letter could never match.
    const char* name;
    T value;
};

// The value named `text` (any case) in the table; false when none is.
template <class T, size_t N>
bool Lookup(const Named<T> (&table)[N], const std::string& text, T& value) {
    const auto sameWord = [&text](const char* name) {
        // Comparing lengths first keeps the loop inside `name` and stops a prefix such as "north"
        // from matching "northeast".
        if (std::strlen(name) != text.size()) return false;
        for (size_t i = 0; i < text.size(); ++i)
            if (std::tolower((unsigned char)text[i]) != name[i]) return false;
        return true;
    };
    // `value` is written only on a match, so a caller may pass the field that holds its default
    // and find it unchanged after a failure.
    for (const Named<T>& entry : table)
        if (sameWord(entry.name)) return value = entry.value, true;
    return false;
}

// "a, b or c": the names of a table, for messages.
template <class T, size_t N>
std::string Names(const Named<T> (&table)[N]) {
    std::string text;
    // The first name gets nothing before it, the last " or ", the others a comma. With the four
    // filters this gives "area, nearest, catrom or lanczos3"; testing i == 0 first keeps a table
    // of one from starting with " or ".
    for (size_t i = 0; i < N; ++i) text += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(table[i].name);
    return text;
}

// The order is the one in which Names lists them in the error message; Lookup does not depend on
// it.
const Named<Util::GIF::Gravity> kGravities[] = {
    {"center", Util::GIF::Gravity::kCenter},       {"north", Util::GIF::Gravity::kNorth},
    {"south", Util::GIF::Gravity::kSouth},         {"east", Util::GIF::Gravity::kEast},
    {"west", Util::GIF::Gravity::kWest},           {"northeast", Util::GIF::Gravity::kNorthEast},
    {"northwest", Util::GIF::Gravity::kNorthWest}, {"southeast", Util::GIF::Gravity::kSouthEast},
    {"southwest", Util::GIF::Gravity::kSouthWest},
};
const Named<Util::GIF::Filter> kFilters[] = {
    {"area", Util::GIF::Filter::kArea},
    {"nearest", Util::GIF::Filter::kNearest},
    {"catrom", Util::GIF::Filter::kCatrom},
    {"lanczos3", Util::GIF::Filter::kLanczos3},
};

// --at X,Y or --gravity G into where overlap lays FIRST.
Outcome ParsePlacement(const Parsed& parsed, Util::GIF::Placement& placement) {
    // Refused rather than ranked, so that neither option is dropped without a word. With neither
    // given, `placement` is left as the options were created.
    if (parsed.Has("--at") && parsed.Has("--gravity"))
        return Outcome::Usage("overlap: --at gives the corner and --gravity the edge: give one of them");
    if (parsed.Has("--gravity") && !Lookup(kGravities, parsed.values.at("--gravity"), placement.gravity))
        return Outcome::Usage("overlap: --gravity takes " + Names(kGravities) + ", not \"" +
                              parsed.values.at("--gravity") + "\"");
    if (parsed.Has("--at")) {
        const std::string& text = parsed.values.at("--at");
        const size_t comma = text.find(',');
        long long x, y;
        // The order of the tests matters: without a comma the two substr calls are not reached.
        // The bounds are those of int32_t, so the casts below lose nothing.
        if (comma == std::string::npos || !ParseInt(text.substr(0, comma), INT32_MIN, INT32_MAX, x) ||
            !ParseInt(text.substr(comma + 1), INT32_MIN, INT32_MAX, y))
            return Outcome::Usage("overlap: --at takes X,Y in pixels (-10,20: 10 left of SECOND's left edge), not \"" +
                                  text + "\"");
        // Set only once both numbers have been read, so a refused text leaves the placement
        // untouched.
        placement.at = true;
        placement.x = int32_t(x);
        placement.y = int32_t(y);
    }
    return Outcome::Ok();
}

// A byte count as given: digits, then K (KiB) or M (MiB) if any, at least 1.
bool ParseBytes(const std::string& text, uint64_t& bytes) {
    std::string digits = text;
    uint64_t unit = 1;
    // One suffix letter at most is looked at, in either case, and K and M are powers of two:
    // "256K" is 256 * 1024 = 262144 bytes and "8M" is 8388608.
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) unit = uint64_t(1) << 10;
    else if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) unit = uint64_t(1) << 20;
    if (unit != 1) digits.pop_back();
    long long value;
    // The limit is divided by the unit before the number is read, so the product below cannot pass
    // 2^40 and cannot overflow: up to 2^30 with K, 2^20 with M. The lower bound of 1 keeps 0 free
    // to mean "no limit", which ParseEncoding relies on.
    if (!ParseInt(digits, 1, (int64_t(1) << 40) / int64_t(unit), value)) return false;
    bytes = uint64_t(value) * unit;
    return true;
}

// --colors, --dither, --lossy, --max-bytes and --drop-frames, checked
// before anything is read.
Outcome ParseEncoding(const std::string& command, const Parsed& parsed, Util::GIF::Encoding& encoding) {
    using Util::GIF::Encoding;
    long long value;
    if (parsed.Has("--colors")) {
        // The range is taken from the library's constants, but the message spells out 2 to 256, so
        // a change of the constants has to be carried into the text here and in kSmallerHelp.
        if (!ParseInt(parsed.values.at("--colors"), Encoding::kFewestColours, Encoding::kMostColours, value))
            return Outcome::Usage(command + ": --colors takes a number of colours, 2 to 256, not \"" +
                                  parsed.values.at("--colors") + "\"");
        encoding.colours = int(value);
    }
    if (parsed.Has("--dither")) {
        // Compared exactly, unlike --gravity and --filter, which go through Lookup and ignore
        // case: "None" is refused here.
        const std::string& mode = parsed.values.at("--dither");
        if (mode == "diffusion") encoding.dither = Util::GIF::Dither::kDiffusion;
        else if (mode == "ordered") encoding.dither = Util::GIF::Dither::kOrdered;
        else if (mode == "none") encoding.dither = Util::GIF::Dither::kNone;
        else return Outcome::Usage(command + ": --dither takes diffusion, ordered or none, not \"" + mode + "\"");
    }
    if (parsed.Has("--lossy")) {
        const std::string& level = parsed.values.at("--lossy");
        // Empty is how Parse stores a bare --lossy, and it is also what "--lossy=" gives; both
        // choose the library's default level. "--lossy=0" is not empty and sets level 0.
        if (level.empty()) {
            encoding.lossy = Encoding::kLossyWithoutLevel;
        } else if (ParseInt(level, 0, Encoding::kMostLossy, value)) {
            encoding.lossy = int(value);
        } else {
            return Outcome::Usage(command + ": --lossy takes a level, 0 to 200 (--lossy=80), not \"" + level + "\"");
        }
    }
    if (parsed.Has("--max-bytes")) {
        const std::string& size = parsed.values.at("--max-bytes");
        if (!ParseBytes(size, encoding.maxBytes))
            return Outcome::Usage(command + ": --max-bytes takes a size of at least 1 byte (bytes, or 256K, 8M), not \"" +
                                  size + "\"");
    }
    encoding.dropFrames = parsed.Flag("--drop-frames");
    // Has to come after --max-bytes has been read. A maxBytes of 0 can only mean that the option
    // was not given, since ParseBytes accepts nothing below 1.
    if (encoding.dropFrames && encoding.maxBytes == 0)
        return Outcome::Usage(command + ": --drop-frames needs --max-bytes");
    return Outcome::Ok();
}

// Fills `output` from -o, treating an empty name like a missing one. Frames uses it for its
// directory as well, and refuses "-" by itself afterwards.
Outcome NeedOutput(const std::string& command, const Parsed& parsed, std::string& output) {
    if (!parsed.Has("-o") || parsed.values.at("-o").empty()) return Outcome::Usage(command + ": -o OUT is required");
    output = parsed.values.at("-o");
    // Image bytes would only garble the terminal.
    if (IsStdio(output) && IsTerminal(stdout))
        return Outcome::Usage(command + ": standard output is a terminal; use -o FILE or redirect");
    return Outcome::Ok();
}

// A GIF is written: a name of another type is refused before anything is read.
Outcome GifOutput(const std::string& command, const std::string& output) {
    // The problem comes back as text, empty when there is none. It is reported as a usage error,
    // so the exit status is 2 and Main adds the pointer to the command's help.
    const std::string problem = GifOutputProblem(command, output);
    return problem.empty() ? Outcome::Ok() : Outcome::Usage(command + ": " + problem);
}

// Standard input can be read once.
Outcome OneStdin(const std::string& command, const std::vector<std::string>& inputs) {
    int count = 0;
    // IsStdio's answer is added as 0 or 1.
    for (const auto& input : inputs) count += IsStdio(input);
    if (count > 1) return Outcome::Usage(command + ": standard input (\"-\") can be given only once");
    // Empty paths are refused here as well, so a command that takes inputs has to call this even
    // when it accepts just one.
    for (const auto& input : inputs)
        if (input.empty()) return Outcome::Usage(command + ": an input path is empty");
    return Outcome::Ok();
}

Outcome Overlap(const Parsed& parsed) {
    OverlapArgs args;
    // Checked before the two elements are read, as indexing an empty vector would be undefined.
    if (parsed.positional.size() != 2)
        return Outcome::Usage("overlap: needs two inputs, FIRST and SECOND, not " +
                              std::to_string(parsed.positional.size()));
    args.first = parsed.positional[0];
    args.second = parsed.positional[1];
    args.common = parsed.Common();
    // Each step runs only while all before it succeeded, so the user sees the first problem alone,
    // and nothing is read until every option has been accepted. A new check belongs in this chain,
    // above the progress line.
    Outcome o = NeedOutput("overlap", parsed, args.output);
    if (o.status == kExitOk) o = GifOutput("overlap", args.output);
    if (o.status == kExitOk) o = ParseTiming("overlap", parsed, args.options);
    if (o.status == kExitOk) o = ParseLoop("overlap", parsed, args.options);
    if (o.status == kExitOk) o = ParsePlacement(parsed, args.options.placement);
    if (o.status == kExitOk) o = ParseEncoding("overlap", parsed, args.options.encoding);
    if (o.status == kExitOk) o = OneStdin("overlap", parsed.positional);
    if (o.status != kExitOk) return o;
    // Drawn only when standard error is a terminal, so a log or a pipe does not fill up with it.
    // `args` keeps a pointer to this local object, which therefore has to live until RunOverlap
    // has returned.
    ProgressLine progress(!args.common.quiet && IsTerminal(stderr));
    progress.Status("reading the inputs");
    args.progress = &progress;
    return RunOverlap(args);
}

Outcome Merge(const Parsed& parsed) {
    MergeArgs args;
    if (parsed.positional.empty()) return Outcome::Usage("merge: needs at least one input");
    args.inputs = parsed.positional;
    args.common = parsed.Common();
    Outcome o = NeedOutput("merge", parsed, args.output);
    if (o.status == kExitOk) o = GifOutput("merge", args.output);
    if (o.status == kExitOk) o = ParseTiming("merge", parsed, args.options);
    if (o.status == kExitOk) o = ParseLoop("merge", parsed, args.options);
    if (o.status == kExitOk) o = ParseEncoding("merge", parsed, args.options.encoding);
    if (o.status == kExitOk) o = OneStdin("merge", parsed.positional);
    if (o.status != kExitOk) return o;
    // Without --start the list stays empty instead of being filled with zeros, so RunMerge
    // receives either no starts or exactly one per input.
    if (parsed.Has("--start")) {
        const std::string& list = parsed.values.at("--start");
        size_t from = 0;
        for (;;) {
            const size_t comma = list.find(',', from);
            // For "0,-1" the first round finds the comma at 1 and takes "0", then `from` becomes
            // 2; the second finds no comma, takes the rest, "-1", and ends the loop. A trailing
            // comma makes one more item, an empty one, which goes to ParseInt like the others.
            const std::string item = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            long long value;
            if (!ParseInt(item, INT32_MIN, INT32_MAX, value))
                return Outcome::Usage("merge: --start takes whole numbers separated by commas, not \"" + list + "\"");
            args.starts.push_back(static_cast<int>(value));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        // The count can be compared only after the whole list has been read, so a malformed number
        // is reported before a wrong count.
        if (args.starts.size() != args.inputs.size())
            return Outcome::Usage("merge: --start gives " + std::to_string(args.starts.size()) + " start frames for " +
                                  std::to_string(args.inputs.size()) + " inputs");
    }
    ProgressLine progress(!args.common.quiet && IsTerminal(stderr));
    progress.Status("reading the inputs");
    args.progress = &progress;
    return RunMerge(args);
}

// -o names a directory: it ends in a separator or is one.
bool DirectoryOutput(const std::string& path) {
    // back() on an empty string is undefined, so this has to come first.
    if (path.empty()) return false;
    const char last = path.back();
#if defined(_WIN32)
    if (last == '\\') return true;
#endif
    if (last == '/') return true;
    // Without a trailing separator only a directory that already exists counts: "-o out" names a
    // file when there is no such directory, while "-o out/" names a directory either way.
    return IsDirectory(path);
}

Outcome Scale(const Parsed& parsed) {
    ScaleArgs args;
    if (parsed.positional.empty()) return Outcome::Usage("scale: needs an input");
    args.size.square = parsed.Flag("--square");
    // The flag only switches the setting off; without it the default of the options stands.
    if (parsed.Flag("--own-palettes")) args.options.ontoInputTable = false;
    // Contradicting flags are refused before either is put into args.size, which has room for a
    // single fit. --fit together with --square is allowed: it gives the square inside the box.
    if (parsed.Flag("--fit") && parsed.Flag("--stretch"))
        return Outcome::Usage("scale: --fit keeps the aspect ratio and --stretch does not: give one of them");
    if (parsed.Flag("--stretch") && args.size.square)
        return Outcome::Usage("scale: --stretch scales the whole picture and --square cuts a square: give one of them");
    if (parsed.Flag("--fit")) args.size.fit = Util::GIF::SizeFit::kFit;
    if (parsed.Flag("--stretch")) args.size.fit = Util::GIF::SizeFit::kStretch;
    args.common = parsed.Common();
    if (!parsed.Has("-o") || parsed.values.at("-o").empty()) return Outcome::Usage("scale: -o OUT is required");
    const std::string output = parsed.values.at("-o");
    // The form of -o decides, not the number of inputs: one input with "-o DIR/" is a batch too.
    // Several inputs without a directory have nowhere to go and are refused next.
    const bool batch = DirectoryOutput(output);
    if (!batch && parsed.positional.size() != 1)
        return Outcome::Usage("scale: " + std::to_string(parsed.positional.size()) +
                              " inputs need a directory to go to (-o DIR/)");
    // A batch skips NeedOutput, which would fill args.output; the directory is handed to
    // RunScaleBatch separately. For a single input NeedOutput goes first, so a terminal as output
    // is reported before a bad input path.
    Outcome o = batch ? OneStdin("scale", parsed.positional) : NeedOutput("scale", parsed, args.output);
    if (o.status == kExitOk && !batch) o = OneStdin("scale", parsed.positional);
    if (o.status != kExitOk) return o;
    // In a batch each result is named after its input, and standard input has no name to give.
    if (batch)
        for (const auto& input : parsed.positional)
            if (IsStdio(input)) return Outcome::Usage("scale: -o DIR/ takes named inputs, not \"-\"");
    if (!parsed.Has("--size")) return Outcome::Usage("scale: --size is required (WxH, Wx, xH or P%)");
    const std::string& size = parsed.values.at("--size");
    // ParseSize receives an args.size that already carries the square and fit choices made above.
    if (!ParseSize(size, args.size))
        return Outcome::Usage("scale: --size takes WxH, Wx, xH (positive whole pixels) or P% (a positive percentage), "
                              "not \"" + size + "\"");
    Outcome timing = ParseTiming("scale", parsed, args.options);
    if (timing.status == kExitOk) timing = ParseLoop("scale", parsed, args.options);
    if (timing.status != kExitOk) return timing;
    // On success Lookup writes straight into the options; without --filter their own default is
    // kept.
    if (parsed.Has("--filter") && !Lookup(kFilters, parsed.values.at("--filter"), args.options.filter))
        return Outcome::Usage("scale: --filter takes " + Names(kFilters) + ", not \"" + parsed.values.at("--filter") +
                              "\"");
    const Outcome encoding = ParseEncoding("scale", parsed, args.options.encoding);
    if (encoding.status != kExitOk) return encoding;
    // The default for a batch. A single scale does not use the number, though a -j given with it
    // is still checked.
    unsigned jobs = ximage::HardwareThreads();
    if (parsed.Has("-j")) {
        long long value;
        if (!ParseInt(parsed.values.at("-j"), 1, 1024, value))
            return Outcome::Usage("scale: -j takes a number of jobs, 1 to 1024");
        jobs = static_cast<unsigned>(value);
    }
    // Everything up to here holds for both forms. A batch gets `args` without an input, an output
    // or a progress line, as those belong to the single scale.
    if (batch) return RunScaleBatch(args, parsed.positional, output, jobs);
    args.input = parsed.positional[0];
    // A single output has a name of its own, so its extension can be judged now, before anything
    // is read.
    const std::string typeProblem = OutputTypeProblem(args.output);
    if (!typeProblem.empty()) return Outcome::Usage("scale: " + typeProblem);
    ProgressLine progress(!args.common.quiet && IsTerminal(stderr));
    args.progress = &progress;
    return RunScale(args);
}

Outcome Frames(const Parsed& parsed) {
    FramesArgs args;
    if (parsed.positional.size() != 1) return Outcome::Usage("frames: needs one input");
    args.input = parsed.positional[0];
    args.overwrite = parsed.Flag("--overwrite");
    args.common = parsed.Common();
    Outcome o = NeedOutput("frames", parsed, args.directory);
    // With one input there can be no second "-"; the call is here for its other test, the empty
    // path.
    if (o.status == kExitOk) o = OneStdin("frames", parsed.positional);
    if (o.status != kExitOk) return o;
    // NeedOutput lets "-" through when standard output is not a terminal, so it has to be caught
    // here: many files cannot go to one stream.
    if (IsStdio(args.directory)) return Outcome::Usage("frames: -o takes a directory, not \"-\"");
    ProgressLine progress(!args.common.quiet && IsTerminal(stderr));
    progress.Status("decoding");
    args.progress = &progress;
    return RunFrames(args);
}

Outcome Info(const Parsed& parsed) {
    if (parsed.positional.empty()) return Outcome::Usage("info: needs at least one input");
    // Checked ahead of RunInfo, so a bad list of inputs is refused as a whole before any picture
    // is described.
    const Outcome o = OneStdin("info", parsed.positional);
    return o.status == kExitOk ? RunInfo(parsed.positional, stdout, stderr) : o;
}

Outcome Demo(const Parsed& parsed) {
    if (!parsed.positional.empty()) return Outcome::Usage("demo: takes no inputs");
    // The default is used only when -o is missing. An empty -o is refused by the next line instead
    // of being replaced.
    const std::string dir = parsed.Has("-o") ? parsed.values.at("-o") : "utilgif-demo";
    if (dir.empty() || IsStdio(dir)) return Outcome::Usage("demo: -o takes a directory");
    return RunDemo(dir, stdout);
}

// Main passes only names found in kCommands, which is why the last line needs no test: what is
// left is "demo".
Outcome Dispatch(const std::string& name, const Parsed& parsed) {
    if (name == "overlap") return Overlap(parsed);
    if (name == "merge") return Merge(parsed);
    if (name == "scale") return Scale(parsed);
    if (name == "frames") return Frames(parsed);
    if (name == "info") return Info(parsed);
    return Demo(parsed);
}

// All of it goes to standard error, so messages never mix with a picture written to standard
// output. A successful outcome without a message prints nothing, and the status is returned as it
// is to become the exit code.
int Finish(const Outcome& outcome, const char* hint = nullptr) {
    if (!outcome.message.empty()) std::fprintf(stderr, "utilgif: %s\n", outcome.message.c_str());
    if (hint) std::fprintf(stderr, "%s\n", hint);
    return outcome.status;
}

int Main(int argc, char** argv) {
    // The options of every command may come before it as well ("utilgif -v
    // scale ..."): the command is moved in front of them.
    std::vector<char*> words(argv, argv + argc);
    // Ends at the first word that is not -q, -v or one of their long forms. Word 0 is the
    // program's name and is skipped; if only such options were given, lead reaches the end and
    // nothing is moved.
    size_t lead = 1;
    while (lead < words.size() && Contains(kCommonFlags, LongForm(words[lead]))) ++lead;
    // For "utilgif -v scale in.gif" lead is 2, and rotating words 1 and 2 gives "utilgif scale -v
    // in.gif"; Parse then meets -v as one of the command's own options. Several leading options
    // keep their order, and --help or --version is moved forward the same way.
    if (lead > 1 && lead < words.size()) std::rotate(words.begin() + 1, words.begin() + lead, words.begin() + lead + 1);
    // From here on argv points into `words`, which lives until Main returns. It has no null
    // pointer at its end, so the code below must go by argc.
    argv = words.data();
    // Tested before argv[1] is touched, as there may be no such word.
    if (argc < 2)
        return Finish(Outcome::Usage("no command given"), "Run 'utilgif --help' for the commands.");
    const std::string first = argv[1];
    if (first == "-h" || first == "--help" || first == "help") {
        // "help COMMAND" prints the same text as "COMMAND --help"; words after the command's name
        // are not looked at. Plain "help" falls through to the general text.
        if (first == "help" && argc > 2) {
            for (const auto& command : kCommands)
                if (argv[2] == std::string(command.name)) return PrintHelp(command), kExitOk;
            return Finish(Outcome::Usage(std::string("unknown command ") + argv[2] + DidYouMean(argv[2], CommandNames())));
        }
        std::fputs(kToolHelp, stdout);
        return kExitOk;
    }
    if (first == "--version") {
        std::printf("utilgif %s\n", UTILGIF_VERSION);
        return kExitOk;
    }
    for (const auto& command : kCommands) {
        if (first != command.name) continue;
        Parsed parsed;
        // Skips the program and the command. argc is at least 2 here, so the count handed over is
        // never negative.
        const Outcome o = Parse(command, argc - 2, argv + 2, parsed);
        // Asked before the outcome is looked at and before Dispatch, so "scale --help" works
        // although the input, -o and --size are all missing.
        if (parsed.help) {
            PrintHelp(command);
            return kExitOk;
        }
        const std::string hint = std::string("Run 'utilgif ") + command.name + " --help' for its usage.";
        if (o.status != kExitOk) return Finish(o, hint.c_str());
        const Outcome result = Dispatch(command.name, parsed);
        // The pointer to the help is added only for a usage error. When the operation itself
        // failed, the command line was in order and the message stands alone.
        return Finish(result, result.status == kExitUsage ? hint.c_str() : nullptr);
    }
    return Finish(Outcome::Usage("unknown command " + first + DidYouMean(first, CommandNames())),
                  "Run 'utilgif --help' for the commands.");
}

}  // namespace
}  // namespace cli

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Frames and their working rows are large blocks that live for a step or
    // a call, made on whichever worker thread takes the frame. With an arena
    // for each thread (glibc's default), each arena keeps what its frames
    // left behind and the next frame's blocks come from another one. One
    // arena for all reuses them (photo-gs on 15 threads: 13.2 MB with an
    // arena a thread, 10.0 with one), with half the page faults of mapping
    // each large block afresh.
    mallopt(M_ARENA_MAX, 1);
#endif
#if defined(_WIN32)
    // The C runtime's argv is in the ANSI code page, which cannot hold every
    // file name; the tool takes its words from the UTF-16 command line, in
    // UTF-8 like everywhere else.
    int count = 0;
    // Should the split fail, a null pointer comes back and control falls through to the ordinary
    // argv at the end of main.
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> words(static_cast<size_t>(count));
        bool unicode = true;
        // The conversion stands to the left of &&, so every word is converted even after one has
        // failed; a single failure still leaves `unicode` false.
        for (int i = 0; i < count; ++i) unicode = cli::WideToUtf8(wide[i], words[size_t(i)]) && unicode;
        // CommandLineToArgvW returns one block that the caller must release with LocalFree. Doing
        // it before the test covers both ways out.
        LocalFree(wide);
        if (!unicode) {
            std::fputs("utilgif: an argument is not valid Unicode (half a surrogate pair)\n", stderr);
            return cli::kExitUsage;
        }
        std::vector<char*> pointers;
        // The pointers lead into the strings in `words`, so that vector must not be changed or go
        // out of scope before Main has returned. For an empty argument &word[0] is the address of
        // its terminator, which makes a valid empty C string.
        for (std::string& word : words) pointers.push_back(&word[0]);
        // Ends the list with a null pointer as the argv of C does; `count` does not include it.
        pointers.push_back(nullptr);
        return cli::ExitWithOutputFlushed(cli::Main(count, pointers.data()));
    }
#endif
    return cli::ExitWithOutputFlushed(cli::Main(argc, argv));
}
