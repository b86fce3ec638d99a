#!/usr/bin/env bash
# Installs the build into a folder of its own and checks what a desktop
# needs of it: the binary, a launcher that passes desktop-file-validate and
# names an icon that the hicolor theme has in every size.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/kovalin"
launcher="$prefix/share/applications/id.kovalin.app.desktop"
desktop-file-validate "$launcher"
icon=$(sed -n 's/^Icon=//p' "$launcher")
for size in 16 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  # The PNG signature, then the IHDR chunk's width and height.
  head=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
  want=$(printf '89504e470d0a1a0a0000000d49484452%08x%08x' "$size" "$size")
  [ "$head" = "$want" ] || { echo "bad icon: $png"; exit 1; }
done
echo "installed: binary, launcher and ${icon} icons"
