# Sourced by scripts/stress and scripts/soak: several q4sim processes, each on a loopback address of
# its own (leased under the same lock files as the integration tests and scripts/wine-e2e).
#   fleet_start Q4SIM N [SIM_ARG...]   starts N simulators; their addresses in fleet_addresses
#   fleet_restart I                    kills simulator I (SIGKILL) and starts it again on its address
#   fleet_stop                         stops them all (also on exit)
fleet_addresses=()
fleet_pids=()
fleet_locks=()
fleet_q4sim=
fleet_args=()

fleet_listening() { (exec 3<>"/dev/tcp/$1/1302") 2>/dev/null; }

fleet_lease() {
  local n candidate fd
  for n in $(seq 2 254); do
    candidate=127.0.0.$n
    exec {fd}>"/tmp/qlq432-loopback-$candidate.lock"
    if flock -n "$fd" && ! fleet_listening "$candidate"; then
      fleet_addresses+=("$candidate")
      fleet_locks+=("$fd")
      return 0
    fi
    exec {fd}>&-
  done
  echo "q4sim-fleet: no free loopback address in 127.0.0.2 to 127.0.0.254" >&2
  return 1
}

# fleet_launch I: starts simulator I on its address and waits (15 s at most) for its TCP port.
fleet_launch() {
  local i=$1 address=${fleet_addresses[$1]} t
  "$fleet_q4sim" --tcp "$address" --udp "$address" "${fleet_args[@]}" >/dev/null 2>&1 &
  fleet_pids[$i]=$!
  for ((t = 0; t < 300; t++)); do
    fleet_listening "$address" && return 0
    kill -0 "${fleet_pids[$i]}" 2>/dev/null || break
    sleep 0.05
  done
  echo "q4sim-fleet: q4sim did not open $address:1302" >&2
  return 1
}

fleet_start() {
  fleet_q4sim=$1
  local count=$2 i
  shift 2
  fleet_args=("$@")
  trap fleet_stop EXIT
  for ((i = 0; i < count; i++)); do
    fleet_lease && fleet_launch "$i" || return 1
  done
}

fleet_restart() {
  kill -KILL "${fleet_pids[$1]}" 2>/dev/null || true
  wait "${fleet_pids[$1]}" 2>/dev/null || true
  fleet_launch "$1"
}

fleet_stop() {
  local pid
  for pid in "${fleet_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${fleet_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  fleet_pids=()
}
