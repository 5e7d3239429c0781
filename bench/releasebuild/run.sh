#!/usr/bin/env bash
# Release build memory: the peak resident set of building a release of a
# real application tree, against `xz -9e` on the tree's largest file, with
# the parts of a file's work measured alone on that file (its container and
# its patch), and the build's wall and CPU time with one job and with two.
#
# usage: bench/releasebuild/run.sh [BUILD_DIR]   (default: build)
# env:   PACKAGE (default openjdk-17-jre-headless), OLD_VERSION and
#        NEW_VERSION (two versions apt offers; default the two Debian 12 ones
#        below), TREE (the application's folder inside the package),
#        CACHE (where the .deb files are kept between runs; default a
#        temporary one), JOBS (the -j values to build with, default "1 2").
# Nothing fetched is kept in the repository.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build}
VXDELTA=$BUILD/bin/vxdelta
RELEASE=$BUILD/bin/vxm-release
PACKAGE=${PACKAGE:-openjdk-17-jre-headless}
OLD_VERSION=${OLD_VERSION:-17.0.19+10-1~deb12u2}
NEW_VERSION=${NEW_VERSION:-17.0.21.1+2-1~deb12u1}
TREE=${TREE:-usr/lib/jvm/java-17-openjdk-amd64}
JOBS=${JOBS:-1 2}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
CACHE=${CACHE:-$WORK/debs}
REPEAT=1
# shellcheck source=bench/bytediff/bench_lib.sh
source "$ROOT/bench/bytediff/bench_lib.sh"
require_tools "$VXDELTA" "$RELEASE" "$(command -v xz)" /usr/bin/time

mkdir -p "$CACHE"
unpack() {  # VERSION DIR: the application's tree of that version, links as copies
  local deb="$CACHE/${PACKAGE}_${1//:/%3a}_amd64.deb"
  [ -f "$deb" ] || (cd "$CACHE" && apt-get download -q "$PACKAGE=$1" >/dev/null)
  mkdir -p "$WORK/pkg-$1"
  dpkg-deb -x "$deb" "$WORK/pkg-$1"
  # Links (absolute ones into /etc among them) become the files they lead
  # to where those exist in the package, and are left out otherwise.
  (cd "$WORK/pkg-$1/$TREE" && find . -type l | while read -r link; do
    target=$(readlink -f "$link" | sed "s|^/|$WORK/pkg-$1/|")
    rm "$link"
    if [ -f "$target" ]; then cp "$target" "$link"; fi
  done)
  mv "$WORK/pkg-$1/$TREE" "$2"
  rm -rf "$WORK/pkg-$1"
}
unpack "$OLD_VERSION" "$WORK/v1"
unpack "$NEW_VERSION" "$WORK/v2"

largest=$(cd "$WORK/v2" && find . -type f -printf '%s %P\n' | sort -n | tail -1 | cut -d' ' -f2)
size=$(stat -c %s "$WORK/v2/$largest")
files=$(find "$WORK/v2" -type f | wc -l)
total=$(du -sb "$WORK/v2" | cut -f1)
cp "$WORK/v2/$largest" "$WORK/largest"

read -r xw xc xpeak <<<"$(measure xz -9e -k -T1 -c "$WORK/largest")"
read -r cw cc cpeak <<<"$(measure "$VXDELTA" compress --exe "$WORK/largest" "$WORK/largest.vxl")"
if [ -f "$WORK/v1/$largest" ]; then
  read -r pw pc ppeak <<<"$(measure "$VXDELTA" patch "$WORK/v1/$largest" "$WORK/largest" "$WORK/largest.patch")"
else
  pw=- pc=- ppeak=0
fi

echo "tree: $PACKAGE $NEW_VERSION ($files files, $total bytes) with patches from $OLD_VERSION;"
echo "largest file: $largest ($size bytes); load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %10s %10s %12s %10s\n' "command" "wall s" "cpu s" "peak KiB" "/ xz -9e"
row() { printf '%-44s %10s %10s %12s %10s\n' "$1" "$2" "$3" "$4" "$(ratio "$4" "$xpeak")"; }
row "xz -9e -T1, largest file" "$xw" "$xc" "$xpeak"
row "vxdelta compress --exe, largest file" "$cw" "$cc" "$cpeak"
row "vxdelta patch, largest file" "$pw" "$pc" "$ppeak"
for j in $JOBS; do
  read -r bw bc bpeak <<<"$(measure "$RELEASE" build --pass client --version 2 --new "$WORK/v2" \
    --old "$WORK/v1" --key "$ROOT/keys/demo_private.der" --out "$WORK/out-$j" -j "$j")"
  [ -f "$WORK/out-$j/2/vxm_client_macosx.ini.sig" ] || { echo "build -j $j failed" >&2; exit 1; }
  row "vxm-release build -j $j" "$bw" "$bc" "$bpeak"
done
# shellcheck disable=SC2086 # the -j values, one word each
set -- $JOBS
if [ $# -gt 1 ]; then
  # Signatures differ from one signing to the next; everything else must not.
  diff -r -x "*.sig" "$WORK/out-$1" "$WORK/out-$2" >/dev/null || { echo "-j $1 and -j $2 differ" >&2; exit 1; }
  echo "the releases of -j $1 and -j $2 are identical"
fi
echo "goal: the build's peak at most 1.2 x xz -9e's on the largest file ($((xpeak * 12 / 10)) KiB)"
