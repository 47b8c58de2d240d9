#!/usr/bin/env bash
# Scans the bundled example project and prints its dependency graph as JSON.
# Its dependencies are planned into the module cache ($XDG_CACHE_HOME or
# ~/.cache, tovik/ModuleCache); -cache-prefix-map keeps their context hashes
# the same wherever the project is checked out.
# Usage: examples/run.sh <directory holding modscout>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:?usage: run.sh <bin dir>}
exec "$bin/modscout" -action scan_dependency -cwd "$here" -- \
  tovik-frontend -module-name App -I Interfaces -I Clang \
  -import-bridging-header App/App-Bridging-Header.h \
  -cache-prefix-map "$here=/examples" \
  App/main.tovik App/Model.tovik
