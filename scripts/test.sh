#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests. With an argument, runs
# a sanitizer variant instead: asan (every test under AddressSanitizer and
# UndefinedBehaviorSanitizer) or tsan (the modscout tests and the scanning
# library's unit tests, many of them multi-threaded, under ThreadSanitizer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
variant=${1:-release}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$variant"
case "$variant" in
  release) cd "$root/build" && ctest --output-on-failure -j2 ;;
  asan)
    # LLVM's prebuilt libraries are not instrumented: their allocators and
    # the instrumented copies of the same inline code disagree on poisoning.
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allow_user_poisoning=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    cd "$root/build-asan" && ctest --output-on-failure -j2 ;;
  tsan)
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
    cd "$root/build-tsan" && ctest --output-on-failure -R '^(lit\.modscout|scan\.)' ;;
esac
