# shellcheck shell=bash
# What the peer tools would ship for the same update: one patch per changed
# file (bsdiff; zstd --patch-from at level 19 with a long window; xdelta3 at
# level 9) plus xz -9e of each new file, each run measured by /usr/bin/time.
# Source this file; it defines tree_changes and peers_run.

# tree_changes OLD NEW: one line per regular file of NEW that OLD lacks
# ("new PATH") or holds with other bytes ("changed PATH"). Links are compared
# by the release as target texts and cost the peers nothing either.
tree_changes() {
  local old=$1 new=$2 path
  while IFS= read -r -d '' path; do
    if [ ! -f "$old/$path" ] || [ -L "$old/$path" ]; then
      printf 'new\t%s\n' "$path"
    elif ! cmp -s "$old/$path" "$new/$path"; then
      printf 'changed\t%s\n' "$path"
    fi
  done < <(cd "$new" && find . -type f -printf '%P\0' | LC_ALL=C sort -z)
}

# The base-2 logarithm of a window that holds SIZE bytes, at least FLOOR.
window_log() {
  local size=$1 log=$2
  while [ $((1 << log)) -lt "$size" ]; do log=$((log + 1)); done
  echo "$log"
}

# peer_run RESULTS PEER PATH OUTPUT COMMAND...: runs COMMAND under
# /usr/bin/time and appends "PEER PATH bytes wall user sys maxrss_kib" of
# OUTPUT to RESULTS.
peer_run() {
  local results=$1 peer=$2 path=$3 output=$4 time_file
  shift 4
  time_file=$(mktemp "${TMPDIR:-/tmp}/vxm-peer-time.XXXXXX")
  /usr/bin/time -f '%e %U %S %M' -o "$time_file" "$@" >/dev/null 2>&1 || {
    echo "bench: $peer failed on $path" >&2
    rm -f "$time_file"
    return 1
  }
  printf '%s\t%s\t%s\t%s\n' "$peer" "$path" "$(stat -c %s "$output")" "$(tail -n 1 "$time_file")" >>"$results"
  rm -f "$time_file" "$output"
}

# peers_run OLD NEW CHANGES RESULTS: every peer on every line of CHANGES
# (tree_changes), one at a time. Windows are sized to the file so that no
# peer loses a match for lack of one: zstd's --long window and xdelta3's
# source window (-B) hold the whole old file.
peers_run() {
  local old=$1 new=$2 changes=$3 results=$4 kind path size zlog out
  out=$(mktemp -d "${TMPDIR:-/tmp}/vxm-peer.XXXXXX")
  : >"$results"
  while IFS=$'\t' read -r kind path; do
    if [ "$kind" = new ]; then
      # shellcheck disable=SC2016  # expanded by the inner shell
      peer_run "$results" xz "$path" "$out/p" sh -c 'xz -9e -T1 -c "$1" >"$2"' xz "$new/$path" "$out/p" || return 1
      continue
    fi
    size=$(stat -c %s "$old/$path")
    [ "$(stat -c %s "$new/$path")" -le "$size" ] || size=$(stat -c %s "$new/$path")
    zlog=$(window_log "$size" 27)
    peer_run "$results" bsdiff "$path" "$out/p" bsdiff "$old/$path" "$new/$path" "$out/p" || return 1
    peer_run "$results" zstd "$path" "$out/p" \
      zstd -q -f -19 "--long=$zlog" "--patch-from=$old/$path" "$new/$path" -o "$out/p" || return 1
    peer_run "$results" xdelta3 "$path" "$out/p" \
      xdelta3 -q -f -9 -e -B "$((1 << $(window_log "$(stat -c %s "$old/$path")" 26)))" \
      -s "$old/$path" "$new/$path" "$out/p" || return 1
  done <"$changes"
  rm -rf "$out"
}
