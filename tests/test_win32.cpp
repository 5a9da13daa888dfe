// test_win32.cpp - what the home platform, 32-bit Windows, adds: names with
// characters outside the Basic Multilingual Plane (surrogate pairs in a
// 16-bit wchar_t) through the host library and the C runtime's _wfopen, and,
// on Windows, the DLL's entry point and export table.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>
#include <process.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "op_fixtures.h"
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
std::vector<uint8_t> ReadWide(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    if (FILE* in = _wfopen(path.c_str(), L"rb")) {
        uint8_t chunk[4096];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
        std::fclose(in);
    }
    return bytes;
}

// The tool takes its words from the UTF-16 command line: names that the ANSI
// code page cannot hold reach the library (scale) and the tool's own file
// handling (frames, into a new folder) whole.
TEST_F(WideNames, ToolTakesNamesOutsideTheAnsiCodePage) {
    FILE* out = _wfopen(name.c_str(), L"wb");
    ASSERT_NE(out, nullptr);
    const std::vector<uint8_t> gif = opfix::SolidGif(8, 6, 2);
    ASSERT_EQ(std::fwrite(gif.data(), 1, gif.size(), out), gif.size());
    std::fclose(out);

    const std::string narrow_tool = UTILGIF_TOOL_PATH;
    const std::wstring tool(narrow_tool.begin(), narrow_tool.end());
    const std::wstring folder = name.substr(0, name.rfind(L'/') + 1);
    const std::wstring scaled = folder + L"\u4E2D\U0001F600-small.gif";
    ASSERT_EQ(_wspawnl(_P_WAIT, tool.c_str(), L"utilgif", L"scale", name.c_str(), L"-o", scaled.c_str(), L"--size",
                       L"4x3", nullptr),
              0);
    const std::vector<CxImage> frames = opfix::DecodeGif(ReadWide(scaled));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].GetWidth(), 4u);
    EXPECT_EQ(frames[0].GetHeight(), 3u);

    const std::wstring shots = folder + L"\U0001F600\\shots";
    ASSERT_EQ(_wspawnl(_P_WAIT, tool.c_str(), L"utilgif", L"frames", name.c_str(), L"-o", shots.c_str(), nullptr), 0);
    for (const wchar_t* frame : {L"\\frame-0000.png", L"\\frame-0001.png"}) {
        const std::vector<uint8_t> png = ReadWide(shots + frame);
        ASSERT_GT(png.size(), 8u);
        EXPECT_EQ(png[1], 'P');
    }
}

// The names in the export directory of a loaded module.
std::vector<std::string> ExportedNames(HMODULE module, DWORD* functions) {
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::string> names;
    *functions = 0;
    if (entry.VirtualAddress == 0) return names;
    const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* name_rvas = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
    for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
        names.emplace_back(reinterpret_cast<const char*>(base + name_rvas[i]));
    }
    *functions = directory->NumberOfFunctions;
    return names;
}

// The loader's record of a module (LDR_DATA_TABLE_ENTRY) up to its flags; the
// layout is the same on Windows and in Wine.
struct LoaderEntry {
    LIST_ENTRY InLoadOrderLinks;
    LIST_ENTRY InMemoryOrderLinks;
    LIST_ENTRY InInitializationOrderLinks;
    void* DllBase;
    void* EntryPoint;
    ULONG SizeOfImage;
    UNICODE_STRING FullDllName;
    UNICODE_STRING BaseDllName;
    ULONG Flags;
};
constexpr ULONG kNoThreadCalls = 0x00040000;    // DisableThreadLibraryCalls was called
constexpr ULONG kProcessAttached = 0x00080000;  // the entry point saw DLL_PROCESS_ATTACH

// The loader flags of a module of this process, by walking the loader's list
// from the process environment block.
ULONG LoaderFlags(HMODULE module) {
    using QueryProcess = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryProcess>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION info = {};
    if (query == nullptr || query(GetCurrentProcess(), ProcessBasicInformation, &info, sizeof info, nullptr) != 0) {
        ADD_FAILURE() << "no process information";
        return 0;
    }
    const LIST_ENTRY* head = &info.PebBaseAddress->Ldr->InMemoryOrderModuleList;
    for (const LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
        const auto* entry = CONTAINING_RECORD(link, LoaderEntry, InMemoryOrderLinks);
        if (entry->DllBase == module) return entry->Flags;
    }
    ADD_FAILURE() << "module not in the loader's list";
    return 0;
}

