#!/usr/bin/env bash
# Generates the pictures and content files that ship in assets/:
#   assets/img/icons/*         button pictures, close icon, placeholder, starting animation
#   assets/img/frame_preview.jpg
#   assets/img/slider_imgs/*   banner pictures, 1200x300
#   assets/img/store/*         cached offer pictures named in assets/store.json
#   assets/img/learn/*         cached video thumbnails named in assets/learn.json
#   assets/store.json, assets/learn.json
#
# Everything is drawn with Debian's ImageMagick and DejaVu fonts, and every name,
# seed and colour is fixed here, so a rerun rewrites the same files.
# Small pictures are drawn at twice (or three times) the size the program asks
# for, with the same aspect, so that the scaled-down words stay crisp.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_packages.sh imagemagick fonts-dejavu-core fonts-dejavu-extra

PY=/usr/bin/python3
FONTDIR=/usr/share/fonts/truetype/dejavu
BOLD=$FONTDIR/DejaVuSans-Bold.ttf
REG=$FONTDIR/DejaVuSans.ttf
COND=$FONTDIR/DejaVuSansCondensed-Bold.ttf

OUT=assets/img
ICONS=$OUT/icons
SLIDES=$OUT/slider_imgs
STORE=$OUT/store
LEARN=$OUT/learn

# Start from empty folders so that renamed or dropped pictures do not linger.
rm -rf "$ICONS" "$SLIDES" "$STORE" "$LEARN" "$OUT/frame_preview.jpg"
mkdir -p "$ICONS" "$SLIDES" "$STORE" "$LEARN"

# Metadata (dates, comments) would make every run differ; strip it everywhere.
im() { convert "$@"; }
PNG_OPTS=(-strip -define "png:exclude-chunks=date,time")
JPG_OPTS=(-strip -type TrueColor -sampling-factor 4:2:0 -interlace none)

# ---------------------------------------------------------------------------
# Button pictures: a rounded rectangle with a vertical gradient, a thin light
# rim, and the words in white with a soft shadow. Corners are transparent.
#   button <file> <width> <height> <scale> <top colour> <bottom colour> <rim> <text> [font]
# The low 25-pixel buttons take the condensed face, which fits larger letters.
button() {
  local file=$1 w=$(($2 * $4)) h=$(($3 * $4)) top=$5 bottom=$6 rim=$7 text=$8 font=${9:-$BOLD}
  local r=$((h * 28 / 100)) tw=$((w * 86 / 100)) th=$((h * 62 / 100)) sw=$(($4 + 1))
  im -size "${w}x${h}" gradient:"${top}-${bottom}" \
    \( -size "${w}x${h}" xc:none -fill white -draw "roundrectangle 0,0 $((w - 1)),$((h - 1)) $r,$r" \) \
    -compose CopyOpacity -composite -compose Over \
    -fill none -stroke "$rim" -strokewidth "$sw" \
    -draw "roundrectangle $((sw / 2)),$((sw / 2)) $((w - 1 - sw / 2)),$((h - 1 - sw / 2)) $r,$r" \
    -stroke none \
    \( -background none -fill '#00000099' -font "$font" -size "${tw}x${th}" -gravity center label:"$text" \) \
    -gravity center -geometry +0+$(($4 + 1)) -composite \
    \( -background none -fill white -font "$font" -size "${tw}x${th}" -gravity center label:"$text" \) \
    -gravity center -geometry +0+0 -composite \
    "${PNG_OPTS[@]}" "$file"
}

# Asked sizes: queue row buttons 100x25, mode toggles 100x35, check status
# 120x35, Render and Stop 150x50. All drawn at 2x.
button "$ICONS/open_project.png"     100 25 2 '#13a3a8' '#03787c' '#7fe3dc' 'Open Project' "$COND"
button "$ICONS/output_btn.png"       100 25 2 '#2e6f8e' '#1c4d66' '#8fd0ee' 'Output Folder' "$COND"
button "$ICONS/animation_toggle.png" 100 35 2 '#23a098' '#136a65' '#9ff0e6' 'Animation'
button "$ICONS/image_toggle.png"     100 35 2 '#5b6fb0' '#3b4c86' '#c2cdf5' 'Frames'
button "$ICONS/check_status.png"     120 35 2 '#2b4c5a' '#1c313a' '#46ebda' 'Check Status'
button "$ICONS/render_btn.png"       150 50 2 '#1fb8a6' '#0b7d72' '#b5fff4' 'Render'
button "$ICONS/stop_que_btn.png"     150 50 2 '#d0574e' '#962e28' '#ffc2bc' 'Stop'

