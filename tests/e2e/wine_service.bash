# Shared by the whole-program service tests under Wine: quiet wine commands,
# a service's state in the service control manager, and where a service's
# configuration lies. Sourced after common.bash, with $work and $service set.

# Every wine command here writes to files: a Wine background process must
# never hold the test's standard output.
wine_quiet() { wine "$@" </dev/null >>"$work/wine.out" 2>&1; }

state() {  # state [service]: its current state number, or nothing when it does not exist
  wine sc query "${1:-$service}" </dev/null >"$work/query" 2>&1
  tr -d '\r' <"$work/query" | sed -n 's/^ *STATE *: *\([0-9]*\).*/\1/p'
}

wait_state() {  # wait_state <number or empty> <seconds>
  local want=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    [ "$(state)" = "$want" ] && return 0
    sleep 0.1
  done
  return 1
}

# find_service_config <probe>: sets program_data (the ProgramData that Wine
# gives services, an environment of their own) and config_dir (the service's
# configuration folder, created), learnt from a one-shot service <probe> that
# prints its environment.
find_service_config() {
  local probe=$1
  wine_quiet sc create "$probe" binpath= "C:\\windows\\system32\\cmd.exe /c set > $(winepath -w "$work")\\env.txt" start= demand
  wine_quiet sc start "$probe"
  for _ in $(seq 100); do [ -s "$work/env.txt" ] && break; sleep 0.1; done
  wine_quiet sc delete "$probe"
  program_data=$(tr -d '\r' <"$work/env.txt" 2>/dev/null | sed -n 's/^ProgramData=//Ip' | head -n1)
  [ -n "$program_data" ] || fail "no ProgramData in a service's environment: $(cat "$work/env.txt" 2>/dev/null)"
  config_dir=$(winepath -u "$program_data\\kestrum\\vantrel\\config" 2>/dev/null)
  [ -n "$config_dir" ] || fail "cannot map $program_data"
  mkdir -p "$config_dir"
}
