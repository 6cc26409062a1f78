#!/usr/bin/env bash
# Regenerates the brand font's static instances from the variable font on the npm registry.
# Qt 6.4 cannot set variable-font axes, so each optical size the headings use becomes its own file.
# Needs npm and Debian's python3-fonttools and python3-brotli (the package ships WOFF2).
set -euo pipefail

package="@fontsource-variable/bricolage-grotesque@5.3.2"
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../resources/fonts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent "$package" >/dev/null && tar xzf ./*.tgz)
source="$work/package/files/bricolage-grotesque-latin-standard-normal.woff2"
cp "$work/package/LICENSE" "$out/OFL.txt"
/usr/bin/python3 "$here/instance_brand_font.py" "$source" "$out"
