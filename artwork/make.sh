#!/usr/bin/env bash
# Remakes the page's pictures, the icons and the fonts from their sources:
#   artwork/backdrop.svg   -> ui/images/sanctuaire.webp (lossy WebP)
#   artwork/badge.svg.in   -> ui/images/vip/*.webp (128 x 128, with alpha)
#   artwork/oeuf-*.svg     -> ui/images/ (the two egg emblems, served as drawn)
#   artwork/oeuf-eclos.svg, in lilac on a square -> icons/ (icon.icns, 32x32.png, 128x128.png,
#                             128x128@2x.png and window-32x32.rgba, raw RGBA)
#   Debian's Roboto Condensed -> ui/fonts/roboto-condensed-{400,700}.woff2 (Latin subset)
# The results are committed, so the build needs none of these tools
# (Debian: librsvg2-bin, webp, icnsutils, imagemagick, fonts-roboto-unhinted,
# fonts-dejavu-core for the badges' labels, python3-fonttools, python3-brotli).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
art=$root/artwork
ui=$root/ui
icons=$root/icons
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$ui/images/vip" "$ui/fonts" "$icons"

rsvg-convert -w 1760 -h 1049 "$art/backdrop.svg" -o "$work/backdrop.png"
cwebp -quiet -q 80 -metadata none "$work/backdrop.png" -o "$ui/images/sanctuaire.webp"

badge() { # name label light dark liquid
  sed -e "s/@LABEL@/$2/" -e "s/@LIGHT@/$3/" -e "s/@DARK@/$4/" -e "s/@LIQUID@/$5/" \
    "$art/badge.svg.in" >"$work/$1.svg"
  rsvg-convert -w 128 -h 128 "$work/$1.svg" -o "$work/$1.png"
  cwebp -quiet -q 90 -alpha_q 100 -metadata none "$work/$1.png" -o "$ui/images/vip/$1.webp"
}
badge vip-3 3J '#8f7ad6' '#3b2a72' '#9fd0ff'
badge vip-7 7J '#7fb0e6' '#243e78' '#8fe3c8'
badge vip-30 30J '#e69a7f' '#782f24' '#ffb36b'
badge vip-vie '∞' '#f2c46b' '#7a4a12' '#ffd36b'
badge vip-plus-30 '+30J' '#e67fc8' '#6a1e5a' '#ff9be0'
badge vip-plus-vie '+∞' '#ffd98f' '#8a2d5c' '#ff7ad0'

cp "$art/oeuf-nacre-or.svg" "$art/oeuf-eclos.svg" "$ui/images/"

# The icon: the hatched egg centred on a square, its shell turned lilac.
sed -e 's/width="32" height="41" viewBox="0 0 200 256"/width="256" height="256" viewBox="-28 0 256 256"/' \
  -e 's/#fbf6ff/#efe4ff/; s/#e6dcf2/#c9b2f2/; s/#b7a4cf/#8d6fd1/' "$art/oeuf-eclos.svg" >"$work/icon.svg"
for size in 32 128 256; do rsvg-convert -w $size -h $size "$work/icon.svg" -o "$work/icon-$size.png"; done
cp "$work/icon-32.png" "$icons/32x32.png"
cp "$work/icon-128.png" "$icons/128x128.png"
cp "$work/icon-256.png" "$icons/128x128@2x.png"
png2icns "$icons/icon.icns" "$work/icon-32.png" "$work/icon-128.png" "$work/icon-256.png" >/dev/null
convert "$work/icon-32.png" -depth 8 RGBA:"$icons/window-32x32.rgba"

fonts=/usr/share/fonts/truetype/roboto/unhinted
latin="U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+2000-206F,U+2074,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+221E,U+FEFF,U+FFFD"
for weight in 400:Regular 700:Bold; do
  /usr/bin/python3 -m fontTools.subset "$fonts/RobotoCondensed-${weight#*:}.ttf" --flavor=woff2 \
    --unicodes="$latin" --layout-features='*' --output-file="$ui/fonts/roboto-condensed-${weight%%:*}.woff2"
done
