#!/bin/bash
# farm_chunk.sh SLOT FRAME...: one chunk of frames through the program on a
# host (line SLOT of the hosts file, counted round: with two slots per host,
# one chunk travels while the other is processed), as one stream each way: the frames go as one tar over the host's ssh
# connection, one batch run there makes the outputs in a directory of its
# own, and they come back as one tar into the local output directory. The
# host's directory is removed however the run ends. The status is that of
# the batch (non-zero when any frame failed) or of the transfer.
#
# For GNU parallel, two job slots per host:
#   ls frames/*.ppm | parallel -j $((2 * $(wc -l < hosts))) -N 100 ./farm_chunk.sh {%} {}
#
# FARM_HOSTS    the hosts file, one ssh destination a line (hosts)
# FARM_SSH      the ssh command (ssh); give it ControlMaster/ControlPersist
#               in the ssh configuration so that connections are reused
# FARM_PROGRAM  the program on the hosts (/opt/three-strip/bin/three-strip)
# FARM_OUT      the local output directory (out)
# FARM_PYTHON   the local Python 3 (python3), which splits the streams
set -o pipefail
slot=$1
shift
hosts=${FARM_HOSTS:-hosts}
count=$(grep -c . "$hosts") || { echo "farm_chunk.sh: no hosts in $hosts" >&2; exit 1; }
host=$(grep . "$hosts" | sed -n "$(((slot - 1) % count + 1))p")
program=${FARM_PROGRAM:-/opt/three-strip/bin/three-strip}
out=${FARM_OUT:-out}
mkdir -p "$out" || exit 1

# Run by the host's shell: the frames unpacked into a fresh directory, one
# batch over them in name order (the outputs flat under out/, as a local
# `main -o out frames/*` writes them), the outputs packed onto standard
# output; the batch's messages go to standard error.
remote='d=$(mktemp -d) || exit 1
trap "rm -rf \"\$d\"" EXIT
trap "exit 1" HUP INT TERM PIPE
mkdir "$d/in" "$d/out" && tar -xf - -C "$d/in" || exit 1
(cd "$d/in" && find . -type f -print0 | sort -z | xargs -0 '"'$program'"' -q -o "$d/out") >&2
s=$?
tar -cf - -C "$d/out" . || exit 1
exit $s'

# A chunk of whole binary PGM and PPM files goes faster as a PNM stream:
# sent one after another, filmed as they arrive (`main - -`) and split back
# into files here, so that sending, the film process and the way back
# overlap. Any other chunk (other formats, a damaged or odd file) goes as a
# tar through a batch, which names what is wrong and writes the rest.
whole='
import os, sys
for name in sys.argv[1:]:
    with open(name, "rb") as f:
        head = f.read(4096)
    tokens, pos = [], 0
    while len(tokens) < 4 and pos < len(head):
        if head[pos:pos + 1] == b"#":
            line_end = head.find(b"\n", pos)
            if line_end < 0:
                sys.exit(1)
            pos = line_end
        elif head[pos:pos + 1].isspace():
            pos += 1
        else:
            end = pos
            while end < len(head) and not head[end:end + 1].isspace() and head[end:end + 1] != b"#":
                end += 1
            tokens.append(head[pos:end])
            pos = end
    if len(tokens) < 4 or tokens[0] not in (b"P5", b"P6") or pos >= len(head):
        sys.exit(1)
    try:
        w, h, maxval = (int(t) for t in tokens[1:])
    except ValueError:
        sys.exit(1)
    if not (0 < maxval < 65536):
        sys.exit(1)
    size = w * h * (3 if tokens[0] == b"P6" else 1) * (2 if maxval > 255 else 1)
    if os.path.getsize(name) != pos + 1 + size:
        sys.exit(1)
'
split='
import os, sys
out, names = sys.argv[1], sys.argv[2:]
try:
    import fcntl
    fcntl.fcntl(0, 1031, 1 << 20)  # F_SETPIPE_SZ: fewer, larger reads
except OSError:
    pass
for name in names:
    head, tokens = b"", []
    while len(tokens) < 4:
        c = os.read(0, 1)
        if not c:
            sys.exit(0 if not head else 1)
        head += c
        if c.isspace():
            tokens = head.split()
    w, h, maxval = int(tokens[1]), int(tokens[2]), int(tokens[3])
    size = w * h * (3 if tokens[0] == b"P6" else 1) * (2 if maxval > 255 else 1)
    data = bytearray(size)
    view, got = memoryview(data), 0
    while got < size:
        n = os.readv(0, [view[got:]])
        if n == 0:
            sys.exit(1)
        got += n
    path = os.path.join(out, os.path.basename(name))
    with open(path + ".part", "wb") as f:
        f.write(head)
        f.write(data)
    os.replace(path + ".part", path)
'
python=${FARM_PYTHON:-python3}
if "$python" -c "$whole" "$@" 2>/dev/null; then
  cat -- "$@" | ${FARM_SSH:-ssh} "$host" "'$program' -q - -" | "$python" -c "$split" "$out" "$@"
  exit
fi
tar -cf - -- "$@" | ${FARM_SSH:-ssh} "$host" "$remote" | tar -xf - --no-same-owner -C "$out"
