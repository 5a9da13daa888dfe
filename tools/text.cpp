// text.cpp - UTF-8 (through the host library's one conversion), absolute
// paths, numbers and message text.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#if defined(_WIN32)
#include <direct.h>
#endif

#include "cli.h"
#include "utf8.h"

namespace cli {

bool Utf8ToWide(const std::string& text, std::wstring& out) { return qzhost::Utf8ToWide(text, &out); }

bool WideToUtf8(const std::wstring& text, std::string& out) {
    out.clear();
    return qzhost::WideToUtf8(text.c_str(), &out);
}

// Yields an empty string when the working directory can't be read or converted. The join is purely
// textual, so "./a" under "/home" becomes "/home/./a".
std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
#if defined(_WIN32)
    // "X:\..." and "\\server\..." are absolute too; the working directory
    // comes in UTF-16, as it may hold names the ANSI code page cannot.
    const auto slash = [](char c) { return c == '\\' || c == '/'; };
    // The cast matters because isalpha is undefined for negative char values, which UTF-8 bytes
    // can be.
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && slash(path[2]))
        return path;
    if (path.size() >= 2 && slash(path[0]) && slash(path[1])) return path;
    std::wstring wide(256, L'\0');
    while (!_wgetcwd(&wide[0], static_cast<int>(wide.size()))) {
        if (errno != ERANGE || wide.size() > (1u << 20)) return std::string();
        wide.resize(wide.size() * 2);
    }
    wide.resize(std::wcslen(wide.c_str()));
    std::string dir;
    if (!WideToUtf8(wide, dir)) return std::string();
#else
    std::string dir(256, '\0');
    // ERANGE means the buffer was too small, so it doubles from 256; any other error, or failure
    // at 2097152 bytes, gives up.
    while (!getcwd(&dir[0], dir.size())) {
        if (errno != ERANGE || dir.size() > (1u << 20)) return std::string();
        dir.resize(dir.size() * 2);
    }
    // Drops the null padding, which would otherwise sit between the directory and the appended
    // path.
    dir.resize(std::strlen(dir.c_str()));
#endif
    if (path.empty() || path == ".") return dir;
    // At the root the directory already ends in a slash, so "a" becomes "/a", not "//a".
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    return dir + path;
}

bool LibraryPath(const std::string& path, std::wstring& out) {
    const std::string absolute = AbsolutePath(path);
    return !absolute.empty() && Utf8ToWide(absolute, out);
}

std::string DisplayName(const std::string& path, bool output) {
    if (IsStdio(path)) return output ? "standard output" : "standard input";
    return path;
}

// Tests bit 31 of the low 32 bits: -2147467259 prints as "result 0x80004005", while 5 prints as
// "result 5".
std::string ResultText(long result) {
    char text[32];
    const auto bits = static_cast<uint32_t>(result);
    if (bits & 0x80000000u)
        std::snprintf(text, sizeof text, "result 0x%08X", static_cast<unsigned>(bits));
    else
        std::snprintf(text, sizeof text, "result %ld", result);
    return text;
}

// Accepts one optional sign and then decimal digits only, no spaces. The caller's value changes
// only on success.
bool ParseInt(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        // Checks before multiplying, since signed overflow is undefined. With v at
        // 922337203685477580, a next digit of 7 just fits and 8 is refused.
        if (v > (LLONG_MAX - (c - '0')) / 10) return false;
        v = v * 10 + (c - '0');
    }
    // v is never negative here, so negating it can't overflow.
    if (negative) v = -v;
    if (v < low || v > high) return false;
    value = v;
    return true;
}

// Works in a single pass, so the ampersands it adds are not escaped again. Single quotes pass
// through, so attribute values need double quotes around them.
std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace cli
