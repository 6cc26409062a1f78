#!/usr/bin/env bash
# Copies the symbol images the screens use from an MIT-licensed SVG icon set on the npm registry.
# Each file is saved under the symbol name the code asks for, so the code needs no mapping table.
set -euo pipefail

package="@tabler/icons@3.57.0"
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../resources/symbols"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# symbol name -> icon in the set (outline icons take the stroke weight of their glyph font)
symbols=(
  "sdcard outline/device-sd-card"
  "mediastick outline/device-usb"
  "externaldrive outline/server"
  "doc outline/file"
  "photo outline/photo"
  "film outline/movie"
  "folder outline/folder"
  "camera.aperture outline/aperture"
  "camera.badge.ellipsis outline/camera-exclamation"
  "checkmark outline/check"
  "checkmark.circle.fill filled/circle-check"
  "checkmark.seal.fill filled/rosette-discount-check"
  "exclamationmark.triangle.fill filled/alert-triangle"
  "chevron.left outline/chevron-left"
  "chevron.right outline/chevron-right"
  "play.fill filled/player-play"
  "lock.shield outline/shield-lock"
  "photo.on.rectangle.angled outline/library-photo"
  "line.3.horizontal.decrease.circle outline/filter-2"
  "photo.badge.exclamationmark outline/photo-exclamation"
  "magnifyingglass outline/search"
  "xmark.circle.fill filled/circle-x"
)

(cd "$work" && npm pack --silent "$package" >/dev/null && tar xzf ./*.tgz)
rm -f "$out"/*.svg
cp "$work/package/LICENSE" "$out/LICENSE"
for entry in "${symbols[@]}"; do
  read -r name icon <<<"$entry"
  cp "$work/package/icons/$icon.svg" "$out/$name.svg"
done