# The program's own icon (window, desktop entry, package): a queue of three
# rows on the table's colour, the first one rendering, and a play mark.
im -size 256x256 xc:none \
  -fill '#102027' -stroke '#46ebda' -strokewidth 6 -draw "roundrectangle 8,8 247,247 40,40" \
  -stroke none -fill '#33afff' -draw "roundrectangle 40,52 168,84 10,10" \
  -fill '#1fb8a6' -draw "roundrectangle 40,112 168,144 10,10" \
  -fill '#1fb8a6' -draw "roundrectangle 40,172 168,204 10,10" \
  -fill '#ffb300' -draw "polygon 184,84 232,128 184,172" \
  "${PNG_OPTS[@]}" "$ICONS/render_manager.png"

# Close icon: a white X on a dark red disc. Drawn at 60x60 (3x of 20, 2x of 30)
# with thick strokes so the X survives the 20x20 scale.
im -size 60x60 xc:none \
  -fill '#c0443b' -stroke '#ffd0cb' -strokewidth 3 -draw "circle 30,30 30,2" \
  -stroke white -strokewidth 10 -draw "line 17,17 43,43" -draw "line 43,17 17,43" \
  "${PNG_OPTS[@]}" "$ICONS/close_icon.png"

# A framed "picture" panel with a headline and a small line under it; used for
# the preview placeholder and the store card fallback (both asked at 300x150,
# drawn at 600x300).
#   panel <file> <top> <bottom> <headline> <subline>
panel() {
  local file=$1 top=$2 bottom=$3 head=$4 sub=$5
  im -size 600x300 gradient:"${top}-${bottom}" \
    -fill none -stroke '#46ebda55' -strokewidth 4 -draw "roundrectangle 14,14 585,285 18,18" \
    -stroke '#46ebda88' -strokewidth 6 \
    -draw "polyline 268,70 300,52 332,70 332,106 300,124 268,106 268,70" \
    -draw "line 268,70 300,88" -draw "line 332,70 300,88" -draw "line 300,88 300,124" \
    -stroke none -font "$BOLD" -fill white -pointsize 40 -gravity north -annotate +0+146 "$head" \
    -font "$REG" -fill '#b8e6e3' -pointsize 24 -annotate +0+208 "$sub" \
    "${JPG_OPTS[@]}" -quality 88 "$file"
}
panel "$ICONS/placeholder.jpg" '#1c313a' '#102027' 'No preview yet' 'Rendered frames will show here'
panel "$OUT/frame_preview.jpg" '#116569' '#0b3f49' 'Preview' 'Picture not available yet'

# Starting animation, shown at 300x230: a fixed title (so the still first
# frame already says what is happening) over a spinner of eight dots and a
# sweeping progress bar.
gif_frames=()
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for i in 0 1 2 3 4 5 6 7; do
  dots=()
  for k in 0 1 2 3 4 5 6 7; do
    read -r x y < <($PY -c "import math;a=math.pi*2*$k/8-math.pi/2;print(round(150+26*math.cos(a)),round(96+26*math.sin(a)))")
    d=$(((k - i + 8) % 8))
    case $d in 0) c='#46ebda'; rr=7 ;; 1) c='#2fb8ad'; rr=6 ;; 2) c='#23847f'; rr=5 ;; *) c='#2a4a55'; rr=4 ;; esac
    dots+=(-fill "$c" -draw "circle $x,$y $((x + rr)),$y")
  done
  bar=$((64 + i * 196 / 7))
  im -size 300x230 gradient:'#1c313a-#102027' \
    -fill none -stroke '#116569' -strokewidth 2 -draw "roundrectangle 4,4 295,225 12,12" -stroke none \
    -font "$BOLD" -fill white -pointsize 22 -gravity north -annotate +0+18 'Starting render...' \
    "${dots[@]}" \
    -fill '#0b3f49' -draw "roundrectangle 40,150 260,162 6,6" \
    -fill '#46ebda' -draw "roundrectangle 40,150 $bar,162 6,6" \
    -font "$REG" -fill '#b8e6e3' -pointsize 14 -annotate +0+180 'Blender is loading the scene' \
    "$tmp/f$i.png"
  gif_frames+=("$tmp/f$i.png")
done
im -delay 12 -loop 0 "${gif_frames[@]}" -colors 64 -strip "$ICONS/render_starting.gif"

