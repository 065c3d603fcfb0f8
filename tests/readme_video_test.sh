#!/bin/sh
# Runs the video command lines of README.md (between its "begin video
# commands" and "end video commands" lines) on a generated clip with sound,
# with the built program in place of build/main, and checks what they made:
# every output has all frames and the sound, and the lossless one holds
# exactly the frames the program writes for the clip's frames.
#   sh tests/readme_video_test.sh MAIN_EXE SOURCE_DIR
set -eu
main=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

ff="ffmpeg -nostdin -loglevel error"
$ff -f lavfi -i testsrc=size=320x240:rate=25:duration=1 -f lavfi -i sine=duration=1 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac clip.mp4

sed -n '/^<!-- begin video commands/,/^<!-- end video commands/p' "$src/README.md" |
  sed -e '1d' -e '$d' -e 's/^    //' \
    -e "s|build/main|'$main' --curves '$src/curves'|g" \
    -e 's/^ffmpeg /ffmpeg -nostdin -loglevel error /' \
    -e 's/| ffmpeg /| ffmpeg -loglevel error /g' >commands.sh
[ "$(grep -c 'film\.' commands.sh)" = 3 ] || { echo "README video commands not found"; exit 1; }
sh -e commands.sh 2>err.txt
grep -qx "takes around two minutes for a PAL resolution image" err.txt

for f in film.mkv film.mp4 film.mov; do
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$f")
  [ "$frames" = 25 ] || { echo "$f: $frames frames"; exit 1; }
  audio=$(ffprobe -v error -select_streams a -show_entries stream=codec_type -of csv=p=0 "$f")
  [ "$audio" = audio ] || { echo "$f: no sound"; exit 1; }
done

$ff -i clip.mp4 -f image2pipe -c:v ppm - | "$main" -q --curves "$src/curves" - - >film.ppm
$ff -f image2pipe -c:v ppm -i - -f rawvideo -pix_fmt rgb24 expected.rgb <film.ppm
# The sound starts a little before the picture; passthrough keeps ffmpeg
# from filling that with a copy of the first frame.
$ff -i film.mkv -fps_mode passthrough -f rawvideo -pix_fmt rgb24 got.rgb
cmp expected.rgb got.rgb
echo "README video commands give every frame and the sound"
