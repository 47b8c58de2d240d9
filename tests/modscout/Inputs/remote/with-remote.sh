#!/bin/sh
# with-remote.sh URL-FILE COMMAND...: runs COMMAND with the remote cache
# address read from URL-FILE.
TOVIK_REMOTE_CACHE=$(cat "$1") || exit 1
export TOVIK_REMOTE_CACHE
shift
exec "$@"
