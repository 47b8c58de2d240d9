#!/usr/bin/env bash
# Installs what is missing, builds, and scans the bundled example project,
# printing its dependency graph as JSON.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release
exec "$root/examples/run.sh" "$root/build/bin"
