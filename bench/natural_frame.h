// natural_frame.h - a generated landscape that looks like a photograph to a
// quantizer: smooth sky gradients, soft clouds, a sun glow, hazy hills,
// textured grass and a little sensor noise (tens of thousands of colours).
// Frame t moves the clouds and the sun, so a run of frames is an animation.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ximage.h"

namespace bench {

inline double Hash(int x, int y, int seed) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return double(h ^ (h >> 16)) / 4294967296.0;
}

// Smoothly interpolated value noise, 0..1.
inline double Noise(double x, double y, int seed) {
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    const double fx = x - ix, fy = y - iy;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = Hash(ix, iy, seed), b = Hash(ix + 1, iy, seed);
    const double c = Hash(ix, iy + 1, seed), d = Hash(ix + 1, iy + 1, seed);
    return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

// Fractal noise: octaves of halving amplitude, 0..1.
inline double Fbm(double x, double y, int seed, int octaves = 5) {
    double sum = 0, amp = 0.5, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * Noise(x, y, seed + o * 17);
        norm += amp;
        amp *= 0.5;
        x *= 2.03;
        y *= 2.03;
    }
    return sum / norm;
}

inline uint8_t Clamp(double v) { return uint8_t(std::min(255.0, std::max(0.0, v + 0.5))); }

// Fills a 24-bit image of w x h with frame t of the scene.
inline void FillNaturalFrame(CxImage& img, unsigned long w, unsigned long h, int t) {
    img.Create(w, h, 24);
    const double sunX = 0.68 * w + 1.5 * t, sunY = 0.28 * h - 0.4 * t, sunR = 0.05 * h;
    for (unsigned long y = 0; y < h; ++y) {
        uint8_t* row = img.GetBits(y);
        const double v = double(y) / h;
        for (unsigned long x = 0; x < w; ++x) {
            const double u = double(x) / w;
            // Sky: deep blue overhead to warm haze at the horizon.
            const double k = std::pow(v / 0.6, 1.4);
            double r = 60 + 190 * k, g = 110 + 85 * k, b = 205 - 70 * k;
            // Sun glow and disc.
            const double ds = std::hypot(x - sunX, y - sunY);
            const double glow = std::exp(-ds / (0.18 * h));
            r += 90 * glow;
            g += 70 * glow;
            b += 30 * glow;
            if (ds < sunR) r = 255, g = 246, b = 220;
            // Clouds drifting to the right.
            const double cl = Fbm(u * 6 - 0.02 * t, v * 9, 3);
            const double cover = std::min(1.0, std::max(0.0, (cl - 0.52) * 4)) * (v < 0.55 ? 1 : 0);
            const double shade = 215 + 40 * Fbm(u * 14 - 0.02 * t, v * 20, 9, 3);
            r = r * (1 - cover) + shade * cover;
            g = g * (1 - cover) + shade * cover;
            b = b * (1 - cover) + (shade + 8) * cover;
            // Far hills, hazy blue-green; near hills darker.
            const double far = 0.50 + 0.10 * Fbm(u * 3, 0.5, 21);
            const double near = 0.66 + 0.12 * Fbm(u * 5, 1.5, 33);
            if (v > far) {
                const double tex = Fbm(u * 30, v * 30, 41, 4);
                r = 90 + 40 * tex, g = 115 + 45 * tex, b = 140 + 30 * tex;
            }
            if (v > near) {
                const double tex = Fbm(u * 60, v * 40, 57, 5);
                const double depth = (v - near) / (1 - near);
                r = 55 + 80 * tex + 30 * depth;
                g = 95 + 90 * tex - 20 * depth;
                b = 25 + 30 * tex;
            }
            // Sensor noise.
            const double n = (Hash(int(x), int(y), 77 + t) - 0.5) * 8;
            row[3 * x + 0] = Clamp(b + n);
            row[3 * x + 1] = Clamp(g + n);
            row[3 * x + 2] = Clamp(r + n);
        }
    }
}

}  // namespace bench
