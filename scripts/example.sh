#!/usr/bin/env bash
# Installs what is missing, builds, and scans the bundled example project,
# printing its dependency graph as JSON. Only the document goes to standard
# output; install and build messages go to standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" >&2
"$root/scripts/build.sh" release >&2
exec "$root/examples/run.sh" "$root/build/bin"
