// demo.cpp - utilgif demo: draws four sample animations, runs every
// operation on them through the same code as the commands, and writes an
// index.html that shows inputs and outputs side by side.
//
// The samples are drawn straight into 8-bit palette frames, so the encoder
// keeps their colours and transparent index exactly:
//   ball.gif   128x96, 12 frames: a shaded ball bouncing over a gradient;
//   ring.gif    96x96,  4 frames: a rainbow ring, transparent inside and out;
//   bar.gif     96x96,  6 frames: a spinning bar, anti-aliased;
//   photo.gif  192x96,  4 frames: a panning landscape of value noise with grain.
#include <algorithm>
#include <cmath>
#include <memory>

#include "cli.h"
#include "ximagif.h"

namespace cli {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Colour {
    double r, g, b;
};

// Fills palette[from..to] with a ramp between two colours.
void Ramp(RGBQUAD* palette, int from, int to, Colour a, Colour b) {
    for (int i = from; i <= to; ++i) {
        const double t = to == from ? 0.0 : double(i - from) / (to - from);
        palette[i].rgbRed = uint8_t(std::lround(a.r + (b.r - a.r) * t));
        palette[i].rgbGreen = uint8_t(std::lround(a.g + (b.g - a.g) * t));
        palette[i].rgbBlue = uint8_t(std::lround(a.b + (b.b - a.b) * t));
        palette[i].rgbReserved = 0;
    }
}

int Clamp(long v, int low, int high) { return int(std::min<long>(std::max<long>(v, low), high)); }

// An animation under construction: frames of palette indices.
class Animation {
public:
    Animation(unsigned long width, unsigned long height, int count, unsigned long delay, const RGBQUAD* palette,
              long transIndex)
        : m_frames(count) {
        for (auto& frame : m_frames) {
            frame.Create(width, height, 8, CXIMAGE_FORMAT_GIF);
            frame.SetPalette(const_cast<RGBQUAD*>(palette), 256);
            frame.SetTransIndex(transIndex);
            frame.SetFrameDelay(delay);
        }
    }
    int Count() const { return int(m_frames.size()); }
    // Row y of frame f, one palette index per pixel.
    uint8_t* Row(int f, unsigned long y) { return m_frames[f].GetBits(y); }
    bool Valid() const {
        for (const auto& frame : m_frames)
            if (!frame.IsValid()) return false;
        return true;
    }

