#!/usr/bin/env bash
# Renders the program's icon, packaging/icons/io.github.vellomir.Vellomir.svg, at the sizes the
# desktop's icon theme asks for, into packaging/icons/hicolor/. The PNGs are committed, so a
# build needs no SVG renderer; run this after changing the SVG (needs rsvg-convert, Debian's
# librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
id=io.github.vellomir.Vellomir
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "hicolor/${size}x${size}/apps"
    rsvg-convert --width "$size" --height "$size" "$id.svg" --output "hicolor/${size}x${size}/apps/$id.png"
done
echo "render-icons: $(ls hicolor | wc -l) sizes in packaging/icons/hicolor"
