#!/usr/bin/env bash
# Draws the program icon QEXICON (an archive box: amber lid, blue box, white Z)
# and writes qex.ico beside this script with 16, 32, 48 and 256 pixel images.
#
# Each size is drawn on its own pixel grid rather than scaled down from the big
# one: a scaled 16 px image turns the Z into grey mush. Coordinates below are
# pixel-inclusive (ImageMagick paints a shape from x0-0.5 to x1+0.5), so a
# shape that starts and ends on whole numbers has sharp edges.
#
# Needs ImageMagick's convert. Run it again after changing the drawing and
# commit the script and qex.ico together.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out="$here/qex.ico"
command -v convert >/dev/null || { echo "make-icon.sh: ImageMagick's convert is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Colours: amber lid, blue box, dark rims of the same hues so that the shape
# still reads on white and on black backgrounds.
LID_RIM='#9A5806'
LID_TOP='#FFD872'
LID_BOTTOM='#EE8F12'
BOX_RIM='#123A74'
BOX_TOP='#4F97EA'
BOX_BOTTOM='#1C4E9A'

# The Z as one polygon inside the box x0,y0 - x1,y1 with bars t pixels thick;
# d is how far the diagonal's ends sit in from the sides.
z_polygon() {
    local x0=$1 y0=$2 x1=$3 y1=$4 t=$5 d=$6
    echo "polygon $x0,$y0 $x1,$y0 $x1,$((y0 + t - 1)) $((x0 + d)),$((y1 - t + 1))" \
         "$x1,$((y1 - t + 1)) $x1,$y1 $x0,$y1 $x0,$((y1 - t + 1))" \
         "$((x1 - d)),$((y0 + t - 1)) $x0,$((y0 + t - 1))"
}

# A rounded rectangle with a rim: the outer shape in the rim colour, the shape
# inset by the rim width filled with a top-to-bottom gradient.
# rim_box NAME SIZE X0 Y0 X1 Y1 RADIUS RIM RIM_COLOUR TOP BOTTOM
rim_box() {
    local name=$1 s=$2 x0=$3 y0=$4 x1=$5 y1=$6 r=$7 w=$8 rim=$9 top=${10} bottom=${11}
    local ir
    ir=$(awk -v r="$r" -v w="$w" 'BEGIN { v = r - w; print (v < 0.5 ? 0.5 : v) }')
    convert -size "${s}x${s}" xc:none -fill "$rim" \
        -draw "roundrectangle $x0,$y0 $x1,$y1 $r,$r" "PNG32:$work/$name-rim.png"
    convert -size "${s}x${s}" xc:none -fill white \
        -draw "roundrectangle $((x0 + w)),$((y0 + w)) $((x1 - w)),$((y1 - w)) $ir,$ir" \
        "$work/$name-mask.png"
    convert -size "${s}x${s}" gradient:"$top"-"$bottom" "$work/$name-mask.png" \
        -compose copy_opacity -composite "PNG32:$work/$name-fill.png"
    convert "$work/$name-rim.png" "$work/$name-fill.png" -background none -flatten \
        "PNG32:$work/$name.png"
}

# draw SIZE  LID(x0 y0 x1 y1 r)  BOX(x0 y0 x1 y1 r)  RIM  Z  EXTRAS
# Z is the drawing of the white Z. EXTRAS is "plain" or "shaded" (drop shadow
# under the box, the lid's shadow on the box, a shadow behind the Z, a glint on
# the lid), which only the larger sizes have room for.
draw() {
    local s=$1
    local lx0=$2 ly0=$3 lx1=$4 ly1=$5 lr=$6
    local bx0=$7 by0=$8 bx1=$9 by1=${10} br=${11}
    local rim=${12} z=${13} extras=${14}
    local layers=()

    rim_box "box$s" "$s" "$bx0" "$by0" "$bx1" "$by1" "$br" "$rim" "$BOX_RIM" "$BOX_TOP" "$BOX_BOTTOM"
    rim_box "lid$s" "$s" "$lx0" "$ly0" "$lx1" "$ly1" "$lr" "$rim" "$LID_RIM" "$LID_TOP" "$LID_BOTTOM"
    convert -size "${s}x${s}" xc:none -fill white -draw "$z" "PNG32:$work/z$s.png"

    if [ "$extras" = shaded ]; then
        local k
        k=$(awk -v s="$s" 'BEGIN { print s / 256 }')
        f() { awk -v k="$k" -v n="$1" 'BEGIN { print n * k }'; }
        # Drop shadow: a flat ellipse under the box.
        convert -size "${s}x${s}" xc:none -fill '#00000048' \
            -draw "ellipse $(( (bx0 + bx1) / 2 )),$(( by1 + (s - by1) / 2 )) $(( (bx1 - bx0) / 2 + s / 64 )),$(( (s - by1) / 3 + 1 )) 0,360" \
            -blur "0x$(f 4)" "PNG32:$work/drop$s.png"
        # The lid's shadow on the box, kept inside the box.
        convert -size "${s}x${s}" xc:none -fill '#0A1E4078' \
            -draw "rectangle $bx0,$ly1 $bx1,$(( ly1 + (by1 - by0) / 8 ))" -blur "0x$(f 4)" \
            "$work/box$s-mask.png" -compose dst_in -composite "PNG32:$work/cast$s.png"
        # The Z sits slightly above the box face.
        convert -size "${s}x${s}" xc:none -fill '#0A2A5870' \
            -draw "translate 0,$(f 5) $z" -blur "0x$(f 3)" "PNG32:$work/zshadow$s.png"
        # Light catching the lid's upper edge.
        convert -size "${s}x${s}" xc:none -fill '#FFFFFF90' \
            -draw "rectangle $(( lx0 + 3 * lr / 2 )),$(( ly0 + 2 * rim )) $(( lx1 - 3 * lr / 2 )),$(( ly0 + 3 * rim - 1 ))" \
            -blur "0x$(f 1.2)" "PNG32:$work/glint$s.png"
        layers=("$work/drop$s.png" "$work/box$s.png" "$work/cast$s.png" "$work/zshadow$s.png"
                "$work/z$s.png" "$work/lid$s.png" "$work/glint$s.png")
    else
        layers=("$work/box$s.png" "$work/z$s.png" "$work/lid$s.png")
    fi
    # PNG32 keeps colour and a full alpha channel; ImageMagick would otherwise
    # store a layer that happens to be grey as a grey image.
    convert "${layers[@]}" -background none -flatten "PNG32:$work/icon$s.png"
}

# At 16 px a polygon's diagonal would blur into grey, so the Z is laid out
# row by row: two-pixel bars and a stepped three-pixel diagonal.
Z16="rectangle 4,6 11,7  rectangle 9,8 10,8  rectangle 7,9 9,9  rectangle 6,10 8,10
     rectangle 5,11 6,11  rectangle 4,12 11,13"

#    size  lid: x0 y0  x1  y1  r    box: x0 y0  x1  y1  r   rim  Z                                     extras
draw 16         0  0   15   4  1         1  4   14  15  1   1    "$Z16"                                plain
draw 32         1  3   30  11  2         3 10   28  30  3   1    "$(z_polygon 10 14 21 26  3  3)"      plain
draw 48         2  7   45  18  3         5 17   42  44  4   1    "$(z_polygon 16 23 31 38  4  5)"      shaded
draw 256       16 44  239 106 14        32 96  223 236 20   5    "$(z_polygon 82 122 173 213 22 34)"   shaded

# The 256 pixel image is stored PNG-compressed, the small ones as 32-bit
# bitmaps with alpha, which every version of Windows reads.
convert "$work/icon16.png" "$work/icon32.png" "$work/icon48.png" "$work/icon256.png" "$out"
echo "wrote $out"
# make-icon.sh --png-dir DIR also leaves the four images in DIR for a look.
if [ "${1:-}" = "--png-dir" ] && [ -n "${2:-}" ]; then
    mkdir -p "$2"
    cp "$work"/icon{16,32,48,256}.png "$2/"
fi
