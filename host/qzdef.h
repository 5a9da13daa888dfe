// qzdef.h - export macro, status type and calling convention of the host
// common library.
#pragma once

#include <cstdint>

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
