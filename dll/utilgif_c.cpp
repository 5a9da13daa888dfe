// utilgif_c.cpp - the C interface (utilgif_c.h): each function turns its
// paths into the wide strings of the C++ operations, calls the operation
// that also tells why it failed, and leaves the reason in the calling
// thread's slot.
//
// The slot holds a plain number. A thread-local object with a destructor
// would outlive a DLL that the host unloads; on Windows the slot is a TLS
// index of the system's (dllmain.cpp), since static thread storage would
// give the DLL a TLS directory, which DisableThreadLibraryCalls refuses.
#include "utilgif_c.h"

#include <string>
#include <vector>

#include "c_last_reason.h"
#include "failure_reasons.h"
#include "utf8.h"
#include "utilgif.h"
#include "utilgif_reasons.h"

#if defined(_WIN32)
// dllmain.cpp, which keeps the TLS index.
int32_t UtilgifCLastReason();
void UtilgifCSetLastReason(int32_t reason);
#endif

namespace {

using Util::GIF::reason::Reason;

}  // namespace

#if defined(_WIN32)
void CSetLastReason(Reason why) { UtilgifCSetLastReason(static_cast<int32_t>(why)); }
static int32_t GetLast() { return UtilgifCLastReason(); }
#else
static thread_local int32_t lastReason = 0;  // trivially destructible
void CSetLastReason(Reason why) { lastReason = static_cast<int32_t>(why); }
static int32_t GetLast() { return lastReason; }
#endif

namespace {

void SetLast(Reason why) { CSetLastReason(why); }

// A NUL-terminated UTF-8 path as a wide string; false for null or for bytes
// that are not UTF-8 (the host library's one strict conversion).
bool FromUtf8(const char* text, std::wstring& out) { return text && qzhost::Utf8ToWide(text, &out); }

// A NUL-terminated UTF-16 path as a wide string; false for null or a lone
// surrogate.
bool FromUtf16(const utilgif_char16* text, std::wstring& out) { return qzhost::Utf16ToWide(text, &out); }

template <class Char, class Convert>
int32_t Scale(const Char* source, const Char* destination, int32_t width, int32_t height, int32_t whole,
              Convert convert) {
    std::wstring from, to;
    if (!convert(source, from) || !convert(destination, to)) return SetLast(Reason::kInvalidArgument), 1;
    Util::GIF::reason::Failure why;
    const long result = Util::GIF::GIFScale(from.c_str(), to.c_str(), width, height, whole, &why);
    return CDone(result, result != 0, why);
}

template <class Char, class Convert>
int32_t Overlap(const Char* first, const Char* second, const Char* destination, uint32_t delay, Convert convert) {
    std::wstring a, b, to;
    if (!convert(first, a) || !convert(second, b) || !convert(destination, to))
        return SetLast(Reason::kInvalidArgument), static_cast<int32_t>(Util::GIF::kResultFail);
    Util::GIF::reason::Failure why;
    const long result = Util::GIF::Overlap(a.c_str(), b.c_str(), to.c_str(), delay, &why);
    return CDone(result, result != Util::GIF::kResultOk, why);
}

template <class Char, class Convert>
int32_t Merge(const Char* const* inputs, const int32_t* starts, int32_t count, const Char* destination,
              uint32_t delay, Convert convert) {
    const auto refuse = [] { return SetLast(Reason::kInvalidArgument), static_cast<int32_t>(Util::GIF::kResultFail); };
    if (count < 0 || (count > 0 && !inputs)) return refuse();
    std::vector<std::wstring> wide(static_cast<size_t>(count));
    std::wstring to;
    for (int32_t i = 0; i < count; ++i)
        if (!convert(inputs[i], wide[size_t(i)])) return refuse();
    if (!convert(destination, to)) return refuse();
    std::vector<wchar_t const*> paths;
    std::vector<int> startFrames;
    for (int32_t i = 0; i < count; ++i) {
        paths.push_back(wide[size_t(i)].c_str());
        startFrames.push_back(starts ? starts[i] : 0);
    }
    Util::GIF::reason::Failure why;
    const long result = Util::GIF::Merge(paths, startFrames, to.c_str(), delay, &why);
    return CDone(result, result != Util::GIF::kResultOk, why);
}

const auto kUtf8 = [](const char* text, std::wstring& out) { return FromUtf8(text, out); };
const auto kUtf16 = [](const utilgif_char16* text, std::wstring& out) { return FromUtf16(text, out); };
const int32_t kFail = static_cast<int32_t>(Util::GIF::kResultFail);

}  // namespace

extern "C" {

int32_t UTILGIF_C_CALL utilgif_scale_utf8(const char* source, const char* destination, int32_t width, int32_t height,
                                          int32_t whole) {
    return CGuarded(1, [&] { return Scale(source, destination, width, height, whole, kUtf8); });
}
int32_t UTILGIF_C_CALL utilgif_scale_utf16(const utilgif_char16* source, const utilgif_char16* destination,
                                           int32_t width, int32_t height, int32_t whole) {
    return CGuarded(1, [&] { return Scale(source, destination, width, height, whole, kUtf16); });
}
int32_t UTILGIF_C_CALL utilgif_overlap_utf8(const char* first, const char* second, const char* destination,
                                            uint32_t delay) {
    return CGuarded(kFail, [&] { return Overlap(first, second, destination, delay, kUtf8); });
}
int32_t UTILGIF_C_CALL utilgif_overlap_utf16(const utilgif_char16* first, const utilgif_char16* second,
                                             const utilgif_char16* destination, uint32_t delay) {
    return CGuarded(kFail, [&] { return Overlap(first, second, destination, delay, kUtf16); });
}
int32_t UTILGIF_C_CALL utilgif_merge_utf8(const char* const* inputs, const int32_t* starts, int32_t count,
                                          const char* destination, uint32_t delay) {
    return CGuarded(kFail, [&] { return Merge(inputs, starts, count, destination, delay, kUtf8); });
}
int32_t UTILGIF_C_CALL utilgif_merge_utf16(const utilgif_char16* const* inputs, const int32_t* starts, int32_t count,
                                           const utilgif_char16* destination, uint32_t delay) {
    return CGuarded(kFail, [&] { return Merge(inputs, starts, count, destination, delay, kUtf16); });
}
int32_t UTILGIF_C_CALL utilgif_last_reason(void) { return GetLast(); }
const char* UTILGIF_C_CALL utilgif_reason_text(int32_t number) {
    return Util::GIF::reason::Text(static_cast<Reason>(number));
}

}  // extern "C"
