#!/usr/bin/env bash
# Configures and builds into build/ (or build-<variant>/ for a sanitizer
# variant: asan or tsan).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
variant=${1:-release}
case "$variant" in
  release) dir=build; flags=() ;;
  asan) dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DTOVIK_SANITIZE=address;undefined" -DTOVIK_BUILD_BENCHMARKS=OFF) ;;
  tsan) dir=build-tsan; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIK_SANITIZE=thread -DTOVIK_BUILD_BENCHMARKS=OFF) ;;
  *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$root/$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$root/$dir"
