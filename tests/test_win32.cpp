// test_win32.cpp - what the home platform, 32-bit Windows, adds: names with
// characters outside the Basic Multilingual Plane (surrogate pairs in a
// 16-bit wchar_t) through the host library and the C runtime's _wfopen, and,
// on Windows, the DLL's entry point and export table.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "posix_compat.h"
#include "wfopen.h"
#include "xfsfile.h"

namespace fs = std::filesystem;

namespace {

// é, 中 and U+1F600, which is a surrogate pair where wchar_t has 16 bits.
const wchar_t kLeaf[] = L"b\u00E9\u4E2D\U0001F600.gif";

class WideNames : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/utilgif_win32_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = fs::path(pattern);
        const std::string narrow = dir.string();
        name = std::wstring(narrow.begin(), narrow.end()) + L"/" + kLeaf;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
    std::wstring name;
};

// A host file written under the name is found under exactly that name, and
// _wfopen opens it again; a second write replaces it whole.
TEST_F(WideNames, HostFilesAndWfopenKeepTheName) {
    if (sizeof(wchar_t) == 2) {
        EXPECT_EQ(std::wstring(kLeaf).size(), 9u) << "U+1F600 is two UTF-16 units";
    }
    for (const char* content : {"first content", "second"}) {
        CxFSFile out(name.c_str(), 0x1001);
        ASSERT_TRUE(out.IsOpen());
        EXPECT_EQ(out.Write(content, 1, std::char_traits<char>::length(content)),
                  std::char_traits<char>::length(content));
        EXPECT_TRUE(out.Close());

        std::vector<std::string> leaves;
        for (const auto& entry : fs::directory_iterator(dir)) leaves.push_back(entry.path().filename().u8string());
        EXPECT_EQ(leaves, std::vector<std::string>{u8"b\u00E9\u4E2D\U0001F600.gif"}) << "one file, no temporary left";

        FILE* in = _wfopen(name.c_str(), L"rb");
        ASSERT_NE(in, nullptr);
        char back[32] = {};
        const size_t got = std::fread(back, 1, sizeof back, in);
        std::fclose(in);
        EXPECT_EQ(std::string(back, got), content);
    }
    CxFSFile reader(name.c_str(), 0x20);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.Size(), 6);
}

#if defined(_WIN32)
// The DLL loads (its entry point returns TRUE) and exports the operations by
// their C++ names, and nothing else.
TEST(Dll, LoadsAndExportsTheOperations) {
    HMODULE dll = LoadLibraryW(L"utilgif.dll");
    ASSERT_NE(dll, nullptr) << "error " << GetLastError();
    const char* const names[] = {
        "_ZN4Util3GIF8GIFScaleEPKwS2_iii",
        "_ZN4Util3GIF8GIFScaleEP6CxFileS2_iii",
        "_ZN4Util3GIF7OverlapEPKwS2_S2_m",
        "_ZN4Util3GIF7OverlapEP6CxFileS2_S2_m",
        "_ZN4Util3GIF5MergeERSt6vectorIPKwSaIS3_EERS1_IiSaIiEES3_m",
        "_ZN4Util3GIF5MergeERSt6vectorIP6CxFileSaIS3_EERS1_IiSaIiEES3_m",
        "_ZN4Util3GIF21CreateCompatibleImageER7CxImagemmPS1_",
        "_ZN4Util3GIF15GetPaletteIndexER7CxImagehhhRh",
        "_ZN4Util3GIF11CreatexFileEPP6CxFile10CQZStringWm",
    };
    for (const char* export_name : names) {
        EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(dll, export_name)), nullptr) << export_name;
    }
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(dll, "DllMain")), nullptr);
    EXPECT_NE(FreeLibrary(dll), 0);
}
#endif

}  // namespace
