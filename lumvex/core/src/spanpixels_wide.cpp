// The span blocks eight pixels at a time. This file alone is built for AVX2 (see the core's
// CMakeLists.txt); it is only entered once spanpixels.cpp has found the processor able to run
// it. So that no AVX2 code can leak into the rest of the program, it calls no inline function
// or template of other files (a copy built here could be the one the linker keeps), only the
// processor's intrinsics, and everything of its own sits in an unnamed namespace.
//
// Per pixel it does the very integer steps of the one-pixel loop in spanpixels.cpp, in the
// same 16-bit lanes, so that both draw the same pixels.
#include "spanpixels.h"

#if LUMVEX_WIDE_SPANS
#include <immintrin.h>

namespace lumvex {

namespace {

// The whole 16-bit part of a 16.16 value, and a step of one, clamped as the one-pixel loop
// clamps it.
short half(std::int32_t v) { return short(v >> 16); }
short halfStep(std::int32_t d)
{
    const std::int32_t whole = d / 65536;
    return short(whole < -32767 ? -32767 : whole > 32767 ? 32767 : whole);
}

// Light (or fog) for the eight pixels of a group as the unpacked texels hold them: the low
// register has pixels 0, 1 | 4, 5, the high one 2, 3 | 6, 7, four channels each (blue, green,
// red, and a zero for alpha).
struct Channels {
    __m256i low, high;
};

Channels channelsAlong(const std::int32_t start[3], const std::int32_t step[3], __m256i& stepOfEight)
{
    const short s0 = half(start[0]), s1 = half(start[1]), s2 = half(start[2]);
    const short d0 = halfStep(step[0]), d1 = halfStep(step[1]), d2 = halfStep(step[2]);
    const __m256i first = _mm256_setr_epi16(s0, s1, s2, 0, s0, s1, s2, 0, s0, s1, s2, 0, s0, s1, s2, 0);
    const __m256i d = _mm256_setr_epi16(d0, d1, d2, 0, d0, d1, d2, 0, d0, d1, d2, 0, d0, d1, d2, 0);
    const __m256i lowIndex = _mm256_setr_epi16(0, 0, 0, 0, 1, 1, 1, 1, 4, 4, 4, 4, 5, 5, 5, 5);
    const __m256i highIndex = _mm256_setr_epi16(2, 2, 2, 2, 3, 3, 3, 3, 6, 6, 6, 6, 7, 7, 7, 7);
    stepOfEight = _mm256_slli_epi16(d, 3);
    return {_mm256_add_epi16(first, _mm256_mullo_epi16(lowIndex, d)),
            _mm256_add_epi16(first, _mm256_mullo_epi16(highIndex, d))};
}

// a + ((b - a) * f >> 7) in every 16-bit lane, as the one-pixel loop blends.
__m256i blend7(__m256i a, __m256i b, __m256i f)
{
    return _mm256_add_epi16(a, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(b, a), f), 7));
}

// A 7-bit weight per pixel (in the low half of each 32-bit lane) spread over the four
// channels of each pixel, in the order of the low and the high unpacked register.
void spreadWeights(__m256i weight, __m256i& low, __m256i& high)
{
    const __m256i twice = _mm256_or_si256(weight, _mm256_slli_epi32(weight, 16));
    low = _mm256_unpacklo_epi32(twice, twice);
    high = _mm256_unpackhi_epi32(twice, twice);
}

