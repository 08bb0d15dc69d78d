// Procedural textures of the courtyard, made when the scene loads. Every one tiles seamlessly
// and has a power-of-two size, so the renderer can wrap texel addresses with a mask.
#pragma once

#include <lumvex/core/mesh.h>

#include <cstdint>

namespace lumvex {

// Large flagstones laid in staggered rows, grey-beige, with dark grout.
Texture makeFlagstones(int size = 128);
// Sandstone blocks in a running bond with pale mortar.
Texture makeStoneBlocks(int size = 128);
// Warm lime plaster with blotches.
Texture makePlaster(int size = 64);
// A crate side: a plank frame around boards and a diagonal brace; meant to fit one face.
Texture makeCrate(int size = 64);
// Vertical boards, as a door or a planter box.
Texture makePlanks(int size = 64);
// Clipped box hedge: dark leaves with lit tips.
Texture makeHedge(int size = 64);
// Still water with faint ripples.
Texture makeWater(int size = 64);
// Polished square tiles in two tones with veins.
Texture makeMarbleTiles(int size = 64);
// Glowing embers, drawn unlit.
Texture makeEmbers(int size = 64);
// Blue sky with soft white clouds, laid on the sky plane.
Texture makeClouds(int size = 128);

// Two-colour checkerboard with `cells` squares per side, for fixtures that need hard texel edges.
Texture makeChecker(int size, int cells, Pixel a, Pixel b);
// One colour.
Texture makeSolid(int size, Pixel colour);

} // namespace lumvex
