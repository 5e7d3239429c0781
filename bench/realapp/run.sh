#!/usr/bin/env bash
# A real application updated end to end, against the peer tools, in one run.
#
# The material is fetched at benchmark time, never committed: two versions of
# a Debian package (by default openjdk-17-jre-headless, the two newest the
# machine's apt sources offer: for Debian 12 the bookworm point release and
# bookworm-security) with `apt-get download`, cached in DEBS. The
# application tree inside each (APP_DIR, the Java runtime) is the client tree
# of versions 1 and 2 (bundle Contents/), made self-contained as
# package.sh's app_tree_make states: links whose target stays in the tree
# are kept as links; links to what the package holds elsewhere (the
# runtime's configuration, which Debian moves to /etc/java-17-openjdk and
# links back, and the docs folder) are replaced by copies of their targets
# taken from the package, not from this machine's /etc; the one link to a
# file of another package (lib/security/cacerts) is removed. With LINKS=copy
# every kept link is replaced by a copy of its target too (`cp -RL`), for a
# release tool that cannot publish links. Both versions also carry the
# updater (the build's, stripped; version 2 differs by trailing bytes, so
# the first pass installs a new updater as a real release does) and the
# demo client executable MacOS/vxmclient_mac, which records that the
# updater started it.
#
# Then, measured: vxm-release builds release 2 of the updater pass and of
# the client pass (patches from version 1) under /usr/bin/time -v; a
# private nginx serves it; a copy of version 1 is updated by the real
# updater, both passes (the detached second pass is accounted for through a
# subreaper, bench/update/reap_run.c); the installed tree must equal
# version 2 entry by entry (file contents, modes, link target texts) and
# RUN_CHECK (bin/java -version) must run from it. The peers, on the same
# trees: one patch per changed file by bsdiff, zstd -19 --long
# --patch-from and xdelta3 -9, plus xz -9e of every new file; and xz -9e
# of the largest file, whose peak memory sets the release build's goal.
#
# usage: bench/realapp/run.sh BUILD_DIR
#   BUILD_DIR  a Release build (targets update, vxm-release, translations)
#              whose server URLs point at 127.0.0.1:PORT, a port the tests
#              do not use, e.g.
#              -DVXM_VERSION_SERVER_URL=http://127.0.0.1:8796/vxm-client-2
#              -DVXM_UPDATE_BASE_URL=http://127.0.0.1:8796/updater-images/client/
# env: PACKAGE      the Debian package (default openjdk-17-jre-headless)
#      APP_DIR      the application tree inside it
#                   (default usr/lib/jvm/java-17-openjdk-amd64)
#      OLD_VERSION, NEW_VERSION  the two versions (default: the two newest
#                   that apt-cache madison lists)
#      RUN_CHECK    a command run from the installed tree afterwards
#                   (default "bin/java -version")
#      DEBS         the download cache, outside the repository (default
#                   ~/.cache/vxm-bench/debs)
#      LINKS=copy   publish copies instead of links (see above)
#      PEERS=0      skip the peers (and their columns)
#      KEEP=1       keep the work directory
#      REUSE=DIR    take the trees, the release and its figures from the work
#                   directory DIR that an earlier run with the same settings
#                   kept (KEEP=1), and measure the rest anew: for work on the
#                   update's side; the table names DIR
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
E2E=$ROOT/tests/e2e/lib
[ $# -ge 1 ] || { sed -n '/^# usage/,/^set -euo/p' "$0" | sed '$d' >&2; exit 2; }
BUILD=$(cd "$1" && pwd)
PACKAGE=${PACKAGE:-openjdk-17-jre-headless}
APP_DIR=${APP_DIR:-usr/lib/jvm/java-17-openjdk-amd64}
RUN_CHECK=${RUN_CHECK:-bin/java -version}
DEBS=${DEBS:-${XDG_CACHE_HOME:-$HOME/.cache}/vxm-bench/debs}
LINKS=${LINKS:-keep}
PEERS=${PEERS:-1}
KEEP=${KEEP:-0}
# shellcheck source=tests/e2e/lib/nginx.sh
source "$E2E/nginx.sh"
# shellcheck source=tests/e2e/lib/trees.sh
source "$E2E/trees.sh"
# shellcheck source=tests/e2e/lib/session.sh
source "$E2E/session.sh"
# shellcheck source=bench/realapp/package.sh
source "$HERE/package.sh"
# shellcheck source=bench/realapp/peers.sh
source "$HERE/peers.sh"
# shellcheck source=bench/realapp/report.sh
source "$HERE/report.sh"

BUNDLE="$BUILD/bundle/Voxmere Client.app/Contents"
RELEASE=$BUILD/bin/vxm-release
KEY=$ROOT/keys/demo_private.der
for f in "$BUNDLE/SharedSupport/update.app/Contents/MacOS/update" "$RELEASE" /usr/bin/time \
  /usr/sbin/nginx /usr/bin/bsdiff /usr/bin/zstd /usr/bin/xdelta3 /usr/bin/xz; do
  [ -x "$f" ] || { echo "bench: missing $f" >&2; exit 2; }
done
case $LINKS in keep | copy) ;; *) echo "bench: LINKS is keep or copy" >&2; exit 2 ;; esac

