// utf8.h - the one conversion between wide strings and UTF-8, for every place
// where a wide path meets a byte-oriented interface (the operating system,
// the command line). Both directions are strict: only Unicode scalar values
// pass, so a lone surrogate or an overlong form is refused, never mended into
// another name.
#pragma once

#include <cstdint>
#include <string>

namespace qzhost {

// Reads the scalar value at *p of a NUL-terminated UTF-16 string (units of 16
// bits in any type) into *cp and moves *p past it; false for a lone surrogate.
template <class Unit>
inline bool NextUtf16(const Unit*& p, char32_t* cp) {
    char32_t unit = static_cast<char32_t>(*p++) & 0xFFFFu;
    if (unit >= 0xD800u && unit <= 0xDBFFu) {
        const char32_t low = static_cast<char32_t>(*p) & 0xFFFFu;
        if (low < 0xDC00u || low > 0xDFFFu) return false;
        unit = 0x10000u + ((unit - 0xD800u) << 10) + (low - 0xDC00u);
        ++p;
    } else if (unit >= 0xDC00u && unit <= 0xDFFFu) {
        return false;
    }
    *cp = unit;
    return true;
}

// Appends a scalar value to a wide string: a pair of surrogates past U+FFFF
// where wchar_t has 16 bits.
inline void AppendWide(char32_t cp, std::wstring* out) {
    if (sizeof(wchar_t) == 2 && cp >= 0x10000u) {
        cp -= 0x10000u;
        out->push_back(static_cast<wchar_t>(0xD800u + (cp >> 10)));
        out->push_back(static_cast<wchar_t>(0xDC00u + (cp & 0x3FFu)));
    } else {
        out->push_back(static_cast<wchar_t>(cp));
    }
}

// Appends the UTF-8 form of wide (UTF-32 where wchar_t has 32 bits, UTF-16
// where it has 16) to *out. False, with *out partly filled, when wide is null
// or holds something that is no Unicode scalar value (a lone surrogate, a
// value above U+10FFFF): such a name could not be opened faithfully.
inline bool WideToUtf8(const wchar_t* wide, std::string* out) {
    if (wide == nullptr) return false;
    for (const wchar_t* p = wide; *p != L'\0';) {
        char32_t cp = static_cast<char32_t>(*p);
        if constexpr (sizeof(wchar_t) == 2) {
            if (!NextUtf16(p, &cp)) return false;
        } else {
            ++p;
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

// Decodes UTF-8 into *out (a pair of surrogates for a character past U+FFFF
// where wchar_t has 16 bits). False for bytes that are not UTF-8: a cut or
// overlong sequence, a surrogate, a value above U+10FFFF.
inline bool Utf8ToWide(const std::string& text, std::wstring* out) {
    out->clear();
    out->reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned lead = *p++;
        if (lead < 0x80) {
            out->push_back(static_cast<wchar_t>(lead));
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
        AppendWide(code, out);
    }
    return true;
}

// Decodes a NUL-terminated UTF-16 string (units of 16 bits in any type) into
// *out; false for null or a lone surrogate.
template <class Unit>
inline bool Utf16ToWide(const Unit* text, std::wstring* out) {
    if (text == nullptr) return false;
    out->clear();
    for (const Unit* p = text; *p != 0;) {
        char32_t cp = 0;
        if (!NextUtf16(p, &cp)) return false;
        AppendWide(cp, out);
    }
    return true;
}

}  // namespace qzhost
