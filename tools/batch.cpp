// batch.cpp - scale IN... -o DIR/: every input scaled to DIR/NAME, several
// at a time. An input that fails is reported and the others go on.
#include <algorithm>
#include <atomic>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli.h"
#include "parallel.h"

namespace cli {
namespace {

// The file name of a path, after its last separator.
std::string BaseName(const std::string& path) {
#if defined(_WIN32)
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Outcome RunScaleBatch(const ScaleArgs& common, const std::vector<std::string>& inputs, const std::string& dirArg,
                      unsigned jobs) {
    std::string directory = dirArg;
    while (directory.size() > 1 && (directory.back() == '/' || directory.back() == '\\')) directory.pop_back();
    // Two inputs of one name would write one file twice.
    for (size_t i = 0; i < inputs.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (BaseName(inputs[i]) == BaseName(inputs[j]))
                return Outcome::Usage("scale: " + inputs[j] + " and " + inputs[i] + " would both be written to " +
                                      directory + "/" + BaseName(inputs[i]));
    std::string error;
    if (!MakeDirectories(directory, error)) return Outcome::Failed(directory + ": " + error);

    if (jobs == 0) jobs = 1;
    if (jobs > inputs.size()) jobs = unsigned(inputs.size());
    // The scales running at once share the threads one call would have
    // (UTILGIF_THREADS or the CPUs): each gets its part, at least one, so
    // that jobs and their worker threads together stay within them.
    const ximage::ThreadBudget all = Util::GIF::BudgetOf(common.options);
    const unsigned perJob = all.Share(jobs).threads;
    // The largest files first: the jobs then end near one another, not with
    // one large file left running alone after the small ones are done.
    std::vector<size_t> order(inputs.size());
    if (jobs > 1) {
        std::vector<unsigned long long> bytes(inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i) {
            order[i] = i;
            bytes[i] = FileBytes(inputs[i]);
        }
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return bytes[a] > bytes[b]; });
    } else {
        for (size_t i = 0; i < inputs.size(); ++i) order[i] = i;
    }
    ProgressLine progress(!common.common.quiet && IsTerminal(stderr));
    std::atomic<size_t> next{0}, done{0}, failed{0};
    const auto work = [&] {
        for (size_t taken; (taken = next++) < inputs.size();) {
            const size_t i = order[taken];
            ScaleArgs args = common;
            args.options.threads = perJob;
            args.input = inputs[i];
            args.output = directory + "/" + BaseName(inputs[i]);
            args.progress = nullptr;
            args.notes = &progress;
            args.nameGivesType = false;
            // -o . on the inputs' own folder would replace the originals.
            const Outcome o = SameFile(args.input, args.output)
                                  ? Outcome::Failed(args.input + ": would be replaced by its own result")
                                  : RunScale(args);
            if (o.status != kExitOk) {
                ++failed;
                progress.Say(o.message);
            }
            progress.Status("scaled " + std::to_string(++done) + " of " + std::to_string(inputs.size()) + " files");
        }
    };
#if defined(__GLIBC__)
    // The tool runs on one allocator arena (see main), which suits the
    // frames of one call; scales running side by side each make many small
    // blocks at once and would queue on its lock, so each job gets an arena.
    if (jobs > 1) mallopt(M_ARENA_MAX, int(jobs));
#endif
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(work);
    work();
    for (auto& thread : threads) thread.join();
    progress.Clear();
    if (failed == 0) return Outcome::Ok();
    // Each failure has had its line; the status says that some input failed.
    Outcome outcome;
    outcome.status = kExitFailed;
    if (inputs.size() > 1)
        outcome.message = "scale: " + std::to_string(failed.load()) + " of " + std::to_string(inputs.size()) +
                          " inputs failed";
    return outcome;
}

}  // namespace cli
