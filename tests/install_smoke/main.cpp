// main.cpp - uses an installed utilgif through its one public header: makes
// a GIF with the image classes, overlays it on itself and scales it, and
// checks the decoded results.
#include <utilgif/utilgif.h>
#include <utilgif/utilgif_c.h>
#include <utilgif/utilgif_reasons.h>

// Only include/ is on the include path: the library's own header names (a
// host may have an ximage.h of its own) are reached through utilgif/ alone.
#if __has_include(<ximage.h>) || __has_include("qzstring.h")
#error "utilgif puts include/utilgif itself on the include path"
#endif

#include <cstdio>
#include <memory>

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "install smoke: %s\n", what);
    return 1;
}

// The frames of a GIF held in out, or null.
std::unique_ptr<CxImage[]> Frames(const CxMemFile& out, int& count) {
    CxMemFile in(out.Data(), out.Length());
    return std::unique_ptr<CxImage[]>(CxImageHelper::LoadGif(&in, count));
}

}  // namespace

int main() {
    CxImage frame;
    if (!frame.Create(8, 6, 24)) return Fail("CxImage::Create");
    for (long y = 0; y < 6; ++y)
        for (long x = 0; x < 8; ++x) frame.SetPixelColor(x, y, RGBQUAD{0, 0, 255, 255});
    CxImage* frames[] = {&frame};
    CxImageGIF encoder;
    CxMemFile gif;
    if (!encoder.Encode(&gif, frames, 1)) return Fail("CxImageGIF::Encode");

    CxMemFile first(gif.Data(), gif.Length()), second(gif.Data(), gif.Length()), overlay;
    if (Util::GIF::Overlap(&first, &second, &overlay, 7) != Util::GIF::kResultOk) return Fail("Overlap");
    int count = 0;
    auto mixed = Frames(overlay, count);
    if (!mixed || count != 1 || mixed[0].GetWidth() != 8 || mixed[0].GetFrameDelay() != 7)
        return Fail("Overlap's output");
    const RGBQUAD c = mixed[0].GetPixelColor(3, 3);
    if (c.rgbRed < 240 || c.rgbBlue > 15) return Fail("Overlap's pixels");

    CxMemFile source(gif.Data(), gif.Length()), scaled;
    if (Util::GIF::GIFScale(&source, &scaled, 4, 3, 1) != 0) return Fail("GIFScale");
    auto small = Frames(scaled, count);
    if (!small || count != 1 || small[0].GetWidth() != 4 || small[0].GetHeight() != 3) return Fail("GIFScale's output");

    // Merge takes brace lists.
    CxMemFile left(gif.Data(), gif.Length()), right(gif.Data(), gif.Length()), joined;
    if (Util::GIF::Merge({&left, &right}, {0, 0}, &joined, 5) != Util::GIF::kResultOk) return Fail("Merge");
    auto wide = Frames(joined, count);
    if (!wide || count != 1 || wide[0].GetWidth() != 16 || wide[0].GetHeight() != 6) return Fail("Merge's output");

    CxFile* opened = nullptr;
    Util::GIF::CreatexFile(&opened, CQZStringW(L"/nonexistent/smoke.gif"), Util::GIF::kOpenReadShared);
    if (opened) return Fail("CreatexFile opened a file that does not exist");

    // The C interface and the operations that tell why they failed.
    if (utilgif_scale_utf8("/nonexistent/smoke.gif", "/nonexistent/out.gif", 4, 3, 1) != 1 ||
        utilgif_last_reason() != int32_t(Util::GIF::reason::Reason::kCannotOpen))
        return Fail("the C interface's reason");
    Util::GIF::reason::Failure why;
    CxMemFile none(nullptr, 0), nothing;
    if (Util::GIF::Overlap(&none, &none, &nothing, 7, &why) == Util::GIF::kResultOk || !why) return Fail("Overlap's reason");

    const CQZStringW name(L"smoke");
    if (static_cast<const wchar_t*>(name)[0] != L's') return Fail("CQZStringW");
    std::puts("install smoke: ok");
    return 0;
}
