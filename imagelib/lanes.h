// lanes.h - the vector vocabulary of the image library's hot loops (internal):
// a few small types of lanes, each in an SSE2 form (every x86 target we
// build has SSE2) and a plain form that gives the same bits, so that a
// kernel is written once on them and both forms are compiled and tested.
// The plain forms are taken where SSE2 is not there and in a build with
// UTILGIF_NO_SIMD (cmake -DUTILGIF_SIMD=OFF); the suite runs on both, and
// their outputs are compared byte for byte.
//
// Every operation says what it gives lane by lane; the plain form is that
// sentence in C++, the vector form the same in instructions. Ranges that
// an operation relies on (a product that fits 16 bits) are the caller's.
#pragma once

#include <cstdint>

#if defined(__SSE2__) && !defined(UTILGIF_NO_SIMD)
#define UTILGIF_LANES_SSE2 1
#include <emmintrin.h>
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// AVX2 where the CPU has it, chosen at run time (HasAvx2): its lanes and
// the kernels on them are compiled for AVX2 by a target attribute, the rest
// of the build stays at the baseline.
#define UTILGIF_LANES_AVX2 1
#define UTILGIF_AVX2 __attribute__((target("avx2")))
#include <immintrin.h>
#endif
#endif

namespace ximage {
namespace lanes {

// The position of the lowest bit set in m (m != 0).
inline int LowestBit(unsigned m) { return __builtin_ctz(m); }

// ---------------------------------------------------------------------------
// F32x4: four floats.
#if defined(UTILGIF_LANES_SSE2)
struct F32x4 {
    __m128 v;
    static constexpr int kWidth = 4;
    static F32x4 Zero() { return F32x4{_mm_setzero_ps()}; }
    static F32x4 Splat(float x) { return F32x4{_mm_set1_ps(x)}; }
    static F32x4 Of(float a, float b, float c, float d) { return F32x4{_mm_setr_ps(a, b, c, d)}; }
    static F32x4 Load(const float* p) { return F32x4{_mm_loadu_ps(p)}; }
    void Store(float* p) const { _mm_storeu_ps(p, v); }
    friend F32x4 operator+(F32x4 a, F32x4 b) { return F32x4{_mm_add_ps(a.v, b.v)}; }
    friend F32x4 operator-(F32x4 a, F32x4 b) { return F32x4{_mm_sub_ps(a.v, b.v)}; }
    friend F32x4 operator*(F32x4 a, F32x4 b) { return F32x4{_mm_mul_ps(a.v, b.v)}; }
    // a < b ? a : b and a > b ? a : b, lane by lane.
    friend F32x4 Min(F32x4 a, F32x4 b) { return F32x4{_mm_min_ps(a.v, b.v)}; }
    friend F32x4 Max(F32x4 a, F32x4 b) { return F32x4{_mm_max_ps(a.v, b.v)}; }
    // Bit k set where lane k of a <= lane k of b.
    friend unsigned LessEqualMask(F32x4 a, F32x4 b) { return unsigned(_mm_movemask_ps(_mm_cmple_ps(a.v, b.v))); }
    // A mask of the lanes where a < b, for Select only; Select(m, a, b)
    // takes lane k of a where m holds it, else of b.
    friend F32x4 Less(F32x4 a, F32x4 b) { return F32x4{_mm_cmplt_ps(a.v, b.v)}; }
    friend F32x4 Select(F32x4 m, F32x4 a, F32x4 b) {
        return F32x4{_mm_or_ps(_mm_and_ps(m.v, a.v), _mm_andnot_ps(m.v, b.v))};
    }
    // The same mask where a == b.
    friend F32x4 Equal(F32x4 a, F32x4 b) { return F32x4{_mm_cmpeq_ps(a.v, b.v)}; }
    // The least of the four.
    float MinOfLanes() const {
        const __m128 m = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
        return _mm_cvtss_f32(_mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1))));
    }
};
#else
struct F32x4 {
    float v[4];
    static constexpr int kWidth = 4;
    static F32x4 Zero() { return F32x4{{0.f, 0.f, 0.f, 0.f}}; }
    static F32x4 Splat(float x) { return F32x4{{x, x, x, x}}; }
    static F32x4 Of(float a, float b, float c, float d) { return F32x4{{a, b, c, d}}; }
    static F32x4 Load(const float* p) { return F32x4{{p[0], p[1], p[2], p[3]}}; }
    void Store(float* p) const {
        for (int k = 0; k < 4; ++k) p[k] = v[k];
    }
    template <class Op>
    static F32x4 Each(F32x4 a, F32x4 b, Op op) {
        F32x4 r;
        for (int k = 0; k < 4; ++k) r.v[k] = op(a.v[k], b.v[k]);
        return r;
    }
    friend F32x4 operator+(F32x4 a, F32x4 b) { return Each(a, b, [](float x, float y) { return x + y; }); }
    friend F32x4 operator-(F32x4 a, F32x4 b) { return Each(a, b, [](float x, float y) { return x - y; }); }
    friend F32x4 operator*(F32x4 a, F32x4 b) { return Each(a, b, [](float x, float y) { return x * y; }); }
    friend F32x4 Min(F32x4 a, F32x4 b) { return Each(a, b, [](float x, float y) { return x < y ? x : y; }); }
    friend F32x4 Max(F32x4 a, F32x4 b) { return Each(a, b, [](float x, float y) { return x > y ? x : y; }); }
    friend unsigned LessEqualMask(F32x4 a, F32x4 b) {
        unsigned m = 0;
        for (int k = 0; k < 4; ++k) m |= unsigned(a.v[k] <= b.v[k]) << k;
        return m;
    }
    friend F32x4 Less(F32x4 a, F32x4 b) { return Each(a, b, [](float x, float y) { return x < y ? 1.f : 0.f; }); }
    friend F32x4 Select(F32x4 m, F32x4 a, F32x4 b) {
        F32x4 r;
        for (int k = 0; k < 4; ++k) r.v[k] = m.v[k] != 0.f ? a.v[k] : b.v[k];
        return r;
    }
    friend F32x4 Equal(F32x4 a, F32x4 b) { return Each(a, b, [](float x, float y) { return x == y ? 1.f : 0.f; }); }
    float MinOfLanes() const {
        const float a = v[0] < v[1] ? v[0] : v[1], b = v[2] < v[3] ? v[2] : v[3];
        return a < b ? a : b;
    }
};
#endif