# ---------------------------------------------------------------------------
# Banners, 1200x300. Each has its own background (gradients, a seeded plasma,
# shapes) and a caption. Files mix .jpg, .png and one .jpeg.
#   banner <file> <caption> <subline> <background args...>
# The caption sits on a dark box sized to its words, left of x=800; the
# shapes of each banner keep to the right of that.
banner() {
  local file=$1 cap=$2 sub=$3
  shift 3
  local opts=("${JPG_OPTS[@]}" -quality 84)
  case $file in *.png) opts=("${PNG_OPTS[@]}" -colors 128) ;; esac
  local cw sw right
  cw=$(im -font "$BOLD" -pointsize 46 label:"$cap" -format %w info:)
  sw=$(im -font "$REG" -pointsize 26 label:"$sub" -format %w info:)
  right=$((60 + (cw > sw ? cw : sw) + 56))
  if [ "$right" -gt 800 ]; then
    echo "banner $file: caption too wide ($right px)" >&2
    exit 1
  fi
  im "$@" \
    \( -size 1200x300 xc:none -fill '#00000066' -draw "roundrectangle 60,88 $right,226 18,18" \) -composite \
    -font "$BOLD" -fill white -pointsize 46 -gravity northwest -annotate +88+104 "$cap" \
    -font "$REG" -fill '#d6fbf7' -pointsize 26 -annotate +90+172 "$sub" \
    "${opts[@]}" "$SLIDES/$file"
}
# A seeded plasma, tinted into the teal range, for textured backgrounds.
#   tinted_plasma <seed> <dark> <light>
tinted_plasma() {
  echo -seed "$1" -size 1200x300 plasma:fractal -blur 0x10 -colorspace gray -auto-level -colorspace sRGB +level-colors "$2,$3"
}
G='-size 1200x300'
# shellcheck disable=SC2086,SC2046  # $G and the plasma options split into words on purpose
{
banner 01_render_with_blender.jpg 'Render with Blender' 'Queue your scenes and let them run' \
  $G gradient:'#116569-#102027' \
  -fill '#46ebda33' -draw 'circle 1000,150 1000,20' -fill '#46ebda22' -draw 'circle 1080,90 1080,10'
banner 02_queue_scenes.jpg 'One queue, many projects' 'Add .blend files and render them in turn' \
  -size 300x1200 gradient:'#0b3f49-#1b706c' -rotate -90 \
  -fill '#ffffff18' -draw 'rectangle 840,40 1140,110' -draw 'rectangle 840,120 1140,190' -draw 'rectangle 840,200 1140,270'
banner 03_animation.png 'Whole animations' 'Render a timeline frame by frame, unattended' \
  $G xc:'#102027' \
  -fill '#1c313a' -draw 'rectangle 800,30 1160,270' \
  -fill '#46ebda' -draw 'rectangle 815,45 850,70' -draw 'rectangle 815,230 850,255' \
  -draw 'rectangle 1110,45 1145,70' -draw 'rectangle 1110,230 1145,255' \
  -fill '#289993' -draw 'rectangle 870,80 1090,220'
banner 04_specific_frames.jpg 'Pick specific frames' 'Render only the frames you need: 1, 5, 10-20' \
  $G radial-gradient:'#1b706c-#0b1f26' \
  -fill '#46ebda55' -draw 'rectangle 820,120 860,180' -draw 'rectangle 880,120 920,180' \
  -fill '#46ebdaaa' -draw 'rectangle 940,100 980,200' -fill '#46ebda55' -draw 'rectangle 1000,120 1040,180' \
  -draw 'rectangle 1060,120 1100,180'
banner 05_overnight.jpg 'Render while you sleep' 'Long queues finish by the morning' \
  $G gradient:'#0b1a2e-#1c313a' \
  -fill '#f4f1c9' -draw 'circle 1030,110 1030,50' -fill '#0b1a2e' -draw 'circle 1060,95 1060,40' \
  -fill '#ffffffaa' -draw 'point 850,60' -draw 'circle 880,200 882,200' -draw 'circle 940,40 942,40' \
  -draw 'circle 1150,230 1152,230' -draw 'circle 820,140 822,140'
banner 06_check_status.png 'Check status at a glance' 'See the latest rendered frame in the preview' \
  $G xc:'#116569' \
  -fill '#102027' -draw 'roundrectangle 860,40 1140,260 14,14' \
  -fill '#46ebda' -draw 'rectangle 880,60 1120,200' \
  -fill '#289993' -draw 'polygon 880,200 960,120 1020,170 1060,140 1120,200' \
  -fill '#1c313a' -draw 'rectangle 880,220 1120,236' -fill '#46ebda' -draw 'rectangle 880,220 1040,236'
banner 07_cycles_eevee.jpeg 'Cycles or Eevee' 'Your scene settings travel with the project' \
  $(tinted_plasma 7 '#0b1f26' '#1b8a84') \
  -fill '#ffffff22' -draw 'circle 960,150 960,40' -fill '#46ebda44' -draw 'circle 1060,150 1060,60'
banner 08_batch.jpg 'Batch renders, simply' 'Start, stop and clear the queue with one click' \
  $G gradient:'#1c313a-#116569' \
  -fill '#46ebda30' -draw 'polygon 800,300 960,40 1120,300' -fill '#46ebda50' -draw 'polygon 920,300 1040,110 1160,300'
banner 09_output.jpg 'Open the output folder' 'Open finished frames straight from the queue' \
  -size 300x1200 gradient:'#102027-#289993' -rotate 90 \
  -fill '#f0c36b' -draw 'roundrectangle 880,90 1110,230 12,12' -fill '#e0ad4f' -draw 'roundrectangle 880,70 980,110 8,8' \
  -fill '#f7d58e' -draw 'roundrectangle 880,120 1110,230 12,12'
banner 10_learn.png 'Learn Blender and Python' 'Free videos, sorted by topic' \
  $G xc:'#0b3f49' \
  -fill '#1b706c' -draw 'circle 1000,150 1000,40' \
  -fill white -draw 'polygon 965,95 965,205 1060,150'
banner 11_store.jpg 'Add-ons, assets and more' 'Special offers for your next project' \
  $(tinted_plasma 11 '#0b3f49' '#2aa39b') \
  -fill '#ffffff30' -draw 'roundrectangle 860,60 1000,240 10,10' -fill '#ffffff50' -draw 'roundrectangle 920,80 1060,260 10,10' \
  -fill '#46ebda80' -draw 'roundrectangle 980,40 1120,220 10,10'
banner 12_heavy_lifting.jpg 'Heavy lifting by Blender' 'Headless renders, no window in the way' \
  $G radial-gradient:'#289993-#102027' \
  -stroke '#46ebda66' -strokewidth 6 -fill none -draw 'circle 1000,150 1000,50' -draw 'circle 1000,150 1000,85' \
  -draw 'circle 1000,150 1000,120' -stroke none
banner 13_samples.jpg 'Quick test renders' 'Fewer samples for a first look, then the lot' \
  $G gradient:'#1c313a-#0b1f26' \
  -fill '#46ebda22' -draw 'rectangle 820,30 900,270' -fill '#46ebda44' -draw 'rectangle 920,30 1000,270' \
  -fill '#46ebda66' -draw 'rectangle 1020,30 1100,270'
banner 14_resume.png 'Save and resume queues' 'Save the queue and open it again later' \
  $G xc:'#102027' \
  -fill '#116569' -draw 'circle 1000,150 1000,30' -fill '#102027' -draw 'circle 1000,150 1000,60' \
  -fill '#46ebda' -draw 'polygon 1000,20 1040,50 1000,80'
}

