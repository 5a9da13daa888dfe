// progress.cpp - the progress line on standard error and the notes printed
// above it.
#include <unistd.h>

#include <cstdio>
#include <algorithm>

#include "cli.h"

namespace cli {

// Keeps one status line on standard error while work runs, and builds notes that warn of a large
// result. Status and Step only store text; a ticker thread draws it, so the working thread never
// waits on drawing for its own updates. The status, the stop flag and whether a line is on screen
// are shared under m_mutex. Say erases the line before printing, and a later tick draws it again.
bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

ProgressLine::ProgressLine(bool enabled) : m_enabled(enabled), m_start(std::chrono::steady_clock::now()) {
    if (m_enabled) m_ticker = std::thread([this] { Tick(); });
}

ProgressLine::~ProgressLine() {
    // The ticker exists only when enabled. The inner scope frees the mutex before the join, since
    // Tick must retake it to see m_stop; joining before Clear means no redraw can follow the
    // erase.
    if (m_ticker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_ticker.join();
    }
    Clear();
}

// Redraws the line ten times a second, from the first second on: the work
// that a status names (an encoder's, say) may report nothing for a while.
void ProgressLine::Tick() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait releases the mutex between ticks and returns true once m_stop is set, which ends
    // the loop.
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop; })) {
        const auto elapsed = std::chrono::steady_clock::now() - m_start;
        if (elapsed < std::chrono::seconds(1) || m_status.empty()) continue;
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
        std::fprintf(stderr, "\rutilgif: %s (%lld s)\033[K", m_status.c_str(), seconds);
        std::fflush(stderr);
        m_shown = true;
    }
}

void ProgressLine::Step(const std::string& what, long long done, long long total) {
    Status(what + " " + std::to_string(done) + " of " + std::to_string(total));
}

void ProgressLine::Status(const std::string& text) {
    if (!m_enabled) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = text;
}

void ProgressLine::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearLocked();
}

// The caller must hold m_mutex; Say calls this rather than Clear, which would lock it twice.
void ProgressLine::ClearLocked() {
    if (!m_shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_shown = false;
}

// The callback keeps the bare pointer, so the line must outlive it. With 40 frames, 39 shows "39
// of 40" and 40 switches to "encoding 40 frames".
std::function<void(int, int)> FrameSteps(ProgressLine* line, const std::string& what) {
    if (!line) return nullptr;
    return [line, what](int done, int total) {
        if (done < total)
            line->Step(what, done, total);
        else
            line->Status("encoding " + std::to_string(total) + " frames");
    };
}

void ProgressLine::Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearLocked();
    std::fprintf(stderr, "utilgif: %s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace cli

namespace cli {
namespace {

constexpr long long kLargeFactor = 10;             // times the largest input's frames
constexpr long long kLargeBytes = 100LL * 1000 * 1000;  // decoded frames, 4 bytes a pixel

}  // namespace

// Empty unless a limit is exceeded: 200 frames of 500x400 take 160,000,000 bytes, so the note says
// 160 MB. largestInput must be above zero because it divides; PlanNote returns early otherwise.
std::string LargeResultNote(long long frames, long long largestInput, unsigned long width, unsigned long height) {
    const long long bytes = frames * (long long)width * (long long)height * 4;
    if (frames <= kLargeFactor * largestInput && bytes <= kLargeBytes) return std::string();
    std::string note = "the result will have " + std::to_string(frames) + (frames == 1 ? " frame of " : " frames of ") + std::to_string(width) + "x" +
                       std::to_string(height) + " (" + std::to_string((bytes + 500000) / 1000000) +
                       " MB decoded)";
    if (frames > kLargeFactor * largestInput)
        note += ", " + std::to_string(frames / largestInput) + " times the " + std::to_string(largestInput) +
                " of the longest input";
    return note + "; this may take a while";
}

std::string PlanNote(const Util::GIF::Plan& plan) {
    long long largest = 0;
    for (const auto& input : plan.inputs) largest = std::max(largest, (long long)input.frames);
    if (plan.frames <= 0 || largest <= 0 || !plan.width || !plan.height) return std::string();
    return LargeResultNote(plan.frames, largest, plan.width, plan.height);
}

}  // namespace cli
