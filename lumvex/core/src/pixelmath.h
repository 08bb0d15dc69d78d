// The pixel arithmetic of the software renderer: fixed point, fast float steps, colour blends
// and light map taps, each with an SSE2 twin where the span loops use one. LUMVEX_SSE2=0
// builds the scalar path that processors without SSE2 take.
#pragma once

#include <lumvex/core/renderer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifndef LUMVEX_SSE2
#if defined(__SSE2__) || defined(_M_X64)
#define LUMVEX_SSE2 1
#else
#define LUMVEX_SSE2 0
#endif
#endif
#if LUMVEX_SSE2
#include <emmintrin.h>
#endif

namespace lumvex {

// Light and fog run along a span in 16.16 fixed point: light 1.0 is LightOne, so that up to
// twice daylight still fits in 15 bits; fog colour is scaled by FogOne. A pixel is
// (texel * light / 256 + fog) / 64, clamped to 255.
constexpr float LightOne = 16384;
constexpr float FogOne = 64;

// Float to 16.16 fixed point, clamped first so that no value can overflow the conversion.
inline std::int32_t toFixed16(float v)
{
    if (!(v > -30000.0f))
        v = -30000.0f;
    if (v > 30000.0f)
        v = 30000.0f;
    return std::int32_t(v * 65536.0f);
}

// toFixed16 on four values, each as the one above gives it.
inline void toFixed16(const float (&v)[4], std::uint32_t (&out)[4])
{
#if LUMVEX_SSE2
    // max gives its second operand for what is not a number, as the test above does
    const __m128 clamped = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(v), _mm_set1_ps(-30000.0f)), _mm_set1_ps(30000.0f));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvttps_epi32(_mm_mul_ps(clamped, _mm_set1_ps(65536.0f))));
#else
    for (int k = 0; k < 4; ++k)
        out[k] = std::uint32_t(toFixed16(v[k]));
#endif
}

inline std::int32_t toFixedLight(float v)
{
    if (!(v > 0.0f))
        return 0;
    return std::int32_t(std::min(v, 32767.0f) * 65536.0f);
}

inline int ceilToInt(float v) { return int(-floorFast(-v)); }

// exp(-x) for x >= 0, read from a table with straight steps between its entries: fog needs it
// at both ends of every span block, and the table is cheaper than a polynomial with its floor
// and exponent bits. Off by less than 4e-5, a hundredth of a colour step; 0 from Reach on and
// for what is not a number, 1 for x <= 0.
class NegativeExp {
public:
    static constexpr int PerUnit = 64;
    static constexpr float Reach = 16; // exp(-16) is about 1e-7

    NegativeExp()
    {
        for (int i = 0; i <= Entries; ++i)
            values_[i] = float(std::exp(-double(i) / PerUnit));
    }

    float operator()(float x) const
    {
        if (!(x < Reach))
            return 0.0f;
        if (!(x > 0.0f))
            return 1.0f;
        const float at = x * float(PerUnit);
        const int i = int(at); // below Entries: x < Reach
        const float t = at - float(i);
        return values_[i] + (values_[i + 1] - values_[i]) * t;
    }

private:
    static constexpr int Entries = int(Reach) * PerUnit;
    float values_[Entries + 1];
};

// The same, from one table shared by whoever needs it now and then (per row, not per pixel).
inline float expNegative(float x)
{
    static const NegativeExp table;
    return table(x);
}

inline Pixel lerpPixel(Pixel a, Pixel b, std::uint32_t f)
{
    const std::uint32_t g = 256 - f;
    const std::uint32_t rb = (((a & 0xFF00FFu) * g + (b & 0xFF00FFu) * f) >> 8) & 0xFF00FFu;
    const std::uint32_t gg = (((a & 0x00FF00u) * g + (b & 0x00FF00u) * f) >> 8) & 0x00FF00u;
    return rb | gg;
}

