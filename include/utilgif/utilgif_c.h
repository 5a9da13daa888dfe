/* utilgif_c.h - the operations of utilgif.h as plain C functions, for hosts
 * built with any compiler and for other languages (Python's ctypes, C#'s
 * P/Invoke, ...). Include this header alone; it needs no C++.
 *
 * Every function returns an int32_t result, the same value as the C++
 * operation it stands for: utilgif_scale 0 (done) or 1 (refused);
 * utilgif_overlap and utilgif_merge 0 (S_OK), 0x80004005 (E_FAIL) or
 * 0x80070057 (E_INVALIDARG, merge's frame-count rule), as int32_t.
 * Paths come in UTF-8 (the _utf8 functions) or UTF-16 (the _utf16 ones),
 * in one of three forms: an absolute path; a name under the host root
 * ($UTILGIF_ROOT, else the working directory) written "OSRoot:in.gif"; or
 * the same name written plainly, "in.gif" or "thumbs/in.gif". A name under
 * the root stays there: "..", drive letters and links that lead out of it
 * are refused ("outside the root"), so a name that comes from elsewhere (a
 * request, a file) cannot reach a file the host did not mean to expose.
 * A name that ends in a slash names a folder and opens no file.
 *
 * After a call, utilgif_last_reason() tells why it failed, for the calling
 * thread only: a number of the library's one list of reasons (0 after a call
 * that succeeded), and utilgif_reason_text() a short English text for it.
 * On Windows the functions use the stdcall convention and are exported from
 * utilgif.dll under their plain names as well.
 */
#ifndef UTILGIF_UTILGIF_C_H
#define UTILGIF_UTILGIF_C_H

#include <stddef.h>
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

/* ---- The operations with options, on paths or on memory ------------------
 *
 * The _ex functions do what the command-line tool does: the same internal
 * entries with the same options, so that a host gets what a person at the
 * terminal gets. An options record starts with its own size, so that it can
 * grow: set `size` to sizeof(utilgif_options), every other field to zero
 * (memset, or `= {sizeof(utilgif_options)}`), and then what you want; a zero
 * field means "as the plain function does". A record from an older header
 * (smaller) takes defaults for the fields it lacks; one from a newer header
 * (larger) is refused unless the fields this library does not know are all
 * zero. A size below 8, not a multiple of 4 or past 4096 is refused. A
 * null options pointer is a record of zeros. */

/* utilgif_options.flags */
#define UTILGIF_NO_FRAME_CAP 0x1u      /* scale: GIFs of any number of frames (else at most 40) */
#define UTILGIF_KEEP_TRANSPARENCY 0x2u /* overlap, merge: a pixel no input shows stays transparent */
#define UTILGIF_ANY_SIZES 0x4u         /* overlap: the first input may be the smaller (placed by gravity or at) */
#define UTILGIF_AT 0x8u                /* overlap: the first input's top-left corner at (at_x, at_y) of the second */
#define UTILGIF_DROP_FRAMES 0x10u      /* with max_bytes: frames may be merged in pairs, their delays summed */
#define UTILGIF_SQUARE 0x20u           /* scale: the largest centred square */
#define UTILGIF_INPUT_TABLE 0x40u      /* scale whole: frames that the input's one colour table serves go
                                        * back onto it, as the tool puts them (smaller and faster) */

/* utilgif_options.fit: how a size that does not keep the aspect ratio is taken */
#define UTILGIF_FIT_EXACT 0   /* refused unless the ratio is kept exactly (utilgif_scale's rule) */
#define UTILGIF_FIT_ROUND 1   /* a side of 0 (or a percentage) rounded to the nearest whole pixel */
#define UTILGIF_FIT_INSIDE 2  /* the largest size inside width x height that keeps the ratio */
#define UTILGIF_FIT_STRETCH 3 /* exactly width x height */

/* utilgif_options.filter */
#define UTILGIF_FILTER_AREA 0 /* exact box averaging (utilgif_scale's) */
#define UTILGIF_FILTER_NEAREST 1
#define UTILGIF_FILTER_CATROM 2
#define UTILGIF_FILTER_LANCZOS3 3

/* utilgif_options.loop */
#define UTILGIF_LOOP_AS_PLAIN 0 /* what the plain function writes (loops forever) */
#define UTILGIF_LOOP_KEEP 1     /* the (first) input's own setting */
#define UTILGIF_LOOP_ONCE 2     /* no loop extension: plays once */
#define UTILGIF_LOOP_COUNT 3    /* the loop extension with loop_count (0: forever) */

/* utilgif_options.gravity (overlap): where the first input goes on the second */
#define UTILGIF_GRAVITY_CENTER 0
#define UTILGIF_GRAVITY_NORTH 1
#define UTILGIF_GRAVITY_SOUTH 2
#define UTILGIF_GRAVITY_EAST 3
#define UTILGIF_GRAVITY_WEST 4
#define UTILGIF_GRAVITY_NORTHEAST 5
#define UTILGIF_GRAVITY_NORTHWEST 6
#define UTILGIF_GRAVITY_SOUTHEAST 7
#define UTILGIF_GRAVITY_SOUTHWEST 8

