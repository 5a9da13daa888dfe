/* main.c - calls the C interface (utilgif_c.h) from C, as a host built with
 * another compiler would: a small GIF written byte by byte, scaled through
 * the UTF-8 and the UTF-16 functions, overlaid on itself and merged with
 * itself; refusals give their result and the thread's reason. Then the
 * operations with options on memory and on paths, and utilgif_info.
 * Usage: c_interface_test DIR (a writable directory, absolute). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utilgif/utilgif_c.h>

static int failures = 0;

#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                               \
        }                                                             \
    } while (0)

/* A 4x2 GIF of one frame: left half red, right half blue. */
static const unsigned char kGif[] = {
    'G', 'I', 'F', '8', '7', 'a', 4, 0, 2, 0, 0x80, 0, 0, /* screen 4x2, table of 2 */
    0xFF, 0, 0, 0, 0, 0xFF,                               /* red, blue */
    0x2C, 0, 0, 0, 0, 4, 0, 2, 0, 0,                      /* image 4x2 */
    8, 9, 0x00, 0x01, 0x00, 0x08, 0x10, 0x40, 0x20, 0xC1, 0x80, 0, /* LZW: 0 0 1 1 / 0 0 1 1 */
    0x3B};

static int WriteGif(const char* path) {
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    const int ok = fwrite(kGif, 1, sizeof kGif, f) == sizeof kGif;
    return fclose(f) == 0 && ok;
}

/* Whether path holds a GIF. */
static int IsGif(const char* path) {
    char head[6] = {0};
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    const size_t got = fread(head, 1, sizeof head, f);
    fclose(f);
    return got == 6 && memcmp(head, "GIF89a", 6) == 0;
}

/* ASCII text as UTF-16 in out (of room for n units). */
static void Utf16(const char* text, utilgif_char16* out, size_t n) {
    size_t i = 0;
    for (; text[i] && i + 1 < n; ++i) out[i] = (utilgif_char16)(unsigned char)text[i];
    out[i] = 0;
}

/* Info of bytes in memory; the record's size set as a caller sets it. */
static utilgif_picture_info InfoOf(const void* data, size_t length, int32_t* result) {
    utilgif_picture_info info;
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    utilgif_source source = {NULL, NULL, data, length};
    *result = utilgif_info(&source, &info);
    return info;
}

/* A record of options as the header asks: its size, the rest zero. */
static utilgif_options Options(void) {
    utilgif_options options;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    return options;
}

/* The operations with options: memory in and out, paths, the record's
 * versions, and utilgif_info. */
