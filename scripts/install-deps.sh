#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (as root).
#
#   install-deps.sh                      install what is missing
#   install-deps.sh --security-source    print the APT line that would add the
#                                        security suite (nothing if listed)
#   install-deps.sh --with-graphviz      also install graphviz (for pictures)
#
# TOVIK_APT_DIR (default /etc/apt) is where the APT sources are read.
set -euo pipefail

packages=(llvm-22-dev llvm-22-tools libzstd-dev zlib1g-dev cmake ninja-build g++ python3
          googletest libgtest-dev libbenchmark-dev git pkg-config libutf8proc-dev
          redis-server redis-tools libhiredis-dev)
apt_dir=${TOVIK_APT_DIR:-/etc/apt}
security_suite=bookworm-security
# Where this script writes the suite when no source names it.
own_list=$apt_dir/sources.list.d/$security_suite.list

# Prints "FILE URI SUITE" for every enabled 'deb' entry: one-line entries in
# sources.list and *.list, and deb822 stanzas in *.sources.
deb_entries() {
  local f
  for f in "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v file="$f" '
      { sub(/#.*/, "") }
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if (i + 1 <= NF) print file, $i, $(i + 1)
      }' "$f"
  done
  for f in "$apt_dir"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v file="$f" '
      function flush(   u, s, nu, ns, a, b) {
        if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no") {
          nu = split(uris, u, " "); ns = split(suites, s, " ")
          for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++) print file, u[a], s[b]
        }
        types = uris = suites = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { val = "" }
      /^[A-Za-z-]+:/ {
        key = tolower(substr($0, 1, index($0, ":") - 1))
        val = substr($0, index($0, ":") + 1)
      }
      /^[ \t]/ { val = $0 }
      {
        gsub(/^[ \t]+|[ \t]+$/, "", val); gsub(/[ \t]+/, " ", val)
        if (key == "types") types = types " " val
        else if (key == "uris") uris = uris " " val
        else if (key == "suites") suites = suites " " val
        else if (key == "enabled") enabled = val
      }
      END { flush() }' "$f"
  done
}

# The line to add for the security suite, on the host of the mirror that the
# sources already use for the release; empty when the suite is listed.
security_source() {
  local entries release_uri
  entries=$(deb_entries)
  if awk -v s="$security_suite" '$3 == s { found = 1 } END { exit !found }' <<<"$entries"; then
    return 0
  fi
  release_uri=$(awk '$3 == "bookworm" { print $2; exit }' <<<"$entries")
  case "${release_uri%/}" in
    */debian) echo "deb ${release_uri%/}-security $security_suite main" ;;
    *)
      echo "no Debian bookworm source in $apt_dir to derive the security mirror from" >&2
      return 1 ;;
  esac
}

case "${1:-}" in
  --security-source) security_source; exit ;;
  --with-graphviz) packages+=(graphviz) ;;
  '') ;;
  *) echo "usage: install-deps.sh [--security-source | --with-graphviz]" >&2; exit 2 ;;
esac

# A list this script wrote earlier is dropped when another source now names
# the same suite: APT warns about entries configured twice.
if [ -f "$own_list" ] &&
   deb_entries | awk -v s="$security_suite" -v own="$own_list" \
     '$3 == s && $1 != own { found = 1 } END { exit !found }'; then
  rm -f "$own_list"
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# LLVM 22 is served from the security archive on Debian 12; a minimal
# system may not list it.
if ! apt-cache policy llvm-22-dev | grep -q 'Candidate: [0-9]'; then
  line=$(security_source)
  if [ -n "$line" ]; then
    echo "$line" > "$own_list"
    apt-get update -q
  fi
fi
apt-get install -y -q --no-install-recommends "${missing[@]}"
