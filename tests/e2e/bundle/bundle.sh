#!/usr/bin/env bash
# A client bundle as real applications lay it out, updated from version 1
# to version 2 by the real updater binaries through a private nginx: a
# framework with Versions/Current and top-level links into it, a link
# retargeted between the versions (Current: A -> B), a file that becomes a
# link and a link that becomes a file, an executable helper the built-in
# name rule does not know (it must keep 0755), and a folder of version 1
# that version 2 drops, holding a link the client made to a folder outside
# the installation (the link goes, the folder outside and all it holds
# stay untouched).
#
# bundle.sh BUILD_DIR [--only straight|killed] [--keep]
# Runs two cases, each on a fresh installation: "straight" (one update) and
# "killed" (the second pass is killed with SIGKILL right after it placed its
# first link, while a large file is still being written, then the installed
# updater is started again until the update completes). Exit status 0 only
# when, in every case, the installed tree equals version 2 exactly: every
# file's content and mode (0755 when version 2's file is executable, else
# 0644), every link's target text, every directory, nothing else.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
E2E=$(cd "$HERE/.." && pwd)
ROOT=$(cd "$E2E/../.." && pwd)
BUILD=$1; shift
ONLY=""
KEEP=0
while [ $# -gt 0 ]; do
  case "$1" in
    --only) ONLY=$2; shift 2 ;;
    --keep) KEEP=1; shift ;;
    *) echo "bundle: unknown option $1" >&2; exit 2 ;;
  esac
done
# shellcheck source=../lib/nginx.sh
source "$E2E/lib/nginx.sh"
# shellcheck source=../lib/trees.sh
source "$E2E/lib/trees.sh"