// ---------------------------------------------------------------------------
// F32x8: eight floats, as F32x4 lane by lane. Its AVX2 form is used only
// where HasAvx2(), by a kernel written on a lane type and made for AVX2 by
// UTILGIF_AVX2_KERNEL, e.g.
//   template <class F> int Sum(...);  // F32x4 or F32x8
//   UTILGIF_AVX2_KERNEL int SumAvx2(...) { return Sum<lanes::F32x8>(...); }
// (flatten brings the lanes' operations into the one AVX2 function).
#if defined(UTILGIF_LANES_AVX2)
#define UTILGIF_AVX2_KERNEL UTILGIF_AVX2 __attribute__((flatten))
struct F32x8 {
    __m256 v;
    static constexpr int kWidth = 8;
    UTILGIF_AVX2 static F32x8 Zero() { return F32x8{_mm256_setzero_ps()}; }
    UTILGIF_AVX2 static F32x8 Splat(float x) { return F32x8{_mm256_set1_ps(x)}; }
    UTILGIF_AVX2 static F32x8 Load(const float* p) { return F32x8{_mm256_loadu_ps(p)}; }
    UTILGIF_AVX2 void Store(float* p) const { _mm256_storeu_ps(p, v); }
    UTILGIF_AVX2 friend F32x8 operator+(F32x8 a, F32x8 b) { return F32x8{_mm256_add_ps(a.v, b.v)}; }
    UTILGIF_AVX2 friend F32x8 operator-(F32x8 a, F32x8 b) { return F32x8{_mm256_sub_ps(a.v, b.v)}; }
    UTILGIF_AVX2 friend F32x8 operator*(F32x8 a, F32x8 b) { return F32x8{_mm256_mul_ps(a.v, b.v)}; }
    UTILGIF_AVX2 friend F32x8 Min(F32x8 a, F32x8 b) { return F32x8{_mm256_min_ps(a.v, b.v)}; }
    UTILGIF_AVX2 friend F32x8 Max(F32x8 a, F32x8 b) { return F32x8{_mm256_max_ps(a.v, b.v)}; }
    UTILGIF_AVX2 friend F32x8 Less(F32x8 a, F32x8 b) { return F32x8{_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
    UTILGIF_AVX2 friend F32x8 Select(F32x8 m, F32x8 a, F32x8 b) { return F32x8{_mm256_blendv_ps(b.v, a.v, m.v)}; }
    UTILGIF_AVX2 friend F32x8 Equal(F32x8 a, F32x8 b) { return F32x8{_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)}; }
    UTILGIF_AVX2 float MinOfLanes() const {
        __m128 m = _mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
        return _mm_cvtss_f32(_mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1))));
    }
};
// Whether this CPU (and its system) runs AVX2; asked once.
inline bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#else
inline bool HasAvx2() { return false; }
#endif

