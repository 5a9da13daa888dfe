// temp_name.h - the names of the temporary files that take a destination's
// place: ".utilgif-PID-HOST-CLOCK-N.tmp", read back by both system layers to
// tell the temporaries of writers that are gone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzhost {

// FNV-1a of n bytes, on top of h: how a host tag is made.
inline uint64_t HashBytes(uint64_t h, const void* data, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(data)[i]) * 0x100000001b3ull;
    return h;
}
constexpr uint64_t kHashStart = 0xcbf29ce484222325ull;

// Reads 1 to `most` digits of base 10 or 16 (lower case) at p into *value,
// and moves p past them; false when there is none.
template <class Char>
bool ReadDigits(const Char*& p, unsigned base, size_t most, unsigned long long* value) {
    const Char* start = p;
    *value = 0;
    for (; size_t(p - start) < most; ++p) {
        unsigned digit;
        if (*p >= Char('0') && *p <= Char('9'))
            digit = unsigned(*p - Char('0'));
        else if (base == 16 && *p >= Char('a') && *p <= Char('f'))
            digit = unsigned(*p - Char('a')) + 10;
        else
            break;
        *value = *value * base + digit;
    }
    return p > start;
}

// Reads the process id and host tag out of a temporary file's name; false
// for every other name.
template <class Char>
bool ParseTempName(const Char* name, unsigned long* pid, uint32_t* tag) {
    const char prefix[] = ".utilgif-";
    for (size_t i = 0; i + 1 < sizeof prefix; ++i)
        if (name[i] != Char(prefix[i])) return false;
    const Char* p = name + sizeof prefix - 1;
    unsigned long long id = 0, hostTag = 0, clock = 0, attempt = 0;
    if (!ReadDigits(p, 10, 10, &id) || *p++ != Char('-')) return false;
    const Char* tagStart = p;
    if (!ReadDigits(p, 16, 8, &hostTag) || p - tagStart != 8 || *p++ != Char('-')) return false;
    if (!ReadDigits(p, 16, 16, &clock) || *p++ != Char('-')) return false;
    if (!ReadDigits(p, 10, 5, &attempt)) return false;
    const char suffix[] = ".tmp";
    for (size_t i = 0; i < sizeof suffix; ++i)  // the terminator too
        if (p[i] != Char(suffix[i])) return false;
    if (id == 0 || id > 0xffffffffull) return false;
    *pid = static_cast<unsigned long>(id);
    *tag = uint32_t(hostTag);
    return true;
}

}  // namespace qzhost
