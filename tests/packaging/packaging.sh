#!/usr/bin/env bash
# What an install gives the desktop: installs the build into a temporary folder and checks that
# the desktop entry and the AppStream metainfo validate, that what they name is there (the
# programs, the icon at each size and as SVG, the manual pages), and that the manual pages
# format without a warning.
#
#   tests/packaging/packaging.sh BUILD_DIR APP_ID
set -uo pipefail
build=${1:?usage: packaging.sh BUILD_DIR APP_ID}
id=${2:?usage: packaging.sh BUILD_DIR APP_ID}
for tool in desktop-file-validate appstreamcli man; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is missing (scripts/install-deps.sh --test installs it)"
        exit 1
    fi
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
if ! cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
    echo "FAIL: cmake --install: $(cat "$prefix.log")"
    rm -f "$prefix.log"
    exit 1
fi
rm -f "$prefix.log"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
for f in "$desktop" "$metainfo"; do
    [ -f "$f" ] || fail "not installed: ${f#"$prefix"/}"
done

if out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ]; then
    ok "desktop-file-validate $id.desktop"
else
    fail "desktop-file-validate $id.desktop: $out"
fi
if out=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
    ok "appstreamcli validate --no-net $id.metainfo.xml"
else
    fail "appstreamcli validate --no-net $id.metainfo.xml: $out"
fi

# What the entry and the metainfo point at.
entry() { sed -n "s/^$1=//p" "$desktop" | head -n1; }
[ "$(entry Icon)" = "$id" ] || fail "Icon=$(entry Icon), not $id"
[ -n "$(entry Keywords)" ] || fail "no Keywords="
exec_program=$(entry Exec | cut -d' ' -f1)
[ -x "$prefix/bin/$exec_program" ] || fail "Exec=$exec_program is not installed in bin/"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metainfo launches no $id.desktop"
for binary in $(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$metainfo"); do
    [ -x "$prefix/bin/$binary" ] || fail "the metainfo provides $binary, which is not installed"
done
for size in 16 22 24 32 48 64 128 256; do
    [ -f "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png" ] || fail "no ${size}x${size} icon"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$id.svg" 2>/dev/null || fail "no scalable icon"
[ -f "$prefix/bin/progs/Zadirova.mdl" ] || fail "the avatar model is not installed beside the program"
ok "what the entry and the metainfo name is installed"

for page in vellomir vellomir-peer; do
    file=$prefix/share/man/man1/$page.1
    if [ ! -f "$file" ]; then
        fail "no manual page $page(1)"
        continue
    fi
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -E UTF-8 -l "$file" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        fail "man $page: $warnings"
    else
        ok "man $page formats without a warning"
    fi
done
exit $((failures > 0))