/* utilgif_options.dither */
#define UTILGIF_DITHER_DIFFUSION 0
#define UTILGIF_DITHER_ORDERED 1
#define UTILGIF_DITHER_NONE 2

/* Every 8-byte field sits at a multiple of 8, so the layout is the same
 * for every compiler of a platform (MSVC and MinGW on 32-bit Windows too). */
typedef struct utilgif_options {
    uint32_t size;       /* sizeof(utilgif_options) */
    uint32_t flags;      /* UTILGIF_NO_FRAME_CAP | ... */
    uint64_t max_bytes;  /* the best-looking result no larger than this (0: no budget) */
    double percent;      /* scale: > 0, this percentage of both sides (width and height then 0) */
    double speed;        /* every delay divided by this (0: unchanged), at least 2 hundredths */
    int32_t width;       /* scale: the size asked; 0 for a side that comes from the other */
    int32_t height;
    int32_t fit;         /* UTILGIF_FIT_* */
    int32_t filter;      /* UTILGIF_FILTER_* */
    int32_t delay;       /* every frame's delay in hundredths, up to 65535 (0: scale keeps each frame's own;
                          * overlap and merge take the first input's first-frame delay, 10 without one) */
    int32_t loop;        /* UTILGIF_LOOP_* */
    int32_t loop_count;  /* with UTILGIF_LOOP_COUNT: 0 (forever) to 65535 */
    int32_t gravity;     /* UTILGIF_GRAVITY_* */
    int32_t at_x;        /* with UTILGIF_AT */
    int32_t at_y;
    int32_t colours;     /* at most this many colours in every table, 2 to 256 (0: 256) */
    int32_t dither;      /* UTILGIF_DITHER_* */
    int32_t lossy;       /* lossy LZW coding, 0 (exact) to 200 */
    int32_t threads;     /* worker threads for the call (0: UTILGIF_THREADS or the CPUs) */
} utilgif_options;

/* A source: exactly one of a UTF-8 path, a UTF-16 path, or bytes in memory
 * (data and length; the library reads them during the call only). Paths
 * follow the rule above; bytes in memory are under the same limits as files
 * and involve nothing of the host root. */
typedef struct utilgif_source {
    const char* path;
    const utilgif_char16* path16;
    const void* data;
    size_t length;
} utilgif_source;

/* A destination: a UTF-8 path, a UTF-16 path, or neither, for memory: then,
 * after a call that succeeded, data points to the result, length bytes,
 * which the library allocated and utilgif_free releases (after a failure
 * data is null). */
typedef struct utilgif_destination {
    const char* path;
    const utilgif_char16* path16;
    void* data;
    size_t length;
} utilgif_destination;

/* Results as the plain functions give them (scale 0 or 1; overlap and merge
 * 0, E_FAIL or E_INVALIDARG), the reason in utilgif_last_reason(). */
UTILGIF_C_API int32_t UTILGIF_C_CALL utilgif_scale_ex(const utilgif_source* source,
                                                       utilgif_destination* destination,
                                                       const utilgif_options* options);
UTILGIF_C_API int32_t UTILGIF_C_CALL utilgif_overlap_ex(const utilgif_source* first, const utilgif_source* second,
                                                         utilgif_destination* destination,
                                                         const utilgif_options* options);
/* starts may be null (every input from its frame 0). */
UTILGIF_C_API int32_t UTILGIF_C_CALL utilgif_merge_ex(const utilgif_source* inputs, const int32_t* starts,
                                                       int32_t count, utilgif_destination* destination,
                                                       const utilgif_options* options);
/* Releases a result written into memory (null: nothing). */
UTILGIF_C_API void UTILGIF_C_CALL utilgif_free(void* data);

/* utilgif_picture_info.type */
#define UTILGIF_TYPE_UNKNOWN 0
#define UTILGIF_TYPE_GIF 1
#define UTILGIF_TYPE_BMP 2
#define UTILGIF_TYPE_JPEG 3
#define UTILGIF_TYPE_PNG 4

/* What a picture is: a GIF from one pass over its blocks (no frame is
 * made, pixels only as far as transparency needs them), a still as the
 * image library decodes it. */
typedef struct utilgif_picture_info {
    uint32_t size;       /* set by the caller: sizeof(utilgif_picture_info) */
    int32_t type;        /* UTILGIF_TYPE_* */
    uint64_t duration;   /* the sum of the frames' delays, hundredths of a second (0 for a still) */
    int32_t width;       /* the GIF's screen, or the still's size */
    int32_t height;
    int32_t frames;      /* 1 for a still; a GIF may hold 0 */
    int32_t loops;       /* -1 no loop extension (plays once), 0 forever, else the count; -1 for a still */
    int32_t truncated;   /* 1 when the data stops before the GIF's trailer */
    int32_t transparent; /* 1 when some pixel of some frame shows through */
} utilgif_picture_info;

/* Fills *info (its size set by the caller) for a source. 0 when the source
 * was read and understood, else 1 with the reason in utilgif_last_reason(). */
UTILGIF_C_API int32_t UTILGIF_C_CALL utilgif_info(const utilgif_source* source, utilgif_picture_info* info);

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
