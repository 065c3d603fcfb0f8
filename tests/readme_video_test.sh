#!/bin/sh
# Runs the video command lines of README.md (between its "begin video
# commands" and "end video commands" lines) on generated clips with sound,
# with the built program in place of build/main, and checks what they made:
# every output has all frames, the sound and the clip's colour tags; the
# lossless one holds exactly the frames the program writes for the clip's
# frames; and on a clip tagged BT.709 every output decodes, in the clip's
# own code values, to the source (with `cat` in place of the program) or to
# the program's frames within 1 level at the 99th percentile, and at most
# 1 level anywhere for the lossless and near-lossless outputs. H.264 at
# -crf 18 is lossy and its encoder's threads make its loss vary from run to
# run (largest differences of 3 to 9 seen on the same input), so there only
# the 99th percentile is held to 1 (a wrong matrix or range moves most
# samples by several levels) and a single sample to 24.
#   sh tests/readme_video_test.sh MAIN_EXE SOURCE_DIR
set -eu
main=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

ff="ffmpeg -nostdin -loglevel error -y"
accurate="flags=accurate_rnd+full_chroma_int"

# The README's lines with `$1` in place of build/main.
recipe() {
  sed -n '/^<!-- begin video commands/,/^<!-- end video commands/p' "$src/README.md" |
    sed -e '1d' -e '$d' -e 's/^    //' \
      -e "s#build/main - -#$1#g" \
      -e 's/^ffmpeg /ffmpeg -nostdin -loglevel error /' \
      -e 's/| ffmpeg /| ffmpeg -loglevel error /g'
}

# Frames, sound and colour tags of every output; $1: the matrix expected.
check_outputs() {
  for f in film.mkv film.mp4 film.mov; do
    frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$f")
    [ "$frames" = 25 ] || { echo "$f: $frames frames"; exit 1; }
    audio=$(ffprobe -v error -select_streams a -show_entries stream=codec_type -of csv=p=0 "$f")
    [ "$audio" = audio ] || { echo "$f: no sound"; exit 1; }
  done
  for f in film.mp4 film.mov; do
    tags=$(ffprobe -v error -select_streams v:0 -show_entries stream=color_range,color_space,color_transfer,color_primaries -of csv=p=0 "$f")
    [ "$tags" = "tv,$1,$1,$1" ] || { echo "$f: colour tags $tags, not tv,$1,$1,$1"; exit 1; }
  done
}

# The largest and the 99th percentile difference of two raw 8-bit files.
levels() {
  python3 - "$1" "$2" <<'PY'
import sys
a = open(sys.argv[1], 'rb').read()
b = open(sys.argv[2], 'rb').read()
if len(a) != len(b):
    print('sizes', len(a), len(b)); sys.exit(0)
d = sorted(abs(x - y) for x, y in zip(a, b))
print(d[-1], d[int(len(d) * 0.99)])
PY
}

# Each output against `expected.yuv` (the clip's code values, BT.709).
compare_outputs() {
  for f in film.mkv film.mp4 film.mov; do
    $ff -i "$f" -vf "scale=out_color_matrix=bt709:out_range=tv:$accurate" -fps_mode passthrough \
      -f rawvideo -pix_fmt yuv420p got.yuv
    set -- $(levels expected.yuv got.yuv)
    most=1
    [ "$f" = film.mp4 ] && most=24
    echo "$label, $f: largest difference $1, 99th percentile $2 levels"
    [ "$1" -le "$most" ] && [ "$2" -le 1 ] || { echo "$f: too far from $label"; exit 1; }
  done
}

# An untagged SD clip (BT.601 by its size).
$ff -f lavfi -i testsrc=size=320x240:rate=25:duration=1 -f lavfi -i sine=duration=1 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac clip.mp4
recipe "'$main' --curves '$src/curves' - -" >commands.sh
[ "$(grep -c 'film\.' commands.sh)" = 3 ] || { echo "README video commands not found"; exit 1; }
sh -e commands.sh 2>err.txt || { cat err.txt; exit 1; }
grep -qx "takes around two minutes for a PAL resolution image" err.txt
check_outputs smpte170m

$ff -i clip.mp4 -vf "scale=in_color_matrix=smpte170m:in_range=auto:$accurate" -pix_fmt rgb48be \
  -f image2pipe -c:v ppm - | "$main" -q --curves "$src/curves" - - >film.ppm
$ff -f image2pipe -c:v ppm -i - -f rawvideo -pix_fmt rgb48le expected.rgb <film.ppm
# The sound starts a little before the picture; passthrough keeps ffmpeg
# from filling that with a copy of the first frame.
$ff -i film.mkv -fps_mode passthrough -f rawvideo -pix_fmt rgb48le got.rgb
cmp expected.rgb got.rgb

# A clip tagged BT.709, smooth as most footage is.
rm -f film.*
$ff -f lavfi -i "gradients=s=320x240:r=25:d=1:speed=0.05" -f lavfi -i sine=duration=1 \
  -vf "scale=out_color_matrix=bt709:out_range=tv:$accurate" -c:v libx264 -qp 0 -pix_fmt yuv420p \
  -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv -c:a aac clip.mp4
$ff -i clip.mp4 -f rawvideo -pix_fmt yuv420p expected.yuv
recipe cat >commands.sh
sh -e commands.sh
check_outputs bt709
label="the source"
compare_outputs

rm -f film.*
recipe "'$main' -q --curves '$src/curves' - -" >commands.sh
sh -e commands.sh
check_outputs bt709
$ff -i clip.mp4 -vf "scale=in_color_matrix=bt709:in_range=auto:$accurate" -pix_fmt rgb48be \
  -f image2pipe -c:v ppm - | "$main" -q --curves "$src/curves" - - |
  $ff -f image2pipe -c:v ppm -i - -vf "scale=out_color_matrix=bt709:out_range=tv:$accurate" \
    -f rawvideo -pix_fmt yuv420p expected.yuv
label="the program's frames"
compare_outputs
echo "README video commands give every frame, the sound and the clip's colours"
