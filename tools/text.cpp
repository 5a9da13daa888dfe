// text.cpp - UTF-8 decoding, absolute paths, numbers and message text.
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

namespace cli {

bool Utf8ToWide(const std::string& text, std::wstring& out) {
    out.clear();
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned lead = *p++;
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            continue;
        }
        int more;
        uint32_t code;
        uint32_t least;  // smallest code of this length: anything below is an overlong form
        if ((lead & 0xE0) == 0xC0) {
            more = 1, code = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2, code = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3, code = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (end - p < more) return false;
        for (int i = 0; i < more; ++i) {
            const unsigned next = *p++;
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (sizeof(wchar_t) == 2 && code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(code));
        }
    }
    return true;
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = static_cast<uint32_t>(text[i]);
        if (sizeof(wchar_t) == 2 && code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() &&
            static_cast<uint32_t>(text[i + 1]) >= 0xDC00 && static_cast<uint32_t>(text[i + 1]) <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(text[++i]) - 0xDC00);
        } else if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            code = 0xFFFD;  // half a surrogate pair, or no character at all
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
#if defined(_WIN32)
    // "X:\..." and "\\server\..." are absolute too; the working directory
    // comes in UTF-16, as it may hold names the ANSI code page cannot.
    const auto slash = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && slash(path[2]))
        return path;
    if (path.size() >= 2 && slash(path[0]) && slash(path[1])) return path;
    std::wstring wide(256, L'\0');
    while (!_wgetcwd(&wide[0], static_cast<int>(wide.size()))) {
        if (errno != ERANGE || wide.size() > (1u << 20)) return std::string();
        wide.resize(wide.size() * 2);
    }
    wide.resize(std::wcslen(wide.c_str()));
    std::string dir = WideToUtf8(wide);
#else
    std::string dir(256, '\0');
    while (!getcwd(&dir[0], dir.size())) {
        if (errno != ERANGE || dir.size() > (1u << 20)) return std::string();
        dir.resize(dir.size() * 2);
    }
    dir.resize(std::strlen(dir.c_str()));
#endif
    if (path.empty() || path == ".") return dir;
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

std::string ResultText(long result) {
    char text[32];
    const auto bits = static_cast<uint32_t>(result);
    if (bits & 0x80000000u)
        std::snprintf(text, sizeof text, "result 0x%08X", static_cast<unsigned>(bits));
    else
        std::snprintf(text, sizeof text, "result %ld", result);
    return text;
}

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
        if (v > (LLONG_MAX - (c - '0')) / 10) return false;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (v < low || v > high) return false;
    value = v;
    return true;
}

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
