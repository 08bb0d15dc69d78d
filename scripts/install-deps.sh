#!/usr/bin/env bash
# Installs the Debian packages Vellomir needs: by default those that building and running the
# program need (scripts/run.sh); with --test also those the tests, benchmarks, sanitizer build
# and fuzzers need (scripts/test.sh).
# Does nothing when all are present; uses sudo when not run as root.
set -euo pipefail

usage="usage: install-deps.sh [--test]"
with_tests=0
case "${1:-}" in
    "") ;;
    --test) with_tests=1 ;;
    -h | --help) echo "$usage"; exit 0 ;;
    *) echo "$usage" >&2; exit 2 ;;
esac

# Building and running the program.
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    # The 3D view's OpenGL device, when chosen: Mesa's drivers (its software rasterizer where
    # there is no graphics card) and its GLX vendor library.
    libgl1-mesa-dri libglx-mesa0
    # Qt's CMake files look for it for Qt's own private parts; without it configuring says
    # "Could NOT find XKB", which is harmless for this program but reads like an error.
    libxkbcommon-dev
    nlohmann-json3-dev libstb-dev
    libnice-dev
    # read early while the toolkit starts, see app/CMakeLists.txt
    libfontconfig-dev
    fonts-dejavu-core
)
# Testing: benchmarks, the clang sanitizer and fuzzer builds, the network lab, the tests that
# need an X server, and the checks of the desktop entry, metainfo and manual pages.
test_packages=(
    libbenchmark-dev
    clang-14 libclang-rt-14-dev llvm-14
    coturn nftables iproute2
    xvfb xauth xdotool xclip x11-utils imagemagick
    desktop-file-utils appstream man-db
)
if [ "$with_tests" -eq 1 ]; then
    packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all ${#packages[@]} packages are present."
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
