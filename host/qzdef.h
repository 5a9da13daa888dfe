// qzdef.h - export macro, status type and calling convention of the host
// common library.
#pragma once

#include <cstdint>

#include "failure_reasons.h"

#if defined(_WIN32)
#  if defined(QZCOMMON_BUILD)
#    define QZCOMMON_API __declspec(dllexport)
#  elif defined(QZCOMMON_STATIC)
#    define QZCOMMON_API
#  else
     // Callers reach the functions through the import library's stubs, not
     // through dllimport's pointers: a program may then define one of them
     // itself and have its own calls bound to it (the tests' fake host does).
#    define QZCOMMON_API
#  endif
#  define QZ_STDCALL __stdcall
#else
#  define QZCOMMON_API __attribute__((visibility("default")))
#  define QZ_STDCALL
#endif

// Statuses follow the HRESULT convention: negative means failure.
typedef int32_t QZRESULT;

constexpr QZRESULT QZ_S_OK = 0;
constexpr QZRESULT QZ_S_FALSE = 1;
constexpr QZRESULT QZ_E_FAIL = static_cast<QZRESULT>(0x80004005u);
constexpr QZRESULT QZ_E_INVALIDARG = static_cast<QZRESULT>(0x80070057u);
constexpr QZRESULT QZ_E_POINTER = static_cast<QZRESULT>(0x80004003u);
constexpr QZRESULT QZ_E_NOINTERFACE = static_cast<QZRESULT>(0x80004002u);
constexpr QZRESULT QZ_E_OUTOFMEMORY = static_cast<QZRESULT>(0x8007000Eu);
constexpr QZRESULT QZ_E_ACCESSDENIED = static_cast<QZRESULT>(0x80070005u);

// Failure statuses that say why, in a facility of this library: an operating-
// system error (an errno value) in the low 16 bits, a name that leads outside
// the root, a file that is not a regular file.
constexpr uint32_t kQzFacility = 0x0A5;
constexpr QZRESULT QZ_E_OUTSIDE_ROOT = static_cast<QZRESULT>(0x80000000u | (kQzFacility << 16) | 0x8001u);
constexpr QZRESULT QZ_E_NOT_REGULAR_FILE = static_cast<QZRESULT>(0x80000000u | (kQzFacility << 16) | 0x8002u);
inline QZRESULT QzStatusOfError(int error) {
    const uint32_t code = error > 0 && error < 0x8000 ? uint32_t(error) : 5u;  // EIO when none is known
    return static_cast<QZRESULT>(0x80000000u | (kQzFacility << 16) | code);
}

// The reason a failure status gives; `otherwise` (with no system error) for
// a status that tells nothing more.
inline Util::GIF::reason::Failure QzFailureOf(QZRESULT status, Util::GIF::reason::Reason otherwise) {
    using Util::GIF::reason::Reason;
    const uint32_t bits = static_cast<uint32_t>(status);
    if (status == QZ_E_OUTOFMEMORY) return Util::GIF::reason::Make(Reason::kOutOfMemory);
    if (status == QZ_E_OUTSIDE_ROOT) return Util::GIF::reason::Make(Reason::kOutsideRoot);
    if (status == QZ_E_NOT_REGULAR_FILE) return Util::GIF::reason::Make(Reason::kNotRegularFile);
    if (status < 0 && ((bits >> 16) & 0x7FFu) == kQzFacility && (bits & 0xFFFFu) < 0x8000u)
        return Util::GIF::reason::FromSystem(otherwise, int(bits & 0xFFFFu));
    return Util::GIF::reason::Make(otherwise);
}