    bool Save(const std::string& path, std::string& error) {
        if (!Valid()) {
            error = "cannot draw the sample";
            return false;
        }
        std::vector<CxImage*> frames;
        for (auto& frame : m_frames) frames.push_back(&frame);
        CxImageGIF encoder;
        encoder.SetLoops(0);
        // Frames with transparent pixels are cleared before the next one, so
        // each frame shows alone instead of over the frames before it.
        if (m_frames.front().GetTransIndex() >= 0) encoder.SetDisposalMethod(2);
        CxMemFile out;
        if (!encoder.Encode(&out, frames.data(), int(frames.size()))) {
            error = "the GIF encoder failed";
            return false;
        }
        return WriteOutput(path, out.Release(), error);
    }

private:
    std::vector<CxImage> m_frames;
};

// A reproducible hash of a lattice point, in [0, 1).
double Hash(int x, int y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return (h & 0xFFFFFF) / double(0x1000000);
}

// Smooth value noise: lattice values blended with a smoothstep.
double ValueNoise(double x, double y, uint32_t seed) {
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double top = Hash(x0, y0, seed) + (Hash(x0 + 1, y0, seed) - Hash(x0, y0, seed)) * sx;
    const double bottom = Hash(x0, y0 + 1, seed) + (Hash(x0 + 1, y0 + 1, seed) - Hash(x0, y0 + 1, seed)) * sx;
    return top + (bottom - top) * sy;
}

bool DrawBall(const std::string& path, std::string& error) {
    RGBQUAD palette[256];
    Ramp(palette, 0, 127, {18, 22, 62}, {44, 150, 156});     // background
    Ramp(palette, 128, 223, {84, 6, 12}, {236, 112, 40});    // ball, dark rim to lit side
    Ramp(palette, 224, 255, {236, 112, 40}, {255, 240, 210}); // the highlight
    const unsigned long w = 128, h = 96;
    Animation anim(w, h, 12, 8, palette, -1);
    const double r = 16;
    for (int f = 0; f < anim.Count(); ++f) {
        const double t = double(f) / anim.Count();
        const double cx = 24 + (w - 48) * (0.5 - 0.5 * std::cos(2 * kPi * t));
        const double cy = h - 20 - 48 * std::fabs(std::sin(2 * kPi * t));
        for (unsigned long y = 0; y < h; ++y) {
            uint8_t* row = anim.Row(f, y);
            for (unsigned long x = 0; x < w; ++x) {
                const double dx = x - cx, dy = y - cy;
                if (dx * dx + dy * dy <= r * r) {
                    const double d = std::hypot(x - (cx - 5), y - (cy - 6)) / (1.7 * r);
                    row[x] = uint8_t(255 - Clamp(std::lround(d * 127), 0, 127));
                } else {
                    row[x] = uint8_t(Clamp(long((x + 2 * y) * 127 / (w + 2 * h)), 0, 127));
                }
            }
        }
    }
    return anim.Save(path, error);
}

bool DrawRing(const std::string& path, std::string& error) {
    RGBQUAD palette[256] = {};
    // The transparent entry has the bar's background colour, so where an
    // operation drops transparency (merge) the ring still looks clean.
    palette[0] = RGBQUAD{222, 234, 236, 0};
    for (int i = 1; i < 256; ++i) {
        const double hue = (i - 1) / 255.0 * 6;
        auto channel = [hue](double shift) {
            const double k = std::fmod(hue + shift, 6.0);
            return uint8_t(std::lround(255 * (1 - std::max(0.0, std::min({k, 4 - k, 1.0})))));
        };
        palette[i] = RGBQUAD{channel(1), channel(3), channel(5), 0};
    }
    const unsigned long size = 96;
    Animation anim(size, size, 4, 15, palette, 0);
    for (int f = 0; f < anim.Count(); ++f) {
        const double inner = 22 + 5 * std::sin(2 * kPi * f / anim.Count()), outer = inner + 14;
        for (unsigned long y = 0; y < size; ++y) {
            uint8_t* row = anim.Row(f, y);
            for (unsigned long x = 0; x < size; ++x) {
                const double dx = x - 47.5, dy = y - 47.5, d = std::hypot(dx, dy);
                if (d < inner || d > outer) {
                    row[x] = 0;
                    continue;
                }
                const double turn = (std::atan2(dy, dx) + kPi) / (2 * kPi) + double(f) / anim.Count();
                row[x] = uint8_t(1 + long(std::fmod(turn, 1.0) * 254.999));
            }
        }
    }
    return anim.Save(path, error);
}

bool DrawBar(const std::string& path, std::string& error) {
    RGBQUAD palette[256] = {};
    Ramp(palette, 0, 15, {236, 234, 222}, {36, 40, 70});   // background to bar, for the soft edge
    Ramp(palette, 16, 17, {214, 212, 200}, {214, 212, 200}); // grid lines
    const unsigned long size = 96;
    Animation anim(size, size, 6, 10, palette, -1);
    for (int f = 0; f < anim.Count(); ++f) {
        // A half turn over the loop: the bar looks the same after 180 degrees.
        const double angle = kPi * f / anim.Count(), ux = std::cos(angle), uy = std::sin(angle);
        for (unsigned long y = 0; y < size; ++y) {
            uint8_t* row = anim.Row(f, y);
            for (unsigned long x = 0; x < size; ++x) {
                const double dx = x - 47.5, dy = y - 47.5;
                const double along = std::fabs(dx * ux + dy * uy), across = std::fabs(-dx * uy + dy * ux);
                const double outside = std::max(across - 6, along - 40);
                const double cover = std::min(1.0, std::max(0.0, 0.5 - outside));
                if (cover > 0)
                    row[x] = uint8_t(std::lround(cover * 15));
                else
                    row[x] = (x % 16 == 0 || y % 16 == 0) ? 16 : 0;
            }
        }
    }
    return anim.Save(path, error);
}

bool DrawPhoto(const std::string& path, std::string& error) {
    RGBQUAD palette[256];
    Ramp(palette, 0, 89, {16, 36, 104}, {52, 112, 182});      // deep to shallow water
    Ramp(palette, 90, 104, {196, 188, 140}, {216, 204, 156}); // sand
    Ramp(palette, 105, 179, {92, 156, 64}, {36, 92, 40});     // grass to forest
    Ramp(palette, 180, 224, {104, 92, 72}, {150, 136, 120});  // rock
    Ramp(palette, 225, 255, {226, 228, 236}, {255, 255, 255}); // snow
    const unsigned long w = 192, h = 96;
    Animation anim(w, h, 4, 20, palette, -1);
    for (int f = 0; f < anim.Count(); ++f) {
        for (unsigned long y = 0; y < h; ++y) {
            uint8_t* row = anim.Row(f, y);
            for (unsigned long x = 0; x < w; ++x) {
                const double px = x + 8.0 * f;
                const double v = 0.55 * ValueNoise(px / 40, y / 40.0, 1) + 0.3 * ValueNoise(px / 16, y / 16.0, 2) +
                                 0.15 * ValueNoise(px / 6, y / 6.0, 3);
                const long grain = long(Hash(int(x), int(y), 7 + f) * 9) - 4;
                row[x] = uint8_t(Clamp(std::lround(v * 290 - 30) + grain, 0, 255));
            }
        }
    }
    return anim.Save(path, error);
}

// One step of the demo, as the page shows it.
struct Step {
    std::string title;
    std::string command;  // empty: the step is no command of the tool
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::string failure;   // empty when the step worked
    bool markSquare = false;  // outline the centred square on the inputs
};

// Every picture on the page is shown at this many times its size.
constexpr int kZoom = 2;
// The width in pixels that a row of pictures may take before it is split.
constexpr unsigned long kPageWidth = 1100;

// 12345 as "12.1 KB" (1024 bytes a KB), small files in bytes.
std::string FileSize(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadInput(path, bytes, error)) return std::string();
    if (bytes.size() < 1024) return std::to_string(bytes.size()) + " bytes";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KB", bytes.size() / 1024.0);
    return text;
}

