#include "spanpixels.h"

#include "pixelmath.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#if LUMVEX_WIDE_SPANS && defined(_MSC_VER)
#include <immintrin.h>
#include <intrin.h>
#endif

namespace lumvex {

namespace {

std::atomic<bool> preferWide{true};

} // namespace

// Built here, without AVX2, so that the check runs on any processor. LUMVEX_SPANS=narrow in
// the environment keeps to the one-pixel loops. A build of the plain-integer loops (no SSE2)
// keeps to them too: the wide loops give the pixels of the SSE2 loop, a step off theirs.
bool wideSpanBlocksAvailable()
{
#if LUMVEX_WIDE_SPANS && LUMVEX_SSE2
    if (const char* spans = std::getenv("LUMVEX_SPANS"); spans && std::strcmp(spans, "narrow") == 0)
        return false;
#if defined(_MSC_VER)
    int info[4];
    __cpuid(info, 0);
    if (info[0] < 7)
        return false;
    __cpuid(info, 1);
    const bool saves = (info[2] & (1 << 27)) != 0, avx = (info[2] & (1 << 28)) != 0;
    if (!saves || !avx || (_xgetbv(0) & 6) != 6) // the system must keep the wide registers
        return false;
    __cpuidex(info, 7, 0);
    return (info[1] & (1 << 5)) != 0;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2"); // also asks whether the system keeps the registers
#endif
#else
    return false;
#endif
}

void preferWideSpanBlocks(bool prefer) { preferWide.store(prefer, std::memory_order_relaxed); }

bool wideSpanBlocksInUse()
{
    static const bool available = wideSpanBlocksAvailable();
    return available && preferWide.load(std::memory_order_relaxed);
}

template <bool Bilinear, bool PowerOfTwo>
void drawSpanBlock(const SpanBlock& b)
{
    float* zrow = b.depth;
    Pixel* crow = b.colour;
    const int tw = b.width, th = b.height;
    const Pixel* texels = b.texels;
    std::uint32_t U = b.u, V = b.v;
    const std::uint32_t dU = b.du, dV = b.dv;
    // Unsigned, so that the wrapped offsets need no widening from a signed int.
    const std::uint32_t maskU = std::uint32_t(tw - 1), maskV = std::uint32_t(th - 1);
    const int shiftV = b.widthShift;

    auto wholePart = [](std::uint32_t fixed) { return std::int32_t(fixed) >> 16; };
    auto row = [&](std::int32_t ty) -> const Pixel* {
        if constexpr (PowerOfTwo) {
            return texels + ((std::uint32_t(ty) & maskV) << shiftV);
        } else {
            ty %= th;
            if (ty < 0) ty += th;
            return texels + std::size_t(ty) * std::size_t(tw);
        }
    };
    auto column = [&](std::int32_t tx) -> std::size_t {
        if constexpr (PowerOfTwo) {
            return std::uint32_t(tx) & maskU;
        } else {
            tx %= tw;
            if (tx < 0) tx += tw;
            return std::size_t(tx);
        }
    };

    // The four texels around a texture position, for bilinear filtering.
    struct Quad {
        Pixel topLeft, topRight, bottomLeft, bottomRight;
    };
    [[maybe_unused]] auto quadAt = [&](std::uint32_t u, std::uint32_t v) -> Quad {
        const std::int32_t tx = wholePart(u), ty = wholePart(v);
        const Pixel* r0 = row(ty);
        const Pixel* r1 = row(ty + 1);
        const std::size_t x0 = column(tx), x1 = column(tx + 1);
        return {r0[x0], r0[x1], r1[x0], r1[x1]};
    };

#if LUMVEX_SSE2
    const __m128i zero = _mm_setzero_si128();
    // Light (low half) and fog (high half) step along the block in whole 16-bit units: over
    // one block the dropped fractions add up to less than 0.2 %.
    auto half = [](std::int32_t v) { return short(v >> 16); };
    auto halfStep = [](std::int32_t d) { return short(std::clamp(d / 65536, -32767, 32767)); };
    __m128i lf = _mm_setr_epi16(half(b.light[0]), half(b.light[1]), half(b.light[2]), 0,
                                half(b.fog[0]), half(b.fog[1]), half(b.fog[2]), 0);
    const __m128i dLF = _mm_setr_epi16(halfStep(b.dLight[0]), halfStep(b.dLight[1]), halfStep(b.dLight[2]), 0,
                                       halfStep(b.dFog[0]), halfStep(b.dFog[1]), halfStep(b.dFog[2]), 0);
    // The bilinear weights, 7 bits each, step with U and V in whole 16-bit lanes: their
    // fractions in the low four lanes for V, the high four for U.
    auto low16 = [](std::uint32_t v) { return short(std::uint16_t(v)); };
    __m128i fraction = _mm_setr_epi16(low16(V), low16(V), low16(V), low16(V),
                                      low16(U), low16(U), low16(U), low16(U));
    const __m128i dFraction = _mm_setr_epi16(low16(dV), low16(dV), low16(dV), low16(dV),
                                             low16(dU), low16(dU), low16(dU), low16(dU));
    for (int i = 0; i < b.count; ++i) {
        // Each pixel's depth from the first, not summed step by step: the eight-wide loop
        // works out the same value for the same pixel.
        const float iz = b.iz + float(i) * b.diz;
        if (iz > zrow[i]) {
            zrow[i] = iz;
            __m128i t16;
            if constexpr (Bilinear) {
                const Quad q = quadAt(U, V);
                const __m128i top = _mm_unpacklo_epi8(
                    _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(q.topLeft)), _mm_cvtsi32_si128(int(q.topRight))), zero);
                const __m128i bottom = _mm_unpacklo_epi8(
                    _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(q.bottomLeft)), _mm_cvtsi32_si128(int(q.bottomRight))), zero);
                const __m128i weights = _mm_srli_epi16(fraction, 9);
                const __m128i fy = _mm_unpacklo_epi64(weights, weights);
                const __m128i fx = _mm_unpackhi_epi64(weights, weights);
                const __m128i vert = _mm_add_epi16(top, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(bottom, top), fy), 7));
                const __m128i right = _mm_unpackhi_epi64(vert, vert);
                t16 = _mm_add_epi16(vert, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(right, vert), fx), 7));
            } else {
                t16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(row(wholePart(V))[column(wholePart(U))])), zero);
            }
            __m128i sum = _mm_mulhi_epu16(_mm_slli_epi16(t16, 8), lf);
            sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_unpackhi_epi64(lf, lf)), 6);
            crow[i] = Pixel(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum))) | 0xFF000000u;
        }
        U += dU;
        V += dV;
        fraction = _mm_add_epi16(fraction, dFraction);
        lf = _mm_add_epi16(lf, dLF);
    }