// ---------------------------------------------------------------------------
// I32x4: four 32-bit integers; I16x4: four 16-bit ones (products and
// differences the caller keeps within 16 bits). Together they carry a
// colour's channels (blue, green, red, and a fourth that stays 0) through
// error diffusion: errors in 32 bits, colours and their distances in 16.
#if defined(UTILGIF_LANES_SSE2)
struct I16x4;
struct I32x4 {
    __m128i v;
    static I32x4 Zero() { return I32x4{_mm_setzero_si128()}; }
    static I32x4 Splat(int32_t x) { return I32x4{_mm_set1_epi32(x)}; }
    static I32x4 Load(const int32_t* p) { return I32x4{_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
    // The four bytes of x, lowest first, each in a lane.
    static I32x4 FromBytes(uint32_t x) {
        const __m128i zero = _mm_setzero_si128();
        return I32x4{_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(x)), zero), zero)};
    }
    void Store(int32_t* p) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    friend I32x4 operator+(I32x4 a, I32x4 b) { return I32x4{_mm_add_epi32(a.v, b.v)}; }
    friend I32x4 operator-(I32x4 a, I32x4 b) { return I32x4{_mm_sub_epi32(a.v, b.v)}; }
    template <int N>
    I32x4 ShiftLeft() const { return I32x4{_mm_slli_epi32(v, N)}; }
    // Arithmetic: rounds towards minus infinity.
    template <int N>
    I32x4 ShiftRight() const { return I32x4{_mm_srai_epi32(v, N)}; }
    // Each lane clamped to 0..255, in 16-bit lanes; *bytes gets the same
    // as the bytes of one word, lane 0 lowest.
    inline I16x4 ClampToBytes(uint32_t* bytes) const;
};
struct I16x4 {
    __m128i v;  // the low four 16-bit lanes
    static I16x4 Splat(int16_t x) { return I16x4{_mm_set1_epi16(x)}; }
    static I16x4 Of(int16_t a, int16_t b, int16_t c, int16_t d) { return I16x4{_mm_setr_epi16(a, b, c, d, 0, 0, 0, 0)}; }
    static I16x4 Load(const int16_t* p) { return I16x4{_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))}; }
    friend I16x4 operator-(I16x4 a, I16x4 b) { return I16x4{_mm_sub_epi16(a.v, b.v)}; }
    friend I16x4 operator*(I16x4 a, I16x4 b) { return I16x4{_mm_mullo_epi16(a.v, b.v)}; }
    friend I16x4 Min(I16x4 a, I16x4 b) { return I16x4{_mm_min_epi16(a.v, b.v)}; }
    friend I16x4 Max(I16x4 a, I16x4 b) { return I16x4{_mm_max_epi16(a.v, b.v)}; }
    I32x4 Widen() const { return I32x4{_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)}; }
    // The sum of the squares of the lanes.
    int SquaredLength() const {
        const __m128i sq = _mm_madd_epi16(v, v);
        return _mm_cvtsi128_si32(_mm_add_epi32(sq, _mm_shuffle_epi32(sq, _MM_SHUFFLE(1, 1, 1, 1))));
    }
    // (v - p).SquaredLength() and (v - q).SquaredLength(), by one
    // subtraction and one multiply-add.
    friend void SquaredDistances(I16x4 v, I16x4 p, I16x4 q, int& toP, int& toQ) {
        const __m128i d = _mm_sub_epi16(_mm_shuffle_epi32(v.v, _MM_SHUFFLE(1, 0, 1, 0)), _mm_unpacklo_epi64(p.v, q.v));
        const __m128i sq = _mm_madd_epi16(d, d);
        const __m128i both = _mm_add_epi32(sq, _mm_shuffle_epi32(sq, _MM_SHUFFLE(2, 3, 0, 1)));
        toP = _mm_cvtsi128_si32(both);
        toQ = _mm_cvtsi128_si32(_mm_shuffle_epi32(both, 2));
    }
};
inline I16x4 I32x4::ClampToBytes(uint32_t* bytes) const {
    // Saturated to 16 bits, then to bytes, then widened again.
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
    *bytes = uint32_t(_mm_cvtsi128_si32(packed));
    return I16x4{_mm_unpacklo_epi8(packed, _mm_setzero_si128())};
}
#else
struct I16x4;
struct I32x4 {
    int32_t v[4];
    static I32x4 Zero() { return I32x4{{0, 0, 0, 0}}; }
    static I32x4 Splat(int32_t x) { return I32x4{{x, x, x, x}}; }
    static I32x4 Load(const int32_t* p) { return I32x4{{p[0], p[1], p[2], p[3]}}; }
    static I32x4 FromBytes(uint32_t x) {
        return I32x4{{int32_t(x & 0xff), int32_t(x >> 8 & 0xff), int32_t(x >> 16 & 0xff), int32_t(x >> 24)}};
    }
    void Store(int32_t* p) const {
        for (int k = 0; k < 4; ++k) p[k] = v[k];
    }
    // Sums and differences wrap as the vector's do.
    friend I32x4 operator+(I32x4 a, I32x4 b) {
        I32x4 r;
        for (int k = 0; k < 4; ++k) r.v[k] = int32_t(uint32_t(a.v[k]) + uint32_t(b.v[k]));
        return r;
    }
    friend I32x4 operator-(I32x4 a, I32x4 b) {
        I32x4 r;
        for (int k = 0; k < 4; ++k) r.v[k] = int32_t(uint32_t(a.v[k]) - uint32_t(b.v[k]));
        return r;
    }
    template <int N>
    I32x4 ShiftLeft() const {
        I32x4 r;
        for (int k = 0; k < 4; ++k) r.v[k] = int32_t(uint32_t(v[k]) << N);
        return r;
    }
    template <int N>
    I32x4 ShiftRight() const {
        I32x4 r;
        for (int k = 0; k < 4; ++k) r.v[k] = v[k] >> N;
        return r;
    }
    inline I16x4 ClampToBytes(uint32_t* bytes) const;
};
struct I16x4 {
    int16_t v[4];
    static I16x4 Splat(int16_t x) { return I16x4{{x, x, x, x}}; }
    static I16x4 Of(int16_t a, int16_t b, int16_t c, int16_t d) { return I16x4{{a, b, c, d}}; }
    static I16x4 Load(const int16_t* p) { return I16x4{{p[0], p[1], p[2], p[3]}}; }
    template <class Op>
    static I16x4 Each(I16x4 a, I16x4 b, Op op) {
        I16x4 r;
        for (int k = 0; k < 4; ++k) r.v[k] = int16_t(op(int(a.v[k]), int(b.v[k])));
        return r;
    }
    friend I16x4 operator-(I16x4 a, I16x4 b) { return Each(a, b, [](int x, int y) { return x - y; }); }
    friend I16x4 operator*(I16x4 a, I16x4 b) { return Each(a, b, [](int x, int y) { return x * y; }); }
    friend I16x4 Min(I16x4 a, I16x4 b) { return Each(a, b, [](int x, int y) { return x < y ? x : y; }); }
    friend I16x4 Max(I16x4 a, I16x4 b) { return Each(a, b, [](int x, int y) { return x > y ? x : y; }); }
    I32x4 Widen() const { return I32x4{{v[0], v[1], v[2], v[3]}}; }
    int SquaredLength() const { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]; }
    friend void SquaredDistances(I16x4 v, I16x4 p, I16x4 q, int& toP, int& toQ) {
        toP = (v - p).SquaredLength();
        toQ = (v - q).SquaredLength();
    }
};
inline I16x4 I32x4::ClampToBytes(uint32_t* bytes) const {
    I16x4 r;
    *bytes = 0;
    for (int k = 0; k < 4; ++k) {
        r.v[k] = int16_t(v[k] < 0 ? 0 : v[k] > 255 ? 255 : v[k]);
        *bytes |= uint32_t(r.v[k]) << (8 * k);
    }
    return r;
}
#endif