// An image with its caption (size, frames, file size); markSquare outlines
// the largest centred square, the part that a square cut keeps.
std::string Figure(const std::string& dir, const std::string& name, bool markSquare = false) {
    const Probe p = ProbeFile(dir + "/" + name);
    std::string caption = name, size, mark;
    if (p.decoded) {
        caption += " · " + std::to_string(p.width) + "x" + std::to_string(p.height);
        if (p.type == CXIMAGE_FORMAT_GIF)
            caption += ", " + std::to_string(p.frames) + (p.frames == 1 ? " frame" : " frames");
        size = " width=\"" + std::to_string(p.width * kZoom) + "\" height=\"" + std::to_string(p.height * kZoom) + "\"";
        if (markSquare) {
            const unsigned long side = std::min(p.width, p.height);
            mark = "<div class=\"square\" style=\"left: " + std::to_string((p.width - side) / 2 * kZoom) +
                   "px; top: " + std::to_string((p.height - side) / 2 * kZoom) + "px; width: " +
                   std::to_string(side * kZoom) + "px; height: " + std::to_string(side * kZoom) + "px\"></div>";
        }
    }
    const std::string bytes = FileSize(dir + "/" + name);
    if (!bytes.empty()) caption += ", " + bytes;
    return "<figure><div class=\"picture\"><img src=\"" + HtmlEscape(name) + "\" alt=\"" + HtmlEscape(name) + "\"" +
           size + ">" + mark + "</div><figcaption>" + HtmlEscape(caption) + "</figcaption></figure>";
}

