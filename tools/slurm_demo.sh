#!/bin/sh
# The README's Slurm recipe on a single-node cluster of this machine: starts
# munged, slurmctld and slurmd on 127.0.0.1 (ports and files of their own in
# a temporary directory), submits a job array with one task per chunk of
# frames, each task one batch run, waits for it with sbatch --wait, checks
# that every output is byte-identical to a local batch run, and stops what it
# started.
#
# Usage: sh tools/slurm_demo.sh [BUILD_DIR]     (as root; default: build)
# The program is installed from BUILD_DIR (cmake --install) into the
# temporary directory, as it would be on every node.
# Installs Debian's slurmctld, slurmd, slurm-client and munge when missing.
# Not part of the test suite: it takes about a minute, and a cluster is more
# than CI needs to start.
set -eu
BUILD=$(realpath "${1:-build}")
FRAMES=120
CHUNK=20

fail() { echo "FAILED: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run as root (the daemons run as root here)"
[ -x "$BUILD/main" ] || fail "$BUILD holds no built program"
missing=""
for p in slurmctld slurmd slurm-client munge; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

T=$(mktemp -d /tmp/slurm_demo.XXXXXX)
chmod 755 "$T"
PIDS=""
stop() {
  for pid in $PIDS; do kill "$pid" 2>/dev/null || true; done
  for pid in $PIDS; do
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  done
  rm -rf "$T"
}
trap stop EXIT
trap 'exit 1' INT TERM HUP

cmake --install "$BUILD" --prefix "$T/prefix" >/dev/null
MAIN=$T/prefix/bin/main

# munge, with a key and a socket of its own.
mkdir -p "$T/munge" "$T/state" "$T/spool" "$T/log"
chmod 700 "$T/munge"
mungekey --create --keyfile "$T/munge/munge.key"
munged --force --key-file "$T/munge/munge.key" --socket "$T/munge/socket" \
  --pid-file "$T/munge/pid" --log-file "$T/log/munged.log" --seed-file "$T/munge/seed"
PIDS="$PIDS $(cat "$T/munge/pid")"

NODE=$(hostname -s)
CPUS=$(nproc)
cat >"$T/slurm.conf" <<CONF
ClusterName=demo
SlurmctldHost=$NODE(127.0.0.1)
SlurmctldPort=26817
SlurmdPort=26818
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$T/munge/socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$T/state
SlurmdSpoolDir=$T/spool
SlurmctldPidFile=$T/slurmctld.pid
SlurmdPidFile=$T/slurmd.pid
SlurmctldLogFile=$T/log/slurmctld.log
SlurmdLogFile=$T/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
NodeName=$NODE NodeAddr=127.0.0.1 CPUs=$CPUS State=UNKNOWN
PartitionName=demo Nodes=$NODE Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$T/slurm.conf"
slurmctld -D -f "$SLURM_CONF" >"$T/log/slurmctld.out" 2>&1 &
PIDS="$PIDS $!"
slurmd -D -f "$SLURM_CONF" -N "$NODE" >"$T/log/slurmd.out" 2>&1 &
PIDS="$PIDS $!"

i=0
until sinfo -h -o %T 2>/dev/null | grep -q idle; do
  i=$((i + 1))
  [ $i -lt 60 ] || fail "the node did not come up: $(tail -5 "$T/log/slurmctld.log" "$T/log/slurmd.log")"
  sleep 0.5
done
echo "cluster up: $(sinfo -h -o '%P %D nodes %c cpus %T')"

# Frames, chunks of frame names, and the local run to compare with.
mkdir -p "$T/work/frames" "$T/work/chunks"
cd "$T/work"
python3 - frames $FRAMES <<'PY'
import sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    w, h = 160, 120
    data = bytes(((x * 7 + i * 13) ^ (x // 5)) & 255 for x in range(w * h * 3))
    open("%s/f%04d.ppm" % (d, i), "wb").write(b"P6\n%d %d\n255\n" % (w, h) + data)
PY
"$MAIN" -q -o local frames/*.ppm 2>/dev/null || fail "the local batch run failed"
ls frames/*.ppm | split -d -a 4 -l $CHUNK - chunks/
TASKS=$(ls chunks | wc -l)

# The recipe: one array task per chunk, each task one batch run.
cat >film_array.sh <<JOB
#!/bin/sh
#SBATCH --job-name=film
#SBATCH --cpus-per-task=4
#SBATCH --output=log/film_%A_%a.out
list=\$(printf 'chunks/%04d' "\$SLURM_ARRAY_TASK_ID")
xargs -a "\$list" "$MAIN" -q -j "\$SLURM_CPUS_PER_TASK" -o out
JOB
mkdir -p log
start=$(date +%s.%N)
sbatch --wait --array=0-$((TASKS - 1)) film_array.sh || fail "the array failed: $(cat log/*)"
end=$(date +%s.%N)
node_state=$(sinfo -h -o %T)
echo "array of $TASKS tasks done in $(echo "$end - $start" | bc) s; node now $node_state"
echo "task logs:"; cat log/*.out

same=0
for f in local/*.ppm; do
  cmp -s "$f" "out/${f#local/}" || fail "out/${f#local/} differs from the local run or is missing"
  same=$((same + 1))
done
[ $same -eq $FRAMES ] || fail "$same of $FRAMES outputs"
echo "all $same outputs byte-identical to a local batch run"