# ---------------------------------------------------------------------------
# Content files. The Python part owns the sample offers and videos: it writes
# store.json and learn.json in the program's one-line JSON form (json.dumps
# with default options, no newline at the end) and tells the picture part
# below which cached pictures to draw, one tab-separated line each.
jobs=$($PY - <<'EOF'
import json

offers = [
    ("Procedural Materials Pack \u2014 120 shaders for Cycles & Eevee", "qzmhrtavkc",
     "A library of node-based materials: metals, woods, fabrics and plastics, all tweakable from one panel.",
     "procedural-materials-pack", 24),
    ("Quick Lighting Rigs", "lwpbfxnoie",
     "Studio, outdoor and product lighting set up in one click.",
     "quick-lighting-rigs", 19.5),
    ("Low Poly Nature Kit", "gyjdsuwkax",
     "Trees, rocks and grass in a consistent low poly style, ready for game scenes and stylised renders.",
     "low-poly-nature-kit", 20.0),
    ("Batch Camera Manager", "ncvtreqpoi",
     "Render every camera.",
     "batch-camera-manager", 12),
    ("HDRI Sky Collection", "ufmazlwgby",
     "Forty high dynamic range skies from dawn to night, each at 8K with a matching backplate.",
     "hdri-sky-collection", 35.99),
    ("Retopology Helper", "hbkxisejmq",
     "Snap, relax and flow tools that make clean topology over scans and sculpts much faster.",
     "retopology-helper", 29),
    ("Stylised Character Base Meshes", "doyarcnvtl",
     "Six rigged base meshes with clean loops for sculpting stylised characters.",
     "stylised-character-base-meshes", "Free"),
    ("Render Farm Calculator", "wikfseqzbu",
     "Estimate render time and cost for a whole animation before you send it anywhere.",
     "render-farm-calculator", 9.0),
]
store = {}
for title, name, p, slug, price in offers:
    store[title] = {
        "store_img_name": name + ".jpg",
        "image_url": "https://market.example.com/media/products/%s/cover.jpg" % slug,
        "p": p,
        "url": "https://market.example.com/products/%s" % slug,
        "price": price,
    }
    print("store\t%s.jpg\t%s" % (name, title))

def video(vid, extra=""):
    return {"url": "https://www.youtube.com/watch?v=" + vid + extra, "local_img": vid}

learn = {
    "Blender Basics": {
        "Your first render in Blender": video("Qx7bN2kLp0A"),
        "Moving around the viewport": video("m3RzT8vKc1E"),
        "Cameras and framing a shot": video("Jd5wYh9sPq2"),
        "Setting up a render queue for a whole weekend of animation work without babysitting it": video("t8LnV4cXe6G"),
    },
    "Rendering": {
        "Cycles or Eevee: choosing an engine": video("Hk2pW7zRm9U"),
        "Rendering only the frames you need": video("b6FsD1qNy3O"),
        "Denoising without losing detail": video("Xc9gM5tJw8I"),
        "Render settings walkthrough (coming soon)": {"url": ""},
    },
    "Python Scripting": {
        "Running Blender from the command line": video("r4YeK0uBv7S"),
        "Scripting renders with bpy": video("Ln1aQ6oZh5D"),
        "Reading scene data from a script": video("Wu3jF8iTg2C"),
    },
    "Geometry Nodes": {},
    "Compositing": {
        "Compositing passes after the render": video("Pz0vB3mXk4R"),
    },
}
for cat in learn.values():
    for title, rec in cat.items():
        if rec.get("url"):
            print("learn\t%s\t%s" % (rec["local_img"], title))

for path, obj in (("assets/store.json", store), ("assets/learn.json", learn)):
    with open(path, "w", encoding="ascii") as f:
        f.write(json.dumps(obj))
EOF
)

