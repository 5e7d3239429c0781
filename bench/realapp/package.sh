# shellcheck shell=bash
# The real application's material: two versions of a Debian package fetched
# with apt-get download, the application tree inside each made into a client
# tree, and the listing that compares two trees entry by entry.
# Source this file; it defines package_versions, package_fetch,
# app_tree_make, tree_entries and trees_compare.

# package_versions PACKAGE: the two newest versions the machine's apt
# sources offer (every suite, the security and updates suites included),
# older first, one a line.
package_versions() {
  local versions
  versions=$(apt-cache madison "$1" | awk -F'|' '{ gsub(/ /, "", $2); print $2 }' | sort -u | sort_versions)
  [ "$(printf '%s' "$versions" | grep -c .)" -ge 2 ] || {
    echo "bench: the apt sources offer fewer than two versions of $1: ${versions:-none}" >&2
    return 1
  }
  printf '%s\n' "$versions" | tail -n 2
}

# sort_versions: the versions on stdin in dpkg's order, oldest first.
sort_versions() {
  local list=() v i j
  mapfile -t list
  # Insertion sort through dpkg --compare-versions: a handful of versions.
  for ((i = 1; i < ${#list[@]}; i++)); do
    v=${list[i]}
    for ((j = i - 1; j >= 0; j--)); do
      dpkg --compare-versions "${list[j]}" gt "$v" || break
      list[j + 1]=${list[j]}
    done
    list[j + 1]=$v
  done
  [ ${#list[@]} -eq 0 ] || printf '%s\n' "${list[@]}"
}

# package_fetch PACKAGE VERSION DEBS: the package's .deb in DEBS, fetched
# once with apt-get download (which checks it against the signed index);
# prints its path. Concurrent fetches into DEBS wait for each other.
package_fetch() {
  local package=$1 version=$2 debs=$3 deb
  mkdir -p "$debs"
  deb=$(find "$debs" -maxdepth 1 -name "${package}_${version//:/%3a}_*.deb" | head -n 1)
  if [ -z "$deb" ]; then
    echo "fetching $package=$version into $debs" >&2
    (cd "$debs" && flock "$debs/.lock" apt-get download -q "$package=$version" >&2) || return 1
    deb=$(find "$debs" -maxdepth 1 -name "${package}_${version//:/%3a}_*.deb" | head -n 1)
  fi
  [ -n "$deb" ] || { echo "bench: apt-get download left no .deb of $package=$version" >&2; return 1; }
  printf '%s\n' "$deb"
}

# app_tree_make PACKAGE_ROOT APP_DIR OUT: OUT becomes a self-contained copy
# of PACKAGE_ROOT/APP_DIR (a package extracted with dpkg-deb -x), every
# link in it published the way a bundle can carry it:
#   - a link whose target text stays inside the tree (relative, its ".."
#     not climbing above the tree) is kept as it is;
#   - a link to something else the package holds (an absolute path such as
#     /etc/java-17-openjdk/..., where Debian moves a runtime's
#     configuration, or a relative one that leaves the tree, such as docs ->
#     ../../../share/doc/PACKAGE) becomes a copy of that target as the
#     package has it: content and mode of a file, or the whole directory;
#     the copy is made here rather than by the release tool, which would
#     read the target on this machine, where /etc holds the configuration of
#     whatever runtime version is installed, if any;
#   - a link to something the package does not hold (lib/security/cacerts
#     -> /etc/ssl/certs/java/cacerts belongs to ca-certificates-java) would
#     dangle in a bundle: it is removed.
# Prints "kept N, copied N, removed N" and the removed links' paths.
app_tree_make() {
  local root=$1 app=$2 out=$3 link target dir resolved kept=0 copied=0 removed=() tree
  tree=$(realpath -m "$root/$app")
  mkdir -p "$out"
  cp -a "$tree/." "$out/"
  while IFS= read -r -d '' link; do
    target=$(readlink "$out/$link")
    dir=$(dirname "$link")
    if [ "${target#/}" != "$target" ]; then
      resolved=$(realpath -m -s "$root/$target")
    else
      resolved=$(realpath -m -s "$tree/$dir/$target")
    fi
    if [ "${target#/}" = "$target" ] && [ "${resolved#"$tree"/}" != "$resolved" ]; then
      kept=$((kept + 1))
    elif [ -e "$resolved" ] && [ "${resolved#"$root"/}" != "$resolved" ]; then
      rm "$out/$link"
      cp -RL --preserve=mode "$resolved" "$out/$link"
      copied=$((copied + 1))
    else
      rm "$out/$link"
      removed+=("$link -> $target")
    fi
  done < <(cd "$out" && find . -type l -printf '%P\0' | sort -z)
  printf 'kept %d, copied %d, removed %d\n' "$kept" "$copied" "${#removed[@]}"
  [ ${#removed[@]} -eq 0 ] || printf '  removed: %s\n' "${removed[@]}"
}

# tree_entries DIR: one line per entry below DIR, sorted by path:
#   PATH<tab>d                          a directory
#   PATH<tab>l<tab>TARGET               a symbolic link (never followed)
#   PATH<tab>f<tab>MODE<tab>SHA256      a regular file, its permission bits
tree_entries() {
  local dir=$1 path mode sum
  {
    (cd "$dir" && find . -mindepth 1 -type d -printf '%P\td\n')
    (cd "$dir" && find . -mindepth 1 -type l -printf '%P\tl\t%l\n')
    while IFS=$'\t' read -r -d '' mode path; do
      sum=$(sha256sum <"$dir/$path" | cut -d' ' -f1)
      printf '%s\tf\t%s\t%s\n' "$path" "$mode" "$sum"
    done < <(cd "$dir" && find . -mindepth 1 -type f -printf '%m\t%P\0')
    (cd "$dir" && find . -mindepth 1 ! -type d ! -type l ! -type f -printf '%P\tother\n')
  } | LC_ALL=C sort
}

# trees_compare EXPECTED ACTUAL REPORT: status 0 when ACTUAL holds exactly
# EXPECTED's entries (same types, file contents and modes, link target
# texts). The only extras allowed are the links (and their directories)
# that the updater's link repair makes for the tool applications under
# SharedSupport/ after every second pass. REPORT gets the differences and
# the count of tolerated extras.
trees_compare() {
  local expected=$1 actual=$2 report=$3
  # diff's status is left out: the awk below decides what differs.
  { diff <(tree_entries "$expected") <(tree_entries "$actual") || true; } |
    awk -F'\t' -v report="$report" '
      /^> / && substr($1, 3) ~ /^SharedSupport\/(update|plugin_setup|crash_sender|QtWebEngineProcess)\.app\// &&
        ($2 == "l" || $2 == "d") { repair++; next }
      /^[<>] / { print > report; bad++ }
      END {
        printf "%d entries differ; %d links or folders of the link repair\n", bad, repair > report
        exit (bad > 0)
      }'
}
