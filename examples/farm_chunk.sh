#!/bin/bash
# farm_chunk.sh SLOT FRAME...: one chunk of frames through the program on a
# host (line SLOT of the hosts file, counted round: with two slots per host,
# one chunk travels while the other is processed), as one stream each way:
# the frames go as one tar over the job slot's ssh connection, one batch run
# there makes the outputs in a directory of its own, and they come back as
# one tar into the local output directory. The host's directory is removed
# however the run ends. The status is that of the batch (non-zero when any
# frame failed) or of the transfer.
#
# For GNU parallel, two job slots per host:
#   ls frames/*.ppm | parallel -j $((2 * $(wc -l < hosts))) -N 100 ./farm_chunk.sh {%} {}
#
# Each job slot keeps an ssh connection of its own to its host, opened by
# its first chunk and reused by the next ones (ControlMaster, for ten
# minutes after the last): the two chunks of a host travel side by side,
# each over its own connection, instead of sharing one connection's single
# process for their encryption.
#
# FARM_HOSTS    the hosts file, one ssh destination a line (hosts)
# FARM_SSH      the ssh command (ssh)
# FARM_CONTROL  where the connections' sockets lie: FARM_CONTROL-<hash>-SLOT
#               (~/.ssh/farm); "none" leaves connection sharing to the ssh
#               configuration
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
# tar through a batch, which names what is wrong and writes the rest. One
# Python process tells the two apart and, for a stream, starts the transfer
# and splits what comes back, so that a chunk waits for one interpreter to
# start, not two. Its status: 3 for a chunk that is not a stream, else that
# of `cat FRAMES | SSH... HOST COMMAND | split` under pipefail.
stream='
import os, subprocess, sys
out, n = sys.argv[1], int(sys.argv[2])
ssh, names = sys.argv[3:4 + n + 1], sys.argv[5 + n:]
def whole():
    for name in names:
        with open(name, "rb") as f:
            head = f.read(4096)
        tokens, pos = [], 0
        while len(tokens) < 4 and pos < len(head):
            if head[pos:pos + 1] == b"#":
                line_end = head.find(b"\n", pos)
                if line_end < 0:
                    return False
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
            return False
        try:
            w, h, maxval = (int(t) for t in tokens[1:])
        except ValueError:
            return False
        if not (0 < maxval < 65536):
            return False
        size = w * h * (3 if tokens[0] == b"P6" else 1) * (2 if maxval > 255 else 1)
        if os.path.getsize(name) != pos + 1 + size:
            return False
    return True


def split(src):
    try:
        import fcntl
        fcntl.fcntl(src, 1031, 1 << 20)  # F_SETPIPE_SZ: fewer, larger reads
    except OSError:
        pass
    for name in names:
        head, tokens = b"", []
        while len(tokens) < 4:
            c = os.read(src, 1)
            if not c:
                return 0 if not head else 1
            head += c
            if c.isspace():
                tokens = head.split()
        w, h, maxval = int(tokens[1]), int(tokens[2]), int(tokens[3])
        size = w * h * (3 if tokens[0] == b"P6" else 1) * (2 if maxval > 255 else 1)
        data = bytearray(size)
        view, got = memoryview(data), 0
        while got < size:
            n = os.readv(src, [view[got:]])
            if n == 0:
                return 1
            got += n
        path = os.path.join(out, os.path.basename(name))
        with open(path + ".part", "wb") as f:
            f.write(head)
            f.write(data)
        os.replace(path + ".part", path)
    return 0


try:
    if not whole():
        sys.exit(3)
except OSError:
    sys.exit(3)
send = subprocess.Popen(["cat", "--"] + names, stdout=subprocess.PIPE)
run = subprocess.Popen(ssh, stdin=send.stdout, stdout=subprocess.PIPE)
send.stdout.close()
got = split(run.stdout.fileno())
run.stdout.close()
# A process ended by a signal counts as the shell counts it.
statuses = [s if s >= 0 else 128 - s for s in (send.wait(), run.wait(), got)]
failed = [s for s in statuses if s != 0]
sys.exit(failed[-1] if failed else 0)
'
python=${FARM_PYTHON:-python3}
read -r -a ssh <<<"${FARM_SSH:-ssh}"
control=${FARM_CONTROL:-$HOME/.ssh/farm}
if [ "$control" != none ]; then
  [ -n "${FARM_CONTROL:-}" ] || mkdir -p -m 700 "$HOME/.ssh" || exit 1
  ssh+=(-o ControlMaster=auto -o ControlPersist=600 -o "ControlPath=$control-%C-$slot")
fi
"$python" -c "$stream" "$out" ${#ssh[@]} "${ssh[@]}" "$host" "'$program' -q - -" "$@"
status=$?
[ $status -eq 3 ] || exit $status
tar -cf - -- "$@" | "${ssh[@]}" "$host" "$remote" | tar -xf - --no-same-owner -C "$out"
