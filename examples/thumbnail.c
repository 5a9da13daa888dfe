#include <utilgif/utilgif_c.h>
#include <stdio.h>
#include <stdlib.h>

/* thumbnail IN.gif > THUMB.gif: the centred square of a GIF held in memory,
 * scaled to 64x64 into memory, as a service would answer a request. */
int main(int argc, char** argv) {
    FILE* in = argc == 2 ? fopen(argv[1], "rb") : NULL;
    if (!in || fseek(in, 0, SEEK_END) != 0) return 2;
    const long length = ftell(in);
    void* gif = length > 0 ? malloc((size_t)length) : NULL;
    rewind(in);
    if (!gif || fread(gif, 1, (size_t)length, in) != (size_t)length) return 2;
    fclose(in);

    utilgif_options options = {sizeof(utilgif_options)};
    options.flags = UTILGIF_SQUARE;
    options.width = options.height = 64;
    utilgif_source source = {NULL, NULL, gif, (size_t)length};
    utilgif_destination thumb = {NULL, NULL, NULL, 0}; /* no path: into memory */
    if (utilgif_scale_ex(&source, &thumb, &options) != 0) {
        fprintf(stderr, "thumbnail: %s\n", utilgif_reason_text(utilgif_last_reason()));
        return 1;
    }
    free(gif);
    fwrite(thumb.data, 1, thumb.length, stdout);
    utilgif_free(thumb.data);
    return 0;
}
