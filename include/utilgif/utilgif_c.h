/* utilgif_c.h - the operations of utilgif.h as plain C functions, for hosts
 * built with any compiler and for other languages (Python's ctypes, C#'s
 * P/Invoke, ...). Include this header alone; it needs no C++.
 *
 * Every function returns an int32_t result, the same value as the C++
 * operation it stands for: utilgif_scale 0 (done) or 1 (refused);
 * utilgif_overlap and utilgif_merge 0 (S_OK), 0x80004005 (E_FAIL) or
 * 0x80070057 (E_INVALIDARG, merge's frame-count rule), as int32_t.
 * Paths come in UTF-8 (the _utf8 functions) or UTF-16 (the _utf16 ones):
 * absolute paths, or "OSRoot:" names under the host root.
 *
 * After a call, utilgif_last_reason() tells why it failed, for the calling
 * thread only: a number of the library's one list of reasons (0 after a call
 * that succeeded), and utilgif_reason_text() a short English text for it.
 * On Windows the functions use the stdcall convention and are exported from
 * utilgif.dll under their plain names as well.
 */
#ifndef UTILGIF_UTILGIF_C_H
#define UTILGIF_UTILGIF_C_H

#include <stdint.h>

#if defined(_WIN32)
#  define UTILGIF_C_CALL __stdcall
#  if defined(UTILGIF_BUILD)
#    define UTILGIF_C_API __declspec(dllexport)
#  else
#    define UTILGIF_C_API __declspec(dllimport)
#  endif
#else
#  define UTILGIF_C_CALL
#  define UTILGIF_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A UTF-16 code unit: wchar_t on Windows, where it has 16 bits. */
#if defined(_WIN32)
typedef wchar_t utilgif_char16;
#else
typedef uint16_t utilgif_char16;
#endif

/* Scales source to width x height into destination: whole non-zero, the
 * whole picture (only when the aspect ratio agrees exactly); zero, the
 * largest centred square (only when width == height). GIFs of up to 40
 * frames, BMP and JPEG stills. 0 done, 1 refused (destination untouched). */
UTILGIF_C_API int32_t UTILGIF_C_CALL utilgif_scale_utf8(const char* source, const char* destination, int32_t width,
                                                         int32_t height, int32_t whole);
UTILGIF_C_API int32_t UTILGIF_C_CALL utilgif_scale_utf16(const utilgif_char16* source,
                                                          const utilgif_char16* destination, int32_t width,
                                                          int32_t height, int32_t whole);

/* Lays first over second (no wider, no taller), centred, frame by frame,
 * for lcm(frame counts) frames of delay hundredths of a second each. */
UTILGIF_C_API int32_t UTILGIF_C_CALL utilgif_overlap_utf8(const char* first, const char* second,
                                                           const char* destination, uint32_t delay);
UTILGIF_C_API int32_t UTILGIF_C_CALL utilgif_overlap_utf16(const utilgif_char16* first,
                                                            const utilgif_char16* second,
                                                            const utilgif_char16* destination, uint32_t delay);

/* Joins count inputs of equal height side by side, input j starting at
 * frame starts[j] (starts may be null: all 0), every frame with delay. */
UTILGIF_C_API int32_t UTILGIF_C_CALL utilgif_merge_utf8(const char* const* inputs, const int32_t* starts,
                                                         int32_t count, const char* destination, uint32_t delay);
UTILGIF_C_API int32_t UTILGIF_C_CALL utilgif_merge_utf16(const utilgif_char16* const* inputs, const int32_t* starts,
                                                          int32_t count, const utilgif_char16* destination,
                                                          uint32_t delay);

/* Why the last call of this interface on the calling thread failed: a
 * reason number (0: it succeeded, or no call yet). */
UTILGIF_C_API int32_t UTILGIF_C_CALL utilgif_last_reason(void);
/* A short text for a reason number ("aspect ratio differs", "cannot open",
 * ...); never null, valid for as long as the library is loaded. */
UTILGIF_C_API const char* UTILGIF_C_CALL utilgif_reason_text(int32_t reason);

#ifdef __cplusplus
}
#endif

#endif /* UTILGIF_UTILGIF_C_H */
