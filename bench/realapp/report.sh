# shellcheck shell=bash
# The real-application benchmark's table, read from what one run left (see
# bench/realapp/run.sh for the variables). Source this file; it defines
# report_realapp.

# time_v FILE FIELD: one figure of /usr/bin/time -v's report: cpu (user +
# system s), wall (s) or rss (KiB).
time_v() {
  awk -F': ' -v field="$2" '
    /User time/ || /System time/ { cpu += $2 }
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); wall = 0; for (i = 1; i <= n; i++) wall = wall * 60 + p[i] }
    /Maximum resident set size/ { rss = $2 }
    END { if (field == "cpu") printf "%.2f\n", cpu; else if (field == "wall") printf "%.2f\n", wall; else print rss }' "$1"
}

calc() { awk "BEGIN { $1 }"; }
ratio() { calc "if ($2 > 0) printf \"%.2f\", $1 / $2; else printf \"-\""; }
grouped() { printf '%s' "$1" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta'; }
mib() { calc "printf \"%.1f MiB\", $1 / 1024"; }

# met_at_most VALUE LIMIT: "met" or "MISSED by X %" (how far above the limit).
met_at_most() {
  calc "if ($1 <= $2) print \"met\"; else printf \"MISSED by %.1f %%\", ($1 / $2 - 1) * 100"
}

# peer_sum PEER FIELD: over the peer's patches plus xz of the new files, the
# sum of bytes (FIELD bytes) or CPU seconds (FIELD cpu).
peer_sum() {
  awk -F'\t' -v peer="$1" -v field="$2" '
    $1 == peer || $1 == "xz" { split($4, t, " "); b += $3; c += t[2] + t[3] }
    END { if (field == "bytes") print b + 0; else printf "%.2f\n", c }' "$WORK/peers.txt"
}

# shellcheck disable=SC2153  # the run's variables
report_realapp() {
  local files links exes bytes changed new p1 p2 update_cpu peak rel_cpu rel_wall rel_rss
  local client_cpu client_wall client_rss b1 b2 downloaded deb_bytes best=0 best_peer=-
  files=$(find "$TREES/v2/client" -type f | wc -l)
  links=$(find "$TREES/v2/client" -type l | wc -l)
  exes=$(find "$TREES/v2/client" -type f -perm /111 | wc -l)
  bytes=$(find "$TREES/v2/client" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  changed=$(grep -c '^changed' "$WORK/changes.txt" || true)
  new=$(grep -c '^new' "$WORK/changes.txt" || true)
  deb_bytes=$(stat -c %s "$DEB2")

  # Pass 1 is the process the subreaper started; every other process
  # belongs to the second pass: the shell that starts the new updater and
  # waits for it (and so accounts for it: the kernel reports the peak of
  # the children it reaped), and the client it starts.
  read -r p1 p2 update_cpu < <(sort -k4,4n "$WORK/processes.txt" | awk '
    NR == 1 { p1 = $8 } NR > 1 && $8 > p2 { p2 = $8 }
    { cpu += $6 + $7 } END { print p1 + 0, p2 + 0, cpu }')
  peak=$((p1 > p2 ? p1 : p2))
  read -r b1 b2 < <(awk '$7 ~ /vxm_client_macosx\.ini/ { second = 1 }
    $9 == 200 { if (second) b2 += $10; else b1 += $10 } END { print b1 + 0, b2 + 0 }' "$WORK/access.log")
  downloaded=$((b1 + b2))
  client_cpu=$(time_v "$WORK/release-client.time" cpu)
  client_wall=$(time_v "$WORK/release-client.time" wall)
  client_rss=$(time_v "$WORK/release-client.time" rss)
  rel_cpu=$(calc "printf \"%.2f\", $client_cpu + $(time_v "$WORK/release-updater.time" cpu)")
  rel_wall=$(calc "printf \"%.2f\", $client_wall + $(time_v "$WORK/release-updater.time" wall)")
  rel_rss=$(time_v "$WORK/release-updater.time" rss)
  rel_rss=$((rel_rss > client_rss ? rel_rss : client_rss))

  printf '\nreal application: %s %s -> %s, links %s (LINKS=%s); load %s before, %s after\n' \
    "$PACKAGE" "$OLD_VERSION" "$NEW_VERSION" "$([ "$LINKS" = keep ] && echo kept || echo copied)" \
    "$LINKS" "$LOAD_BEFORE" "$LOAD_AFTER"
  [ -z "${REUSE:-}" ] || printf 'trees, release and its figures reused from %s\n' "$REUSE"
  [ -z "$BOX" ] || printf 'the updater showed a box and was ended: %s\n' "${BOX#*Message box }"
  printf 'client tree v2: %d files (%d executable), %d links, %s B; largest %s (%s B); %d changed, %d new files\n\n' \
    "$files" "$exes" "$links" "$(grouped "$bytes")" "${LARGEST_NEW#* }" "$(grouped "${LARGEST_NEW%% *}")" "$changed" "$new"

  local row='| %-44s | %18s | %-34s | %9s |\n'
  # shellcheck disable=SC2059
  {
    printf "$row" figure ours peer "ours/peer"
    printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..46})" "$(printf -- '-%.0s' {1..20})" \
      "$(printf -- '-%.0s' {1..36})" "$(printf -- '-%.0s' {1..11})"
    printf "$row" "bytes a v1 client downloads (both passes)" "$(grouped "$downloaded")" \
      "package .deb $(grouped "$deb_bytes")" "$(ratio "$downloaded" "$deb_bytes")"
    local peer sum cpu
    if [ -s "$WORK/peers.txt" ]; then
      for peer in bsdiff zstd xdelta3; do
        sum=$(peer_sum "$peer" bytes)
        printf "$row" "" "" "$peer + xz -9e new: $(grouped "$sum")" "$(ratio "$downloaded" "$sum")"
        if [ "$best" -eq 0 ] || [ "$sum" -lt "$best" ]; then best=$sum; best_peer=$peer; fi
      done
    fi
    printf "$row" "  of which pass 1 / pass 2" "$(grouped "$b1") / $(grouped "$b2")" "" ""
    printf "$row" "release build CPU s (both passes)" "$rel_cpu" "" ""
    if [ -s "$WORK/peers.txt" ]; then
      for peer in bsdiff zstd xdelta3; do
        cpu=$(peer_sum "$peer" cpu)
        printf "$row" "" "" "$peer + xz -9e new: $cpu s" "$(ratio "$rel_cpu" "$cpu")"
      done
    fi
    printf "$row" "  of which the client pass" "$client_cpu" "" ""
    printf "$row" "release build wall s (both passes)" "$rel_wall" "" ""
    local xz_rss=0
    [ ! -s "$WORK/xz-largest.time" ] || xz_rss=$(awk '{ print $4 }' "$WORK/xz-largest.time")
    printf "$row" "release build peak KiB" "$(grouped "$rel_rss")" \
      "$([ "$xz_rss" -gt 0 ] && echo "xz -9e largest file $(grouped "$xz_rss")")" "$(ratio "$rel_rss" "$xz_rss")"
    printf "$row" "update wall s (both passes, 4.0 s waits)" "$(elapsed "$UPDATE_T0" "$UPDATE_T1")" "" ""
    printf "$row" "update CPU s (every process)" "$update_cpu" "" ""
    printf "$row" "updater peak KiB, pass 1 / pass 2" "$(grouped "$p1") / $(grouped "$p2")" "" ""
  }

  local memory_goal
  memory_goal=$(((2 * LARGEST + 50 * 1024 * 1024) / 1024))
  printf '\ngoals:\n'
  printf '  installed tree equal to v2 (contents, modes, links): %s (%s)\n' \
    "$([ "$SAME" = yes ] && echo met || echo MISSED)" "$(tail -n 1 "$WORK/differences.txt")"
  [ "$SAME" = yes ] || sed -n '1,10s/^/    /p' "$WORK/differences.txt"
  printf '  %s from the installed tree: %s (%s)\n' "$RUN_CHECK" \
    "$([ "$CHECK" = runs ] && echo met || echo MISSED)" "$CHECK_OUT"
  printf '  client started by the second pass: %s\n' "$STARTED"
  if [ "$xz_rss" -gt 0 ]; then
    printf '  release build peak <= 1.2x xz -9e on the largest file: %s (%s against %s)\n' \
      "$(met_at_most "$rel_rss" "$((xz_rss * 12 / 10))")" "$(mib "$rel_rss")" "$(mib "$((xz_rss * 12 / 10))")"
  fi
  printf '  updater peak <= 2x largest file + 50 MiB: %s (%s against %s)\n' \
    "$(met_at_most "$peak" "$memory_goal")" "$(mib "$peak")" "$(mib "$memory_goal")"
  if [ "$best" -gt 0 ]; then
    printf '  bytes downloaded < best peer (%s): %s (%s against %s B)\n' "$best_peer" \
      "$(met_at_most "$downloaded" "$((best - 1))")" "$(grouped "$downloaded")" "$(grouped "$best")"
  fi
  printf 'RESULT links=%s files=%d bytes=%d downloaded=%d best_peer=%s release_cpu=%s release_wall=%s release_rss_kib=%d xz_rss_kib=%d update_wall=%s updater_rss_kib=%d same=%s check=%s\n' \
    "$LINKS" "$files" "$bytes" "$downloaded" "$best" "$rel_cpu" "$rel_wall" "$rel_rss" "$xz_rss" \
    "$(elapsed "$UPDATE_T0" "$UPDATE_T1")" "$peak" "$SAME" "$CHECK"
}

elapsed() { calc "printf \"%.2f\", $2 - $1"; }