# The build's server port: both URLs must name 127.0.0.1 and one port that
# the project's e2e tests (8771) do not use.
build_port() {
  local cache=$BUILD/CMakeCache.txt url port ports=()
  for url in VXM_VERSION_SERVER_URL VXM_UPDATE_BASE_URL; do
    port=$(sed -n "s|^$url:[A-Z]*=http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p" "$cache")
    [ -n "$port" ] || { echo "bench: $url in $cache is not http://127.0.0.1:PORT/..." >&2; return 1; }
    ports+=("$port")
  done
  [ "${ports[0]}" = "${ports[1]}" ] || { echo "bench: the build's URLs name two ports" >&2; return 1; }
  [ "${ports[0]}" != 8771 ] || { echo "bench: port 8771 belongs to the e2e tests; configure the build for another" >&2; return 1; }
  echo "${ports[0]}"
}
PORT=$(build_port)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vxm-bench-realapp.XXXXXX")
cleanup() {
  nginx_stop
  if [ "$KEEP" = 1 ]; then echo "bench: kept $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
say() { printf '%s\n' "$*" >&2; }
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the material ------------------------------------------------------------
if [ -z "${OLD_VERSION:-}" ] || [ -z "${NEW_VERSION:-}" ]; then
  mapfile -t offered < <(package_versions "$PACKAGE")
  OLD_VERSION=${OLD_VERSION:-${offered[0]}}
  NEW_VERSION=${NEW_VERSION:-${offered[1]}}
fi
say "$PACKAGE $OLD_VERSION -> $NEW_VERSION (offered: $(apt-cache madison "$PACKAGE" |
  awk -F'|' '{ gsub(/^ +| +$/, "", $2); gsub(/^ +| +$/, "", $3); printf "%s%s from %s", n++ ? ", " : "", $2, $3 }'))"
DEB_FILES=("" "$(package_fetch "$PACKAGE" "$OLD_VERSION" "$DEBS")" "$(package_fetch "$PACKAGE" "$NEW_VERSION" "$DEBS")")
DEB2=${DEB_FILES[2]}

mkdir -p "$WORK/bin" "$WORK/session"
gcc -O2 -o "$WORK/bin/reap_run" "$ROOT/bench/update/reap_run.c"
objcopy --strip-debug "$BUNDLE/SharedSupport/update.app/Contents/MacOS/update" "$WORK/bin/update"
TREES=$WORK/trees
WWW=$WORK/www
make_trees_and_release() {
  for v in 1 2; do
    mkdir -p "$WORK/package/v$v"
    dpkg-deb -x "${DEB_FILES[v]}" "$WORK/package/v$v"
    say "version $v, links of $APP_DIR: $(app_tree_make "$WORK/package/v$v" "$APP_DIR" "$TREES/v$v/app" | paste -sd' ')"
    rm -rf "$WORK/package/v$v"
    if [ "$LINKS" = copy ]; then
      cp -RL --preserve=mode "$TREES/v$v/app" "$TREES/v$v/client"
      rm -rf "$TREES/v$v/app"
    else
      mv "$TREES/v$v/app" "$TREES/v$v/client"
    fi
    make_updater_tree "$TREES/v$v/updater" "$WORK/bin/update" "$BUNDLE/SharedSupport/translations" "$v"
    cp -a "$TREES/v$v/updater/." "$TREES/v$v/client/"
    mkdir -p "$TREES/v$v/client/MacOS"
    make_client "$TREES/v$v/client/MacOS/vxmclient_mac" "$v"
  done

  # The release.
  FILES_DIR=$WWW/updater-images/client
  mkdir -p "$FILES_DIR"
  for pass in updater client; do
    say "vxm-release build --pass $pass"
    /usr/bin/time -v -o "$WORK/release-$pass.time" "$RELEASE" build --pass "$pass" --version 2 \
      --new "$TREES/v2/$pass" --old "$TREES/v1/$pass" --key "$KEY" --out "$FILES_DIR" \
      >"$WORK/release-$pass.log" 2>&1 || {
      say "bench: vxm-release failed for the $pass pass:"
      tail -n 20 "$WORK/release-$pass.log" >&2
      exit 1
    }
  done
  "$RELEASE" versions --out "$WWW/vxm-client-2" stable=2:2.0.0 >/dev/null
}
if [ -n "${REUSE:-}" ]; then
  REUSE=$(cd "$REUSE" && pwd)
  for f in trees www release-updater.time release-client.time; do
    [ -e "$REUSE/$f" ] || { say "bench: $REUSE has no $f"; exit 2; }
    ln -s "$REUSE/$f" "$WORK/$f"
  done
  say "trees and release reused from $REUSE"
