#!/usr/bin/env bash
# Peak memory of patch apply and container unpack on one large real file
# (OpenJDK 17's lib/modules from two Debian 12 packages, fetched at run
# time, nothing committed): the engine (vxdelta apply / decompress) and the
# updater's own workers (bench_transform, FileFuncPatch and
# FileUnpackFunc_lzma2 on a pool thread of a Qt process set up as the
# updater's), against `bspatch` and `xz -d` on the same file in the same
# run, and against the goal of twice the file plus 50 MB.
#
# usage: bench/transform/run.sh [BUILD_DIR]   (default: build)
# env:   OLD_VERSION, NEW_VERSION of openjdk-17-jre-headless (default the
#        two that Debian 12 and its security archive offer; see
#        apt-cache madison openjdk-17-jre-headless); MEMBER (the file in the
#        package, default usr/lib/jvm/java-17-openjdk-amd64/lib/modules, the
#        largest; .../lib/server/libjvm.so is the largest executable);
#        DEBS (a directory of already downloaded .deb files to take the
#        packages from, e.g. a download cache shared by several runs);
#        CACHE (a directory that keeps the extracted files and the made
#        patches and containers between runs; making them takes minutes);
#        REPEAT (runs per measured command, default 1)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build}
VXDELTA=$BUILD/bin/vxdelta
HARNESS=$BUILD/bench/transform/bench_transform
OLD_VERSION=${OLD_VERSION:-17.0.19+10-1~deb12u2}
NEW_VERSION=${NEW_VERSION:-17.0.21.1+2-1~deb12u1}
MEMBER=${MEMBER:-usr/lib/jvm/java-17-openjdk-amd64/lib/modules}
REPEAT=${REPEAT:-1}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
CACHE=${CACHE:-$WORK/cache}
mkdir -p "$CACHE"

# shellcheck source=bench/bytediff/bench_lib.sh
source "$ROOT/bench/bytediff/bench_lib.sh"
require_tools "$VXDELTA" "$HARNESS" "$(command -v xz)" "$(command -v bsdiff)" \
  "$(command -v bspatch)" /usr/bin/time

NAME=$(basename "$MEMBER")

# member VERSION -> path of the package's file, extracted into the cache
member() {
  local version=$1 dir="$CACHE/$1" deb
  if [ ! -f "$dir/$NAME" ]; then
    mkdir -p "$dir"
    deb=${DEBS:-/nonexistent}/openjdk-17-jre-headless_${version}_amd64.deb
    [ -f "$deb" ] && cp "$deb" "$dir/"
    ls "$dir"/openjdk-17-jre-headless_*.deb >/dev/null 2>&1 ||
      (cd "$dir" && apt-get download "openjdk-17-jre-headless=$version" >/dev/null 2>&1) || {
      echo "cannot download openjdk-17-jre-headless=$version" \
        "(see apt-cache madison openjdk-17-jre-headless)" >&2
      exit 1
    }
    deb=$(ls "$dir"/openjdk-17-jre-headless_*.deb)
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$dir" "./$MEMBER"
    mv "$dir/$MEMBER" "$dir/$NAME"
    rm -rf "${dir:?}/${MEMBER%%/*}" "$deb"
  fi
  echo "$dir/$NAME"
}

# made NAME CMD... : runs CMD (which writes $CACHE/NAME) unless an earlier
# run finished it (a marker, so that an interrupted run is made again)
made() {
  local name=$1
  shift
  [ -f "$CACHE/$name.done" ] && return 0
  "$@" || { echo "making $name failed" >&2; exit 1; }
  touch "$CACHE/$name.done"
}

OLD=$(member "$OLD_VERSION")
NEW=$(member "$NEW_VERSION")
# The release tool compresses with --exe (executables stored disassembled).
PATCH=$CACHE/$NAME.patch CONTAINER=$CACHE/$NAME.lz2 XZ=$CACHE/$NAME.xz BSDIFF=$CACHE/$NAME.bsdiff
made "$NAME.patch" "$VXDELTA" patch "$OLD" "$NEW" "$PATCH"
made "$NAME.lz2" "$VXDELTA" compress --exe "$NEW" "$CONTAINER"
made "$NAME.xz" sh -c "xz -9e -T1 -c '$NEW' >'$XZ'"
made "$NAME.bsdiff" bsdiff "$OLD" "$NEW" "$BSDIFF"

SIZE=$(stat -c %s "$NEW")
LIMIT=$SIZE
GOAL_KIB=$(((2 * SIZE + 50 * 1000 * 1000) / 1024))

echo "file: $MEMBER, $OLD_VERSION -> $NEW_VERSION, $SIZE bytes" \
  "(patch $(stat -c %s "$PATCH") B, container $(stat -c %s "$CONTAINER") B)"
echo "goal: peak <= 2 x file + 50 MB = $GOAL_KIB KiB; load $(cut -d' ' -f1-3 /proc/loadavg)"
print_row() { printf '%-44s %12s %10s %10s %8s %8s\n' "$@"; }
print_row "command" "peak KiB" "x file" "x goal" "wall s" "cpu s"

# row NAME OUTPUT CMD... : measures CMD, checks that OUTPUT equals the new file
row() {
  local name=$1 output=$2 wall cpu peak
  shift 2
  read -r wall cpu peak <<<"$(measure "$@")"
  cmp -s "$NEW" "$output" || { echo "$name did not rebuild the new file" >&2; exit 1; }
  rm -f "$output"
  print_row "$name" "$peak" "$(ratio "$peak" $((SIZE / 1024)))" \
    "$(ratio "$peak" "$GOAL_KIB")" "$wall" "$cpu"
}

OUT=$WORK/out
row "vxdelta apply --limit" "$OUT" "$VXDELTA" apply --limit "$LIMIT" "$OLD" "$PATCH" "$OUT"
row "updater worker: patch (FileFuncPatch)" "$OUT" "$HARNESS" patch "$OLD" "$PATCH" "$OUT" "$LIMIT"
row "bspatch" "$OUT" bspatch "$OLD" "$OUT" "$BSDIFF"
row "vxdelta decompress --limit" "$OUT" "$VXDELTA" decompress --limit "$LIMIT" "$CONTAINER" "$OUT"
row "updater worker: unpack (FileUnpackFunc_lzma2)" "$OUT" "$HARNESS" unpack "$CONTAINER" "$OUT" "$LIMIT"
row "xz -d" "$OUT" sh -c "xz -d -c '$XZ' >'$OUT'"
