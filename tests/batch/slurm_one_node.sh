#!/bin/sh
# A one-node Slurm cluster on this machine, for the batch tests:
#   slurm_one_node.sh WORK RUN_FOLDER TOVIK_BATCH
# starts munged, slurmctld and slurmd with all their state, sockets, logs and
# configuration under WORK (nothing of the system's own set-up is used or
# changed), submits the job array that `tovik-batch slurm` writes for the
# chunks in RUN_FOLDER/batch, waits for it, requeues one finished task and
# waits again, then stops the daemons it started.
# Exit status: 0 the array ran; 77 Slurm could not be brought up here (the
# reason on standard output); 1 the array was accepted but did not run.
set -u
work=$1
run=$2
batch=$3
mkdir -p "$work/state" "$work/spool"
export SLURM_CONF="$work/slurm.conf"

log() { echo "slurm-test: $*"; }
tails() {
  for f in "$work"/*.log; do
    [ -f "$f" ] && { echo "--- $f"; tail -n 15 "$f"; }
  done
}

# Stops the daemons started here, by their recorded process ids only.
stop_daemons() {
  for name in slurmd slurmctld munged; do
    f="$work/$name.pid"
    [ -f "$f" ] || continue
    pid=$(cat "$f" 2>/dev/null)
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    kill -9 "$pid" 2>/dev/null
  done
}
trap stop_daemons EXIT
trap 'exit 1' INT TERM

give_up() {
  log "Slurm could not be brought up on this machine: $*"
  tails
  exit 77
}

for p in munged slurmctld slurmd sbatch squeue sinfo scontrol; do
  command -v $p >/dev/null 2>&1 || give_up "$p is not installed (Debian: slurm-wlm, munge)"
done
[ "$(id -u)" = 0 ] || give_up "the daemons need root"

# 1. munge, with a key and a socket of its own.
dd if=/dev/urandom of="$work/munge.key" bs=1024 count=1 2>/dev/null
chmod 400 "$work/munge.key"
chmod 700 "$work"
munged --force --key-file="$work/munge.key" --socket="$work/munge.sock" \
  --pid-file="$work/munged.pid" --log-file="$work/munged.log" \
  --seed-file="$work/munged.seed" >"$work/munged.out" 2>&1 ||
  give_up "munged did not start: $(cat "$work/munged.out")"

# 2. Slurm: one node of 2 cores on localhost, ports picked from our pid.
port=$((20000 + $$ % 20000))
cat >"$SLURM_CONF" <<EOF
ClusterName=tovik-test
SlurmctldHost=localhost
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
AuthInfo=socket=$work/munge.sock,cred_expire=10
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=2
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=localhost NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -f "$SLURM_CONF" -i >"$work/slurmctld.out" 2>&1 ||
  give_up "slurmctld did not start: $(cat "$work/slurmctld.out")"
slurmd -f "$SLURM_CONF" -N localhost >"$work/slurmd.out" 2>&1 ||
  give_up "slurmd did not start: $(cat "$work/slurmd.out")"
i=0
until [ "$(sinfo -h -n localhost -o %T 2>/dev/null)" = idle ]; do
  i=$((i + 1))
  [ $i -le 60 ] || give_up "the node did not become idle in 30 s ($(sinfo -h -o '%T %E' 2>&1))"
  sleep 0.5
done
log "cluster up: $(sinfo -h -o '%P %D %T %c')"

# 3. The job array, one task per chunk, each on one core.
cd "$run" || exit 1
"$batch" slurm --cpus-per-task 1 --write "$work/job.sh" batch || exit 1
job=$(sbatch --parsable "$work/job.sh" 2>"$work/sbatch.err") ||
  give_up "sbatch refused the array: $(cat "$work/sbatch.err")"
log "submitted job array $job"
wait_for_job() {
  i=0
  while [ -n "$(squeue -h -j "$job" 2>/dev/null)" ]; do
    i=$((i + 1))
    [ $i -le 240 ] || { log "the array did not finish in 120 s"; squeue; tails; exit 1; }
    sleep 0.5
  done
}
wait_for_job
n=$(ls -d batch/chunk* | wc -l)
done_tasks=$(cat batch/chunk*/exit_status 2>/dev/null | grep -c '^0$')
log "$done_tasks of $n tasks ended All ok"
if [ "$done_tasks" = 0 ]; then
  cat batch/slurm-*.out 2>/dev/null | tail -n 20
  give_up "no array task ran tovik (see slurmd.log)"
fi

# 4. A finished task requeued runs again and must leave the same files.
ls batch/chunk002 >"$work/before.txt"
cksum batch/chunk002/f*_* >"$work/before.sum"
if scontrol requeue "${job}_2" >"$work/requeue.out" 2>&1; then
  sleep 1
  wait_for_job
  i=0
  while ! grep -q '^0$' batch/chunk002/exit_status 2>/dev/null; do
    i=$((i + 1))
    [ $i -le 120 ] || { log "the requeued task did not end in 60 s"; tails; exit 1; }
    sleep 0.5
  done
  ls batch/chunk002 >"$work/after.txt"
  cksum batch/chunk002/f*_* >"$work/after.sum"
  if cmp -s "$work/before.txt" "$work/after.txt" && cmp -s "$work/before.sum" "$work/after.sum"; then
    log "requeued task 2 ran again and wrote the same files"
  else
    log "requeued task 2 wrote other files"
    diff "$work/before.sum" "$work/after.sum"
    exit 1
  fi
else
  log "requeue not possible here: $(cat "$work/requeue.out")"
fi
exit 0