// floor(log2(sqrt(x))) for x >= 1 read from the float's exponent; 0 below.
inline int halfLog2Floor(float x)
{
    if (!(x >= 1.0f))
        return 0;
    if (x > 1e30f)
        return 60;
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (int((bits >> 23) & 0xFF) - 127) >> 1;
}

// std::fill of a 32-bit value stays a scalar loop at -O2.
inline void fillPixels(Pixel* pixels, std::size_t count, Pixel value)
{
    std::size_t i = 0;
#if LUMVEX_SSE2
    const __m128i four = _mm_set1_epi32(int(value));
    for (; i + 4 <= count; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), four);
#endif
    for (; i < count; ++i)
        pixels[i] = value;
}

inline bool isPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// The four light map texels around (s, t), clamped to the map, and the weights between them
// in 1/256 steps.
struct LightmapTaps {
    const Pixel* row0;
    const Pixel* row1;
    int x0, x1, fx, fy;
};

[[gnu::always_inline]] inline LightmapTaps lightmapTaps(const Lightmap& map, float s, float t)
{
    const float maxS = float(map.width - 1), maxT = float(map.height - 1);
    if (!(s > 0.0f)) s = 0.0f;
    if (!(t > 0.0f)) t = 0.0f;
    if (s > maxS) s = maxS;
    if (t > maxT) t = maxT;
    const int x0 = int(s), y0 = int(t);
    const int x1 = std::min(x0 + 1, map.width - 1), y1 = std::min(y0 + 1, map.height - 1);
    return {map.texels.data() + std::size_t(y0) * std::size_t(map.width),
            map.texels.data() + std::size_t(y1) * std::size_t(map.width), x0, x1,
            int((s - float(x0)) * 256.0f), int((t - float(y0)) * 256.0f)};
}

// Light map texel at (s, t), bilinear, in 1/128 units per channel.
[[gnu::always_inline]] inline void sampleLightmap(const Lightmap& map, float s, float t, int out[3])
{
    const LightmapTaps k = lightmapTaps(map, s, t);
    const auto fx = std::uint32_t(k.fx), fy = std::uint32_t(k.fy);
    const Pixel p = lerpPixel(lerpPixel(k.row0[k.x0], k.row0[k.x1], fx), lerpPixel(k.row1[k.x0], k.row1[k.x1], fx), fy);
    out[0] = int((p >> 16) & 0xFF);
    out[1] = int((p >> 8) & 0xFF);
    out[2] = int(p & 0xFF);
}

#if LUMVEX_SSE2
// toFixedLight on four values.
inline __m128i toFixedLight(__m128 v)
{
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(32767.0f)); // max turns NaN into 0
    return _mm_cvttps_epi32(_mm_mul_ps(v, _mm_set1_ps(65536.0f)));
}

// sampleLightmap with the channels as blue, green, red, alpha; the same integer steps as
// lerpPixel, in 16-bit lanes, where a * (256 - f) + b * f still fits.
inline __m128i sampleLightmap(const Lightmap& map, float s, float t)
{
    const LightmapTaps k = lightmapTaps(map, s, t);
    const Pixel* row0 = k.row0;
    const Pixel* row1 = k.row1;
    const int x0 = k.x0, x1 = k.x1, fx = k.fx, fy = k.fy;
    const __m128i zero = _mm_setzero_si128();
    auto lerp = [](__m128i a, __m128i b, int f) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(short(256 - f))),
                                            _mm_mullo_epi16(b, _mm_set1_epi16(short(f)))), 8);
    };
    // The top row's pair in the low half, the bottom row's in the high half.
    const __m128i left = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(row0[x0])), _mm_cvtsi32_si128(int(row1[x0]))), zero);
    const __m128i right = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(row0[x1])), _mm_cvtsi32_si128(int(row1[x1]))), zero);
    const __m128i across = lerp(left, right, fx);
    return _mm_unpacklo_epi16(lerp(across, _mm_unpackhi_epi64(across, across), fy), zero);
}
#endif

} // namespace lumvex