else
  make_trees_and_release
fi

# --- the update ------------------------------------------------------------------
INSTALL="$WORK/install/Voxmere Client.app/Contents"
mkdir -p "$INSTALL"
cp -a "$TREES/v1/client/." "$INSTALL/"
sync
serve_release "$WWW" "$PORT"
log_start=$(wc -l <"$NGINX_DIR/access.log")
say "updating version 1 to version 2"
UPDATE_T0=$(date +%s.%N)
(
  session_env "$WORK/session" || exit 2
  export QT_QPA_PLATFORM=offscreen
  exec "$WORK/bin/reap_run" "$WORK/processes.txt" 3600 \
    "$INSTALL/SharedSupport/update.app/Contents/MacOS/update"
) &
REAPER=$!
# The updater has no unattended mode: a failure shows a box and waits for a
# person. The first box ends the run: its text is kept, and every process
# of the installation still running is ended.
BOX=
while kill -0 "$REAPER" 2>/dev/null; do
  BOX=$(cat "$WORK/session/tmp/voxmere_update_log/"*.log 2>/dev/null | grep -m 1 'Message box' || true)
  if [ -n "$BOX" ]; then
    sleep 1
    for exe in /proc/[0-9]*/exe; do
      case $(readlink "$exe" 2>/dev/null) in
        "$WORK/install/"*) pid=${exe#/proc/}; kill "${pid%/exe}" 2>/dev/null || true ;;
      esac
    done
    break
  fi
  sleep 0.2
done
wait "$REAPER" || say "bench: the first pass ended with status $?"
UPDATE_T1=$(date +%s.%N)
tail -n +$((log_start + 1)) "$NGINX_DIR/access.log" >"$WORK/access.log"
nginx_stop

STARTED=no
[ -s "$WORK/session/tmp/vxmclient_started.log" ] && STARTED=yes
if trees_compare "$TREES/v2/client" "$INSTALL" "$WORK/differences.txt"; then SAME=yes; else SAME=no; fi
# shellcheck disable=SC2086  # RUN_CHECK is a command line
CHECK_OUT=$(cd "$INSTALL" && $RUN_CHECK 2>&1 | head -n 1) && CHECK=runs || CHECK=fails

# --- the peers ---------------------------------------------------------------------
tree_changes "$TREES/v1/client" "$TREES/v2/client" >"$WORK/changes.txt"
# The largest file an update reads or writes, and version 2's largest.
LARGEST=$(find "$TREES/v1/client" "$TREES/v2/client" -type f -printf '%s\n' | sort -n | tail -n 1)
LARGEST_NEW=$(cd "$TREES/v2/client" && find . -type f -printf '%s %P\n' | sort -n | tail -n 1)
: >"$WORK/peers.txt"
if [ "$PEERS" != 0 ]; then
  say "peers on $(wc -l <"$WORK/changes.txt") changed or new files"
  peers_run "$TREES/v1/client" "$TREES/v2/client" "$WORK/changes.txt" "$WORK/peers.txt"
  say "xz -9e of the largest file, ${LARGEST_NEW#* }"
  # shellcheck disable=SC2016  # expanded by the inner shell
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/xz-largest.time" \
    sh -c 'xz -9e -T1 -c "$1" >/dev/null' xz "$TREES/v2/client/${LARGEST_NEW#* }"
fi
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

report_realapp
if [ "$SAME" != yes ] || [ "$CHECK" != runs ]; then
  KEEP=1
  exit 1
fi
