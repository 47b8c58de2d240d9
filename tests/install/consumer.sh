#!/usr/bin/env bash
# Install and consumer checks, one step per ctest test:
#   consumer.sh STEP BUILD_DIR WORK_DIR CC CXX FLAGS
# prefix: installs BUILD_DIR into WORK_DIR/prefix and runs the installed
#   programs; cmake-c, pkg-config-c, cmake-cxx: build a tiny program against
#   that prefix and run it.
set -euo pipefail
step=$1 build=$2 work=$3 cc=$4 cxx=$5 flags=$6
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
prefix=$work/prefix
project=$here/project

# The scan consumer's output: a key equal to the installed modscout's, then
# the graph.
check_scan_output() {
  local key
  key=$(cd "$project" && "$prefix/bin/modscout" -input App/main.tovik -- \
    -module-name App App/main.tovik)
  { echo "key $key"; cat "$here/scan-consumer.expected"; } > "$1.expected"
  diff "$1.expected" "$1"
}

case "$step" in
prefix)
  rm -rf "$prefix"
  cmake --install "$build" --prefix "$prefix" > /dev/null
  for p in modscout callforge tovik-syntax tovik-cache-record tovik-graph-dot \
      tovik-cas; do
    version=$("$prefix/bin/$p" --version)
    [[ $version =~ ^$p\ \(TovikTools\)\ [0-9]+\.[0-9]+\.[0-9]+$ ]] ||
      { echo "$p --version: $version" >&2; exit 1; }
  done
  # No installed text file or run path names the build tree (debug
  # information in the binaries may).
  build_abs=$(cd "$build" && pwd)
  if grep -rlIF "$build_abs" "$prefix" ||
      for f in "$prefix"/bin/* "$prefix"/lib*/*.so; do objdump -p "$f"; done |
      grep -E 'R(UN)?PATH' | grep -F "$build_abs"; then
    echo "installed files refer to the build tree" >&2
    exit 1
  fi
  # Only the C interface is exported, under the versioned soname.
  so=$(readlink -f "$prefix"/lib*/libtovikscan.so)
  objdump -p "$so" | grep 'SONAME *libtovikscan\.so\.[0-9]*$' > /dev/null
  if nm -D --defined-only "$so" | awk '{print $3}' |
      grep -v -e '^tovikscan_' -e '^TOVIKSCAN_[0-9]*$'; then
    echo "the shared library exports more than its C interface" >&2
    exit 1
  fi
  # The installed scan driver prints the example's graph.
  (cd "$work" && XDG_CACHE_HOME="$work/cache.cache" \
    "$root/examples/run.sh" "$prefix/bin" 2> /dev/null) |
    sed -e "s|$root/examples|EXAMPLES|g" -e "s|$work/cache.cache|CACHE|g" > "$work/example.json"
  diff "$root/tests/modscout/Inputs/scan-example/expected.json" "$work/example.json"
  ;;
cmake-c | cmake-cxx)
  # Only the language each project enables: LLVM's package looks at
  # CMAKE_C_COMPILER to choose how it probes.
  if [ "$step" = cmake-c ]; then
    src=scan-consumer lang=(-DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags")
  else
    src=syntax-consumer lang=(-DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags")
  fi
  rm -rf "$work/$step"
  cmake -S "$here/$src" -B "$work/$step" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    "${lang[@]}" > "$work/$step.log"
  cmake --build "$work/$step" >> "$work/$step.log"
  if [ "$step" = cmake-c ]; then
    (cd "$project" && "$work/$step/scan-consumer" .) > "$work/$step.out"
    check_scan_output "$work/$step.out"
  else
    "$work/$step/syntax-consumer" \
      'public func greet(_ name: String, times: Int) -> Bool { true }' \
      > "$work/$step.out"
    diff "$here/syntax-consumer.expected" "$work/$step.out"
  fi
  ;;
pkg-config-c)
  export PKG_CONFIG_PATH=$(echo "$prefix"/lib*/pkgconfig)
  libdir=$(pkg-config --variable=libdir tovikscan)
  # shellcheck disable=SC2046,SC2086
  "$cc" $flags -o "$work/pkg-config-consumer" "$here/scan-consumer/main.c" \
    $(pkg-config --cflags --libs tovikscan) -Wl,-rpath,"$libdir"
  (cd "$project" && "$work/pkg-config-consumer" .) > "$work/$step.out"
  check_scan_output "$work/$step.out"
  ;;
*) echo "unknown step: $step" >&2; exit 2 ;;
esac
