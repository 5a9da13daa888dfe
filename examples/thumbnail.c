#include <utilgif/utilgif_c.h>
#include <stdio.h>
#include <stdlib.h>

/* thumbnail IN.gif > THUMB.gif: the centred square of a GIF held in memory,
 * scaled to 64x64 into memory, as a service would answer a request. */
int main(int argc, char** argv) {
    FILE* in = argc == 2 ? fopen(argv[1], "rb") : NULL;
    if (!in) return 2;
    fseek(in, 0, SEEK_END);
    const long length = ftell(in);
    rewind(in);
    void* gif = length > 0 ? malloc((size_t)length) : NULL;
    const int read = gif && fread(gif, 1, (size_t)length, in) == (size_t)length;
    fclose(in);
    if (!read) {
        free(gif);
        return 2;
    }

    utilgif_options options = {sizeof(utilgif_options)};
    options.flags = UTILGIF_SQUARE;
    options.width = options.height = 64;
    utilgif_source source = {NULL, NULL, gif, (size_t)length};
    utilgif_destination thumb = {NULL, NULL, NULL, 0}; /* no path: into memory */
    const int32_t result = utilgif_scale_ex(&source, &thumb, &options);
    free(gif);
    if (result != 0) {
        fprintf(stderr, "thumbnail: %s\n", utilgif_reason_text(utilgif_last_reason()));
        return 1;
    }
    fwrite(thumb.data, 1, thumb.length, stdout);
    utilgif_free(thumb.data);
    return 0;
}
