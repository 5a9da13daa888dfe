// test_c_entries.cpp - the C interface's entries with options from a
// careless or busy caller: records and pointers that make no request,
// destinations that cannot be written, and several threads at once; and
// the flag that asks the tool's colour tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "failure_reasons.h"
#include "op_fixtures.h"
#include "options.h"
#include "utilgif_c.h"
#include "xfile.h"

namespace {

using Util::GIF::reason::Reason;

utilgif_options Asking(int32_t width) {
    utilgif_options options = {};
    options.size = sizeof options;
    options.width = width;
    return options;
}

// Runs a call that must be refused as an invalid argument, touching nothing.
struct Refusal {
    const char* name;
    std::function<int32_t(const utilgif_source& gif, utilgif_destination& out)> call;
};

TEST(CEntries, RecordsAndPointersThatAskNothingAreRefused) {
    const std::vector<uint8_t> bytes = opfix::SolidGif(8, 4, 2);
    const utilgif_source gif = {nullptr, nullptr, bytes.data(), bytes.size()};
    // A record claiming far more than any version of it holds: refused
    // without reading what lies past the caller's record.
    static constexpr uint32_t kHuge = 0x7ffffff0u;
    const std::vector<Refusal> refusals = {
        {"null source", [](const utilgif_source&, utilgif_destination& out) {
             const utilgif_options o = Asking(4);
             return utilgif_scale_ex(nullptr, &out, &o);
         }},
        {"null destination", [](const utilgif_source& g, utilgif_destination&) {
             const utilgif_options o = Asking(4);
             return utilgif_scale_ex(&g, nullptr, &o);
         }},
        {"record of size 0", [](const utilgif_source& g, utilgif_destination& out) {
             utilgif_options o = Asking(4);
             o.size = 0;
             return utilgif_scale_ex(&g, &out, &o);
         }},
        {"record of an odd size", [](const utilgif_source& g, utilgif_destination& out) {
             utilgif_options o = Asking(4);
             o.size = 10;
             return utilgif_scale_ex(&g, &out, &o);
         }},
        {"record of a huge size", [](const utilgif_source& g, utilgif_destination& out) {
             utilgif_options o = Asking(4);
             o.size = kHuge;
             return utilgif_scale_ex(&g, &out, &o);
         }},
        {"overlap's record of a huge size", [](const utilgif_source& g, utilgif_destination& out) {
             utilgif_options o = {};
             o.size = kHuge;
             return utilgif_overlap_ex(&g, &g, &out, &o);
         }},
        {"data without a length's bytes", [](const utilgif_source&, utilgif_destination& out) {
             const utilgif_source none = {nullptr, nullptr, nullptr, 5};
             const utilgif_options o = Asking(4);
             return utilgif_scale_ex(&none, &out, &o);
         }},
        {"a source both path and data", [](const utilgif_source& g, utilgif_destination& out) {
             const utilgif_source both = {"in.gif", nullptr, g.data, g.length};
             const utilgif_options o = Asking(4);
             return utilgif_scale_ex(&both, &out, &o);
         }},
        {"a destination of two paths", [](const utilgif_source& g, utilgif_destination&) {
             const utilgif_char16 wide[] = {'o', 0};
             utilgif_destination two = {"o", wide, nullptr, 0};
             const utilgif_options o = Asking(4);
             return utilgif_scale_ex(&g, &two, &o);
         }},
        {"merge of -1 inputs", [](const utilgif_source& g, utilgif_destination& out) {
             return utilgif_merge_ex(&g, nullptr, -1, &out, nullptr);
         }},
        {"merge of 2 inputs at null", [](const utilgif_source&, utilgif_destination& out) {
             return utilgif_merge_ex(nullptr, nullptr, 2, &out, nullptr);
         }},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        utilgif_destination out = {nullptr, nullptr, nullptr, 0};
        EXPECT_NE(refusal.call(gif, out), 0);
        EXPECT_EQ(utilgif_last_reason(), int32_t(Reason::kInvalidArgument));
        EXPECT_EQ(out.data, nullptr);
    }
    EXPECT_EQ(utilgif_info(&gif, nullptr), 1);
    utilgif_picture_info info = {};
    info.size = kHuge;
    EXPECT_EQ(utilgif_info(&gif, &info), 1);
    EXPECT_EQ(utilgif_last_reason(), int32_t(Reason::kInvalidArgument));
}

// UTILGIF_INPUT_TABLE scales as the tool does, frames scaled whole back on
// the input's table where it serves them; without it, as the plain
// function does: the internal entry's bytes either way, and not the same.
TEST(CEntries, TheInputTableFlagAsksWhatTheToolDoes) {
    const std::vector<uint8_t> bytes = opfix::SolidGif(8, 4, 2);
    const utilgif_source gif = {nullptr, nullptr, bytes.data(), bytes.size()};
    std::vector<std::vector<uint8_t>> made;
    for (bool onto : {false, true}) {
        SCOPED_TRACE(onto);
        utilgif_options o = Asking(4);
        if (onto) o.flags = UTILGIF_INPUT_TABLE;
        utilgif_destination out = {nullptr, nullptr, nullptr, 0};
        ASSERT_EQ(utilgif_scale_ex(&gif, &out, &o), 0);
        made.emplace_back(static_cast<const uint8_t*>(out.data), static_cast<const uint8_t*>(out.data) + out.length);
        utilgif_free(out.data);

        CxMemFile in(bytes.data(), bytes.size()), internal;
        Util::GIF::SizeRequest size;
        size.width = 4, size.height = 2;
        Util::GIF::Options options;
        options.ontoInputTable = onto;
        ASSERT_EQ(Util::GIF::ScaleWith(&in, &internal, size, options, nullptr), 0);
        EXPECT_TRUE(made.back() == internal.Release());
    }
    EXPECT_FALSE(made[0] == made[1]);
}

// Memory in and a path out: the result is put in place only when whole, and
// a destination that cannot be made keeps what stands there.
TEST(CEntries, APathDestinationThatCannotBeWrittenKeepsItsFile) {
    opfix::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<uint8_t> bytes = opfix::SolidGif(8, 4, 3), old = opfix::SolidGif(3, 3, 1, 9);
    opfix::WriteFile(dir.File("old.gif"), old);
    const utilgif_source gif = {nullptr, nullptr, bytes.data(), bytes.size()};
    const std::string underFile = dir.File("old.gif") + "/out.gif", folder = dir.path() + "/";
    for (const std::string& to : {underFile, folder}) {
        SCOPED_TRACE(to);
        utilgif_destination out = {to.c_str(), nullptr, nullptr, 0};
        const utilgif_options o = Asking(4);
        EXPECT_EQ(utilgif_scale_ex(&gif, &out, &o), 1);
        EXPECT_NE(utilgif_last_reason(), 0);
        const utilgif_source both[2] = {gif, gif};
        EXPECT_NE(utilgif_merge_ex(both, nullptr, 2, &out, nullptr), 0);
    }
    EXPECT_EQ(opfix::ReadFile(dir.File("old.gif")), old);
    // A budget nothing meets: the old file stays, the reason says so.
    const std::string to = dir.File("old.gif");
    utilgif_destination out = {to.c_str(), nullptr, nullptr, 0};
    utilgif_options o = Asking(8);
    o.max_bytes = 10;
    EXPECT_EQ(utilgif_scale_ex(&gif, &out, &o), 1);
    EXPECT_EQ(utilgif_last_reason(), int32_t(Reason::kOverBudget));
    EXPECT_EQ(opfix::ReadFile(to), old);
}

// Each thread's calls give the bytes one call alone gives, and each thread
// reads its own last reason.
TEST(CEntries, ThreadsAtOnceEachGetTheirOwnResultAndReason) {
    const std::vector<uint8_t> bytes = opfix::SolidGif(64, 32, 4);
    const utilgif_source gif = {nullptr, nullptr, bytes.data(), bytes.size()};
    auto scaled = [&](std::vector<uint8_t>& into) {
        utilgif_destination out = {nullptr, nullptr, nullptr, 0};
        utilgif_options o = Asking(32);
        o.filter = UTILGIF_FILTER_LANCZOS3;
        o.lossy = 40;
        const int32_t result = utilgif_scale_ex(&gif, &out, &o);
        if (result == 0) into.assign(static_cast<uint8_t*>(out.data), static_cast<uint8_t*>(out.data) + out.length);
        utilgif_free(out.data);
        return result;
    };
    std::vector<uint8_t> alone;
    ASSERT_EQ(scaled(alone), 0);
    constexpr int kRounds = 40;
    int good = 0, refusedRight = 0;
    std::thread scaling([&] {
        for (int i = 0; i < kRounds; ++i) {
            std::vector<uint8_t> made;
            good += scaled(made) == 0 && utilgif_last_reason() == 0 && made == alone;
        }
    });
    std::thread refusing([&] {
        for (int i = 0; i < kRounds; ++i) {
            utilgif_destination out = {nullptr, nullptr, nullptr, 0};
            const utilgif_options o = Asking(5);  // 5 x 2.5: off the ratio
            refusedRight += utilgif_scale_ex(&gif, &out, &o) == 1 &&
                            utilgif_last_reason() == int32_t(Reason::kAspectDiffers);
        }
    });
    scaling.join();
    refusing.join();
    EXPECT_EQ(good, kRounds);
    EXPECT_EQ(refusedRight, kRounds);
}

}  // namespace
