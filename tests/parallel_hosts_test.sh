#!/bin/sh
# The README's recipe for GNU parallel across hosts, run over three sshd on
# 127.0.0.1: chunks of frames are sent to the hosts as one stream each
# (examples/farm_chunk.sh), each chunk goes through one batch run of the
# installed program there, the outputs come back, and every output must be
# byte-identical to a local run; nothing may be left on the hosts, and
# parallel's status counts the chunks with a failed frame.
#
# Usage: parallel_hosts_test.sh MAIN BUILD_DIR
#        parallel_hosts_test.sh MAIN BUILD_DIR --bench [FRAMES]
# The second form times instead, on FRAMES (120) frames of 720p: a local
# batch, the recipe, and the earlier recipe (one rsync per file through
# parallel's --transferfile/--return), and prints frames per second.
# Needs root (it makes a throw-away user), sshd, ssh, GNU parallel and rsync
# (tools/setup.sh --test installs them). Everything it starts or makes, the
# sshd processes and the user included, is removed when it ends, however it
# ends.
set -eu
MAIN=$1
BUILD=$2
BENCH=""
[ "${3:-}" = "--bench" ] && BENCH=1
HOSTS=3
FRAMES=36
[ -n "$BENCH" ] && FRAMES=${4:-120}
SOURCE=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "FAILED: $*" >&2; echo "0 passed, 1 failed"; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root to make a throw-away user"
for tool in /usr/sbin/sshd ssh ssh-keygen parallel rsync useradd; do
  command -v "$tool" >/dev/null || fail "$tool is missing (sh tools/setup.sh --test installs it)"
done

