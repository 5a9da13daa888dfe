// quant_psnr - the quality of DecreaseBpp(8, false, null) on a generated
// natural-looking 480x270 frame, as PSNR over red, green and blue.
//
//   quant_psnr DIR             writes DIR/frame.ppm (the frame) and
//                              DIR/utilgif.ppm (its reduction), prints the PSNR
//   quant_psnr --compare A B   prints the PSNR of PPM B against PPM A
//
// quant_psnr.sh runs it beside pngquant and ImageMagick.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "natural_frame.h"
#include "ximage.h"

namespace {

// Samples are packed row after row with no padding, so pixel (x, y) starts at 3 * (y * w + x).
struct Rgb24 {
    unsigned long w = 0, h = 0;
    std::vector<uint8_t> rgb;  // red, green, blue per pixel
};

bool WritePpm(const std::string& path, const CxImage& img) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%lu %lu\n255\n", img.GetWidth(), img.GetHeight());
    std::vector<uint8_t> row(img.GetWidth() * 3);
    for (unsigned long y = 0; y < img.GetHeight(); ++y) {
        for (unsigned long x = 0; x < img.GetWidth(); ++x) {
            const RGBQUAD c = img.GetPixelColor(long(x), long(y), false);
            // PPM wants red first, while RGBQUAD stores blue first, so the channels are copied by
            // name.
            row[3 * x] = c.rgbRed;
            row[3 * x + 1] = c.rgbGreen;
            row[3 * x + 2] = c.rgbBlue;
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

bool ReadPpm(const char* path, Rgb24& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned long maxval = 0;
    // The checks run in order: fgetc must take the single whitespace byte after the maximum value,
    // or every sample would shift by one. A header with comment lines fails the scan. The limit of
    // 2^28 pixels caps the buffer at 805,306,368 bytes.
    const bool ok = std::fscanf(f, "P6 %lu %lu %lu", &out.w, &out.h, &maxval) == 3 && maxval == 255 &&
                    std::fgetc(f) != EOF && out.w > 0 && out.h > 0 && out.w * out.h <= (1ul << 28);
    if (ok) {
        out.rgb.resize(out.w * out.h * 3);
        // A file with too few samples gives false, with the size and part of the data already in
        // out.
        const bool full = std::fread(out.rgb.data(), 1, out.rgb.size(), f) == out.rgb.size();
        std::fclose(f);
        return full;
    }
    std::fclose(f);
    return false;
}

// Indexes b by the length of a, so both need equal, nonzero sizes. If every sample differs by 5,
// the mean square error is 25 and the result is 10 * log10(65025 / 25), about 34.15 dB. Identical
// images give 99 instead of a division by zero.
double Psnr(const Rgb24& a, const Rgb24& b) {
    double se = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = double(a.rgb[i]) - double(b.rgb[i]);
        se += d * d;
    }
    const double mse = se / double(a.rgb.size());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

// Exits with 0 on success, 1 when reading, reducing or writing fails, and 2 on wrong usage.
int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) {
        Rgb24 a, b;
        if (!ReadPpm(argv[2], a) || !ReadPpm(argv[3], b) || a.w != b.w || a.h != b.h) {
            std::fprintf(stderr, "quant_psnr: cannot compare %s and %s\n", argv[2], argv[3]);
            return 1;
        }
        std::printf("%.2f\n", Psnr(a, b));
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: quant_psnr DIR | quant_psnr --compare A.ppm B.ppm\n");
        return 2;
    }
    const std::string dir = argv[1];
    CxImage frame;
    bench::FillNaturalFrame(frame, 480, 270, 0);
    // The reduction works in place, so a copy keeps the full-colour frame as the reference.
    // Copying stays outside the timed span.
    CxImage reduced(frame);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = reduced.DecreaseBpp(8, false, nullptr, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!ok || !WritePpm(dir + "/frame.ppm", frame) || !WritePpm(dir + "/utilgif.ppm", reduced)) {
        std::fprintf(stderr, "quant_psnr: reduction or writing failed\n");
        return 1;
    }
    Rgb24 a, b;
    // Reading both files back sends the figure through the same path as --compare.
    if (!ReadPpm((dir + "/frame.ppm").c_str(), a) || !ReadPpm((dir + "/utilgif.ppm").c_str(), b)) return 1;
    std::printf("%.2f %.1f\n", Psnr(a, b), ms);
    return 0;
}