// The DLL loads, its entry point ran for the process and turned thread
// notifications off, and its export table holds the operations by their C++
// names and the C interface, and nothing else.
TEST(Dll, LoadsAndExportsTheOperations) {
    HMODULE dll = LoadLibraryW(L"utilgif.dll");
    ASSERT_NE(dll, nullptr) << "error " << GetLastError();
    std::vector<std::string> expected = {
        "_ZN4Util3GIF8GIFScaleEPKwS2_iii",
        "_ZN4Util3GIF8GIFScaleEP6CxFileS2_iii",
        "_ZN4Util3GIF7OverlapEPKwS2_S2_m",
        "_ZN4Util3GIF7OverlapEP6CxFileS2_S2_m",
        "_ZN4Util3GIF5MergeERSt6vectorIPKwSaIS3_EERS1_IiSaIiEES3_m",
        "_ZN4Util3GIF5MergeERSt6vectorIP6CxFileSaIS3_EERS1_IiSaIiEES3_m",
        "_ZN4Util3GIF5MergeERKSt6vectorIPKwSaIS3_EERKS1_IiSaIiEES3_m",
        "_ZN4Util3GIF5MergeERKSt6vectorIP6CxFileSaIS3_EERKS1_IiSaIiEES3_m",
        "_ZN4Util3GIF21CreateCompatibleImageER7CxImagemmPS1_",
        "_ZN4Util3GIF15GetPaletteIndexER7CxImagehhhRh",
        "_ZN4Util3GIF11CreatexFileEPP6CxFile10CQZStringWm",
        // utilgif_reasons.h: the same operations, telling why they failed.
        "_ZN4Util3GIF8GIFScaleEPKwS2_iiiPNS0_6reason7FailureE",
        "_ZN4Util3GIF8GIFScaleEP6CxFileS2_iiiPNS0_6reason7FailureE",
        "_ZN4Util3GIF7OverlapEPKwS2_S2_mPNS0_6reason7FailureE",
        "_ZN4Util3GIF7OverlapEP6CxFileS2_S2_mPNS0_6reason7FailureE",
        "_ZN4Util3GIF5MergeERSt6vectorIPKwSaIS3_EERS1_IiSaIiEES3_mPNS0_6reason7FailureE",
        "_ZN4Util3GIF5MergeERSt6vectorIP6CxFileSaIS3_EERS1_IiSaIiEES3_mPNS0_6reason7FailureE",
        "_ZN4Util3GIF5MergeERKSt6vectorIPKwSaIS3_EERKS1_IiSaIiEES3_mPNS0_6reason7FailureE",
        "_ZN4Util3GIF5MergeERKSt6vectorIP6CxFileSaIS3_EERKS1_IiSaIiEES3_mPNS0_6reason7FailureE",
        "_ZN4Util3GIF11CreatexFileEPP6CxFile10CQZStringWmPNS0_6reason7FailureE",
    };
    // The C interface: stdcall names, with their plain aliases.
    for (const char* name : {"utilgif_scale_utf8@20", "utilgif_scale_utf16@20", "utilgif_overlap_utf8@16",
                             "utilgif_overlap_utf16@16", "utilgif_merge_utf8@20", "utilgif_merge_utf16@20",
                             "utilgif_last_reason@0", "utilgif_reason_text@4", "utilgif_scale_ex@12",
                             "utilgif_overlap_ex@16", "utilgif_merge_ex@20", "utilgif_free@4", "utilgif_info@8"}) {
        expected.push_back(name);
        expected.push_back(std::string(name).substr(0, std::string(name).find('@')));
    }
    for (const std::string& name : expected) {
        EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(dll, name.c_str())), nullptr) << name;
    }
    DWORD functions = 0;
    std::vector<std::string> names = ExportedNames(dll, &functions);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(functions, expected.size()) << "no exports by ordinal only";

    const ULONG flags = LoaderFlags(dll);
    EXPECT_TRUE(flags & kProcessAttached) << std::hex << flags;
    EXPECT_TRUE(flags & kNoThreadCalls) << std::hex << flags;
    // A DLL whose entry point is the runtime's own keeps its thread
    // notifications: the flag tells the two apart.
    HMODULE image_library = GetModuleHandleW(L"ximage.dll");
    ASSERT_NE(image_library, nullptr);
    EXPECT_FALSE(LoaderFlags(image_library) & kNoThreadCalls);
    EXPECT_NE(FreeLibrary(dll), 0);
}
#endif

}  // namespace
