#!/usr/bin/env bash
# Peak memory of the real updater when the server offers hostile input, and
# of peer tools on the same kind of input, measured in one run:
#   ini      the updater pass's product ini container: 10 KB that unpack to
#            64 MiB of zeros (beyond the 48 MiB cap of a product ini);
#   patch    a 78 KB ensemble patch that rebuilds 512 MiB of zeros, served
#            for a translation file of the installed updater in place of the
#            signed patch of the same size (one byte differs: the download's
#            hash is not the signed one);
#   signed   the same patch with its own hash signed in the product ini and
#            the genuine file's final size: only the engine's output limit
#            stands between it and 512 MiB;
# and as peers xz -d on an .xz of 64 MiB of zeros, bspatch on a bsdiff patch
# that rebuilds 512 MiB of zeros, and vxdelta decompress / apply of our
# bombs without a limit (what the updater did before it had one) and with
# the limit the updater passes. Every updater run must refuse its input
# (the refusal is read from its log); the updater's peak must stay under
# 100 MB. Prints the max RSS of each (kernel accounting, /usr/bin/time) and
# the ratios ours / peer, with the load average.
#
# usage: bench/hostile/run.sh BUILD_DIR
#   BUILD_DIR  a build with the targets update, vxdelta_tool, vxm-release and
#              vxm_make_hostile
# env: PORT  the private nginx's port, default 8795 (the updater is pointed
#            at it through an alpha channel in the user's update.ini, so the
#            build's own server URLs are not used)
#      KEEP=1  keep the work directory
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
[ $# -ge 1 ] || { sed -n '/^# usage/,/^set -euo/p' "$0" | sed '$d' >&2; exit 2; }
BUILD=$(cd "$1" && pwd)
PORT=${PORT:-8795}
KEEP=${KEEP:-0}
# shellcheck source=tests/e2e/lib/nginx.sh
source "$ROOT/tests/e2e/lib/nginx.sh"

BUNDLE="$BUILD/bundle/Voxmere Client.app"
VXDELTA=$BUILD/bin/vxdelta
RELEASE=$BUILD/bin/vxm-release
MAKER=$BUILD/bench/hostile/vxm_make_hostile
for f in "$BUNDLE/Contents/SharedSupport/update.app/Contents/MacOS/update" "$VXDELTA" "$RELEASE" \
  "$MAKER" /usr/bin/time /usr/bin/xz /usr/bin/bzip2 /usr/bin/bspatch; do
  [ -x "$f" ] || { echo "bench: missing $f" >&2; exit 2; }
done
INI_CAP=$((48 << 20))
TRANSLATION=SharedSupport/translations/update_de.qm

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vxm-bench-hostile.XXXXXX")
cleanup() {
  nginx_stop
  if [ "$KEEP" = 1 ]; then echo "bench: kept $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
say() { printf '%s\n' "$*" >&2; }
sha() { sha512sum "$1" | cut -d' ' -f1; }
size() { stat -c %s "$1"; }
# rss OUT COMMAND...: the command's max RSS in KiB into OUT; its status is
# ignored (the peers fail on the hostile input or are made to).
rss() {
  local out=$1; shift
  /usr/bin/time -f '%M' -o "$out" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$out"
}

# --- the material --------------------------------------------------------
M=$WORK/material
mkdir -p "$M"
"$MAKER" container "$M/ini-bomb._lzma2_" $((64 << 20))
old_qm="$BUNDLE/Contents/$TRANSLATION"
cp "$old_qm" "$M/old.qm"
{ cat "$old_qm"; printf 'release 2\n'; } >"$M/new.qm"
"$MAKER" patch "$M/old.qm" "$M/patch-bomb" $((512 << 20))
# What the release signed, of which the served bomb is a tampered copy.
cp "$M/patch-bomb" "$M/signed.patch"
printf '\377' | dd of="$M/signed.patch" bs=1 seek=100 conv=notrunc status=none
"$VXDELTA" compress "$M/new.qm" "$M/new.qm._lzma2_" >/dev/null
# The peers' bombs: xz of 64 MiB of zeros; a bsdiff patch (header, bzip2
# control, diff and extra blocks) whose one control triple inserts 512 MiB
# of zeros.
head -c $((64 << 20)) /dev/zero | xz -6 >"$M/ini-bomb.xz"
python3 - "$M/bsdiff-bomb" $((512 << 20)) <<'PY'
import bz2, struct, sys
path, size = sys.argv[1], int(sys.argv[2])
def off(v):
    return struct.pack("<Q", v)
ctrl = bz2.compress(off(0) + off(size) + off(0))
diff = bz2.compress(b"")
extra = bz2.BZ2Compressor(1)
chunk = bytes(1 << 20)
body = b"".join(extra.compress(chunk) for _ in range(size >> 20)) + extra.flush()
with open(path, "wb") as f:
    f.write(b"BSDIFF40" + off(len(ctrl)) + off(len(diff)) + off(size) + ctrl + diff + body)
PY
say "material: ini bomb $(size "$M/ini-bomb._lzma2_") B, patch bomb $(size "$M/patch-bomb") B," \
  "xz bomb $(size "$M/ini-bomb.xz") B, bsdiff bomb $(size "$M/bsdiff-bomb") B"

# The signed product inis of the updater pass, one folder per case below
# www/CASE/2/ (an alpha channel of revision 2 points the updater there).
WWW=$WORK/www
publish_ini() {  # CASE INI_TEXT
  local dir=$WWW/$1/2
  mkdir -p "$dir"
  printf '%s' "$2" >"$dir/update_macosx.ini"
  "$RELEASE" sign "$dir/update_macosx.ini" "$ROOT/keys/demo_private.der" >/dev/null
  "$VXDELTA" compress "$dir/update_macosx.ini" "$dir/update_macosx.ini._lzma2_" >/dev/null
  rm "$dir/update_macosx.ini"
}
patch_ini() {  # PATCH_HASH PATCH_SIZE
  printf '[update]\n%s._lzma2_=%s::%s::%s::%s::%s\n%s.1_patch_=%s::%s::%s::%s::%s\n' \
    "$TRANSLATION" "$(sha "$M/new.qm._lzma2_")" "$(size "$M/new.qm._lzma2_")" \
    "$(sha "$M/new.qm")" "$(size "$M/new.qm")" "$TRANSLATION" \
    "$TRANSLATION" "$1" "$2" "$(sha "$M/old.qm")" "$(size "$M/old.qm")" "$TRANSLATION"
}
mkdir -p "$WWW/ini/2"
cp "$M/ini-bomb._lzma2_" "$WWW/ini/2/update_macosx.ini._lzma2_"
printf 'not a signature' >"$WWW/ini/2/update_macosx.ini.sig"
for case in patch signed; do
  if [ "$case" = patch ]; then
    publish_ini patch "$(patch_ini "$(sha "$M/signed.patch")" "$(size "$M/signed.patch")")"
  else
    publish_ini signed "$(patch_ini "$(sha "$M/patch-bomb")" "$(size "$M/patch-bomb")")"
  fi
  mkdir -p "$(dirname "$WWW/$case/2/update/$TRANSLATION")"
  cp "$M/patch-bomb" "$WWW/$case/2/update/$TRANSLATION.1_patch_"
done
nginx_start "$WWW" "$PORT" || exit 1

# --- the updater -----------------------------------------------------------
# run_updater CASE REFUSAL: the first pass against www/CASE in a fresh
# sandbox with a copy of the bundle; once it has shown its failure box (a
# person would close it) it is ended. Prints its max RSS in KiB; fails
# unless the log shows REFUSAL.
run_updater() {
  local case=$1 refusal=$2 box="" pid timer i
  local sb=$WORK/run-$case
  mkdir -p "$sb/install" "$sb/tmp" "$sb/home" "$sb/config"
  cp -a "$BUNDLE" "$sb/install/"
  printf '[Channel]\nalpha=http://127.0.0.1:%s/%s/\nalphaRevno=2\n' "$PORT" "$case" \
    >"$sb/config/update.ini"
  touch "$sb/tmp/vxm_update_log"
  (
    export TMPDIR=$sb/tmp HOME=$sb/home VXM_CONFIG_DIR=$sb/config/ QT_QPA_PLATFORM=offscreen
    exec /usr/bin/time -f '%M' -o "$sb/rss" \
      "$sb/install/Voxmere Client.app/Contents/SharedSupport/update.app/Contents/MacOS/update"
  ) >"$sb/stdout" 2>&1 &
  timer=$!
  for ((i = 0; i < 600; i++)); do
    box=$(cat "$sb/tmp/voxmere_update_log/"*.log 2>/dev/null | grep -m 1 'Message box' || true)
    [ -z "$box" ] || break
    kill -0 "$timer" 2>/dev/null || break
    sleep 0.1
  done
  pid=$(pgrep -P "$timer" || true)
  [ -z "$pid" ] || kill "$pid"
  wait "$timer" || true
  if ! cat "$sb/tmp/voxmere_update_log/"*.log | grep -q -F -- "$refusal"; then
    say "bench: the $case run did not show: $refusal (logs in $sb/tmp)"
    KEEP=1
    return 1
  fi
  [ -n "$box" ] || say "bench: the $case run showed no box"
  tail -n 1 "$sb/rss"
}

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
say "updater, hostile ini container"
U_INI=$(run_updater ini "would build more than the $INI_CAP bytes its file may have")
say "updater, tampered patch"
U_PATCH=$(run_updater patch "Signature check failed for")
say "updater, signed hostile patch"
U_SIGNED=$(run_updater signed "would build more than the $(size "$M/new.qm") bytes its file may have")

# --- the engine and the peers ------------------------------------------------
say "engine and peers"
E=$WORK/engine
mkdir -p "$E"
V_INI_LIMIT=$(rss "$E/a" "$VXDELTA" decompress --limit "$INI_CAP" "$M/ini-bomb._lzma2_" "$E/out")
V_INI_OPEN=$(rss "$E/b" "$VXDELTA" decompress "$M/ini-bomb._lzma2_" "$E/out")
rm -f "$E/out"
V_PATCH_LIMIT=$(rss "$E/c" "$VXDELTA" apply --limit "$(size "$M/new.qm")" "$M/old.qm" "$M/patch-bomb" "$E/out")
V_PATCH_OPEN=$(rss "$E/d" "$VXDELTA" apply "$M/old.qm" "$M/patch-bomb" "$E/out")
rm -f "$E/out"
XZ=$(rss "$E/e" sh -c "xz -dc '$M/ini-bomb.xz' >/dev/null")
BSPATCH=$(rss "$E/f" bspatch "$M/old.qm" "$E/out" "$M/bsdiff-bomb")
rm -f "$E/out"
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k * 1024 / 1e6 }'; }
verdict() { [ "$1" -lt $((100000000 / 1024)) ] && echo "under 100 MB" || echo "OVER 100 MB"; }
cat <<REPORT
hostile inputs, max RSS (KiB); load average $LOAD_BEFORE before, $LOAD_AFTER after
ini container declaring 64 MiB (cap $INI_CAP B):
  updater (refused at the unpack)      $U_INI ($(mb "$U_INI"), $(verdict "$U_INI"))
  vxdelta decompress --limit cap       $V_INI_LIMIT (refused)
  vxdelta decompress, no limit         $V_INI_OPEN (unpacks 64 MiB)
  xz -d of 64 MiB of zeros (peer)      $XZ
  ratios: updater / xz $(ratio "$U_INI" "$XZ"), engine with limit / xz $(ratio "$V_INI_LIMIT" "$XZ")
patch declaring 512 MiB:
  updater, tampered (download check)   $U_PATCH ($(mb "$U_PATCH"), $(verdict "$U_PATCH"))
  updater, signed (engine limit)       $U_SIGNED ($(mb "$U_SIGNED"), $(verdict "$U_SIGNED"))
  vxdelta apply --limit final size     $V_PATCH_LIMIT (refused)
  vxdelta apply, no limit              $V_PATCH_OPEN (builds 512 MiB)
  bspatch of the same size (peer)      $BSPATCH
  ratios: updater tampered / bspatch $(ratio "$U_PATCH" "$BSPATCH"), signed / bspatch $(ratio "$U_SIGNED" "$BSPATCH"), engine with limit / bspatch $(ratio "$V_PATCH_LIMIT" "$BSPATCH")
REPORT
