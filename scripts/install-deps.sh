#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (as root).
set -euo pipefail

packages=(llvm-22-dev llvm-22-tools libzstd-dev zlib1g-dev cmake ninja-build g++ python3
          googletest libgtest-dev libbenchmark-dev git libutf8proc-dev
          redis-server redis-tools libhiredis-dev)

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
  echo 'deb http://deb.debian.org/debian-security bookworm-security main' \
    > /etc/apt/sources.list.d/bookworm-security.list
  apt-get update -q
fi
apt-get install -y -q --no-install-recommends "${missing[@]}"