# Colour schemes the cached pictures cycle through: top, bottom, accent.
schemes=(
  '#116569 #0b3f49 #46ebda'
  '#1c313a #102027 #f0c36b'
  '#1b706c #102027 #b5fff4'
  '#2e4a7a #14233d #9ec3ff'
  '#5a2f5e #241129 #f59ee8'
  '#2f5e3a #112918 #a8f59e'
  '#6b4a1f #2b1d0b #ffd08a'
  '#103a4f #081c26 #7fe3ff'
)

# Offer pictures, 800x600: a product "box" with an isometric cube and the title.
n=0
while IFS=$'\t' read -r kind file title; do
  [ "$kind" = store ] || continue
  read -r top bottom accent <<<"${schemes[$((n % ${#schemes[@]}))]}"
  im -size 800x600 gradient:"${top}-${bottom}" \
    -fill "${accent}33" -draw "circle 400,230 400,60" \
    -fill "${accent}" -draw "polygon 400,120 520,185 400,250 280,185" \
    -fill "${accent}bb" -draw "polygon 280,185 400,250 400,380 280,315" \
    -fill "${accent}77" -draw "polygon 520,185 400,250 400,380 520,315" \
    \( -background none -fill white -font "$BOLD" -size 700x110 -gravity center caption:"$title" \) \
    -gravity north -geometry +0+420 -composite \
    -font "$REG" -fill '#ffffffcc' -pointsize 22 -gravity south -annotate +0+24 'market.example.com' \
    "${JPG_OPTS[@]}" -quality 80 "$STORE/$file"
  n=$((n + 1))
done <<<"$jobs"

# Video thumbnails, 320x180 JPEG without extension: a play button and the
# title on the left.
n=0
while IFS=$'\t' read -r kind vid title; do
  [ "$kind" = learn ] || continue
  read -r top bottom accent <<<"${schemes[$(((n + 3) % ${#schemes[@]}))]}"
  im -size 320x180 gradient:"${top}-${bottom}" \
    -fill "${accent}" -draw "circle 262,90 262,58" -fill "$bottom" -draw "polygon 252,72 252,108 282,90" \
    \( -background none -fill white -font "$COND" -size 205x140 -gravity west caption:"$title" \) \
    -gravity west -geometry +14+0 -composite \
    "${JPG_OPTS[@]}" -quality 82 "jpg:$LEARN/$vid"
  n=$((n + 1))
done <<<"$jobs"

echo "Wrote $(find "$OUT" -type f | wc -l) pictures ($(du -sh "$OUT" | cut -f1)) and assets/store.json, assets/learn.json"