#else
    // Light and fog step in unsigned too: a steep fog edge over a short block can carry the
    // step after the last pixel past the signed range.
    std::uint32_t L[3], F[3], dLu[3], dFu[3];
    for (int k = 0; k < 3; ++k) {
        L[k] = std::uint32_t(b.light[k]);
        F[k] = std::uint32_t(b.fog[k]);
        dLu[k] = std::uint32_t(b.dLight[k]);
        dFu[k] = std::uint32_t(b.dFog[k]);
    }
    for (int i = 0; i < b.count; ++i) {
        const float iz = b.iz + float(i) * b.diz;
        if (iz > zrow[i]) {
            zrow[i] = iz;
            Pixel t;
            if constexpr (Bilinear) {
                const Quad q = quadAt(U, V);
                const std::uint32_t fx = (U >> 8) & 0xFF, fy = (V >> 8) & 0xFF;
                t = lerpPixel(lerpPixel(q.topLeft, q.topRight, fx), lerpPixel(q.bottomLeft, q.bottomRight, fx), fy);
            } else {
                t = row(wholePart(V))[column(wholePart(U))];
            }
            Pixel out = 0xFF000000u;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t channel = (t >> (8 * k)) & 0xFF;
                const std::uint32_t v = ((channel * std::uint32_t(wholePart(L[k]))) >> 8) + std::uint32_t(wholePart(F[k]));
                out |= std::min(v >> 6, 255u) << (8 * k);
            }
            crow[i] = out;
        }
        U += dU;
        V += dV;
        for (int k = 0; k < 3; ++k) {
            L[k] += dLu[k];
            F[k] += dFu[k];
        }
    }
#endif
}

template void drawSpanBlock<false, false>(const SpanBlock&);
template void drawSpanBlock<false, true>(const SpanBlock&);
template void drawSpanBlock<true, false>(const SpanBlock&);
template void drawSpanBlock<true, true>(const SpanBlock&);

} // namespace lumvex
