// utf8.h - wide strings to UTF-8, for the places where a wide path meets a
// byte-oriented operating system interface.
#pragma once

#include <string>

namespace qzutf8 {

// Appends the UTF-8 form of wide (UTF-32 where wchar_t has 32 bits, UTF-16
// where it has 16) to *out. False, with *out partly filled, when wide is null
// or holds something that is no Unicode scalar value (a lone surrogate, a
// value above U+10FFFF): such a name could not be opened faithfully.
inline bool WideToUtf8(const wchar_t* wide, std::string* out) {
    if (wide == nullptr) return false;
    for (const wchar_t* p = wide; *p != L'\0'; ++p) {
        char32_t cp = static_cast<char32_t>(*p);
        if constexpr (sizeof(wchar_t) == 2) {
            cp &= 0xFFFFu;
            if (cp >= 0xD800u && cp <= 0xDBFFu) {
                const char32_t low = static_cast<char32_t>(p[1]) & 0xFFFFu;
                if (low < 0xDC00u || low > 0xDFFFu) return false;
                cp = 0x10000u + ((cp - 0xD800u) << 10) + (low - 0xDC00u);
                ++p;
            }
        }
        if ((cp >= 0xD800u && cp <= 0xDFFFu) || cp > 0x10FFFFu) return false;
        if (cp < 0x80u) {
            out->push_back(static_cast<char>(cp));
        } else if (cp < 0x800u) {
            out->push_back(static_cast<char>(0xC0u | (cp >> 6)));
            out->push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
        } else if (cp < 0x10000u) {
            out->push_back(static_cast<char>(0xE0u | (cp >> 12)));
            out->push_back(static_cast<char>(0x80u | ((cp >> 6) & 0x3Fu)));
            out->push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
        } else {
            out->push_back(static_cast<char>(0xF0u | (cp >> 18)));
            out->push_back(static_cast<char>(0x80u | ((cp >> 12) & 0x3Fu)));
            out->push_back(static_cast<char>(0x80u | ((cp >> 6) & 0x3Fu)));
            out->push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
        }
    }
    return true;
}

}  // namespace qzutf8
