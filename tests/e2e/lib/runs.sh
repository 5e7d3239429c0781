# shellcheck shell=bash
# Runs of the real updater watched from a script: its work directory and
# clean-up, the end of a pass started through the reaper, the pass logs, and
# failing with their last lines. Sourcing this file also sources the server,
# tree, session and display helpers beside it and sets what every such script
# shares (PORT, WINDOW, CANCELLED_BOX); it defines runs_begin, fail, ok,
# run_ends, all_ended_well and pass_log.
RUNS_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=SCRIPTDIR/nginx.sh
source "$RUNS_LIB/nginx.sh"
# shellcheck source=SCRIPTDIR/trees.sh
source "$RUNS_LIB/trees.sh"
# shellcheck source=SCRIPTDIR/session.sh
source "$RUNS_LIB/session.sh"
# shellcheck source=SCRIPTDIR/xvfb.sh
source "$RUNS_LIB/xvfb.sh"

# Read by the scripts that source this file.
# shellcheck disable=SC2034
PORT=8771 WINDOW="Voxmere Client Update"
# shellcheck disable=SC2034
CANCELLED_BOX=$(printf 'Update\tUpdate cancelled. Push "Details" to check reasons.')

# runs_begin NAME KEEP: makes WORK (a fresh directory named after NAME) and
# sets the clean-up on exit: the server and the display stop, a run still
# going (RUN) is waited for or killed, and WORK is removed unless KEEP is
# "--keep".
runs_begin() {
  RUNS_NAME=$1 RUNS_KEEP=$2
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/vxm-$RUNS_NAME.XXXXXX")
  RUN=
  trap _runs_cleanup EXIT
}

_runs_cleanup() {
  nginx_stop
  # Without their display the updater processes end by themselves.
  xvfb_stop
  if [ -n "$RUN" ]; then
    wait_for 10 _ended "$RUN" || kill "$RUN" 2>/dev/null || true
  fi
  if [ "$RUNS_KEEP" = --keep ]; then echo "$RUNS_NAME: kept $WORK" >&2; else rm -rf "$WORK"; fi
}

_ended() { ! kill -0 "$1" 2>/dev/null; }

# fail TEXT...: says why and shows the end of every pass log, then exits 1.
fail() {
  echo "FAIL: $*"
  local f
  for f in "${TMPDIR:-/tmp}"/voxmere_update_log/*.log; do
    [ -f "$f" ] && { echo "--- $f"; tail -n 12 "$f" | cut -c1-300; }
  done
  exit 1
}

ok() { echo "ok [${SECONDS}s]: $*"; }

# run_ends RUN_PID SECONDS: waits for the reaper running a pass and returns
# its status (the started program's).
run_ends() {
  wait_for "$2" _ended "$1" || fail "the updater did not end within $2 s"
  local status=0
  wait "$1" || status=$?
  RUN=
  return $status
}

# all_ended_well ENDS: every process that ended below the reaper exited 0.
all_ended_well() {
  [ -s "$1" ] && ! grep -v ' exit 0$' "$1"
}

# pass_log PATTERN: the first pass log that has a line matching PATTERN.
pass_log() {
  grep -l -e "$1" "$TMPDIR"/voxmere_update_log/*.log | head -n 1
}
