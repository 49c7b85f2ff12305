#!/usr/bin/env bash
# The Slurm array job on a one-node cluster made here: munged, slurmctld and
# slurmd on localhost with a generated munge key and a generated slurm.conf
# in a temporary folder. A 4-task array over a list of 6 images must write the
# very maps of a sequential batch, byte for byte. Everything started here is
# stopped at the end, on failure too; every daemon also runs under a hard time
# limit, so nothing outlives a killed test. Exit 77 (skipped) only when the
# packages are missing or the daemons cannot start on this machine.
#
#   tulvane_array_test.sh TULVANE SAMPLES_DIR ARRAY_SCRIPT
set -uo pipefail

tulvane=$1 samples=$2 script=$3
limit=240  # seconds any daemon may live

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

for tool in mungekey munged munge slurmctld slurmd sbatch sinfo convert; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (make test installs munge, slurmctld, slurmd, slurm-client)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tulvane-slurm.XXXXXX") || fail "no temporary folder"
# munged wants every folder above its socket searchable by all.
chmod 755 "$work"
pids=()
cleanup() {
  # Jobs still running on this test's own cluster (only after a failure).
  [ "${SLURM_CONF:-}" = "$work/slurm.conf" ] && timeout 10 scancel --user="$(id -un)" >/dev/null 2>&1
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

show_logs() {
  for log in "$work"/*.log; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 15 "$log"; }
  done
}

free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
  echo 0
}

cd "$work" || fail "cannot enter $work"
mkdir state spool imgs

# --- munge ------------------------------------------------------------------
mungekey --create --keyfile="$work/munge.key" || skip "mungekey cannot make a key here"
timeout --kill-after=5 "$limit" munged --foreground --force --key-file="$work/munge.key" \
  --socket="$work/munge.sock" --pid-file="$work/munged.pid" --log-file="$work/munged.log" \
  --seed-file="$work/munged.seed" --num-threads=4 >"$work/munged.out.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  munge -S "$work/munge.sock" -n >/dev/null 2>&1 && break
  sleep 0.2
done
munge -S "$work/munge.sock" -n >/dev/null 2>&1 || { show_logs; skip "munged does not start here"; }

# --- slurm ------------------------------------------------------------------
ctld_port=$(free_port)
node_port=$(free_port)
[ "$ctld_port" != 0 ] && [ "$node_port" != 0 ] && [ "$ctld_port" != "$node_port" ] || skip "no free ports"
cat >"$work/slurm.conf" <<CONF
ClusterName=tulvanetest
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge.sock
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
SlurmdParameters=config_overrides
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
InactiveLimit=0
KillWait=5
MinJobAge=300
NodeName=tulvanenode NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=tulvane Nodes=tulvanenode Default=YES MaxTime=10 State=UP
CONF
export SLURM_CONF="$work/slurm.conf"
timeout --kill-after=5 "$limit" slurmctld -D -f "$SLURM_CONF" >"$work/slurmctld.out.log" 2>&1 &
pids+=($!)
timeout --kill-after=5 "$limit" slurmd -D -N tulvanenode -f "$SLURM_CONF" >"$work/slurmd.out.log" 2>&1 &
pids+=($!)
state=
for _ in $(seq 60); do
  state=$(timeout 5 sinfo -h -n tulvanenode -o %t 2>/dev/null)
  [ "$state" = idle ] && break
  sleep 0.5
done
[ "$state" = idle ] || { show_logs; skip "slurmctld and slurmd do not come up here (node state '$state')"; }

# --- the batch ----------------------------------------------------------------
names=()
for i in 0 1 2 3 4 5; do
  source_image=$samples/coffee.png
  [ $((i % 2)) = 1 ] && source_image=$samples/chelsea.png
  convert "$source_image" -crop "$((120 + 10 * i))x$((90 + 5 * i))+$((20 * i))+$((10 * i))" +repage \
    "imgs/p$i.png" || fail "cannot make the test images"
  names+=("p$i.png")
done
printf '%s\n' "${names[@]}" >list.txt

timeout 120 "$tulvane" --out seq list.txt imgs/ </dev/null >sequential.txt ||
  fail "the sequential batch failed: $(cat sequential.txt)"

export TULVANE="$tulvane"
timeout 180 sbatch --wait --array=0-3 --chdir="$work" --output="$work/task-%a.txt" \
  "$script" list.txt imgs/ arr >sbatch.txt 2>&1 ||
  { cat sbatch.txt task-*.txt; show_logs; fail "the array job did not end well"; }

status=0
for name in "${names[@]}"; do
  map=${name%.png}_pb_map.jpg
  if ! cmp -s "seq/$map" "arr/$map"; then
    echo "map $map differs or is missing"
    status=1
  fi
done
[ "$(ls arr | wc -l)" = 6 ] || { ls arr; status=1; }
# Each image ran in exactly one task: shard K holds positions K and K + 4.
for k in 0 1 2 3; do
  expected=$(for ((p = k; p < 6; p += 4)); do echo "Ormisk --out arr -- imgs/p$p.png"; done)
  actual=$(grep '^Ormisk ' "task-$k.txt")
  [ "$actual" = "$expected" ] || { echo "task $k ran:"; echo "$actual"; status=1; }
done
[ $status = 0 ] || { cat task-*.txt; fail "the array job's maps are not the sequential ones"; }
echo "4-task array on a one-node cluster: every map equals the sequential batch's"
