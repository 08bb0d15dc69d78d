/*
 * Builds square textures from code alone. Most of the make functions hand paint a function from a
 * texel's position to a float colour, and paint rounds the results into an image that becomes the
 * Texture. Their irregularity comes from hashing integer positions with fixed seeds, so the same
 * size gives the same picture again. Smooth variation is layered from that hash by valueNoise, fbm
 * and tiledFbm, whose lattices wrap at the texture's edges. No state is kept between calls.
 */
#include <lumvex/core/textures.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumvex {
namespace {

// Channels run from 0 to 1 but may overshoot while a colour is being worked out; toPixel clamps
// them at the end.
struct Rgb {
    float r = 0, g = 0, b = 0;
    Rgb operator*(float s) const { return {r * s, g * s, b * s}; }
    Rgb operator+(Rgb o) const { return {r + o.r, g + o.g, b + o.b}; }
};

Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

Pixel toPixel(Rgb c)
{
    // Clamping first keeps the result in 0 to 255, and the added half rounds to nearest: 0.5
    // becomes 127.5 + 0.5 = 128.
    auto channel = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return makePixel(channel(c.r), channel(c.g), channel(c.b));
}

std::uint32_t hash(int x, int y, std::uint32_t seed)
{
    // Unsigned arithmetic wraps on overflow, which is well defined, so large or negative positions
    // are fine. The shifts then fold high bits into low ones, which multiplication alone cannot
    // do.
    std::uint32_t h = std::uint32_t(x) * 374761393u + std::uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Keeps the top 24 bits, as many as a float holds exactly, so the result is at least 0 and stays
// below 1.
float hash01(int x, int y, std::uint32_t seed) { return float(hash(x, y, seed) >> 8) * (1.0f / 16777216.0f); }

// Value noise on a lattice that repeats every `periodX` x `periodY` cells (powers of two), so
// that textures tile.
float valueNoise(float x, float y, int periodX, int periodY, std::uint32_t seed)
{
    const float fx = floorFast(x), fy = floorFast(y);
    const int mx = periodX - 1, my = periodY - 1;
    // The masks wrap a cell into the period, which works only for powers of two. With a period of
    // 4, cell 3 has (3 + 1) & 3 = 0 as its neighbour, so the last column blends into the first.
    const int x0 = int(fx) & mx, y0 = int(fy) & my;
    const int x1 = (x0 + 1) & mx, y1 = (y0 + 1) & my;
    float tx = x - fx, ty = y - fy;
    // Easing the weights makes the slope zero at lattice points, so no creases show between cells.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const float a = hash01(x0, y0, seed), b = hash01(x1, y0, seed);
    const float c = hash01(x0, y1, seed), d = hash01(x1, y1, seed);
    const float top = a + (b - a) * tx, bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
}

// Fractal sum in [0, 1): `x`, `y` in cells of the coarsest octave.
float fbm(float x, float y, int periodX, int periodY, std::uint32_t seed, int octaves)
{
    float sum = 0, amplitude = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        // Each octave has its own seed, so the layers do not repeat one another.
        sum += valueNoise(x, y, periodX, periodY, seed + std::uint32_t(o) * 101u) * amplitude;
        norm += amplitude;
        x *= 2;
        y *= 2;
        // The period doubles with the frequency, so each octave still repeats over the same
        // distance as the coarsest.
        periodX *= 2;
        periodY *= 2;
        amplitude *= 0.5f;
    }
    // Dividing by the summed amplitudes (0.9375 for four octaves) restores the full range. At
    // least one octave is needed, or this is 0 / 0.
    return sum / norm;
}

// Noise whose lattice spans the texture `cellsX` x `cellsY` times, tiling with it.
float tiledFbm(float u, float v, int cellsX, int cellsY, std::uint32_t seed, int octaves)
{
    return fbm(u * float(cellsX), v * float(cellsY), cellsX, cellsY, seed, octaves);
}

// Calls colourAt once per texel, row by row, with x and y from 0 to size - 1.
template <typename F>
Texture paint(int size, F&& colourAt)
{
    Image image;
    image.width = image.height = size;
    image.pixels.resize(std::size_t(size) * std::size_t(size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.pixels[std::size_t(y) * std::size_t(size) + std::size_t(x)] = toPixel(colourAt(x, y));
    return Texture::fromImage(std::move(image));
}

// 0 up to e0, 1 from e1 on, with an eased ramp between; e0 and e1 must differ. For 0.35, 0.75 and
// a value of 0.45, t is 0.25 and the result about 0.16.
float smooth(float e0, float e1, float v)
{
    const float t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

} // namespace

Texture makeFlagstones(int size)
{
    // Four rows of stones; each row has its own joints so the courses do not line up.
    const int rowHeight = size / 4;
    // Left edges of each row's stones, ascending. The last stone runs past 128 to the row's first
    // joint: in the second row it covers 116 to 148, which is 116 to 127 and then 0 to 19.
    static constexpr int joints[4][4] = {{0, 40, 72, 104}, {20, 56, 88, 116}, {8, 48, 80, 100}, {28, 60, 96, 124}};
    const float k = 128.0f / float(size); // joints are laid out on a 128-wide pattern
    return paint(size, [&](int x, int y) {
        // The limit matters when size is no multiple of 4: at 130, rowHeight is 32 and y = 128
        // would give row 4, outside the joints table.
        const int row = std::min(3, y / rowHeight);
        const float fx = float(x) * k;
        int stone = 0;
        float toLeft = 0, toRight = 0;
        for (int j = 0; j < 4; ++j) {
            const float a = float(joints[row][j]);
            const float b = j == 3 ? float(joints[row][0] + 128) : float(joints[row][j + 1]);
            // A texel left of this joint is tried one pattern width further on, so the wrapping
            // stone claims it: in the second row, 5 becomes 133, inside 116 to 148.
            const float p = fx < a ? fx + 128 : fx;
            if (p >= a && p < b) {
                stone = j;
                toLeft = (p - a) / k;
                toRight = (b - p) / k - 1;
            }
        }
        // Distance in texels to the stone's nearest side, 0 on its outermost texels. Neighbouring
        // stones each give one such texel, so joints are two wide.
        const int edge = int(std::min({toLeft, toRight, float(y - row * rowHeight), float((row + 1) * rowHeight - 1 - y)}));
        // Hashing the stone rather than the texel gives the whole stone one tone; the hue below
        // uses another seed to vary independently.
        const float tone = 0.82f + 0.26f * hash01(row, stone, 7u);
        const float hue = hash01(stone, row, 11u);
        Rgb base = mix(Rgb{0.62f, 0.60f, 0.56f}, Rgb{0.70f, 0.62f, 0.50f}, hue) * tone;
        const float grain = tiledFbm(float(x) / float(size), float(y) / float(size), 8, 8, 3u, 4);
        base = base * (0.80f + 0.40f * grain);
        const float speck = hash01(x, y, 5u);
        if (speck > 0.96f)
            base = base * 0.80f;
        if (edge <= 0)
            return Rgb{0.22f, 0.20f, 0.18f};
        // The rim fades in: 0.82 of the brightness at distance 1 and 0.94 at distance 2.
        if (edge <= 2)
            return base * (0.70f + 0.12f * float(edge));
        return base;
    });
}

Texture makeStoneBlocks(int size)
{
    const int blockW = size / 4, blockH = size / 8;
    return paint(size, [&](int x, int y) {
        const int row = y / blockH;
        // Odd rows move by half a block and wrap. At size 128 the shift is 16, so x = 120 lands on
        // 8, in column 0, and the block cut by the right edge continues at the left.
        const int shifted = (x + (row % 2) * blockW / 2) % size;
        const int column = shifted / blockW;
        const int inX = shifted % blockW, inY = y % blockH;
        const float tone = 0.86f + 0.22f * hash01(column, row, 21u);
        const float warm = hash01(row, column, 23u);
        Rgb base = mix(Rgb{0.80f, 0.66f, 0.48f}, Rgb{0.74f, 0.56f, 0.40f}, warm) * tone;
        // Cells four times as wide as they are high draw the noise out into horizontal streaks.
        const float streak = tiledFbm(float(x) / float(size), float(y) / float(size), 4, 16, 29u, 4);
        base = base * (0.82f + 0.34f * streak);
        // The order of these tests settles the corners: mortar wins over the shaded edge, and that
        // over the lit one.
        if (inX < 1 || inY < 1)
            return Rgb{0.52f, 0.47f, 0.40f};
        if (inX == 1 || inY == 1)
            return base * 0.86f;
        if (inY == blockH - 1 || inX == blockW - 1)
            return base * 1.08f;
        return base;
    });
}

Texture makePlaster(int size)
{
    return paint(size, [&](int x, int y) {
        const float u = float(x) / float(size), v = float(y) / float(size);
        const float blot = tiledFbm(u, v, 4, 4, 41u, 5);
        const float fine = hash01(x, y, 43u);
        Rgb c = mix(Rgb{0.90f, 0.80f, 0.62f}, Rgb{0.80f, 0.66f, 0.50f}, smooth(0.35f, 0.75f, blot));
        return c * (0.94f + 0.10f * fine);
    });
}

Texture makeCrate(int size)
{
    const int frame = size / 8;
    return paint(size, [&](int x, int y) {
        const float u = float(x) / float(size), v = float(y) / float(size);
        const bool onFrame = x < frame || y < frame || x >= size - frame || y >= size - frame;
        // Distance from the main diagonal, along which the brace runs.
        const int d = std::abs(x - y);
        const bool onBrace = !onFrame && d < frame * 3 / 4;
        float grain;
        Rgb wood;
        if (onFrame || onBrace) {
            // The side pieces, corners included, have grain running down; the top, bottom and
            // brace have it running across.
            const bool vertical = !onBrace && (x < frame || x >= size - frame);
            grain = vertical ? tiledFbm(u, v, 16, 2, 51u, 3) : tiledFbm(u, v, 2, 16, 51u, 3);
            wood = Rgb{0.55f, 0.36f, 0.20f};
        } else {
            // Three boards fill the space inside the frame: at size 128 they are 32 high, starting
            // at y = 16, 48 and 80. The board number also seeds the grain, so it breaks off at
            // each gap.
            const int board = (y - frame) / ((size - 2 * frame) / 3);
            grain = tiledFbm(u, v, 2, 32, 53u + std::uint32_t(board), 3);
            wood = Rgb{0.70f, 0.50f, 0.30f} * (0.9f + 0.15f * hash01(board, 0, 55u));
            const int boardEdge = (y - frame) % ((size - 2 * frame) / 3);
            if (boardEdge == 0)
                return Rgb{0.24f, 0.15f, 0.08f};
        }
        Rgb c = wood * (0.75f + 0.45f * grain);
        if (onFrame) {
            // Zero on the outer border and on the lines of the frame's inner edges. Since only
            // frame texels get here, those inner lines show just where they cross the frame, as
            // joints around the corner squares.
            const int edge = std::min({x, y, size - 1 - x, size - 1 - y, std::abs(x - frame), std::abs(y - frame),
                                       std::abs(x - (size - frame - 1)), std::abs(y - (size - frame - 1))});
            if (edge == 0)
                c = c * 0.55f;
            // Both coordinates must be near the middle of a frame strip, which happens only in the
            // four corner squares.
            const bool nail = (x % (size - frame) == frame / 2 || x == size - frame / 2 - 1) &&
                              (y % (size - frame) == frame / 2 || y == size - frame / 2 - 1);
            if (nail)
                c = Rgb{0.25f, 0.25f, 0.27f};
        }
        return c;
    });
}

Texture makePlanks(int size)
{
    const int board = size / 4;
    return paint(size, [&](int x, int y) {
        const int b = x / board;
        const float u = float(x) / float(size), v = float(y) / float(size);
        // Few cells down and many across stretch the grain along the board, and a seed per board
        // keeps it from running on into the next.
        const float grain = tiledFbm(u, v, 16, 2, 61u + std::uint32_t(b), 4);
        Rgb c = Rgb{0.46f, 0.30f, 0.18f} * (0.85f + 0.2f * hash01(b, 1, 63u));
        c = c * (0.72f + 0.5f * grain);
        if (x % board == 0)
            return c * 0.45f;
        if (x % board == 1)
            return c * 1.1f;
        return c;
    });
}

Texture makeHedge(int size)
{
    return paint(size, [&](int x, int y) {
        const float u = float(x) / float(size), v = float(y) / float(size);
        const float clumps = tiledFbm(u, v, 4, 4, 71u, 3);
        const float leaves = valueNoise(u * 32, v * 32, 32, 32, 73u);
        const float tips = hash01(x, y, 75u);
        // The weighted sum can reach 1.1, but smooth levels off at 0.8.
        Rgb c = mix(Rgb{0.10f, 0.22f, 0.08f}, Rgb{0.26f, 0.46f, 0.16f}, smooth(0.3f, 0.8f, clumps * 0.6f + leaves * 0.5f));
        if (tips > 0.9f)
            c = c * 1.3f + Rgb{0.04f, 0.06f, 0.0f};
        // Applied after the tips, so a bright tip in a dark gap is dimmed as well.
        if (leaves < 0.2f)
            c = c * 0.6f;
        return c;
    });
}

Texture makeWater(int size)
{
    return paint(size, [&](int x, int y) {
        const float u = float(x) / float(size), v = float(y) / float(size);
        const float n = tiledFbm(u, v, 4, 4, 81u, 4);
        // The phase advances by four whole turns across the texture and two down it, so the
        // ripples meet at the edges; the noise bends them and tiles too.
        const float ripple = 0.5f + 0.5f * std::sin((u + v * 0.5f + n * 0.6f) * 6.2831853f * 4);
        Rgb c = mix(Rgb{0.08f, 0.22f, 0.30f}, Rgb{0.22f, 0.44f, 0.52f}, n);
        return c + Rgb{0.10f, 0.12f, 0.12f} * smooth(0.85f, 1.0f, ripple);
    });
}

Texture makeMarbleTiles(int size)
{
    const int tile = size / 2;
    return paint(size, [&](int x, int y) {
        const int tx = x / tile, ty = y / tile;
        const bool dark = (tx + ty) % 2 == 1;
        const float u = float(x) / float(size), v = float(y) / float(size);
        const float n = tiledFbm(u, v, 4, 4, dark ? 91u : 93u, 5);
        // Near zero where the sine changes sign; those thin lines become the veins, darkened below
        // where the value is under 0.07. Whole turns in u and v keep them tiling.
        const float vein = std::abs(std::sin((u * 2 + v * 3 + n * 3) * 3.14159265f * 2));
        Rgb c = dark ? Rgb{0.50f, 0.56f, 0.52f} : Rgb{0.88f, 0.84f, 0.76f};
        c = c * (0.90f + 0.12f * n);
        c = mix(c, c * 0.72f, smooth(0.93f, 1.0f, 1.0f - vein));
        if (x % tile == 0 || y % tile == 0)
            return c * 0.6f;
        return c;
    });
}

Texture makeEmbers(int size)
{
    return paint(size, [&](int x, int y) {
        const float u = float(x) / float(size), v = float(y) / float(size);
        const float n = tiledFbm(u, v, 4, 4, 101u, 5);
        const float heat = smooth(0.3f, 0.75f, n);
        return mix(Rgb{0.45f, 0.06f, 0.02f}, Rgb{1.0f, 0.85f, 0.40f}, heat);
    });
}

Texture makeClouds(int size)
{
    return paint(size, [&](int x, int y) {
        const float u = float(x) / float(size), v = float(y) / float(size);
        const float n = tiledFbm(u, v, 4, 4, 111u, 5);
        const float cover = smooth(0.48f, 0.72f, n);
        const Rgb sky = mix(Rgb{0.30f, 0.50f, 0.84f}, Rgb{0.40f, 0.60f, 0.90f}, tiledFbm(u, v, 2, 2, 113u, 2));
        // The same noise that decides the cover also greys the cloud where it is densest.
        const Rgb cloud = mix(Rgb{0.98f, 0.97f, 0.95f}, Rgb{0.78f, 0.80f, 0.86f}, smooth(0.7f, 0.95f, n));
        return mix(sky, cloud, cover);
    });
}

Texture makeChecker(int size, int cells, Pixel a, Pixel b)
{
    Image image;
    image.width = image.height = size;
    image.pixels.resize(std::size_t(size) * std::size_t(size));
    // Both limits avoid a division by zero. A size that does not divide evenly gives extra cells:
    // size 10 with 4 cells makes them 2 wide, so 5 fit.
    const int cell = std::max(1, size / std::max(1, cells));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.pixels[std::size_t(y) * std::size_t(size) + std::size_t(x)] = ((x / cell + y / cell) % 2) ? b : a;
    return Texture::fromImage(std::move(image));
}

// Fills the image directly, since the colour is already a Pixel and needs no rounding by paint.
Texture makeSolid(int size, Pixel colour)
{
    Image image;
    image.width = image.height = size;
    image.pixels.assign(std::size_t(size) * std::size_t(size), colour);
    return Texture::fromImage(std::move(image));
}

} // namespace lumvex
