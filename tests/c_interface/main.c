/* main.c - calls the C interface (utilgif_c.h) from C, as a host built with
 * another compiler would: a small GIF written byte by byte, scaled through
 * the UTF-8 and the UTF-16 functions, overlaid on itself and merged with
 * itself; refusals give their result and the thread's reason.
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

    if (failures) return 1;
    puts("C interface: ok");
    return 0;
}
