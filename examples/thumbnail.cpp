#include <utilgif/utilgif.h>
#include <utilgif/utilgif_reasons.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

// thumbnail IN.gif > THUMB.gif: the centred square of a GIF held in memory,
// scaled to 64x64 into memory, as a service would answer a request.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> gif{std::istreambuf_iterator<char>(in), {}};

    CxMemFile source(gif.data(), gif.size()), thumb;  // thumb grows as it is written
    Util::GIF::reason::Failure why;
    if (Util::GIF::GIFScale(&source, &thumb, 64, 64, 0, &why) != 0) {  // 0: the square
        std::fprintf(stderr, "thumbnail: %s\n", Util::GIF::reason::Describe(why).c_str());
        return 1;
    }
    std::fwrite(thumb.Data(), 1, thumb.Length(), stdout);
    return 0;
}
