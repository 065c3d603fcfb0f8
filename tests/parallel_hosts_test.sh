#!/bin/sh
# The README's recipe for GNU parallel across hosts, run over three sshd on
# 127.0.0.1: chunks of frames are sent to the hosts, each chunk goes through
# one batch run of the installed program there, the outputs come back, and
# every output must be byte-identical to a local run.
#
# Usage: parallel_hosts_test.sh MAIN BUILD_DIR
# Needs root (it makes a throw-away user), sshd, ssh, GNU parallel and rsync
# (tools/setup.sh --test installs them). Everything it starts or makes, the
# sshd processes and the user included, is removed when it ends, however it
# ends.
set -eu
MAIN=$1
BUILD=$2
HOSTS=3
FRAMES=36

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
CONF
  # One job at a time on each host: a batch run keeps every core busy.
  echo "1/host$n" >>"$T/hosts"
done

# Frames, and the local run every output is compared with.
mkdir -p "$T/work/frames"
python3 - "$T/work/frames" $FRAMES <<'PY'
import sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    w, h = 48 + i % 5, 32
    data = bytes(((x * 7 + i * 13) ^ (x // 3)) & 255 for x in range(w * h * 3))
    open("%s/f%03d.ppm" % (d, i), "wb").write(b"P6\n%d %d\n255\n" % (w, h) + data)
PY
cd "$T/work"
"$T/prefix/bin/main" -q -o local frames/*.ppm 2>"$T/local.err" || fail "local batch: $(cat "$T/local.err")"

# The recipe: 12 frames a job, one batch run each on the host, outputs back.
# (HOME: parallel keeps its own files there.)
mkdir "$T/local"
ls frames/*.ppm | HOME="$T/local" parallel --will-cite --ssh "ssh -F $T/ssh_config" --sshloginfile "$T/hosts" \
  -N 12 --workdir ... --transferfile {} --return out --cleanup --joblog "$T/joblog" \
  "$T/prefix/bin/main" -q -o out {} 2>"$T/parallel.err" ||
  fail "parallel over the hosts: $(cat "$T/parallel.err")"

passed=0
for f in local/*.ppm; do
  name=${f#local/}
  cmp -s "$f" "out/$name" || fail "out/$name differs from the local run or is missing"
  passed=$((passed + 1))
done
[ $passed -eq $FRAMES ] || fail "$passed of $FRAMES outputs"
# Every host did some of the work, and left nothing behind.
used=$(awk 'NR > 1 { print $2 }' "$T/joblog" | sort -u | wc -l)
[ "$used" -eq $HOSTS ] || fail "jobs ran on $used of $HOSTS hosts: $(cat "$T/joblog")"
left=$(find "$T/home" -name '*.ppm' | wc -l)
[ "$left" -eq 0 ] || fail "$left files left on the hosts after --cleanup"
echo "$passed passed, 0 failed"
