#!/usr/bin/env bash
# Regenerates the application icon (resources/tarnwick-icon.png) from its SVG source.
# Needs python3 and the Qt 6 development packages of scripts/setup.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
resources="$here/../resources"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$here/make_icon_svg.py" "$resources/tarnwick-icon.svg"
g++ -std=c++17 -fPIC -o "$work/render_icon" "$here/render_icon.cpp" $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
"$work/render_icon" "$resources/tarnwick-icon.svg" "$resources/tarnwick-icon.png" 512
