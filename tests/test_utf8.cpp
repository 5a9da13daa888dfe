// The one UTF-8 conversion (host/utf8.h), used by the host library, the tool
// and the C interface: both directions pass every Unicode scalar value and
// refuse the rest, so no name is mended into another.
#include <gtest/gtest.h>

#include <string>

#include "utf8.h"

namespace {

TEST(Utf8, ScalarValuesRoundTrip) {
    const std::wstring wide = L"a\u00e9\u20ac\U0001F600z";
    std::string narrow;
    ASSERT_TRUE(qzhost::WideToUtf8(wide.c_str(), &narrow));
    EXPECT_EQ(narrow, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z");
    std::wstring back;
    ASSERT_TRUE(qzhost::Utf8ToWide(narrow, &back));
    EXPECT_EQ(back, wide);
}

TEST(Utf8, WhatIsNoScalarValueIsRefused) {
    for (const char* bytes : {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80",
                              "\xff"}) {
        std::wstring wide;
        EXPECT_FALSE(qzhost::Utf8ToWide(bytes, &wide)) << bytes;
    }
    // A lone surrogate: half a pair where wchar_t has 16 bits, a value of
    // its own where it has 32; neither is a character.
    const wchar_t lone[] = {L'a', wchar_t(0xD800), L'b', 0};
    std::string narrow;
    EXPECT_FALSE(qzhost::WideToUtf8(lone, &narrow));
    EXPECT_FALSE(qzhost::WideToUtf8(nullptr, &narrow));
}

}  // namespace
