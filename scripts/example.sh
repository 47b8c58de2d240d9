#!/usr/bin/env bash
# Installs what is missing, builds, and scans the bundled example project,
# printing its dependency graph as JSON. Only the document goes to standard
# output; install and build messages go to standard error.
#
#   example.sh [--svg FILE]   also draw the graph into FILE (installs graphviz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
svg=
case "${1:-}" in
  --svg) svg=${2:?usage: example.sh [--svg FILE]} ;;
  '') ;;
  *) echo "usage: example.sh [--svg FILE]" >&2; exit 2 ;;
esac
if [ -n "$svg" ]; then
  "$root/scripts/install-deps.sh" --with-graphviz >&2
else
  "$root/scripts/install-deps.sh" >&2
fi
"$root/scripts/build.sh" release >&2
[ -n "$svg" ] || exec "$root/examples/run.sh" "$root/build/bin"
json=$("$root/examples/run.sh" "$root/build/bin")
printf '%s\n' "$json"
printf '%s\n' "$json" | "$root/build/bin/tovik-graph-dot" | dot -Tsvg > "$svg"
echo "graph drawn in $svg" >&2