static void WithOptions(const char* in, const char* dir) {
    int32_t result;
    utilgif_picture_info info = InfoOf(kGif, sizeof kGif, &result);
    CHECK(result == 0 && info.type == UTILGIF_TYPE_GIF && info.width == 4 && info.height == 2);
    CHECK(info.frames == 1 && info.loops == -1 && info.truncated == 0 && info.transparent == 0);
    info = InfoOf(kGif, sizeof kGif - 1, &result); /* no trailer */
    CHECK(result == 0 && info.truncated == 1 && info.frames == 1);
    info = InfoOf("nothing", 7, &result);
    CHECK(result == 1 && info.type == UTILGIF_TYPE_UNKNOWN);
    CHECK(strcmp(utilgif_reason_text(utilgif_last_reason()), "not a GIF, BMP, JPEG or PNG picture") == 0);

    /* 50% of 4x2, from memory into memory, played 3 times. */
    utilgif_options options = Options();
    options.percent = 50;
    options.loop = UTILGIF_LOOP_COUNT;
    options.loop_count = 3;
    utilgif_source source = {NULL, NULL, kGif, sizeof kGif};
    utilgif_destination out = {NULL, NULL, NULL, 0};
    CHECK(utilgif_scale_ex(&source, &out, &options) == 0);
    CHECK(utilgif_last_reason() == 0);
    CHECK(out.data != NULL && out.length > 6 && memcmp(out.data, "GIF89a", 6) == 0);
    info = InfoOf(out.data, out.length, &result);
    CHECK(result == 0 && info.width == 2 && info.height == 1 && info.loops == 3);
    utilgif_free(out.data);

    /* A path in, memory out; memory in, a path out. */
    char from[1024], to[1100];
    snprintf(to, sizeof to, "%s/c-ex-out.gif", dir);
    remove(to);
    utilgif_source named = {in, NULL, NULL, 0};
    options = Options();
    options.width = 8;
    CHECK(utilgif_scale_ex(&named, &out, &options) == 0);
    info = InfoOf(out.data, out.length, &result);
    CHECK(result == 0 && info.width == 8 && info.height == 4);
    utilgif_free(out.data);
    utilgif_destination file = {to, NULL, NULL, 0};
    CHECK(utilgif_scale_ex(&source, &file, &options) == 0);
    CHECK(IsGif(to));
    /* A refusal leaves the file as it was. */
    options.width = 3;
    options.height = 1;
    CHECK(utilgif_scale_ex(&source, &file, &options) == 1);
    CHECK(strcmp(utilgif_reason_text(utilgif_last_reason()), "aspect ratio differs") == 0);
    options.fit = UTILGIF_FIT_STRETCH;
    CHECK(utilgif_scale_ex(&source, &out, &options) == 0);
    info = InfoOf(out.data, out.length, &result);
    CHECK(info.width == 3 && info.height == 1);
    utilgif_free(out.data);
    snprintf(from, sizeof from, "%s/c-ex-missing.gif", dir);
    utilgif_source missing = {from, NULL, NULL, 0};
    CHECK(utilgif_scale_ex(&missing, &out, &options) == 1 && out.data == NULL);
    CHECK(strncmp(utilgif_reason_text(utilgif_last_reason()), "cannot open", 11) == 0);

    /* The record's versions: an older, smaller one takes defaults; a newer
     * one is taken while what this library does not know is zero. */
    struct {
        utilgif_options known;
        uint32_t later[2];
    } newer;
    memset(&newer, 0, sizeof newer);
    newer.known.size = sizeof newer;
    newer.known.width = 2;
    CHECK(utilgif_scale_ex(&source, &out, &newer.known) == 0);
    utilgif_free(out.data);
    newer.later[1] = 1;
    CHECK(utilgif_scale_ex(&source, &out, &newer.known) == 1);
    CHECK(strcmp(utilgif_reason_text(utilgif_last_reason()), "invalid argument") == 0);
    utilgif_options older = Options();
    older.size = 8; /* size and flags only: the width after it is not read */
    older.width = 2;
    CHECK(utilgif_scale_ex(&source, &out, &older) == 1); /* no size asked */

    /* Values out of range are refused before anything is read. */
    options = Options();
    options.width = 2;
    options.colours = 1;
    CHECK(utilgif_scale_ex(&source, &out, &options) == 1);
    CHECK(strcmp(utilgif_reason_text(utilgif_last_reason()), "invalid argument") == 0);
    options.colours = 0;
    options.lossy = 201;
    CHECK(utilgif_scale_ex(&source, &out, &options) == 1);
    options.lossy = 0;
    options.delay = 65536; /* a GIF's delay holds 16 bits */
    CHECK(utilgif_scale_ex(&source, &out, &options) == 1);
    options.delay = 0;
    utilgif_source both = {in, NULL, kGif, sizeof kGif};
    options.lossy = 0;
    CHECK(utilgif_scale_ex(&both, &out, &options) == 1);

    /* Overlap either way round: the 2x1 result of above laid on the 4x2
     * picture, at its top-left corner; merge in memory. */
    options = Options();
    options.width = 2;
    CHECK(utilgif_scale_ex(&source, &out, &options) == 0);
    utilgif_source small = {NULL, NULL, out.data, out.length};
    utilgif_destination mixed = {NULL, NULL, NULL, 0};
    utilgif_options place = Options();
    place.flags = UTILGIF_ANY_SIZES;
    place.gravity = UTILGIF_GRAVITY_NORTHWEST;
    CHECK(utilgif_overlap_ex(&small, &source, &mixed, &place) == 0);
    info = InfoOf(mixed.data, mixed.length, &result);
    CHECK(result == 0 && info.width == 4 && info.height == 2);
    utilgif_free(mixed.data);
    CHECK(utilgif_overlap_ex(&small, &source, &mixed, NULL) == (int32_t)0x80004005u); /* as Overlap: refused */
    const utilgif_source row[] = {{NULL, NULL, kGif, sizeof kGif}, {in, NULL, NULL, 0}};
    CHECK(utilgif_merge_ex(row, NULL, 2, &mixed, NULL) == 0);
    info = InfoOf(mixed.data, mixed.length, &result);
    CHECK(result == 0 && info.width == 8 && info.height == 2);
    utilgif_free(mixed.data);
    utilgif_free(out.data);
    utilgif_free(NULL);
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const char* dir = argv[1];
#if defined(_WIN32)
    /* "/work/..." under Wine is relative to the current drive; the library
     * takes absolute paths ("Z:\\work\\...") or host names. */
    char full[1024];
    if (!_fullpath(full, dir, sizeof full)) return 2;
    dir = full;
#endif
    char in[1024], small[1024], wide[1024], mixed[1024], joined[1024], missing[1024];
    snprintf(in, sizeof in, "%s/c-in.gif", dir);
    snprintf(small, sizeof small, "%s/c-small.gif", dir);
    snprintf(wide, sizeof wide, "%s/c-wide.gif", dir);
    snprintf(mixed, sizeof mixed, "%s/c-mixed.gif", dir);
    snprintf(joined, sizeof joined, "%s/c-joined.gif", dir);
    snprintf(missing, sizeof missing, "%s/c-missing.gif", dir);
    remove(small), remove(wide), remove(mixed), remove(joined);
    CHECK(WriteGif(in));

    CHECK(utilgif_scale_utf8(in, small, 2, 1, 1) == 0);
    CHECK(utilgif_last_reason() == 0);
    CHECK(IsGif(small));

    utilgif_char16 in16[1024], wide16[1024];
    Utf16(in, in16, 1024);
    Utf16(wide, wide16, 1024);
    CHECK(utilgif_scale_utf16(in16, wide16, 8, 4, 1) == 0);
    CHECK(IsGif(wide));

    /* Refusals: the result of the C++ operation, and why. */
    CHECK(utilgif_scale_utf8(in, small, 3, 1, 1) == 1);
    CHECK(strcmp(utilgif_reason_text(utilgif_last_reason()), "aspect ratio differs") == 0);
    CHECK(utilgif_scale_utf8(missing, small, 2, 1, 1) == 1);
    CHECK(strncmp(utilgif_reason_text(utilgif_last_reason()), "cannot open", 11) == 0);
    CHECK(utilgif_scale_utf8(NULL, small, 2, 1, 1) == 1);
    CHECK(strcmp(utilgif_reason_text(utilgif_last_reason()), "invalid argument") == 0);
    CHECK(utilgif_scale_utf8("\xC3(", small, 2, 1, 1) == 1); /* not UTF-8 */
    CHECK(strcmp(utilgif_reason_text(utilgif_last_reason()), "invalid argument") == 0);
    CHECK(IsGif(small)); /* still the first result */

    /* A name that ends in a slash names a folder: no file is read as it, and
     * none is written in its place. */
    char folder[1100], written[1100], plain[1024];
    snprintf(folder, sizeof folder, "%s/", in);
    snprintf(plain, sizeof plain, "%s/c-slash.gif", dir);
    snprintf(written, sizeof written, "%s/", plain);
    remove(plain);
    CHECK(utilgif_scale_utf8(folder, small, 2, 1, 1) == 1);
    CHECK(strncmp(utilgif_reason_text(utilgif_last_reason()), "cannot open", 11) == 0);
    CHECK(utilgif_scale_utf8(in, written, 2, 1, 1) == 1);
    CHECK(utilgif_overlap_utf8(in, in, written, 7) == (int32_t)0x80004005u);
    CHECK(fopen(plain, "rb") == NULL);

    CHECK(utilgif_overlap_utf8(in, in, mixed, 7) == 0);
    CHECK(utilgif_last_reason() == 0);
    CHECK(IsGif(mixed));
    CHECK(utilgif_overlap_utf8(in, wide, mixed, 7) == (int32_t)0x80004005u);
    CHECK(strcmp(utilgif_reason_text(utilgif_last_reason()), "second input is larger than the first") == 0);

    const char* inputs[] = {in, in};
    const int32_t starts[] = {0, -1};
    CHECK(utilgif_merge_utf8(inputs, starts, 2, joined, 5) == 0);
    CHECK(IsGif(joined));
    const char* uneven[] = {in, wide};
    CHECK(utilgif_merge_utf8(uneven, NULL, 2, joined, 5) == (int32_t)0x80004005u);
    CHECK(strcmp(utilgif_reason_text(utilgif_last_reason()), "heights differ") == 0);
    CHECK(utilgif_merge_utf8(NULL, NULL, -1, joined, 5) == (int32_t)0x80004005u);
    CHECK(strcmp(utilgif_reason_text(1000), "unknown reason") == 0);

    WithOptions(in, dir);

    if (failures) return 1;
    puts("C interface: ok");
    return 0;
}