std::string Page(const std::string& dir, const std::vector<Step>& steps, const std::string& info) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>utilgif demo</title>\n"
        "<style>\n"
        "body { font-family: sans-serif; margin: 2em; background: #fafafa; color: #222; }\n"
        "section { margin-bottom: 2.5em; }\n"
        ".row { display: flex; align-items: flex-start; gap: 1.2em; flex-wrap: nowrap; overflow-x: auto; }\n"
        ".row.wrap { flex-wrap: wrap; }\n"
        ".arrow { font-size: 2em; align-self: center; color: #888; flex: none; }\n"
        ".arrow.down { margin: 0.2em 0 0.2em 2em; }\n"
        "figure { margin: 0; text-align: center; flex: none; }\n"
        ".picture { position: relative; line-height: 0; }\n"
        ".picture img { image-rendering: pixelated;\n"
        "  background: repeating-conic-gradient(#ccc 0 25%, #fff 0 50%) 0 0 / 16px 16px; }\n"
        ".square { position: absolute; box-sizing: border-box; border: 2px dashed #e03; }\n"
        "figcaption { font-size: 0.8em; color: #555; margin-top: 0.3em; }\n"
        "code, pre { background: #eee; padding: 0.2em 0.4em; }\n"
        ".failed { color: #b00; font-weight: bold; }\n"
        "</style>\n</head>\n<body>\n<h1>utilgif demo</h1>\n"
        "<p>Sample animations drawn by <code>utilgif demo</code>, and every operation run on them, each "
        "picture at twice its size. Where a picture is transparent, the page's checkerboard shows through. "
        "The frames that overlap and merge make are opaque: where an input was transparent, they show "
        "the colour of its transparent entry.</p>\n";
    for (const auto& step : steps) {
        html += "<section>\n<h2>" + HtmlEscape(step.title) + "</h2>\n";
        if (!step.command.empty()) html += "<p><code>" + HtmlEscape(step.command) + "</code></p>\n";
        if (!step.failure.empty()) html += "<p class=\"failed\">Failed: " + HtmlEscape(step.failure) + "</p>\n";
        // Inputs, an arrow and outputs on one row while they fit the page;
        // otherwise (the merge, the frames) the outputs go on a row below,
        // under an arrow that points down at them.
        unsigned long width = 0;
        size_t pictures = 0;
        for (const auto* names : {&step.inputs, &step.outputs})
            for (const auto& name : *names) width += ProbeFile(dir + "/" + name).width * kZoom, ++pictures;
        const bool below = width + pictures * 24 + 60 > kPageWidth;
        html += "<div class=\"row\">";
        for (const auto& name : step.inputs) html += Figure(dir, name, step.markSquare);
        if (!step.inputs.empty() && !step.outputs.empty())
            html += below ? "</div>\n<div class=\"arrow down\">&darr;</div>\n<div class=\"row wrap\">"
                          : "<div class=\"arrow\">&rarr;</div>";
        if (step.failure.empty())
            for (const auto& name : step.outputs) html += Figure(dir, name);
        html += "</div>\n</section>\n";
    }
    html += "<section>\n<h2>utilgif info</h2>\n<pre>" + HtmlEscape(info) + "</pre>\n</section>\n</body>\n</html>\n";
    return html;
}

}  // namespace

