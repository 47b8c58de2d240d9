#!/usr/bin/env bash
# Scans the bundled example project and prints its dependency graph as JSON.
# Usage: examples/run.sh <directory holding modscout>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:?usage: run.sh <bin dir>}
exec "$bin/modscout" -action scan_dependency -cwd "$here" -- \
  tovik-frontend -module-name App -I Interfaces -I Clang \
  -import-bridging-header App/App-Bridging-Header.h \
  App/main.tovik App/Model.tovik
