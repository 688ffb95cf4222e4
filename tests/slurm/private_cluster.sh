#!/bin/sh
# A private Slurm cluster on this machine for the tests: its own configuration
# in FOLDER, its own ports on loopback, munge with its own key and socket, one
# controller and two one-CPU nodes (node1, node2) served by two slurmd on
# localhost.
#
#   private_cluster.sh start FOLDER   lays FOLDER anew, starts the daemons and
#                                     waits until both nodes are idle
#   private_cluster.sh stop FOLDER    ends every process of the cluster
#   private_cluster.sh pause FOLDER   the controller stops answering (SIGSTOP),
#                                     as one that hangs would
#   private_cluster.sh resume FOLDER  the controller answers again
#
# All daemons, and every task they run, live in one PID namespace whose first
# process is unshare's child: killing unshare ends the namespace, and the
# kernel ends everything in it, so nothing is left behind even when a task
# still runs. Clients outside reach the daemons through loopback and the munge
# socket; SLURM_CONF=FOLDER/slurm.conf points them at this cluster.
set -eu
# The daemons live in sbin, which a user's PATH may leave out.
PATH=$PATH:/usr/sbin:/sbin
action=$1
dir=$2

stop() {
  [ -f "$dir/cluster.pid" ] || return 0
  pid=$(cat "$dir/cluster.pid")
  # unshare ignores SIGTERM while it waits; SIGKILL it, and --kill-child
  # takes the namespace down with it.
  kill -KILL "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    if ! pgrep -f -- "$dir/slurm.conf" >/dev/null && ! kill -0 "$pid" 2>/dev/null; then
      rm -f "$dir/cluster.pid"
      return 0
    fi
    sleep 0.1
  done
  echo "private_cluster: processes of $dir still run:" >&2
  pgrep -a -f -- "$dir/slurm.conf" >&2 || true
  return 1
}

free_ports() {
  /usr/bin/python3 - "$1" <<'PY'
import socket, sys
sockets = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    sockets.append(s)
print(" ".join(str(s.getsockname()[1]) for s in sockets))
PY
}

# Says what this machine lacks to run the cluster, and fails: the lane never
# passes by skipping its tests.
require() {
  if [ "$(id -u)" != 0 ]; then
    echo "private_cluster: needs root (slurmd runs the tasks, unshare makes a PID namespace)" >&2
    exit 1
  fi
  for command in munged slurmctld slurmd sinfo sbatch squeue scancel scontrol unshare; do
    if ! command -v "$command" >/dev/null; then
      echo "private_cluster: $command is missing; tools/setup.sh installs slurmctld, slurmd," \
        "slurm-client and munge" >&2
      exit 1
    fi
  done
  if ! unshare --pid --fork --kill-child --mount-proc true; then
    echo "private_cluster: this machine cannot make a PID namespace (unshare --pid)" >&2
    exit 1
  fi
}

start() {
  require
  stop
  case $dir in /*) ;; *) echo "private_cluster: FOLDER must be absolute" >&2; exit 2 ;; esac
  # Unix socket paths (munge, the nodes' step sockets) hold about 100 bytes.
  if [ ${#dir} -gt 70 ]; then echo "private_cluster: $dir is too long a path" >&2; exit 2; fi
  rm -rf "$dir"
  mkdir -p "$dir/state" "$dir/spool/node1" "$dir/spool/node2"
  chmod 700 "$dir"
  set -- $(free_ports 4)
  cat >"$dir/slurm.conf" <<CONF
ClusterName=render_test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$1
SlurmdPort=$2
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge.sock
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.%n.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.%n.log
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MpiDefault=none
SwitchType=switch/none
KillWait=2
MinJobAge=600
NodeName=node1 NodeHostname=node1 NodeAddr=127.0.0.1 Port=$3 CPUs=1 State=UNKNOWN
NodeName=node2 NodeHostname=node2 NodeAddr=127.0.0.1 Port=$4 CPUs=1 State=UNKNOWN
PartitionName=render Nodes=node1,node2 Default=YES MaxTime=INFINITE State=UP
CONF
  head -c 1024 /dev/urandom >"$dir/munge.key"
  chmod 400 "$dir/munge.key"
  cat >"$dir/daemons.sh" <<DAEMONS
#!/bin/sh
export SLURM_CONF=$dir/slurm.conf
munged -F -f --socket=$dir/munge.sock --key-file=$dir/munge.key --pid-file=$dir/munged.pid \
  --log-file=$dir/munged.log --seed-file=$dir/munged.seed &
for _ in \$(seq 100); do [ -S $dir/munge.sock ] && break; sleep 0.05; done
slurmctld -D -i -f $dir/slurm.conf &
slurmd -D -N node1 -f $dir/slurm.conf &
slurmd -D -N node2 -f $dir/slurm.conf &
# As the namespace's first process this shell reaps the orphans it adopts.
while :; do wait; sleep 1; done
DAEMONS
  chmod +x "$dir/daemons.sh"
  unshare --pid --fork --kill-child --mount-proc "$dir/daemons.sh" \
    </dev/null >"$dir/daemons.out" 2>&1 &
  echo $! >"$dir/cluster.pid"
  export SLURM_CONF="$dir/slurm.conf"
  for _ in $(seq 300); do
    if [ "$(sinfo -h -N -o '%N %T' 2>/dev/null | sort | tr '\n' ' ')" = "node1 idle node2 idle " ]; then
      return 0
    fi
    sleep 0.1
  done
  echo "private_cluster: the nodes did not come up; see $dir" >&2
  cat "$dir/daemons.out" >&2
  stop
  exit 1
}

signal_controller() {
  pids=$(pgrep -f -- "slurmctld -D -i -f $dir/slurm.conf") || {
    echo "private_cluster: no controller of $dir runs" >&2
    exit 1
  }
  kill -"$1" $pids
}

case $action in
  start) start ;;
  stop) stop ;;
  pause) signal_controller STOP ;;
  resume) signal_controller CONT ;;
  *) echo "usage: $0 start|stop|pause|resume FOLDER" >&2; exit 2 ;;
esac