Outcome RunDemo(const std::string& directory, FILE* out) {
    std::string error;
    if (!MakeDirectories(directory, error)) return Outcome::Failed(directory + ": " + error);
    const std::string& dir = directory;
    auto at = [&dir](const std::string& name) { return dir + "/" + name; };

    std::vector<Step> steps;
    int failures = 0;
    auto record = [&](Step step, const Outcome& outcome) {
        if (outcome.status != kExitOk) {
            step.failure = outcome.message.empty() ? "failed" : outcome.message;
            std::fprintf(stderr, "utilgif: demo: %s\n", step.failure.c_str());
            ++failures;
        } else {
            if (!step.command.empty()) std::fprintf(out, "%s\n", step.command.c_str());
        }
        steps.push_back(std::move(step));
    };

    // The samples.
    struct Sample {
        const char* name;
        bool (*draw)(const std::string&, std::string&);
    };
    const Sample samples[] = {{"ball.gif", DrawBall}, {"ring.gif", DrawRing}, {"bar.gif", DrawBar}, {"photo.gif", DrawPhoto}};
    Step made{"Sample animations, drawn by the demo", "", {}, {}, {}};
    for (const auto& sample : samples) {
        if (sample.draw(at(sample.name), error)) {
            made.outputs.push_back(sample.name);
        } else if (made.failure.empty()) {
            made.failure = std::string(sample.name) + ": " + error;
        }
    }
    record(made, made.failure.empty() ? Outcome::Ok() : Outcome::Failed(made.failure));

    {
        OverlapArgs a;
        a.first = at("ring.gif"), a.second = at("bar.gif"), a.output = at("overlap.gif");
        record({"Overlap: the ring laid over the spinning bar (4 and 6 frames give 12)",
                "utilgif overlap ring.gif bar.gif -o overlap.gif", {"ring.gif", "bar.gif"}, {"overlap.gif"}, {}},
               RunOverlap(a));
    }
    {
        OverlapArgs a;
        a.first = at("ring.gif"), a.second = at("photo.gif"), a.output = at("overlap-east.gif");
        a.options.placement.gravity = Util::GIF::Gravity::kEast;
        record({"Overlap a smaller animation: the ring against the photo's right edge",
                "utilgif overlap ring.gif photo.gif -o overlap-east.gif --gravity east", {"ring.gif", "photo.gif"},
                {"overlap-east.gif"}, {}},
               RunOverlap(a));
    }
    {
        MergeArgs a;
        a.inputs = {at("ball.gif"), at("ring.gif"), at("bar.gif")}, a.starts = {0, 1, 3}, a.output = at("merge.gif");
        record({"Merge: three animations side by side, starting at frames 0, 1 and 3",
                "utilgif merge ball.gif ring.gif bar.gif --start 0,1,3 -o merge.gif",
                {"ball.gif", "ring.gif", "bar.gif"}, {"merge.gif"}, {}},
               RunMerge(a));
    }
    {
        ScaleArgs a;
        a.input = at("photo.gif"), a.output = at("scale-whole.gif"), a.size.percentNumerator = 50;
        record({"Scale the whole picture: 192x96 to half its size", "utilgif scale photo.gif -o scale-whole.gif --size 50%",
                {"photo.gif"}, {"scale-whole.gif"}, {}},
               RunScale(a));
    }
    {
        ScaleArgs a;
        a.input = at("ball.gif"), a.output = at("scale-square.gif"), a.size.width = 64;
        a.size.height = 64, a.size.square = true;
        record({"Scale the centred square (outlined): 128x96 to 64x64",
                "utilgif scale ball.gif -o scale-square.gif --size 64x64 --square", {"ball.gif"}, {"scale-square.gif"}, {},
                true},
               RunScale(a));
    }
    {
        ScaleArgs a;
        a.input = at("ring.gif"), a.output = at("scale-nearest.gif"), a.size.percentNumerator = 200;
        a.options.filter = Util::GIF::Filter::kNearest;
        record({"Scale up with the nearest pixel: every pixel of the ring a 2x2 block",
                "utilgif scale ring.gif -o scale-nearest.gif --size 200% --filter nearest", {"ring.gif"},
                {"scale-nearest.gif"}, {}},
               RunScale(a));
    }
    {
        std::vector<std::string> written;
        FramesArgs a;
        a.input = at("overlap.gif"), a.directory = at("frames");
        a.overwrite = true;  // the demo makes its folder anew each run
        const Outcome o = RunFrames(a, &written);
        Step step{"Frames of the overlay, as RGBA PNGs", "utilgif frames overlap.gif -o frames", {"overlap.gif"}, {}, {}};
        for (const auto& name : written) step.outputs.push_back("frames/" + name);
        record(step, o);
    }

    // Every file, described.
    std::string info;
    const char* described[] = {"ball.gif",  "ring.gif",        "bar.gif",          "photo.gif",        "overlap.gif",
                               "overlap-east.gif", "merge.gif", "scale-whole.gif", "scale-square.gif", "scale-nearest.gif"};
    for (const char* name : described) {
        std::string text;
        if (DescribeFile(at(name), text, error))
            info += name + text.substr(text.find('\n'));
        else
            info += std::string(name) + ": " + error + "\n";
    }
    std::vector<uint8_t> bytes(info.begin(), info.end());
    if (!WriteOutput(at("info.txt"), bytes, error)) return Outcome::Failed(at("info.txt") + ": " + error);

    const std::string html = Page(dir, steps, info);
    if (!WriteOutput(at("index.html"), std::vector<uint8_t>(html.begin(), html.end()), error))
        return Outcome::Failed(at("index.html") + ": " + error);
    std::fprintf(out, "wrote %s\n", at("index.html").c_str());
    std::fflush(out);
    if (failures)
        return Outcome::Failed("demo: " + std::to_string(failures) + " of " + std::to_string(steps.size()) +
                               " steps failed; see " + at("index.html"));
    return Outcome::Ok();
}

}  // namespace cli