template <bool Bilinear>
void drawWide(const SpanBlock& b)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 laneF = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 iz0 = _mm256_set1_ps(b.iz), diz = _mm256_set1_ps(b.diz);
    __m256i U = _mm256_add_epi32(_mm256_set1_epi32(int(b.u)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int(b.du))));
    __m256i V = _mm256_add_epi32(_mm256_set1_epi32(int(b.v)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int(b.dv))));
    const __m256i dU8 = _mm256_set1_epi32(int(b.du * 8u)), dV8 = _mm256_set1_epi32(int(b.dv * 8u));
    __m256i light8, fog8;
    Channels light = channelsAlong(b.light, b.dLight, light8);
    Channels fog = channelsAlong(b.fog, b.dFog, fog8);

    const __m128i shiftV = _mm_cvtsi32_si128(b.widthShift);
    const __m256i maskU = _mm256_set1_epi32(b.width - 1), maskV = _mm256_set1_epi32(b.height - 1);
    const __m256i one = _mm256_set1_epi32(1), low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
    const __m256i zero = _mm256_setzero_si256();
    const int* texels = reinterpret_cast<const int*>(b.texels);

    for (int i = 0; i < b.count; i += 8) {
        const int left = b.count - i;
        const bool whole = left >= 8;
        const __m256i inBlock = whole ? _mm256_set1_epi32(-1) : _mm256_cmpgt_epi32(_mm256_set1_epi32(left), lane);
        float* zrow = b.depth + i;
        const __m256 iz = _mm256_add_ps(iz0, _mm256_mul_ps(_mm256_add_ps(_mm256_set1_ps(float(i)), laneF), diz));
        const __m256 drawn = whole ? _mm256_loadu_ps(zrow) : _mm256_maskload_ps(zrow, inBlock);
        const __m256 nearer = _mm256_and_ps(_mm256_cmp_ps(iz, drawn, _CMP_GT_OQ), _mm256_castsi256_ps(inBlock));
        const int visible = _mm256_movemask_ps(nearer);
        if (visible) {
            const __m256i tx = _mm256_srai_epi32(U, 16), ty = _mm256_srai_epi32(V, 16);
            const __m256i row0 = _mm256_sll_epi32(_mm256_and_si256(ty, maskV), shiftV);
            const __m256i column0 = _mm256_and_si256(tx, maskU);
            __m256i texelLow, texelHigh;
            if constexpr (Bilinear) {
                const __m256i row1 = _mm256_sll_epi32(_mm256_and_si256(_mm256_add_epi32(ty, one), maskV), shiftV);
                const __m256i column1 = _mm256_and_si256(_mm256_add_epi32(tx, one), maskU);
                const __m256i topLeft = _mm256_i32gather_epi32(texels, _mm256_add_epi32(row0, column0), 4);
                const __m256i topRight = _mm256_i32gather_epi32(texels, _mm256_add_epi32(row0, column1), 4);
                const __m256i bottomLeft = _mm256_i32gather_epi32(texels, _mm256_add_epi32(row1, column0), 4);
                const __m256i bottomRight = _mm256_i32gather_epi32(texels, _mm256_add_epi32(row1, column1), 4);
                __m256i fyLow, fyHigh, fxLow, fxHigh;
                spreadWeights(_mm256_srli_epi32(_mm256_and_si256(V, low16), 9), fyLow, fyHigh);
                spreadWeights(_mm256_srli_epi32(_mm256_and_si256(U, low16), 9), fxLow, fxHigh);
                auto filter = [&](auto unpack, __m256i fy, __m256i fx) {
                    const __m256i left = blend7(unpack(topLeft, zero), unpack(bottomLeft, zero), fy);
                    const __m256i right = blend7(unpack(topRight, zero), unpack(bottomRight, zero), fy);
                    return blend7(left, right, fx);
                };
                texelLow = filter([](__m256i a, __m256i z) { return _mm256_unpacklo_epi8(a, z); }, fyLow, fxLow);
                texelHigh = filter([](__m256i a, __m256i z) { return _mm256_unpackhi_epi8(a, z); }, fyHigh, fxHigh);
            } else {
                const __m256i texel = _mm256_i32gather_epi32(texels, _mm256_add_epi32(row0, column0), 4);
                texelLow = _mm256_unpacklo_epi8(texel, zero);
                texelHigh = _mm256_unpackhi_epi8(texel, zero);
            }
            auto shade = [](__m256i texel, __m256i l, __m256i f) {
                const __m256i sum = _mm256_mulhi_epu16(_mm256_slli_epi16(texel, 8), l);
                return _mm256_srli_epi16(_mm256_add_epi16(sum, f), 6);
            };
            const __m256i pixels = _mm256_or_si256(
                _mm256_packus_epi16(shade(texelLow, light.low, fog.low), shade(texelHigh, light.high, fog.high)), opaque);
            Pixel* crow = b.colour + i;
            if (whole) {
                _mm256_storeu_ps(zrow, _mm256_blendv_ps(drawn, iz, nearer));
                const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(crow));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(crow),
                                    _mm256_blendv_epi8(before, pixels, _mm256_castps_si256(nearer)));
            } else {
                _mm256_maskstore_ps(zrow, _mm256_castps_si256(nearer), iz);
                _mm256_maskstore_epi32(reinterpret_cast<int*>(crow), _mm256_castps_si256(nearer), pixels);
            }
        }
        U = _mm256_add_epi32(U, dU8);
        V = _mm256_add_epi32(V, dV8);
        light.low = _mm256_add_epi16(light.low, light8);
        light.high = _mm256_add_epi16(light.high, light8);
        fog.low = _mm256_add_epi16(fog.low, fog8);
        fog.high = _mm256_add_epi16(fog.high, fog8);
    }
}

} // namespace

void drawSpanBlockWide(const SpanBlock& block, bool bilinear)
{
    if (bilinear)
        drawWide<true>(block);
    else
        drawWide<false>(block);
}

} // namespace lumvex

#else

namespace lumvex {

void drawSpanBlockWide(const SpanBlock&, bool) {} // never called: no wide loops in this build

} // namespace lumvex

#endif