// ---------------------------------------------------------------------------
// U8x8: eight bytes; U32x8: eight 32-bit words. A run of a frame's palette
// indices and the canvas words they become.
#if defined(UTILGIF_LANES_SSE2)
struct U32x8;
struct U8x8 {
    __m128i v;  // the low eight bytes
    static U8x8 Load(const uint8_t* p) { return U8x8{_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))}; }
    // Bit k set where byte k is x.
    unsigned EqualMask(uint8_t x) const {
        return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(x))))) & 0xffu;
    }
    inline U32x8 Widen() const;
};
struct U32x8 {
    __m128i lo, hi;
    static U32x8 Splat(uint32_t x) { return U32x8{_mm_set1_epi32(int(x)), _mm_set1_epi32(int(x))}; }
    static U32x8 Load(const uint32_t* p) {
        return U32x8{_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4))};
    }
    void Store(uint32_t* p) const {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4), hi);
    }
    friend U32x8 operator|(U32x8 a, U32x8 b) { return U32x8{_mm_or_si128(a.lo, b.lo), _mm_or_si128(a.hi, b.hi)}; }
    // Bit k set where word k of a is word k of b.
    friend unsigned EqualMask(U32x8 a, U32x8 b) {
        return unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a.lo, b.lo)))) |
               unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a.hi, b.hi)))) << 4;
    }
    // Whether every word of a is that of b.
    friend bool AllEqual(U32x8 a, U32x8 b) {
        return _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi32(a.lo, b.lo), _mm_cmpeq_epi32(a.hi, b.hi))) == 0xffff;
    }
};
inline U32x8 U8x8::Widen() const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(v, zero);
    return U32x8{_mm_unpacklo_epi16(words, zero), _mm_unpackhi_epi16(words, zero)};
}
#else
struct U32x8;
struct U8x8 {
    uint8_t v[8];
    static U8x8 Load(const uint8_t* p) {
        U8x8 r;
        for (int k = 0; k < 8; ++k) r.v[k] = p[k];
        return r;
    }
    unsigned EqualMask(uint8_t x) const {
        unsigned m = 0;
        for (int k = 0; k < 8; ++k) m |= unsigned(v[k] == x) << k;
        return m;
    }
    inline U32x8 Widen() const;
};
struct U32x8 {
    uint32_t v[8];
    static U32x8 Splat(uint32_t x) { return U32x8{{x, x, x, x, x, x, x, x}}; }
    static U32x8 Load(const uint32_t* p) {
        U32x8 r;
        for (int k = 0; k < 8; ++k) r.v[k] = p[k];
        return r;
    }
    void Store(uint32_t* p) const {
        for (int k = 0; k < 8; ++k) p[k] = v[k];
    }
    friend U32x8 operator|(U32x8 a, U32x8 b) {
        for (int k = 0; k < 8; ++k) a.v[k] |= b.v[k];
        return a;
    }
    friend unsigned EqualMask(U32x8 a, U32x8 b) {
        unsigned m = 0;
        for (int k = 0; k < 8; ++k) m |= unsigned(a.v[k] == b.v[k]) << k;
        return m;
    }
    friend bool AllEqual(U32x8 a, U32x8 b) { return EqualMask(a, b) == 0xffu; }
};
inline U32x8 U8x8::Widen() const {
    U32x8 r;
    for (int k = 0; k < 8; ++k) r.v[k] = v[k];
    return r;
}
#endif

}  // namespace lanes
}  // namespace ximage
