#!/usr/bin/env bash
# A broken patch on the update server: the real updater binaries update a
# version-1 installation through a private nginx on 127.0.0.1:8771 under
# Xvfb. The client release's patch of one file is replaced by a patch that
# builds other content; its product ini line is made to match and the ini
# signed again with the demo key, so the patch passes its download check and
# only its result is wrong.
#   1. The whole file is served intact: the second pass falls back to it in
#      the same run and the installation becomes version 2.
#   2. The whole file is broken too (a flipped byte): the update fails with
#      the cancel box and the installation stays version 1.
#
# fallback.sh BUILD_DIR XCLOSE REAPER [--keep]
#   XCLOSE, REAPER: the helper programs built with the tampered test.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
BUILD=$1 XCLOSE=$2 REAPER=$3
KEEP=${4:-}
# shellcheck source=SCRIPTDIR/../lib/runs.sh
source "$ROOT/tests/e2e/lib/runs.sh"
KEY="$ROOT/keys/demo_private.der"
RELEASE="$BUILD/bin/vxm-release"
VXDELTA="$BUILD/bin/vxdelta"
# A file that the release patches.
BROKEN="Resources/media.bin"

runs_begin fallback "$KEEP"

# break_patch VERSION_DIR: replaces the served patch of $BROKEN by one from
# version 1's file to other content, and the patch line's hash and size by
# the new patch's, then signs and compresses the product ini again.
break_patch() {
  local dir=$1 patch ini="$1/vxm_client_macosx.ini" old new
  patch=$(find "$dir/client/Resources" -name "$(basename "$BROKEN").*_patch_" | head -n 1)
  [ -f "$patch" ] || fail "the release does not patch $BROKEN any more; choose another file"
  cp "$WORK/trees/v1/client/$BROKEN" "$WORK/other.bin"
  printf 'content that no release has' |
    dd of="$WORK/other.bin" bs=1 seek=4096 conv=notrunc status=none
  old="$(sha512sum <"$patch" | cut -c1-128)::$(stat -c %s "$patch")::"
  "$VXDELTA" patch "$WORK/trees/v1/client/$BROKEN" "$WORK/other.bin" "$patch" >/dev/null ||
    fail "vxdelta could not make the replacement patch"
  new="$(sha512sum <"$patch" | cut -c1-128)::$(stat -c %s "$patch")::"
  "$VXDELTA" decompress "$ini._lzma2_" "$ini" >/dev/null || fail "the product ini did not unpack"
  [ "$(grep -c -F "$old" "$ini")" -eq 1 ] || fail "the patch line was not found in the ini"
  sed -i "s/$old/$new/" "$ini"
  "$RELEASE" sign "$ini" "$KEY" >/dev/null || fail "the ini could not be signed"
  rm -f "$ini._lzma2_"
  "$VXDELTA" compress "$ini" "$ini._lzma2_" >/dev/null || fail "the ini could not be compressed"
  rm -f "$ini"
}

# update_once CASE: a fresh version-1 installation and user in WORK/CASE,
# one run of its updater started in the background (RUN).
update_once() {
  CASE="$WORK/$1"
  mkdir -p "$CASE"
  mkdir -p "$CASE/install/Voxmere Client.app/Contents"
  cp -a "$WORK/trees/v1/client/." "$CASE/install/Voxmere Client.app/Contents/"
  INSTALL="$CASE/install/Voxmere Client.app/Contents"
  session_env "$CASE"
  LOGS="$TMPDIR/voxmere_update_log"
  "$REAPER" "$CASE/ends" "$INSTALL/SharedSupport/update.app/Contents/MacOS/update" &
  RUN=$!
}

make_release "$WORK" "$BUILD" "$KEY"
VERSION_DIR="$WORK/www/updater-images/client/2"
break_patch "$VERSION_DIR"
WHOLE=$(find "$VERSION_DIR/client/Resources" -name "$(basename "$BROKEN")._*_" | head -n 1)
[ -f "$WHOLE" ] || fail "no whole file of $BROKEN is served"
ok "release 2 built; the patch of $BROKEN builds other content"
serve_release "$WORK/www" "$PORT" || fail "no server for the release"
xvfb_start

echo "== the patch broken, its whole file intact"
update_once converges
answered=0
deadline=$((SECONDS + 240))
while ! _ended "$RUN"; do
  if [ "$(log_boxes "$LOGS" | wc -l)" -gt "$answered" ]; then
    answered=$((answered + 1))
    box_answer "$(log_boxes "$LOGS" | sed -n "${answered}p" | cut -f1)" 30 || true
  fi
  [ "$SECONDS" -lt "$deadline" ] || fail "the update did not end within 240 s"
  wait_for 1 _ended "$RUN" || true
done
run_ends "$RUN" 1 || fail "the update ended with status $?"
[ "$answered" -eq 0 ] || fail "boxes shown: $(log_boxes "$LOGS")"
client_log=$(pass_log 'CLIENTUPDATE true') || fail "the second pass wrote no log"
grep -q -F "Patch for $BROKEN failed, downloading the whole file" "$client_log" ||
  fail "the log does not tell of the fallback"
ok "the patch failed and the whole file was downloaded in the same run"
same_files "$WORK/trees/v2/client" "$INSTALL" || fail "the installation is not version 2"
grep -q '^vxmclient_mac 2 started' "$TMPDIR/vxmclient_started.log" ||
  fail "the version-2 client was not started"
[ -z "$(session_dirs)" ] || fail "session directories left: $(session_dirs)"
ok "installation is version 2 byte for byte, client 2 started, session cleaned up"

echo "== the patch and its whole file broken"
flip_byte "$WHOLE" 3
update_once fails
box=$(box_wait "$LOGS" 1 240) || fail "no message box was logged"
[ "$box" = "$CANCELLED_BOX" ] || fail "the box said: $box"
box_answer Update 30 || fail "the box could not be answered"
main=$(window_wait "$WINDOW" 10) || fail "the progress window is gone after the box"
"$XCLOSE" "$main" || fail "the progress window did not take the close request"
run_ends "$RUN" 30 || fail "the first pass ended with status $?"
client_log=$(pass_log 'CLIENTUPDATE true') || fail "the second pass wrote no log"
grep -q -F "Patch for $BROKEN failed, downloading the whole file" "$client_log" ||
  fail "the log does not tell of the fallback"
ok "box '${box//$'\t'/: }' shown after the fallback failed too"
# The first pass's session record stays next to the installed updater.
rm -f "$INSTALL/SharedSupport/update.ini"
same_files "$WORK/trees/v1/client" "$INSTALL" || fail "the installation is not version 1"
[ ! -e "$TMPDIR/vxmclient_started.log" ] || fail "the client was started after a failed update"
ok "installation is version 1 byte for byte, client not started"
echo "fallback: OK"