T=$(mktemp -d /tmp/parallel_hosts.XXXXXX)
USER_NAME="tsb$$"
PIDS=""
MADE_RUN_SSHD=""
cleanup() {
  # The shared connections first (one a host, one a job slot of the
  # recipe's), then the servers.
  for sock in "$T"/cm-*; do
    [ -S "$sock" ] && ssh -S "$sock" -O exit host 2>/dev/null || true
  done
  for pid in $PIDS; do kill "$pid" 2>/dev/null || true; done
  for pid in $PIDS; do
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  done
  # Whatever the user still runs (a job's shell) goes with it.
  pkill -KILL -u "$USER_NAME" 2>/dev/null || true
  userdel "$USER_NAME" 2>/dev/null || true
  if [ -n "$MADE_RUN_SSHD" ]; then rmdir /run/sshd 2>/dev/null || true; fi
  rm -rf "$T"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# The program installed as on every host: under a prefix the user can read.
chmod 755 "$T"
cmake --install "$BUILD" --prefix "$T/prefix" >/dev/null
[ -x "$T/prefix/bin/main" ] || fail "cmake --install gave no bin/main"
chmod -R a+rX "$T/prefix"

# A user with a plain shell, no password (not locked, so key logins work
# without PAM), a home of its own.
useradd --home-dir "$T/home" --create-home --shell /bin/sh --password '*' "$USER_NAME"
ssh-keygen -q -t ed25519 -N '' -f "$T/user_key"
ssh-keygen -q -t ed25519 -N '' -f "$T/host_key"
# In the user's home: sshd checks every directory above the key file up to
# the home, and a world-writable one (the temporary directory) above it
# would make it refuse the key.
mkdir -m 700 "$T/home/.ssh"
cp "$T/user_key.pub" "$T/home/.ssh/authorized_keys"
chown -R "$USER_NAME" "$T/home/.ssh"
# sshd's privilege separation directory.
[ -d /run/sshd ] || { mkdir -p /run/sshd && MADE_RUN_SSHD=1; }

# Three sshd on free ports, key logins for that user only.
: >"$T/known_hosts"
: >"$T/ssh_config"
: >"$T/hosts"
port=$((20000 + $$ % 20000))
for n in $(seq 1 $HOSTS); do
  started=""
  for attempt in $(seq 1 30); do
    port=$((port + 1))
    cat >"$T/sshd_$n.conf" <<CONF
ListenAddress 127.0.0.1:$port
HostKey $T/host_key
PidFile $T/sshd_$n.pid
AuthorizedKeysFile .ssh/authorized_keys
AllowUsers $USER_NAME
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin no
UsePAM no
StrictModes yes
LogLevel ERROR
CONF
    /usr/sbin/sshd -D -e -f "$T/sshd_$n.conf" 2>>"$T/sshd_$n.log" &
    pid=$!
    sleep 0.3
    if kill -0 $pid 2>/dev/null; then started=$pid; break; fi
  done
  [ -n "$started" ] || fail "sshd $n did not start: $(cat "$T/sshd_$n.log")"
  PIDS="$PIDS $started"
  echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$T/host_key.pub")" >>"$T/known_hosts"
  cat >>"$T/ssh_config" <<CONF
Host host$n
  HostName 127.0.0.1
  Port $port
  User $USER_NAME
  IdentityFile $T/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $T/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
  ControlMaster auto
  ControlPath $T/cm-%C
  ControlPersist 120
  Ciphers aes128-gcm@openssh.com
CONF
  echo "host$n" >>"$T/hosts"
done
# The earlier recipe's login file: one job at a time on each host.
sed 's|^|1/|' "$T/hosts" >"$T/slots"

# Frames, and the local run every output is compared with.
mkdir -p "$T/work/frames"
if [ -n "$BENCH" ]; then
  /usr/bin/python3 - "$T/work/frames" $FRAMES <<'PY'
import sys
import numpy as np
d, n = sys.argv[1], int(sys.argv[2])
frame = np.random.default_rng(1).integers(0, 256, (720, 1280, 3), dtype=np.uint8)
for i in range(n):
    open("%s/f%04d.ppm" % (d, i), "wb").write(b"P6\n1280 720\n255\n" + np.roll(frame, i, 1).tobytes())
PY
else
  python3 - "$T/work/frames" $FRAMES <<'PY'
import sys
d, n = sys.argv[1], int(sys.argv[2])
# The first twelve as PAM (their chunks go as tar files), the rest as PPM
# (their chunks go as PNM streams).
for i in range(n):
    w, h = 48 + i % 5, 32
    data = bytes(((x * 7 + i * 13) ^ (x // 3)) & 255 for x in range(w * h * 3))
    if i < 12:
        head = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" % (w, h)
        open("%s/f%03d.pam" % (d, i), "wb").write(head + data)
    else:
        open("%s/f%03d.ppm" % (d, i), "wb").write(b"P6\n%d %d\n255\n" % (w, h) + data)
PY
fi
cd "$T/work"
"$T/prefix/bin/main" -q -o local frames/* 2>"$T/local.err" || fail "local batch: $(cat "$T/local.err")"

# The recipe: two job slots per host, 6 frames a job (a sixth of the frames
# per host in the bench), each chunk one stream each way.
# (HOME: parallel keeps its own files there.)
chunk=6
[ -n "$BENCH" ] && chunk=$(((FRAMES + 2 * HOSTS - 1) / (2 * HOSTS)))
recipe() {
  ls frames/* | HOME="$T/local" FARM_HOSTS="$T/hosts" FARM_SSH="ssh -F $T/ssh_config" \
    FARM_PROGRAM="$T/prefix/bin/three-strip" FARM_OUT="$1" FARM_PYTHON=/usr/bin/python3 \
    FARM_CONTROL="$T/cm" \
    parallel --will-cite -j $((2 * HOSTS)) -N $chunk --joblog "$T/joblog" \
    "$SOURCE/examples/farm_chunk.sh" {%} {} 2>"$T/parallel.err"
}

if [ -n "$BENCH" ]; then
  now() { date +%s.%N; }
  fps() { echo "$FRAMES $1 $2" | awk '{ printf "%.1f", $1 / ($3 - $2) }'; }
  # The connections are opened once, as on a farm that stays up: the
  # earlier recipe's one a host, the recipe's one a job slot.
  for n in $(seq 1 $HOSTS); do ssh -F "$T/ssh_config" "host$n" true; done
  for s in $(seq 1 $((2 * HOSTS))); do
    h=$(((s - 1) % HOSTS + 1))
    ssh -F "$T/ssh_config" -o ControlPath="$T/cm-%C-$s" "host$h" true
  done
  t0=$(now); "$T/prefix/bin/main" -q -o bench_local frames/*.ppm 2>/dev/null; t1=$(now)
  # The recipe twice: over connections just opened, then over connections
  # that have carried a run, as on a farm that keeps streaming (an idle
  # connection starts slow again).
  recipe fresh || fail "the recipe: $(cat "$T/parallel.err")"
  t2=$(now)
  recipe stream || fail "the recipe: $(cat "$T/parallel.err")"
  t3=$(now)
  ls frames/*.ppm | HOME="$T/local" parallel --will-cite --ssh "ssh -F $T/ssh_config" \
    --sshloginfile "$T/slots" -N $chunk --workdir ... --transferfile {} --return out \
    --cleanup "$T/prefix/bin/main" -q -o out {} 2>"$T/parallel.err" ||
    fail "the earlier recipe: $(cat "$T/parallel.err")"
  t4=$(now)
  for f in local/*.ppm; do
    cmp -s "$f" "fresh/${f#local/}" || fail "fresh/${f#local/} differs"
    cmp -s "$f" "stream/${f#local/}" || fail "stream/${f#local/} differs"
    cmp -s "$f" "out/${f#local/}" || fail "out/${f#local/} differs"
  done
  lf=$(fps "$t0" "$t1"); ff=$(fps "$t1" "$t2"); sf=$(fps "$t2" "$t3"); of=$(fps "$t3" "$t4")
  echo "$FRAMES frames of 720p over $HOSTS loopback hosts, frames per second:"
  echo "  local batch $lf | the recipe, one stream a chunk: new connections $ff, used ones $sf |" \
    "one rsync a file $of"
  echo "$lf $ff $sf $of" | awk '{ printf "  the recipe: %.2f (new connections) and %.2f (used ones) of the local batch, %.1f times the earlier recipe\n", $2 / $1, $3 / $1, $3 / $4 }'
  exit 0
fi

# What the user owns before any job: its home and keys.
owned() { find "$T/home" /tmp -user "$USER_NAME" 2>/dev/null | sort; }
owned_before=$(owned)
recipe out || fail "parallel over the hosts: $(cat "$T/parallel.err")"
passed=0
for f in local/*; do
  name=${f#local/}
  cmp -s "$f" "out/$name" || fail "out/$name differs from the local run or is missing"
  passed=$((passed + 1))
done
[ $passed -eq $FRAMES ] || fail "$passed of $FRAMES outputs"
# Every host did some of the work, and left nothing behind.
used=$(awk 'NR > 1 { print $2 }' "$T/joblog" | sort -u | wc -l)
[ "$used" -eq 1 ] || fail "the jobs ran elsewhere than on this machine: $(cat "$T/joblog")"
hosts_used=$(grep -c . "$T/hosts")
[ "$(owned)" = "$owned_before" ] || fail "left on the hosts: $(owned)"
connected=$(ls "$T"/cm-* | sed 's/-[0-9]*$//' | sort -u | wc -l)
[ "$connected" -eq "$hosts_used" ] || fail "not every host had a connection"

# Two chunks with a damaged frame, one of PAM files and one of PPM files
# (which then goes as a tar too): parallel's status counts them, their
# messages come back, and every other frame is written.
printf 'P7\nWIDTH 48\nHEIGHT 32\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nshort' >frames/f005.pam
printf 'P6\n48 32\n255\nshort' >frames/f032.ppm
status=0
recipe failed || status=$?
[ $status -eq 2 ] || fail "status $status with two failed chunks: $(cat "$T/parallel.err")"
for name in f005.pam f032.ppm; do
  grep -q "Couldn't load ./frames/$name: PNM raster is truncated" "$T/parallel.err" ||
    fail "no message for $name: $(cat "$T/parallel.err")"
done
for f in local/*; do
  name=${f#local/}
  case $name in
    f005.pam | f032.ppm)
      [ ! -e "failed/$name" ] || fail "failed/$name written" ;;
    *) cmp -s "$f" "failed/$name" || fail "failed/$name differs from the local run or is missing" ;;
  esac
done
[ "$(owned)" = "$owned_before" ] || fail "left on the hosts after failed chunks: $(owned)"
echo "$passed passed, 0 failed"