PORT=${VXM_DEMO_PORT:-8771}
build_products bundle "$BUILD" "$ROOT"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vxm-bundle.XXXXXX")
cleanup() {
  nginx_stop
  if [ "$KEEP" = 1 ]; then echo "bundle: kept $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
say() { printf '%s\n' "$*"; }

# The bundle's own content on top of the demo client tree of version $2.
add_bundle() {
  local dir=$1 version=$2 fw
  fw="$dir/Frameworks/Vox.framework"
  mkdir -p "$fw/Versions/A/Resources" "$dir/Helpers"
  printf 'Vox framework, build A\n' >"$fw/Versions/A/Vox"
  printf 'resources of A\n' >"$fw/Versions/A/Resources/info.txt"
  if [ "$version" = 2 ]; then
    mkdir -p "$fw/Versions/B/Resources"
    printf 'Vox framework, build B\n' >"$fw/Versions/B/Vox"
    printf 'resources of B\n' >"$fw/Versions/B/Resources/info.txt"
    ln -s B "$fw/Versions/Current"
    # A file that becomes a link, and a link that becomes a file.
    ln -s strings_02.txt "$dir/Resources/manual.txt"
    printf 'The alias is a file of its own now.\n' >"$dir/Resources/alias.txt"
  else
    ln -s A "$fw/Versions/Current"
    printf 'The manual, a file in version 1.\n' >"$dir/Resources/manual.txt"
    ln -s strings_01.txt "$dir/Resources/alias.txt"
    mkdir -p "$dir/Plugins"
    printf 'a plugin of version 1\n' >"$dir/Plugins/plugin.txt"
  fi
  ln -s Versions/Current/Vox "$fw/Vox"
  ln -s Versions/Current/Resources "$fw/Resources"
  printf '#!/bin/sh\necho vxhelper %s\n' "$version" >"$dir/Helpers/vxhelper"
  chmod 755 "$dir/Helpers/vxhelper"
  # Large enough that its unpack is still running when the first link is
  # placed: a kill there lands in the middle of the installation.
  pseudo_random "large$version" 25165824 >"$dir/Resources/large.bin"
}

# Every entry below $1 with what counts: "d path", "l path -> target",
# "f path mode sha256"; modes as the installation must give them (755 for
# any execute bit, else 644). Links that the second pass's link repair makes
# for the client's tool applications under SharedSupport/ are left out.
describe_tree() {
  (cd "$1" && find . -mindepth 1 \( \( -path './SharedSupport/*.app' ! -path './SharedSupport/update.app' \) \
      -o -path './SharedSupport/update.app/Contents/Frameworks' \) -prune -o -print |
    LC_ALL=C sort | while IFS= read -r p; do
      if [ -L "$p" ]; then
        printf 'l %s -> %s\n' "$p" "$(readlink "$p")"
      elif [ -d "$p" ]; then
        printf 'd %s\n' "$p"
      else
        printf 'f %s %s %s\n' "$p" "$(stat -c %a "$p")" "$(sha256sum <"$p" | cut -c1-64)"
      fi
    done)
}
expected_tree() {
  describe_tree "$1" | awk '$1 == "f" { m = $3; $3 = (m ~ /[1357]/ ? "755" : "644") } { print }'
}

say "== Voxmere bundle update (work directory $WORK)"
make_trees "$WORK/trees" "$UPDATER" "$BUNDLE/SharedSupport/translations"
for v in 1 2; do add_bundle "$WORK/trees/v$v/client" "$v"; done

WWW="$WORK/www"
FILES="$WWW/updater-images/client"
mkdir -p "$FILES"
"$RELEASE" build --pass updater --version 2 --new "$WORK/trees/v2/updater" \
  --old "$WORK/trees/v1/updater" --key "$KEY" --out "$FILES" 2>"$WORK/release-updater.log"
"$RELEASE" build --pass client --version 2 --new "$WORK/trees/v2/client" \
  --old "$WORK/trees/v1/client" --key "$KEY" --out "$FILES" 2>"$WORK/release-client.log"
"$RELEASE" versions --out "$WWW/vxm-client-2" stable=2:2.0.0
say "release: $(tail -n 1 "$WORK/release-client.log")"
expected_tree "$WORK/trees/v2/client" >"$WORK/v2.txt"
expected_tree "$WORK/trees/v1/client" >"$WORK/v1.txt"
nginx_start "$WWW" "$PORT"

# Kills the second pass with SIGKILL when a line of its log matches $2
# (the log files are under $1); prints the line it killed at.
kill_at_line() {
  python3 - "$1" "$2" <<'PY'
import os, re, signal, sys, time
logdir, pattern = sys.argv[1], re.compile(sys.argv[2])
deadline = time.monotonic() + 240
offsets = {}
while time.monotonic() < deadline:
    names = sorted(os.listdir(logdir)) if os.path.isdir(logdir) else []
    for name in names:
        path = os.path.join(logdir, name)
        with open(path, "rb") as f:
            f.seek(offsets.get(path, 0))
            data = f.read()
        cut = data.rfind(b"\n") + 1
        offsets[path] = offsets.get(path, 0) + cut
        for line in data[:cut].decode(errors="replace").splitlines():
            if not pattern.search(line):
                continue
            # The process that has this log open: the pass writing it.
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    fds = os.listdir("/proc/%s/fd" % pid)
                    if any(os.readlink("/proc/%s/fd/%s" % (pid, fd)) == path for fd in fds):
                        os.kill(int(pid), signal.SIGKILL)
                        print(line.split("\t|\t")[-1])
                        sys.exit(0)
                except OSError:
                    continue
    time.sleep(0.001)
print("kill point not reached")
sys.exit(1)
PY
}

# Every entry below $1, and the checksum of every file.
outside_state() {
  (cd "$1" && find . | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}

# Runs the installed updater once and waits until no pass of it runs.
run_update() {
  "$INSTALL/SharedSupport/update.app/Contents/MacOS/update" >>"$CASE/stderr.log" 2>&1 || true
  for _ in $(seq 1 900); do
    pgrep -f "$TMPDIR/voxmere_temp_" >/dev/null || return 0
    sleep 0.2
  done
  say "the second pass did not end"
  return 1
}

ok=1
for case_name in straight killed; do
  [ -n "$ONLY" ] && [ "$ONLY" != "$case_name" ] && continue
  CASE="$WORK/$case_name"
  INSTALL="$CASE/install/Voxmere Client.app/Contents"
  OUTSIDE="$CASE/outside"
  mkdir -p "$INSTALL" "$OUTSIDE/cache"
  cp -a "$WORK/trees/v1/client/." "$INSTALL/"
  printf 'user data outside the installation\n' >"$OUTSIDE/cache/data.txt"
  ln -s "$OUTSIDE" "$INSTALL/Plugins/cache"
  outside_state "$OUTSIDE" >"$CASE/outside-before.txt"
  export TMPDIR="$CASE/tmp" HOME="$CASE/home" VXM_CONFIG_DIR="$CASE/config/"
  mkdir -p -m 700 "$TMPDIR" "$HOME" "$VXM_CONFIG_DIR"
  touch "$TMPDIR/vxm_update_log"
  [ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen

  runs=0
  if [ "$case_name" = killed ]; then
    kill_at_line "$TMPDIR/voxmere_update_log" 'Placing link' >"$CASE/kill.txt" &
    KILLER=$!
    run_update || ok=0
    if wait "$KILLER"; then
      say "killed: second pass at \"$(cat "$CASE/kill.txt")\""
      describe_tree "$INSTALL" >"$CASE/after-kill.txt"
      if cmp -s "$CASE/after-kill.txt" "$WORK/v2.txt" || cmp -s "$CASE/after-kill.txt" "$WORK/v1.txt"; then
        say "killed: the installation was already v1 or v2 at the kill (no middle state hit)"
      fi
    else
      say "killed: kill point NOT reached"; ok=0
    fi
    runs=1
  fi
  for _ in 1 2 3; do
    run_update || ok=0
    runs=$((runs + 1))
    describe_tree "$INSTALL" >"$CASE/after.txt"
    cmp -s "$CASE/after.txt" "$WORK/v2.txt" && break
  done
  outside_state "$OUTSIDE" >"$CASE/outside-after.txt"
  if diff "$WORK/v2.txt" "$CASE/after.txt" >"$CASE/diff.txt"; then
    say "$case_name: installed tree equals version 2 after $runs run(s)" \
        "($(grep -c '^f' "$CASE/after.txt") files, $(grep -c '^l' "$CASE/after.txt") links, modes included)"
  else
    say "$case_name: installed tree differs from version 2 (- expected, + installed):"
    sed -n '3,40p' "$CASE/diff.txt"; ok=0
  fi
  if cmp -s "$CASE/outside-before.txt" "$CASE/outside-after.txt" && [ -s "$OUTSIDE/cache/data.txt" ]; then
    say "$case_name: the folder outside the installation is untouched"
  else
    say "$case_name: the folder outside the installation CHANGED"; ok=0
  fi
  if [ "$ok" != 1 ]; then
    for f in "$TMPDIR"/voxmere_update_log/*.log; do
      [ -f "$f" ] && { say "--- $f"; grep -E 'Warning|warning|Could not|failed|rolling' "$f" | tail -n 15; }
    done
  fi
done
[ "$ok" = 1 ] || exit 1
say "bundle: OK"
